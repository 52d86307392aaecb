// A web page as plain text: scripts, styles and the head left out, line
// breaks where blocks and rows end, tabs between table cells, character
// references decoded, runs of spaces and of blank lines collapsed.
#ifndef ORVANE_DOCTEXT_HTML_H_
#define ORVANE_DOCTEXT_HTML_H_

#include <string>
#include <string_view>

namespace orvane::doctext {

// The page is parsed by the HTML5 rules, so the text is what a browser would
// show of it, not of the markup as written. The walk over the parsed page
// holds its own stack, so however deeply a page nests it takes no more of the
// thread's stack. Parsing a hostile page can still take much time and memory,
// which is why the program converts pages in a child process with limits.
std::string HtmlToText(std::string_view html);

}  // namespace orvane::doctext

#endif  // ORVANE_DOCTEXT_HTML_H_
