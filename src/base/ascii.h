#ifndef ORVANE_BASE_ASCII_H_
#define ORVANE_BASE_ASCII_H_

#include <string_view>

namespace orvane::base {

// `s` without the ASCII white space (space, tab, CR, LF, VT, FF) at either
// end. For protocol texts, file names and answers of other programs; text a
// person typed is trimmed with the Unicode-aware helper of the design values.
std::string_view TrimAsciiSpace(std::string_view s);

}  // namespace orvane::base

#endif  // ORVANE_BASE_ASCII_H_
