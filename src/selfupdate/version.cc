/*
 * Reads a version text into three numbers and orders two texts by comparing those numbers from the
 * left. CompareVersions parses both sides itself, so callers pass raw text and one that does not
 * parse still gets a place in the order.
 */
#include "selfupdate/version.h"

#include <charconv>

namespace orvane::selfupdate {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}

}  // namespace

std::optional<VersionTriple> ParseVersion(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  if (text.starts_with('v')) text.remove_prefix(1);
  // Cutting comes before the empty check, so "-1.2" shrinks to nothing and is rejected.
  if (auto cut = text.find_first_of("-+"); cut != std::string_view::npos) {
    text = text.substr(0, cut);
  }
  if (text.empty()) return std::nullopt;
  VersionTriple out{0, 0, 0};
  size_t index = 0;
  while (true) {
    if (index == out.size()) return std::nullopt;  // a fourth part
    // For the last part dot is npos and substr takes all that is left; "1." leaves an empty second
    // part, which fails.
    const size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (part.empty()) return std::nullopt;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    int64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (ec != std::errc() || end != part.data() + part.size()) {
      return std::nullopt;  // too large for 64 bits
    }
    out[index++] = n;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

int CompareVersions(std::string_view a, std::string_view b) {
  const auto va = ParseVersion(a);
  const auto vb = ParseVersion(b);
  // If only b parses the answer is -1, if neither does it is 0.
  if (!va) return vb ? -1 : 0;
  if (!vb) return 1;
  for (size_t i = 0; i < va->size(); ++i) {
    if ((*va)[i] != (*vb)[i]) return (*va)[i] < (*vb)[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace orvane::selfupdate
