/*
 * Escapes text in one pass over the input, so the '&' of a reference just written is not escaped
 * again.
 */
#include "base/html.h"

namespace orvane::base {

std::string HtmlEscape(std::string_view s, QuoteReference quote) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += quote == QuoteReference::kNamed ? "&quot;" : "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // UTF-8 multi-byte characters pass unchanged, since their bytes are all 0x80 or above.
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace orvane::base
