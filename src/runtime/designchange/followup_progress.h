// How far the re-derivation of existing records after a design change has
// come, per app and record type, while it runs. The design answer reports
// it, so the page can show progress on a type of many records instead of a
// save that seems to hang.
#ifndef ORVANE_RUNTIME_DESIGNCHANGE_FOLLOWUP_PROGRESS_H_
#define ORVANE_RUNTIME_DESIGNCHANGE_FOLLOWUP_PROGRESS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::runtime {

struct FollowUpProgress {
  std::string type;
  size_t done = 0;
  size_t total = 0;
};

// The walks of the app under way, in the order they started.
std::vector<FollowUpProgress> FollowUpsOf(std::string_view app_uuid);

// Records that `done` of `total` records of `type` are re-derived.
void SetFollowUp(std::string_view app_uuid, std::string_view type, size_t done,
                 size_t total);

// Forgets the walk of `type` (it ended).
void ClearFollowUp(std::string_view app_uuid, std::string_view type);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_DESIGNCHANGE_FOLLOWUP_PROGRESS_H_
