// Text made safe to place in an HTML page, in an element or a quoted
// attribute value.
#ifndef ORVANE_BASE_HTML_H_
#define ORVANE_BASE_HTML_H_

#include <string>
#include <string_view>

namespace orvane::base {

// How a double quote is written.
enum class QuoteReference {
  kNamed,    // "&quot;"
  kNumeric,  // "&#34;": for stored text whose bytes are fixed in that form
};

// `s` with &, <, >, " and ' written as character references ("&amp;",
// "&lt;", "&gt;", the quote as `quote` says, "&#39;").
std::string HtmlEscape(std::string_view s,
                       QuoteReference quote = QuoteReference::kNamed);

}  // namespace orvane::base

#endif  // ORVANE_BASE_HTML_H_
