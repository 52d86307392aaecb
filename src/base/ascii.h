#ifndef ORVANE_BASE_ASCII_H_
#define ORVANE_BASE_ASCII_H_

#include <string_view>

namespace orvane::base {

// `s` without the ASCII white space (space, tab, CR, LF, VT, FF) at either
// end. For protocol texts, file names and answers of other programs; text a
// person typed is trimmed with the Unicode-aware helper of the design values.
std::string_view TrimAsciiSpace(std::string_view s);

// Whether `a` and `b` are the same text when ASCII letters are compared
// without their case; other bytes (UTF-8 included) must match exactly. For
// keys, names and words of protocols and files, not for text a person typed.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace orvane::base

#endif  // ORVANE_BASE_ASCII_H_
