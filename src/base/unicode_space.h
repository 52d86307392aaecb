// The one table of white space for text people write: trimming, blank checks
// and word breaks of every package ask it, so a character counts as a space
// everywhere or nowhere.
#ifndef ORVANE_BASE_UNICODE_SPACE_H_
#define ORVANE_BASE_UNICODE_SPACE_H_

namespace orvane::base {

// True for the characters of Unicode's White_Space property: the ASCII
// controls \t \n \v \f \r, space, U+0085, U+00A0 and the separators of
// category Z (U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000). Inline: import loops ask it for every character of a file.
inline bool IsUnicodeSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace orvane::base

#endif  // ORVANE_BASE_UNICODE_SPACE_H_
