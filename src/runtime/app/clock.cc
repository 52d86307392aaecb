/*
 * Reads the system clock, so a later call can return a smaller value.
 */
#include "runtime/app/clock.h"

#include <chrono>

namespace orvane::runtime {

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace orvane::runtime
