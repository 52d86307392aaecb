/*
 * Keeps one process-wide table of progress counts behind a single mutex: a walk overwrites its
 * type's entry as it advances and removes it when done, while readers get copies.
 */
#include "runtime/designchange/followup_progress.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace orvane::runtime {
namespace {

std::mutex mu;
// Call only with `mu` held. The map is never destroyed, so a thread still reporting during process
// exit finds it intact.
std::map<std::string, std::vector<FollowUpProgress>, std::less<>>& Walks() {
  static auto* walks =
      new std::map<std::string, std::vector<FollowUpProgress>, std::less<>>();
  return *walks;
}

}  // namespace

std::vector<FollowUpProgress> FollowUpsOf(std::string_view app_uuid) {
  std::lock_guard lock(mu);
  auto it = Walks().find(app_uuid);
  return it == Walks().end() ? std::vector<FollowUpProgress>{} : it->second;
}

void SetFollowUp(std::string_view app_uuid, std::string_view type, size_t done,
                 size_t total) {
  std::lock_guard lock(mu);
  auto& list = Walks()[std::string(app_uuid)];
  for (FollowUpProgress& p : list) {
    if (p.type == type) {
      p.done = done;
      p.total = total;
      return;
    }
  }
  // A new type goes last, which keeps start order; later updates change it in place.
  list.push_back({std::string(type), done, total});
}

void ClearFollowUp(std::string_view app_uuid, std::string_view type) {
  std::lock_guard lock(mu);
  auto it = Walks().find(app_uuid);
  if (it == Walks().end()) return;
  std::erase_if(it->second,
                [&](const FollowUpProgress& p) { return p.type == type; });
  // Dropping the emptied list keeps apps without walks from piling up in the map.
  if (it->second.empty()) Walks().erase(it);
}

}  // namespace orvane::runtime
