// Storage for arrays that hold a value per record of a large app (a record
// table's slots and columns): blocks of 2 MiB and more are mapped on their
// own, starting on a 2 MiB boundary and marked for the kernel's huge pages,
// and go back to the system when freed; smaller ones come from the allocator.
//
// The first touch of each fresh 4 KiB page is a fault. A table of a million
// records read back after a start fills some 40 to 80 MB at once, and those
// faults (about 11,000 for 44 MB) were most of the read: on the two-core
// virtual machine of the benchmarks a fresh 44 MB took 130-140 ms to fill in
// small pages and 4 ms in huge ones. Where the kernel has no huge page free
// the block still works in small pages.
//
//   base::LargeArray<uint32_t> ids(n);
#ifndef ORVANE_BASE_LARGE_ARRAY_H_
#define ORVANE_BASE_LARGE_ARRAY_H_

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace orvane::base {

inline constexpr size_t kHugePageBytes = size_t{2} << 20;

// A block of `bytes` (at least kHugePageBytes) mapped as above. Throws
// std::bad_alloc when the system has no room, as operator new does.
void* MapLargeBlock(size_t bytes);
// Gives back a block of MapLargeBlock(bytes).
void UnmapLargeBlock(void* block, size_t bytes) noexcept;

template <typename T>
class LargeArrayAllocator {
 public:
  using value_type = T;

  LargeArrayAllocator() noexcept = default;
  template <typename U>
  LargeArrayAllocator(const LargeArrayAllocator<U>&) noexcept {}  // NOLINT

  T* allocate(size_t n) {
    if (n > std::numeric_limits<size_t>::max() / sizeof(T))
      throw std::bad_array_new_length();
    if (n * sizeof(T) < kHugePageBytes) return std::allocator<T>().allocate(n);
    return static_cast<T*>(MapLargeBlock(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept {
    if (n * sizeof(T) < kHugePageBytes) {
      std::allocator<T>().deallocate(p, n);
    } else {
      UnmapLargeBlock(p, n * sizeof(T));
    }
  }

  template <typename U>
  bool operator==(const LargeArrayAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using LargeArray = std::vector<T, LargeArrayAllocator<T>>;

}  // namespace orvane::base

#endif  // ORVANE_BASE_LARGE_ARRAY_H_
