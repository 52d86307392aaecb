/*
 * Sorts card tabs into groups by how many normalised labels they share. Each tab is reduced to a
 * label set once, and a group then grows from its first unplaced tab until no other tab is close
 * enough to any member.
 */
#include "csvload/cards.h"
#include "csvload/words.h"

namespace orvane::csvload {
namespace {

// Measured against the smaller set, so a tab with few labels can still match a long one: 6 labels
// all found among 7 give 1.0. An empty set gives 0 and so never joins.
double Overlap(const std::set<std::string>& a, const std::set<std::string>& b) {
  if (a.empty() || b.empty()) return 0;
  const auto& small = a.size() <= b.size() ? a : b;
  const auto& large = a.size() <= b.size() ? b : a;
  size_t shared = 0;
  for (const auto& label : small) shared += large.count(label);
  return static_cast<double>(shared) / static_cast<double>(small.size());
}

}  // namespace

std::set<std::string> LabelSet(const std::vector<BlockRecord>& cards) {
  std::set<std::string> out;
  for (const auto& card : cards) {
    for (const auto& f : card.fields) {
      std::string n = NormalizeHeader(f.label);
      if (!n.empty()) out.insert(std::move(n));
    }
  }
  return out;
}

std::vector<std::vector<CardTab>> GroupSameKind(
    const std::vector<CardTab>& tabs) {
  std::vector<std::set<std::string>> sets;
  sets.reserve(tabs.size());
  for (const auto& t : tabs) sets.push_back(LabelSet(t.cards));
  std::vector<bool> placed(tabs.size(), false);
  std::vector<std::vector<CardTab>> groups;
  for (size_t i = 0; i < tabs.size(); ++i) {
    if (placed[i]) continue;
    placed[i] = true;
    std::vector<size_t> members{i};
    // Passes repeat because a tab turned down earlier may resemble a member that joined later.
    for (bool grew = true; grew;) {
      grew = false;
      for (size_t j = 0; j < tabs.size(); ++j) {
        if (placed[j]) continue;
        for (size_t m : members) {
          if (Overlap(sets[j], sets[m]) >= 0.5) {
            placed[j] = true;
            members.push_back(j);
            grew = true;
            break;
          }
        }
      }
    }
    std::vector<CardTab> group;
    for (size_t m : members) group.push_back(tabs[m]);
    groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace orvane::csvload
