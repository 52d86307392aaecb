// The wall clock the runtime's rooms stamp times with.
#ifndef ORVANE_RUNTIME_APP_CLOCK_H_
#define ORVANE_RUNTIME_APP_CLOCK_H_

#include <cstdint>

namespace orvane::runtime {

// The current time in Unix milliseconds.
int64_t NowMillis();

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_APP_CLOCK_H_
