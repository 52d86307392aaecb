#include "base/numtext.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace orvane::base {
namespace {

// Ample for the shortest scientific form of any double
// ("-2.2250738585072014e-308").
constexpr size_t kBufSize = 64;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string NonFiniteText(double d) {
  if (std::isnan(d)) return "NaN";
  return d > 0 ? "+Inf" : "-Inf";
}

std::string ToChars(double d, std::chars_format fmt) {
  char buf[kBufSize];
  auto [end, ec] = std::to_chars(buf, buf + kBufSize, d, fmt);
  (void)ec;  // the buffer always suffices
  return std::string(buf, end);
}

// Drops the leading zero of a one-digit negative exponent: "1.5e-07" becomes
// "1.5e-7".
void TrimExponentZero(std::string& s) {
  size_t n = s.size();
  if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
    s.erase(n - 2, 1);
  }
}

// The shortest digits of a finite double and the decimal exponent of the first
// one, taken from the shortest scientific form ("-1.25e+02" gives "125" and 2).
struct Digits {
  bool negative = false;
  std::string digits;
  int exp = 0;
};

Digits ShortestDigits(double d) {
  std::string sci = ToChars(d, std::chars_format::scientific);
  Digits out;
  size_t i = 0;
  if (sci[0] == '-') {
    out.negative = true;
    i = 1;
  }
  size_t e = sci.find('e');
  for (; i < e; ++i) {
    if (sci[i] != '.') out.digits.push_back(sci[i]);
  }
  const char* p = sci.data() + e + 1;
  if (*p == '+') ++p;
  std::from_chars(p, sci.data() + sci.size(), out.exp);
  return out;
}

// Plain notation of the shortest digits, padding with zeros rather than
// inventing digits: 9.999999999999999e20 is 999999999999999900000, not the
// exact 999999999999999868928.
std::string FixedFromDigits(const Digits& d) {
  std::string out;
  if (d.negative) out.push_back('-');
  const int nd = static_cast<int>(d.digits.size());
  if (d.exp >= nd - 1) {
    out += d.digits;
    out.append(static_cast<size_t>(d.exp - (nd - 1)), '0');
  } else if (d.exp >= 0) {
    out.append(d.digits, 0, static_cast<size_t>(d.exp + 1));
    out.push_back('.');
    out.append(d.digits, static_cast<size_t>(d.exp + 1));
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-d.exp - 1), '0');
    out += d.digits;
  }
  return out;
}

std::string Fixed(double d) {
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  return FixedFromDigits(ShortestDigits(d));
}

// Checks the decimal syntax of ParseDouble (sign already removed) and estimates
// the decimal exponent of the first significant digit, used to tell underflow
// from overflow.
bool CheckDecimal(std::string_view s, int64_t* magnitude, bool* all_zero) {
  size_t i = 0;
  const size_t n = s.size();
  size_t int_digits = 0, frac_digits = 0;
  int64_t first_sig =
      INT64_MIN;  // position of the first non-zero digit relative to the point
  int64_t pos_from_point = 0;
  while (i < n && IsDigit(s[i])) {
    ++int_digits;
    ++i;
  }
  // Integer digits: the first non-zero one sits at (remaining integer digits -
  // 1).
  for (size_t k = 0; k < int_digits; ++k) {
    if (s[k] != '0') {
      first_sig = static_cast<int64_t>(int_digits - k - 1);
      break;
    }
  }
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && IsDigit(s[i])) {
      ++frac_digits;
      --pos_from_point;
      if (first_sig == INT64_MIN && s[i] != '0') first_sig = pos_from_point;
      ++i;
    }
  }
  if (int_digits + frac_digits == 0) return false;
  int64_t exp = 0;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
      neg = s[i] == '-';
      ++i;
    }
    if (i >= n || !IsDigit(s[i])) return false;
    while (i < n && IsDigit(s[i])) {
      if (exp < 1'000'000'000) exp = exp * 10 + (s[i] - '0');
      ++i;
    }
    if (neg) exp = -exp;
  }
  if (i != n) return false;
  *all_zero = first_sig == INT64_MIN;
  *magnitude = *all_zero ? 0 : first_sig + exp;
  return true;
}

}  // namespace

