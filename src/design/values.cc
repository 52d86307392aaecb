/*
 * Turns JSON values and texts into numbers, times and display text, and trims, counts and folds
 * UTF-8. ToMillis tries a value as a number first and then as a date, which ParseDateText puts
 * together from ReadDate, ReadTime and a zone offset. The parsers answer nullopt for what they
 * cannot read, while the text functions accept malformed UTF-8 and never fail on it. No state is
 * kept between calls.
 */
#include "design/values.h"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/numtext.h"
#include "base/unicode_space.h"

namespace orvane::design {
namespace {

// Reads exactly n ASCII digits at pos, with no sign or space allowed. It writes out only on
// success, and text that ends too early is a failure, so callers need not check the length first.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end. So 1970-01-01 falls in year
  // 1969, with era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  // Division truncates toward zero, so 399 is taken off to round negative years down. January of
  // year 0 has y = -1, which gives era -1 and yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  // m must be 1 to 12, as it indexes the table; ReadDate tests the month before it calls this.
  return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}

// Reads "YYYY-MM-DD" at the start of s; days since the epoch.
std::optional<int64_t> ReadDate(std::string_view s) {
  int y, m, d;
  // The size test has to come before s[4] and s[7] are read. Text after the tenth character is
  // left for the caller to judge.
  if (!Digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' ||
      !Digits(s, 5, 2, m) || s[7] != '-' || !Digits(s, 8, 2, d)) {
    return std::nullopt;
  }
  if (m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return std::nullopt;
  return DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

// Reads "hh:mm:ss" with optional fraction starting at pos; returns milliseconds
// into the day and advances pos.
std::optional<int64_t> ReadTime(std::string_view s, size_t& pos) {
  int h, mi, se;
  if (!Digits(s, pos, 2, h) || pos + 8 > s.size() || s[pos + 2] != ':' ||
      !Digits(s, pos + 3, 2, mi) || s[pos + 5] != ':' ||
      !Digits(s, pos + 6, 2, se)) {
    return std::nullopt;
  }
  // A leap second, written as 60, is refused.
  if (h > 23 || mi > 59 || se > 59) return std::nullopt;
  pos += 8;
  int64_t ms = 0;
  // The point or comma is taken only when a digit follows. Otherwise pos stays on it, and
  // ParseDateText then refuses the text.
  if (pos + 1 < s.size() && (s[pos] == '.' || s[pos] == ',') &&
      s[pos + 1] >= '0' && s[pos + 1] <= '9') {
    ++pos;
    int scale = 100;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      ms += (s[pos] - '0') * scale;
      // The scale goes 100, 10, 1 and then 0, so digits past the third are read but add nothing:
      // .1239 gives 123 ms.
      scale /= 10;
      ++pos;
    }
  }
  return (h * 3600 + mi * 60 + se) * int64_t{1000} + ms;
}

// Nested values go through the same function, so {"b":["x",null],"a":true} becomes map[a:true b:[x
// <nil>]]. Strings are written without quotes or escapes, so the text cannot be parsed back
// reliably.
void AppendText(std::string& out, const json::Value* v, NumberForm numbers,
                bool nested) {
  if (v == nullptr) return;
  switch (v->type()) {
    case json::Type::kNull:
      // A null on its own gives empty text; only inside an array or object is it spelled out.
      if (nested) out += "<nil>";
      return;
    case json::Type::kBool:
      out += v->as_bool() ? "true" : "false";
      return;
    case json::Type::kString:
      out += v->as_string();
      return;
    case json::Type::kNumber:
      if (numbers == NumberForm::kDouble) {
        std::optional<double> d = v->GetDouble();
        // A number that GetDouble cannot give keeps its own text.
        out += d ? base::FormatValueText(*d) : v->number_text();
      } else {
        out += v->number_text();
      }
      return;
    case json::Type::kArray: {
      out += '[';
      bool first = true;
      for (const json::Value& e : v->as_array()) {
        if (!first) out += ' ';
        first = false;
        AppendText(out, &e, numbers, true);
      }
      out += ']';
      return;
    }
    case json::Type::kObject: {
      // Pointers are sorted by key, so the text does not depend on the order of the members and
      // none of them is copied.
      std::vector<const json::Object::Member*> members;
      for (const auto& m : v->as_object()) members.push_back(&m);
      std::sort(
          members.begin(), members.end(),
          [](const auto* a, const auto* b) { return a->first < b->first; });
      out += "map[";
      bool first = true;
      for (const auto* m : members) {
        if (!first) out += ' ';
        first = false;
        out += m->first;
        out += ':';
        AppendText(out, &m->second, numbers, true);
      }
      out += ']';
      return;
    }
  }
}

}  // namespace

std::optional<double> ParseNumberText(std::string_view text) {
  // Every finite number starts with a digit, a sign or a point; most texts are
  // words, and this spares them the parser.
  if (text.empty()) return std::nullopt;
  const char c = text[0];
  if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.'))
    return std::nullopt;
  std::optional<double> d = base::ParseDoubleGeneral(text);
  // Needed even after the test of the first character, which a text such as -inf passes.
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

// Booleans, nulls, arrays and objects are not numbers here, and neither is a value that is not
// finite.
std::optional<double> ToNumber(const json::Value& v) {
  if (v.is_number()) {
    std::optional<double> d = v.GetDouble();
    if (!d || !std::isfinite(*d)) return std::nullopt;
    return d;
  }
  if (v.is_string()) return ParseNumberText(v.as_string());
  return std::nullopt;
}

// Accepts a date alone, taken as midnight UTC, or a date, a capital T and a time, with an optional
// Z or an offset such as +01:30. Anything left over makes the whole text invalid.
std::optional<int64_t> ParseDateText(std::string_view s) {
  std::optional<int64_t> days = ReadDate(s);
  if (!days) return std::nullopt;
  const int64_t day_ms = *days * 86'400'000;
  if (s.size() == 10) return day_ms;
  if (s[10] != 'T') return std::nullopt;
  size_t pos = 11;
  std::optional<int64_t> time = ReadTime(s, pos);
  if (!time) return std::nullopt;
  int64_t ms = day_ms + *time;
  if (pos == s.size()) return ms;  // no zone: UTC
  if (s[pos] == 'Z' && pos + 1 == s.size()) return ms;
  if ((s[pos] == '+' || s[pos] == '-') && pos + 6 == s.size() &&
      s[pos + 3] == ':') {
    int oh, om;
    if (!Digits(s, pos + 1, 2, oh) || !Digits(s, pos + 4, 2, om) || oh > 23 ||
        om > 59) {
      return std::nullopt;
    }
    const int64_t offset = (oh * 60 + om) * int64_t{60'000};
    // A zone ahead of UTC reaches a clock time earlier, so its offset is taken off:
    // 1970-01-01T02:00:00+01:30 is 7,200,000 - 5,400,000 = 1,800,000 ms.
    return s[pos] == '+' ? ms - offset : ms + offset;
  }
  return std::nullopt;
}

int64_t ClampToInt64(double d) {
  if (std::isnan(d)) return 0;
  // Drops the fraction toward zero, so -1.9 becomes -1.
  d = std::trunc(d);
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  // -2^63 itself fits and goes on to the cast. Casting a double outside the range is undefined,
  // which is why both ends are tested first.
  if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

std::optional<int64_t> ToMillis(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  // The number comes first, so the text "1500" means 1500 ms after the epoch.
  if (std::optional<double> d = ToNumber(*v)) return ClampToInt64(*d);
  if (v->is_string()) return ParseDateText(v->as_string());
  return std::nullopt;
}

std::string ValueText(const json::Value* v, NumberForm numbers) {
  std::string out;
  AppendText(out, v, numbers, false);
  return out;
}

namespace {

// Length of the white-space character at the start of s, or 0.
size_t SpaceAt(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0x80) return 0;
  utf8proc_int32_t cp;
  utf8proc_ssize_t n =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                       static_cast<utf8proc_ssize_t>(s.size()), &cp);
  // Malformed UTF-8 is no space, so trimming stops at it.
  if (n <= 0) return 0;
  return base::IsUnicodeSpace(static_cast<char32_t>(cp))
             ? static_cast<size_t>(n)
             : 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (size_t n = SpaceAt(s)) s.remove_prefix(n);
  while (!s.empty()) {
    // Step back over one UTF-8 character.
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    size_t n = SpaceAt(s.substr(start));
    // The space must reach exactly to the end. In a space followed by a stray continuation byte,
    // the step back lands on the space, but its length of 1 leaves that byte over, so nothing is
    // cut.
    if (n == 0 || start + n != s.size()) break;
    s.remove_suffix(n);
  }
  return s;
}

bool IsBlank(std::string_view s) { return TrimSpace(s).empty(); }

// Counts code points, not bytes or visible characters: an e followed by a combining accent counts
// as two.
size_t CharCount(std::string_view s) {
  size_t count = 0;
  size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(
        reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
        static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    // A malformed byte counts as one character, which also keeps the loop moving.
    i += n > 0 ? static_cast<size_t>(n) : 1;
    ++count;
  }
  return count;
}

std::string UpperFirst(std::string_view s) {
  utf8proc_int32_t cp;
  utf8proc_ssize_t n =
      s.empty() ? 0
                : utf8proc_iterate(
                      reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                      static_cast<utf8proc_ssize_t>(s.size()), &cp);
  // Empty text, or text that starts with a malformed character, comes back unchanged.
  if (n <= 0) return std::string(s);
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t w = utf8proc_encode_char(utf8proc_toupper(cp), buf);
  std::string out(reinterpret_cast<const char*>(buf), static_cast<size_t>(w));
  out.append(s.substr(static_cast<size_t>(n)));
  return out;
}

bool ContainsFolded(std::string_view hay, std::string_view needle) {
  const auto ascii = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x80;
    });
  };
  // Text beyond ASCII is lowered into new strings on both sides; plain ASCII is compared in place
  // without allocating.
  if (!ascii(hay) || !ascii(needle))
    return LowerText(hay).find(LowerText(needle)) != std::string::npos;
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                        [&](char a, char b) { return lower(a) == lower(b); });
  // An empty needle is found even in an empty hay, where the search returns the end.
  return it != hay.end() || needle.empty();
}

namespace {

// Maps one code point to one code point, so four bytes are room enough, though the length in bytes
// may change.
void AppendLower(std::string& out, utf8proc_int32_t cp) {
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t w = utf8proc_encode_char(utf8proc_tolower(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(w));
}

// `s` with ASCII capitals lowered and every other character handed to
// `wide(out, code point)`; a byte that starts no valid character becomes
// U+FFFD.
template <typename Wide>
std::string LowerEach(std::string_view s, Wide wide) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a')
                                    : static_cast<char>(c);
      ++i;
      continue;
    }
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(
        reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
        static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a valid character right after a bad byte is still read.
      ++i;
      continue;
    }
    i += static_cast<size_t>(n);
    wide(out, cp);
  }
  return out;
}

}  // namespace

std::string LowerText(std::string_view s) { return LowerEach(s, AppendLower); }

}  // namespace orvane::design
