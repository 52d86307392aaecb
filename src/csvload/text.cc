/*
 * Decodes, checks, trims, compares and rewrites UTF-8 text held as plain bytes. NextRune is the
 * decoder under the trimming, validity, case and letter code, and AppendUtf8 writes code points
 * back. A broken byte decodes to U+FFFD with an advance of one, while a genuine U+FFFD advances
 * three; ValidUtf8 and the case mappers rely on that difference. The trimming functions return
 * views into the caller's bytes, so those bytes must outlive the result, whereas the case, split
 * and replace functions return fresh strings. No state is kept between calls.
 */
#include "csvload/text.h"

#include <utf8proc.h>

#include <cstdlib>
#include <cstring>

#include "base/unicode_space.h"

namespace orvane::csvload {

// The caller must ensure i < s.size(), because the first byte is read unchecked. The lead byte
// gives the width and the top bits, and each further byte adds six: E2 82 AC starts with 2,
// becomes 0x82, then 0x20AC, the euro sign.
char32_t NextRune(std::string_view s, size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  unsigned c = p[i];
  if (c < 0x80) {
    ++i;
    return c;
  }
  size_t w = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // C0 and C1 are left out because they could only begin an overlong form of an ASCII character;
  // bytes above F4 would lead past U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    w = 2;
    cp = c & 0x1F;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    w = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    w = 4;
    cp = c & 0x07;
    min = 0x10000;
  }
  // Catches a stray continuation byte, an impossible lead byte and a sequence cut off by the end
  // of the text. Advancing by one lets the following bytes be decoded afresh.
  if (w == 0 || i + w > n) {
    ++i;
    return 0xFFFD;
  }
  for (size_t k = 1; k < w; ++k) {
    unsigned b = p[i + k];
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum rejects overlong forms: E0 80 80 has a valid shape but yields 0, below 0x800.
  // Surrogates such as ED A0 80 (U+D800) are no characters in UTF-8 either.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += w;
  return cp;
}

// Output is valid UTF-8 for whatever value comes in, since surrogates and values past U+10FFFF are
// written as U+FFFD. U+00E9 takes the two-byte form: 0xE9 >> 6 is 3, giving C3, and the low six
// bits 0x29 give A9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+FFFD also needs three bytes, so the replacement can go on through this branch.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    AppendUtf8(out, 0xFFFD);
  }
}

bool ValidUtf8(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    // Eight ASCII bytes at a time: most cells are plain ASCII.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      // The mask picks the top bit of all eight bytes, so the test does not depend on byte order.
      // A hit leaves i in place and the bytes are then taken singly.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    // The block loop may have consumed the text exactly, in which case s[i] must not be read.
    if (i >= n) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t before = i;
    char32_t c = NextRune(s, i);
    // U+FFFD signals an error unless the text really spells it, as the three bytes EF BF BD.
    if (c == 0xFFFD &&
        !(i - before == 3 && static_cast<unsigned char>(s[before]) == 0xEF &&
          static_cast<unsigned char>(s[before + 1]) == 0xBF &&
          static_cast<unsigned char>(s[before + 2]) == 0xBD)) {
      return false;
    }
  }
  return true;
}

