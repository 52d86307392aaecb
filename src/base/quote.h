// Double-quoted text for messages, written the way Go's strconv.Quote (and so
// fmt's %q) writes it: printable characters as they are, the usual backslash
// escapes, other characters as \x.., \u.... or \U........, and each byte that
// is not valid UTF-8 as \x...
#ifndef ORVANE_BASE_QUOTE_H_
#define ORVANE_BASE_QUOTE_H_

#include <string>
#include <string_view>

namespace orvane::base {

std::string Quote(std::string_view s);

// Appends Quote(s) to out.
void AppendQuote(std::string& out, std::string_view s);

}  // namespace orvane::base

#endif  // ORVANE_BASE_QUOTE_H_
