// Walking every match of an RE2 pattern over a text, for the rewriting
// steps that replace some matches and keep others.
#ifndef ORVANE_ASSISTANT_REGEX_UTIL_H_
#define ORVANE_ASSISTANT_REGEX_UTIL_H_

#include <re2/re2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::assistant {

struct RegexMatch {
  size_t start = 0;
  size_t end = 0;
  // Group 0 is the whole match; a group that took no part is empty.
  std::vector<std::string_view> groups;
};

// Every non-overlapping match, leftmost first.
std::vector<RegexMatch> FindAll(std::string_view text, const RE2& re);

// The text with each match replaced by what `fn` gives for it (nullopt keeps
// the match as it stands).
std::string ReplaceEach(
    std::string_view text, const RE2& re,
    const std::function<std::optional<std::string>(const RegexMatch&)>& fn);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_REGEX_UTIL_H_
