// Text made safe to place in an HTML page, in an element or a quoted
// attribute value.
#ifndef ORVANE_BASE_HTML_H_
#define ORVANE_BASE_HTML_H_

#include <string>
#include <string_view>

namespace orvane::base {

// `s` with &, <, >, " and ' written as character references.
std::string HtmlEscape(std::string_view s);

}  // namespace orvane::base

#endif  // ORVANE_BASE_HTML_H_
