// The token syntax of workflow texts: two opening braces, optional blanks, a
// path of ASCII letters, digits, "_", ".", "+" and "-", optional blanks, two
// closing braces. Tokens are found left to right without overlap. A path may
// end in a date offset ("due+3d", "today-1mo").
#ifndef ORVANE_WORKFLOWS_TOKENS_H_
#define ORVANE_WORKFLOWS_TOKENS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::workflows {

struct TokenMatch {
  size_t begin = 0;  // offset of the first "{"
  size_t end = 0;    // offset just past the last "}"
  std::string_view path;
};

// Every token of the text, in order.
std::vector<TokenMatch> FindTokens(std::string_view text);
// The first token at or after `from`, if any.
std::optional<TokenMatch> FindToken(std::string_view text, size_t from = 0);

// The path when the whole text is exactly one token.
std::optional<std::string_view> WholeToken(std::string_view text);

// A path that ends in a date offset: the base (ending in a letter or "_"),
// the signed amount as written ("+3", "-12") and the unit ("mo", "d", "w",
// "h", "m", "y").
struct Offset {
  std::string_view base;
  std::string_view amount;
  std::string_view unit;
};
std::optional<Offset> SplitOffset(std::string_view path);
// The path without its offset, or the path itself.
std::string_view WithoutOffset(std::string_view path);

// The path split at every full stop.
std::vector<std::string_view> SplitPath(std::string_view path);

}  // namespace orvane::workflows

#endif  // ORVANE_WORKFLOWS_TOKENS_H_
