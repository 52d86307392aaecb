/*
 * Handles UTF-8 text by characters where that matters and by bytes where ASCII is enough. Trim,
 * LowerText, CutChars and Runes step through the text with RuneAt, whose reported length is at
 * least 1, so invalid bytes cannot stall their loops. Trim and CutChars return views into the
 * caller's text, which must outlive them.
 */
#include "assistant/text.h"

#include <utf8proc.h>

#include "base/unicode_space.h"

namespace orvane::assistant {

// Callers keep `pos` below s.size(): at the very end it would still report length 1, and adding
// that would step past the text.
int32_t RuneAt(std::string_view s, size_t pos, size_t* len) {
  utf8proc_int32_t cp = -1;
  const auto n = utf8proc_iterate(
      reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
      static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
  if (n <= 0) {
    *len = 1;
    return -1;
  }
  *len = static_cast<size_t>(n);
  return cp;
}

std::string_view Trim(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t len = 0;
    const int32_t r = RuneAt(s, start, &len);
    if (r < 0 || !base::IsUnicodeSpace(static_cast<char32_t>(r))) break;
    start += len;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last character.
    size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    size_t len = 0;
    const int32_t r = RuneAt(s, b, &len);
    // The decoded character must end exactly at `end`. For a space followed by a stray 0x80 byte,
    // the step back lands on the space, but its length 1 does not reach the end, so trimming stops
    // and both bytes stay.
    if (r < 0 || b + len != end ||
        !base::IsUnicodeSpace(static_cast<char32_t>(r)))
      break;
    end = b;
  }
  return s.substr(start, end - start);
}

bool IsBlank(std::string_view s) { return Trim(s).empty(); }

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The result can differ from the input in byte length, since a lower-case form may encode longer
// or shorter; invalid bytes are copied unchanged.
std::string LowerText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    const int32_t r = RuneAt(s, i, &len);
    if (r < 0) {
      out.append(s.substr(i, len));
    } else {
      AppendRune(out, static_cast<char32_t>(utf8proc_tolower(r)));
    }
    i += len;
  }
  return out;
}

std::string_view CutChars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; ++count) {
    size_t len = 0;
    (void)RuneAt(s, i, &len);
    i += len;
  }
  // The cut falls between characters: "é!" with n = 1 keeps both bytes of "é".
  return s.substr(0, i);
}

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

bool ContainsAny(std::string_view s,
                 const std::vector<std::string_view>& words) {
  for (std::string_view w : words) {
    if (Contains(s, w)) return true;
  }
  return false;
}

std::string ReplaceAll(std::string_view s, std::string_view from,
                       std::string_view to) {
  // An empty `from` would be found at the same position forever.
  if (from.empty()) return std::string(s);
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t at = s.find(from, pos);
    if (at == std::string_view::npos) break;
    out.append(s.substr(pos, at - pos));
    out.append(to);
    // The search goes on after the match and never looks at inserted text: "aaa" with "aa"
    // replaced by "b" gives "ba".
    pos = at + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::vector<char32_t> Runes(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    const int32_t r = RuneAt(s, i, &len);
    out.push_back(r < 0 ? U'\uFFFD' : static_cast<char32_t>(r));
    i += len;
  }
  return out;
}

void AppendRune(std::string& out, char32_t r) {
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(r), buf);
  // A value above U+10FFFF has no encoding and is written as U+FFFD.
  if (n <= 0) {
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

bool IsLetter(char32_t r) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

// Decimal digits of any script count; fractions and Roman numeral characters do not.
bool IsDigit(char32_t r) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(r)) ==
         UTF8PROC_CATEGORY_ND;
}

bool IsUpper(char32_t r) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(r)) ==
         UTF8PROC_CATEGORY_LU;
}

// Looks at the first byte alone, so a text starting with "é" stays as it is.
std::string UpperFirst(std::string_view s) {
  std::string out(s);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

}  // namespace orvane::assistant
