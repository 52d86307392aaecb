// The pull step of a round: pages of the server's changes after the stored
// cursor, each applied with its cursor in one transaction and acknowledged.
#include <fmt/format.h>

#include <unordered_set>

#include "sync/session.h"

namespace orvane::sync {

base::Status Session::PullAll(const base::CancelToken& cancel,
                              Applied& applied) {
  ORVANE_ASSIGN_OR_RETURN(int64_t after, Cursor());
  std::unordered_set<std::string> seen(applied.docs.begin(),
                                       applied.docs.end());
  int64_t limit = client_.BatchLimit();
  while (true) {
    auto answer = client_.Pull(cancel, after, limit);
    // A page of large records can be more than one answer may carry: it is
    // asked for again in halves, down to one change.
    if (!answer && answer.error().Is(base::ErrorKind::kTooLarge) && limit > 1) {
      limit /= 2;
      continue;
    }
    if (!answer) return base::Fail(std::move(answer).error());
    PullResponse& page = *answer;
    PersistSelfRole(page.role);
    PersistIdentities(page.identities);
    if (page.cursor <= after && page.changes.empty()) return base::Ok();
    if (page.cursor < after) {
      // Applying these would take records back to older states (and a
      // stored cursor that moves back asks for them again every round).
      return base::Fail(
          base::ErrorKind::kInvalidArgument,
          fmt::format("pull: the server answered with cursor {} for changes "
                      "after {}; a cursor may not go back, so nothing of the "
                      "page was applied",
                      page.cursor, after));
    }
    ORVANE_ASSIGN_OR_RETURN(Applied got, ApplyBatch(page.changes, page.cursor));
    applied.design = applied.design || got.design;
    applied.foreign = applied.foreign || got.foreign;
    for (std::string& d : got.docs) {
      if (seen.insert(d).second) applied.docs.push_back(std::move(d));
    }
    (void)client_.Ack(cancel, page.cursor, page.access_version);
    if (page.cursor <= after) return base::Ok();
    after = page.cursor;
  }
}

}  // namespace orvane::sync