std::string_view TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Decoding moves a scratch index, so i still points at the first character to keep when the
    // loop breaks.
    size_t j = i;
    if (!base::IsUnicodeSpace(NextRune(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view TrimRight(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    unsigned char last = static_cast<unsigned char>(s[end - 1]);
    if (last < 0x80) {
      if (!base::IsUnicodeSpace(last)) break;
      --end;
      continue;
    }
    // Step back to the start of the last code point.
    size_t start = end - 1;
    // A code point has at most four bytes, so the walk back over continuation bytes stops there.
    while (start > 0 && end - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    size_t j = start;
    char32_t c = NextRune(s, j);
    // When the decoded character does not end exactly at `end`, the tail is malformed; it counts
    // as content and stays.
    if (j != end || !base::IsUnicodeSpace(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

// Filled comes here when the first byte is not printable ASCII. ASCII white space is skipped, and
// the first byte beyond ASCII hands the whole text to Trim, which knows the wider Unicode spaces.
bool internal::FilledSlow(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return !Trim(s).empty();
    if (!base::IsUnicodeSpace(c)) return true;
  }
  return false;
}

int FilledCount(const Row& row) {
  int n = 0;
  for (const auto& c : row) n += Filled(c) ? 1 : 0;
  return n;
}

// Bytes from 0x80 up are left alone, so multi-byte characters pass through whole.
std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

namespace {

// Maps one code point to one code point. The UTF-8 length may still change, so the reserved size
// is only an estimate.
template <typename F>
std::string MapRunes(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(f(b)));
      ++i;
      continue;
    }
    size_t start = i;
    char32_t c = NextRune(s, i);
    // The advance of one marks a broken byte; a real U+FFFD advances three and is mapped like
    // other characters.
    if (c == 0xFFFD && i - start == 1) {
      out.push_back(s[start]);  // an invalid byte stays as it is
      continue;
    }
    AppendUtf8(out, static_cast<char32_t>(f(static_cast<utf8proc_int32_t>(c))));
  }
  return out;
}

}  // namespace

std::string Lower(std::string_view s) {
  return MapRunes(s, [](utf8proc_int32_t c) { return utf8proc_tolower(c); });
}

std::string Upper(std::string_view s) {
  return MapRunes(s, [](utf8proc_int32_t c) { return utf8proc_toupper(c); });
}

namespace {

// Simple case folding of one code point: lower case of upper case, which also
// joins the title-case and the Greek final-sigma forms.
char32_t Fold(char32_t c) {
  // Going up and then down brings variants together: final sigma ς becomes Σ and then σ, the same
  // as a plain σ.
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(
      utf8proc_tolower(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
}

}  // namespace

std::string FoldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    char32_t c = NextRune(s, i);
    if (c == 0xFFFD && i - start == 1) {
      out.push_back(s[start]);
      continue;
    }
    AppendUtf8(out, Fold(c));
  }
  return out;
}

// There is no early length check because characters that fold alike can differ in byte length.
// Both texts must run out together, so "ab" does not equal "ABC".
bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t x = NextRune(a, i), y = NextRune(b, j);
    if (x != y && Fold(x) != Fold(y)) return false;
  }
  return i == a.size() && j == b.size();
}

// Unequal lengths settle it at once, as ASCII case changes keep the byte count. Other bytes must
// match exactly, so "É" and "é" differ here.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsAsciiLetter(char c) { return IsAsciiUpper(c) || IsAsciiLower(c); }

bool IsLetter(char32_t c) {
  if (c < 0x80) return IsAsciiLetter(static_cast<char>(c));
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  // The range test relies on utf8proc numbering the five letter categories, LU to LO,
  // consecutively.
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO;
}

bool IsWordRune(char32_t c) {
  if (c < 0x80) {
    return IsAsciiLetter(static_cast<char>(c)) ||
           IsAsciiDigit(static_cast<char>(c));
  }
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) ||
         (cat >= UTF8PROC_CATEGORY_MN && cat <= UTF8PROC_CATEGORY_ME) ||
         (cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO);
}

std::string Compatible(std::string_view s, bool fold) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // ASCII is already in NFKC form, and its case folding is plain lower case, so the library call
  // can be skipped.
  if (ascii) return fold ? LowerAscii(s) : std::string(s);
  utf8proc_uint8_t* out = nullptr;
  int options = UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT;
  if (fold) options |= UTF8PROC_CASEFOLD;
  // On success utf8proc_map allocates the buffer, which this function owns and must free after
  // copying. A negative result means failure, for example on invalid UTF-8.
  utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                   static_cast<utf8proc_ssize_t>(s.size()), &out,
                   static_cast<utf8proc_option_t>(options));
  if (n < 0) return std::string(s);
  std::string result(reinterpret_cast<const char*>(out),
                     static_cast<size_t>(n));
  std::free(out);
  return result;
}

