// Durations written the way people read them in messages: "2m0s", "1.5s",
// "300ms".
#ifndef ORVANE_CRYPTO_DURATION_TEXT_H_
#define ORVANE_CRYPTO_DURATION_TEXT_H_

#include <chrono>
#include <string>

namespace orvane::crypto {

// Hours, minutes and seconds for a second or more ("1h2m3.5s", "2m0s", "45s");
// below a second the largest of ms, µs and ns that keeps a whole part ("300ms",
// "1.5µs"); "0s" for zero.
std::string DurationText(std::chrono::nanoseconds d);

}  // namespace orvane::crypto

#endif  // ORVANE_CRYPTO_DURATION_TEXT_H_
