/*
 * Finds `{{path}}` tokens in a text and takes their paths apart, without resolving anything.
 * FindTokens repeats FindToken, which tries MatchAt at successive brace pairs, while WholeToken
 * accepts only a match that covers the text. SplitOffset then reads a path from its end, and
 * SplitPath cuts it at full stops. The results are views into the caller's text, which must
 * outlive them.
 */
#include "workflows/tokens.h"

namespace orvane::workflows {
namespace {

bool PathChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '+' || c == '-';
}

// White space as the pattern's \s: space, tab, line feed, form feed and
// carriage return (vertical tab is not among them).
bool Space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The token that starts exactly at `at`, if one does.
std::optional<TokenMatch> MatchAt(std::string_view s, size_t at) {
  if (at + 1 >= s.size() || s[at] != '{' || s[at + 1] != '{')
    return std::nullopt;
  size_t i = at + 2;
  while (i < s.size() && Space(s[i])) ++i;
  const size_t path_begin = i;
  while (i < s.size() && PathChar(s[i])) ++i;
  const size_t path_end = i;
  if (path_end == path_begin) return std::nullopt;
  while (i < s.size() && Space(s[i])) ++i;
  // A blank inside the path ends it, so "{{a b}}" fails here and is left as ordinary text.
  if (i + 1 >= s.size() || s[i] != '}' || s[i + 1] != '}') return std::nullopt;
  return TokenMatch{at, i + 2, s.substr(path_begin, path_end - path_begin)};
}

bool Letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

}  // namespace

std::optional<TokenMatch> FindToken(std::string_view text, size_t from) {
  // The search moves on by one character, not two: in "{{{a}}" the match at 0 fails on the third
  // brace, and the one at 1 succeeds.
  for (size_t at = text.find("{{", from); at != std::string_view::npos;
       at = text.find("{{", at + 1)) {
    if (auto m = MatchAt(text, at)) return m;
  }
  return std::nullopt;
}

std::vector<TokenMatch> FindTokens(std::string_view text) {
  std::vector<TokenMatch> out;
  size_t from = 0;
  while (auto m = FindToken(text, from)) {
    out.push_back(*m);
    from = m->end;
  }
  return out;
}

std::optional<std::string_view> WholeToken(std::string_view text) {
  auto m = MatchAt(text, 0);
  if (!m || m->end != text.size()) return std::nullopt;
  return m->path;
}

std::optional<Offset> SplitOffset(std::string_view path) {
  std::string_view unit;
  if (path.ends_with("mo")) {
    unit = path.substr(path.size() - 2);
  } else if (!path.empty() && std::string_view("dwhmy").find(path.back()) !=
                                  std::string_view::npos) {
    unit = path.substr(path.size() - 1);
  } else {
    return std::nullopt;
  }
  // For "due+3d", `digits_end` is 5 and `i` stops at 4, so the sign is at 3, the base is "due" and
  // the amount "+3".
  size_t digits_end = path.size() - unit.size();
  size_t i = digits_end;
  while (i > 0 && path[i - 1] >= '0' && path[i - 1] <= '9') --i;
  if (i == digits_end || i == 0) return std::nullopt;
  const char sign = path[i - 1];
  if (sign != '+' && sign != '-') return std::nullopt;
  const size_t sign_at = i - 1;
  if (sign_at == 0 || !Letter(path[sign_at - 1])) return std::nullopt;
  return Offset{path.substr(0, sign_at),
                path.substr(sign_at, digits_end - sign_at), unit};
}

std::string_view WithoutOffset(std::string_view path) {
  if (auto o = SplitOffset(path)) return o->base;
  return path;
}

// An empty path gives one empty part, so callers may read the first part without a check.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, dot - start));
    start = dot + 1;
  }
}

}  // namespace orvane::workflows
