/*
 * Collects the matches of a pattern in one pass, then rebuilds the text from the gaps between them
 * and the callback's replacements, which are not searched again. The groups are views into the
 * caller's text, which must outlive them.
 */
#include "assistant/regex_util.h"

namespace orvane::assistant {

std::vector<RegexMatch> FindAll(std::string_view text, const RE2& re) {
  std::vector<RegexMatch> out;
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> groups(static_cast<size_t>(n));
  const re2::StringPiece input(text.data(), text.size());
  size_t pos = 0;
  while (pos <= text.size()) {
    if (!re.Match(input, pos, text.size(), RE2::UNANCHORED, groups.data(), n))
      break;
    RegexMatch m;
    m.start = static_cast<size_t>(groups[0].data() - text.data());
    m.end = m.start + groups[0].size();
    for (const re2::StringPiece& g : groups) {
      m.groups.emplace_back(g.data() == nullptr
                                ? std::string_view()
                                : std::string_view(g.data(), g.size()));
    }
    // An empty match moves on by one byte, or the loop would find it forever. Pattern x* on "ab"
    // matches at 0, 1 and 2, then pos 3 ends the loop.
    pos = m.end > m.start ? m.end : m.end + 1;
    out.push_back(std::move(m));
  }
  return out;
}

std::string ReplaceEach(
    std::string_view text, const RE2& re,
    const std::function<std::optional<std::string>(const RegexMatch&)>& fn) {
  std::string out;
  size_t last = 0;
  for (const RegexMatch& m : FindAll(text, re)) {
    out.append(text.substr(last, m.start - last));
    if (auto r = fn(m)) {
      out += *r;
    } else {
      out.append(text.substr(m.start, m.end - m.start));
    }
    last = m.end;
  }
  out.append(text.substr(last));
  return out;
}

}  // namespace orvane::assistant
