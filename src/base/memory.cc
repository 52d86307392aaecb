/*
 * Tunes glibc's malloc so that large blocks and free memory return to the system; without glibc
 * both functions do nothing.
 */
#include "base/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <mutex>

namespace orvane::base {

void ReturnLargeBlocksWhenFreed() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] {
    (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes));
  });
#endif
}

void GiveBackFreeMemory() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

}  // namespace orvane::base
