#include "base/large_array.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace orvane::base {
namespace {

uintptr_t RoundUp(uintptr_t n, uintptr_t to) { return (n + to - 1) / to * to; }

size_t PageBytes() {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

}  // namespace

void* MapLargeBlock(size_t bytes) {
  // Mapped a huge page longer than needed, then cut to start on a boundary:
  // the kernel places a huge page only where one fits whole and aligned. A
  // tail past the last whole huge page gets one of its own when it fills at
  // least half of it (at most 1 MiB unused), else stays in small pages.
  const size_t tail = bytes % kHugePageBytes;
  const size_t len = tail >= kHugePageBytes / 2 ? RoundUp(bytes, kHugePageBytes)
                                                : RoundUp(bytes, PageBytes());
  void* map = ::mmap(nullptr, len + kHugePageBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(map);
  const uintptr_t aligned = RoundUp(start, kHugePageBytes);
  const uintptr_t end = start + len + kHugePageBytes;
  if (aligned > start) ::munmap(map, aligned - start);
  if (end > aligned + len)
    ::munmap(reinterpret_cast<void*>(aligned + len), end - (aligned + len));
  void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  (void)::madvise(block, len, MADV_HUGEPAGE);
#endif
  return block;
}

void UnmapLargeBlock(void* block, size_t bytes) noexcept {
  const size_t tail = bytes % kHugePageBytes;
  ::munmap(block, tail >= kHugePageBytes / 2 ? RoundUp(bytes, kHugePageBytes)
                                             : RoundUp(bytes, PageBytes()));
}

}  // namespace orvane::base
