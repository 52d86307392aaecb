// Text for the PDF core fonts: they print Windows-1252 bytes only, so every
// text is translated before it is drawn or measured.
#ifndef ORVANE_PDF_WINANSI_H_
#define ORVANE_PDF_WINANSI_H_

#include <string>
#include <string_view>

namespace orvane::pdf {

// UTF-8 text as Windows-1252 bytes, one byte per character. A character the
// code page cannot print (letters of other scripts, emoji, control
// characters) and every byte of a malformed sequence become "."; a line feed
// stays (a multi-line cell breaks there), a tab becomes a space and a carriage
// return is dropped. The result never holds a NUL byte.
std::string ToWinAnsi(std::string_view utf8);

// The Windows-1252 bytes of two marks the layouts print.
inline constexpr char kEllipsis = '\x85';  // "…"
inline constexpr char kEmDash = '\x97';    // "—"

}  // namespace orvane::pdf

#endif  // ORVANE_PDF_WINANSI_H_
