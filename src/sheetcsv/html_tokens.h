// A small HTML tokenizer for the service's pages: start tags with their
// attributes, end tags and text, with character references decoded. It builds
// no tree and keeps no stack, so time and memory grow with the input alone,
// however deeply a page nests (a tree builder spends time on every open
// element at each new tag, which a page of nested tags turns quadratic).
// Comments, document types and processing instructions are skipped; the text
// of script, style and the other raw-text elements is skipped too, since a
// reader never sees it.
#ifndef ORVANE_SHEETCSV_HTML_TOKENS_H_
#define ORVANE_SHEETCSV_HTML_TOKENS_H_

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::sheetcsv {

struct HtmlToken {
  enum class Type { kStartTag, kEndTag, kText };
  Type type = Type::kText;
  std::string name;  // tags: lower-case ASCII
  bool self_closing = false;
  std::vector<std::pair<std::string, std::string>> attributes;  // in order
  std::string text;                                             // text: decoded
};

// Calls `fn` for each token in document order until the input ends or `fn`
// gives false. A tag cut off by the end of the input is dropped.
void Tokenize(std::string_view html,
              const std::function<bool(const HtmlToken&)>& fn);

// Text with its character references decoded: "&amp;", "&lt;", "&gt;",
// "&quot;", "&apos;", "&nbsp;" and numeric references; any other "&" stays.
std::string DecodeCharacterReferences(std::string_view s);

}  // namespace orvane::sheetcsv

#endif  // ORVANE_SHEETCSV_HTML_TOKENS_H_
