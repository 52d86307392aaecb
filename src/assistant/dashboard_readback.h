// The read-back of a proposal's dashboard updates in plain sentences worked
// out from the design before and after the change, never from the model's
// words: which cards an update adds, removes, renames, moves, resizes, turns
// into another kind or points at other data, a warning for a card that
// repeats another, and, when nothing would change, an answer that says so.
#ifndef ORVANE_ASSISTANT_DASHBOARD_READBACK_H_
#define ORVANE_ASSISTANT_DASHBOARD_READBACK_H_

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/reply.h"
#include "design/bundle.h"
#include "design/change.h"
#include "design/dashboard.h"

namespace orvane::assistant {

struct DashboardReading {
  std::vector<std::string> lines;
  std::vector<std::string> warnings;
  // For each repeat warning: the added card, then the card it repeats.
  std::vector<design::Widget> repeated;
  bool touched = false;
  bool only_updates = false;
  std::vector<std::string> unchanged_labels;
};

// Rewrites the proposal's bullets and warnings (and, when every update
// leaves its dashboard as it is, the reply's message) from the read-back.
void ReadBackDashboards(const design::Bundle* before,
                        const design::Bundle* after, Reply& reply,
                        Proposal& proposal);

DashboardReading ReadDashboardChange(const design::Bundle* before,
                                     const design::Bundle* after,
                                     const design::Change* change);

struct DashboardDescription {
  std::vector<std::string> lines;
  std::vector<std::string> warnings;
  std::vector<design::Widget> repeated;
};
DashboardDescription DescribeDashboardChange(const design::Dashboard& before,
                                             const design::Dashboard& after);

std::string AddedCardLine(const std::vector<design::Widget>& cards, size_t i,
                          std::string_view size);
// The warning and the position of the repeated card (-1 and "" when none).
std::pair<std::string, int> RepeatedCard(
    const std::vector<design::Widget>& cards, size_t i,
    const std::vector<std::pair<std::string, size_t>>& before_positions);
bool SameReading(const design::Widget& a, const design::Widget& b);
std::vector<std::string> WithoutRestatedRepeats(
    const std::vector<std::string>& warnings,
    const std::vector<design::Widget>& repeated);
bool NamesAnyCard(std::string_view text,
                  const std::vector<design::Widget>& cards);
bool WordRuneAt(std::string_view text, bool at_end);
std::set<std::string> LongestCommon(const std::vector<std::string>& a,
                                    const std::vector<std::string>& b);
std::string AndWords(const std::vector<std::string>& words);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_DASHBOARD_READBACK_H_