std::string LatinBase(char32_t c) {
  if (c < 0x80) {
    return IsAsciiLetter(static_cast<char>(c))
               ? std::string(1, static_cast<char>(c))
               : "";
  }
  // Latin-1 and the Latin extensions; other scripts keep their letters.
  const bool latin =
      (c >= 0xC0 && c <= 0x24F) || (c >= 0x1E00 && c <= 0x1EFF) ||
      (c >= 0x2C60 && c <= 0x2C7F) || (c >= 0xA720 && c <= 0xA7FF);
  if (!latin) return "";
  // Letters that are not a base letter with marks.
  struct Own {
    char32_t c;
    const char* ascii;
  };
  // These are looked up before decomposition, which would yield no ASCII letters for most of them,
  // such as "ø" or "ß".
  static constexpr Own kOwn[] = {
      {0xC6, "AE"}, {0xE6, "ae"},   {0x152, "OE"}, {0x153, "oe"}, {0xD8, "O"},
      {0xF8, "o"},  {0x110, "D"},   {0x111, "d"},  {0xD0, "D"},   {0xF0, "d"},
      {0xDE, "TH"}, {0xFE, "th"},   {0x141, "L"},  {0x142, "l"},  {0x131, "i"},
      {0xDF, "ss"}, {0x1E9E, "SS"}, {0x126, "H"},  {0x127, "h"},  {0x166, "T"},
      {0x167, "t"}, {0x14A, "N"},   {0x14B, "n"},  {0x138, "k"},  {0x17F, "s"}};
  for (const Own& o : kOwn) {
    if (o.c == c) return o.ascii;
  }
  utf8proc_int32_t parts[8];
  int last = 0;
  utf8proc_ssize_t n = utf8proc_decompose_char(
      static_cast<utf8proc_int32_t>(c), parts, 8, UTF8PROC_DECOMPOSE, &last);
  std::string out;
  // Keeps the ASCII letters and drops the marks: "ế" splits into e, circumflex and acute, leaving
  // "e". A negative n (an error) skips the loop, and k < 8 guards the buffer because n can report
  // a longer need.
  for (utf8proc_ssize_t k = 0; k > -1 && k < n && k < 8; ++k) {
    if (parts[k] < 0x80 && IsAsciiLetter(static_cast<char>(parts[k])))
      out.push_back(static_cast<char>(parts[k]));
  }
  return out;
}

bool HasLetter(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (IsLetter(NextRune(s, i))) return true;
  }
  return false;
}

// True when lowering changes the text, so scripts without case, and broken bytes, which Lower
// copies, do not count.
bool HasUpper(std::string_view s) { return Lower(s) != s; }

bool StartsWith(std::string_view s, std::string_view p) {
  return s.starts_with(p);
}
bool EndsWith(std::string_view s, std::string_view p) { return s.ends_with(p); }
bool HasPrefixFold(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && EqualFoldAscii(s.substr(0, p.size()), p);
}
// The size test must come first, or the unsigned subtraction would wrap.
bool HasSuffixFold(std::string_view s, std::string_view p) {
  return s.size() >= p.size() &&
         EqualFoldAscii(s.substr(s.size() - p.size()), p);
}
bool Contains(std::string_view s, std::string_view p) {
  return s.find(p) != std::string_view::npos;
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
// The separator must not be empty, since the search advances by its length.
std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

// Inserted text is not searched again: replacing "aa" by "a" in "aaa" gives "aa". An empty `from`
// returns the text unchanged.
std::string ReplaceAll(std::string_view s, std::string_view from,
                       std::string_view to) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(from, start);
    if (at == std::string_view::npos || from.empty()) {
      out.append(s.substr(start));
      return out;
    }
    out.append(s.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
}

size_t Count(std::string_view s, std::string_view p) {
  // An empty pattern would match without advancing, so it has to leave before the loop.
  if (p.empty()) return 0;
  size_t n = 0, start = 0;
  while ((start = s.find(p, start)) != std::string_view::npos) {
    ++n;
    start += p.size();
  }
  return n;
}

}  // namespace orvane::csvload
