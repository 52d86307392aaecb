/*
 * Formats nanosecond counts as short text, splitting them into whole units and a fraction with
 * integer arithmetic so that no digit is rounded.
 */
#include "crypto/duration_text.h"

#include <cstdint>
#include <string>

namespace orvane::crypto {
namespace {

// `whole` followed by the fraction `frac` of `digits` digits, trailing zeros
// dropped.
std::string Decimal(uint64_t whole, uint64_t frac, int digits) {
  std::string out = std::to_string(whole);
  if (frac == 0) return out;
  std::string f = std::to_string(frac);
  // Puts back the leading zeros that to_string drops: 1050 ns has the fraction 50 of 3 digits,
  // padded to "050" and written "1.05". `frac` must be below 10^digits, or the count of zeros
  // wraps.
  f.insert(0, static_cast<size_t>(digits) - f.size(), '0');
  while (!f.empty() && f.back() == '0') f.pop_back();
  return out + "." + f;
}

}  // namespace

std::string DurationText(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign;
  uint64_t u = static_cast<uint64_t>(ns);
  if (ns < 0) {
    sign = "-";
    // Negating as unsigned also gives the magnitude of the smallest int64_t, which has no positive
    // counterpart.
    u = 0 - u;
  }
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + Decimal(u / 1000, u % 1000, 3) + "\u00b5s";
  if (u < 1000000000) return sign + Decimal(u / 1000000, u % 1000000, 6) + "ms";
  uint64_t secs = u / 1000000000;
  uint64_t frac = u % 1000000000;
  std::string out = sign;
  // 3723.5 s gives 1 hour, 62 % 60 = 2 minutes and 3.5 seconds. Once hours are written minutes are
  // too, so 3600 s is "1h0m0s".
  uint64_t hours = secs / 3600;
  uint64_t minutes = secs / 60 % 60;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  out += Decimal(secs % 60, frac, 9) + "s";
  return out;
}

}  // namespace orvane::crypto
