/*
 * Turns arbitrary bytes into quoted text in one left-to-right pass, with no state kept between
 * calls. AppendQuote decodes at the current index and lets the returned width steer: zero escapes
 * a single raw byte, anything else copies or escapes the whole character and skips past it. Quote
 * runs the same loop into a fresh string.
 */
#include "base/quote.h"

#include <utf8proc.h>

#include <cstdint>

namespace orvane::base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Decodes one UTF-8 sequence at s[i]; answers its width, or 0 when the byte
// there does not start a valid sequence (overlong forms, surrogates and values
// above U+10FFFF included).
size_t DecodeRune(std::string_view s, size_t i, char32_t* rune) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const size_t left = s.size() - i;
  const unsigned c = p[0];
  // The bounds test comes first, so a sequence cut short by the end of the view is rejected
  // without reading past it.
  auto cont = [&](size_t k) { return k < left && (p[k] & 0xC0) == 0x80; };
  if (c < 0x80) {
    *rune = c;
    return 1;
  }
  // Leads 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which one
  // byte already covers.
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(1)) return 0;
    *rune = ((c & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (c == 0xED && p[1] > 0x9F) return 0;  // surrogate
    *rune = ((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (c == 0xF4 && p[1] > 0x8F) return 0;  // above U+10FFFF
    *rune = ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) |
            (p[3] & 0x3F);
    return 4;
  }
  return 0;
}

// Printable: letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  // Relies on the order of utf8proc's enum: unassigned (CN) sits before LU, while separators,
  // controls, format, surrogate and private-use categories follow SO.
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_SO;
}

void AppendHex(std::string& out, uint32_t v, int digits) {
  // Highest digit first, zero-padded: v = 0x85 with 4 digits shifts by 12, 8, 4, 0 and gives 0085.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHex[(v >> shift) & 0xF]);
}

}  // namespace

void AppendQuote(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    char32_t r = 0;
    size_t width = DecodeRune(s, i, &r);
    if (width == 0) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
      // Advances one byte only, so a valid character right after a bad lead byte is still decoded.
      ++i;
      continue;
    }
    // Must precede the IsPrint branch, since both characters are printable and would be copied
    // bare.
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (IsPrint(r)) {
      out.append(s.substr(i, width));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            AppendHex(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            AppendHex(out, r, 4);
          } else {
            out += "\\U";
            AppendHex(out, r, 8);
          }
      }
    }
    i += width;
  }
  out.push_back('"');
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuote(out, s);
  return out;
}

}  // namespace orvane::base