Result<std::string> FormatCanonicalNumber(double d) {
  if (!std::isfinite(d)) {
    return Fail(ErrorKind::kInvalidArgument,
                "json: unsupported value: " + NonFiniteText(d));
  }
  double a = std::fabs(d);
  if (a == 0 || (a >= 1e-6 && a < 1e21)) return Fixed(d);
  std::string s = ToChars(d, std::chars_format::scientific);
  TrimExponentZero(s);
  return s;
}

std::string FormatValueText(double d) {
  if (!std::isfinite(d)) return NonFiniteText(d);
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  Digits digits = ShortestDigits(d);
  if (digits.exp < -4 || digits.exp >= 6)
    return ToChars(d, std::chars_format::scientific);
  return FixedFromDigits(digits);
}

std::string FormatPlainDecimal(double d) {
  if (!std::isfinite(d)) return NonFiniteText(d);
  return Fixed(d);
}

std::optional<double> ParseDouble(std::string_view text) {
  bool neg = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  int64_t magnitude = 0;
  bool all_zero = false;
  if (!CheckDecimal(body, &magnitude, &all_zero)) return std::nullopt;
  double value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(),
                                   value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too small to represent reads as zero; too large is not a number we can
    // hold.
    if (all_zero || magnitude < 0) return neg ? -0.0 : 0.0;
    return std::nullopt;
  }
  if (ec != std::errc() || ptr != body.data() + body.size())
    return std::nullopt;
  if (std::isinf(value)) return std::nullopt;
  return neg ? -value : value;
}

std::optional<double> ParseDoubleGeneral(std::string_view text) {
  std::string_view body = text;
  bool neg = false;
  bool signed_text = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    signed_text = true;
    body.remove_prefix(1);
  }
  auto equals_ci = [](std::string_view a, std::string_view word) {
    if (a.size() != word.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char c = a[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[i]) return false;
    }
    return true;
  };
  if (equals_ci(body, "inf") || equals_ci(body, "infinity")) {
    return neg ? -HUGE_VAL : HUGE_VAL;
  }
  if (!signed_text && equals_ci(body, "nan")) return std::nan("");
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
    std::string_view hex = body.substr(2);
    // A hexadecimal mantissa needs a binary exponent, and from_chars must not
    // see a sign.
    size_t p = hex.find_first_of("pP");
    if (p == std::string_view::npos || hex.empty() || hex[0] == '+' ||
        hex[0] == '-') {
      return std::nullopt;
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value,
                                     std::chars_format::hex);
    if (ec == std::errc::result_out_of_range) {
      // Decide by the exponent's sign: hexadecimal texts reach the limits only
      // through it.
      size_t q = p + 1;
      bool exp_neg = q < hex.size() && hex[q] == '-';
      if (exp_neg) return neg ? -0.0 : 0.0;
      return std::nullopt;
    }
    if (ec != std::errc() || ptr != hex.data() + hex.size() ||
        std::isinf(value)) {
      return std::nullopt;
    }
    return neg ? -value : value;
  }
  return ParseDouble(text);
}

std::optional<int64_t> ParseInt64(std::string_view text) {
  std::string_view body = text;
  bool plus = !body.empty() && body[0] == '+';
  if (plus) body.remove_prefix(1);
  if (body.empty()) return std::nullopt;
  // from_chars takes a minus sign itself; a second sign after '+' must not get
  // through.
  if (plus && body[0] == '-') return std::nullopt;
  int64_t value = 0;
  auto [ptr, ec] =
      std::from_chars(body.data(), body.data() + body.size(), value, 10);
  if (ec != std::errc() || ptr != body.data() + body.size())
    return std::nullopt;
  return value;
}

}  // namespace orvane::base
