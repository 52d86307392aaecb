// The assistant's proposals waiting to be applied, in memory only: chat
// proposals per app and whole new apps. A proposal is applied at most once:
// taking it out of the store is the claim, done under the store's lock, so
// two applies of one proposal at the same moment (two tabs) write it once
// and the second finds it gone. The store is bounded: each app keeps its
// newest kMaxPerApp proposals, new apps the newest kMaxNewApps, every
// proposal expires after kLifetime, and an app's proposals go when it
// closes.
//
// Also here: the apply of a stored chat proposal (its design change through
// the design commit pipeline, then its new records, then its record changes)
// and the creation of a stored new app.
#ifndef ORVANE_RUNTIME_ASSISTANT_ASSISTANT_STORE_H_
#define ORVANE_RUNTIME_ASSISTANT_ASSISTANT_STORE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/record_work.h"
#include "assistant/records.h"
#include "assistant/reply.h"
#include "base/cancel.h"
#include "base/error.h"
#include "base/json.h"
#include "design/change.h"
#include "runtime/assistant/assistant_host.h"

namespace orvane::runtime {

struct StoredProposal {
  std::string app_uuid{};
  json::Value proposal{};  // the card shown to the page
  std::vector<assistant::DataUpdate> data{};
  std::vector<assistant::PendingChange> changes{};
  // The revision of every live design record when the assistant was asked.
  design::BaseRevisions base{};
  int64_t stored_at = 0;
};

struct StoredNewApp {
  assistant::NewAppProposal proposal;
  int64_t stored_at = 0;
};

class ProposalStore {
 public:
  static constexpr size_t kMaxPerApp = 32;
  static constexpr size_t kMaxNewApps = 32;
  static constexpr int64_t kLifetimeMs = 2 * 60 * 60 * 1000;

  ProposalStore();

  void Put(std::string id, StoredProposal p);
  // Takes the proposal out when it is stored for `app_uuid`; a proposal of
  // another app stays where it is.
  std::optional<StoredProposal> Claim(std::string_view id,
                                      std::string_view app_uuid);
  void DropApp(std::string_view app_uuid);
  size_t Count(std::string_view app_uuid) const;

  void PutNewApp(std::string id, assistant::NewAppProposal p);
  std::optional<assistant::NewAppProposal> ClaimNewApp(std::string_view id);
  size_t NewAppCount() const;

  void SetClockForTesting(std::function<int64_t()> now) {
    now_ = std::move(now);
  }

 private:
  void ExpireLocked(int64_t now);

  std::function<int64_t()> now_;
  mutable std::mutex mu_;
  std::map<std::string, StoredProposal, std::less<>> proposals_;
  std::map<std::string, StoredNewApp, std::less<>> new_apps_;
};

// The design record ids whose revision moved from `base` (or that came or
// went), sorted; empty when `base` is empty.
std::vector<std::string> DesignMoved(const design::BaseRevisions& base,
                                     const design::BaseRevisions& current);
// The 409 answer of a proposal made before the design moved on.
json::Value StaleProposalBody(std::vector<std::string> ids);

// What may the asker do in the app now: everything in a device-only app;
// in a shared app by its role, where a role the program does not know
// counts as a reader.
struct AssistantRights {
  bool design = true;
  bool write = true;
};
AssistantRights RightsOf(App& app);

struct ApplyOutcome {
  std::string change_doc_uuid;  // empty without a design change
  int64_t created = 0;
  int64_t updated = 0;
  int64_t deleted = 0;
  int64_t skipped = 0;
};

// Applies the stored proposal `id` of the app. Errors: kNotFound "runtime:
// proposal not found" (not stored, another app's, or already applied);
// kForbidden when the asker's rights no longer cover it; kValidation when
// its change does not read; kStaleBase with a StaleDesignError when the
// design moved on (the proposal is then dropped); the commit's own error
// otherwise (the proposal is kept for another try).
base::Result<ApplyOutcome> ApplyProposal(AssistantHost& host, App& app,
                                         std::string_view id);

// Creates each record; returns created and failed.
std::pair<int64_t, int64_t> ApplyDataDocs(
    App& app, const std::vector<assistant::DataUpdate>& rows);
struct ChangesOutcome {
  int64_t updated = 0;
  int64_t deleted = 0;
  int64_t skipped = 0;
};
ChangesOutcome ApplyDataChanges(
    App& app, const std::vector<assistant::PendingChange>& changes);

// A record of a data collection as the assistant creates it: the given id
// when it is one, a derived title when none is given, the application's
// default readers and authors.
model::Document BusinessDoc(App& app, std::string_view id,
                            std::string_view collection, std::string_view title,
                            const json::Object& payload);

// Creates the app of a stored new-app proposal and fills it; the proposal
// is claimed for the whole creation and put back when it fails. Errors:
// kNotFound when the proposal is not stored, the creation's otherwise.
// The example records are linked by `records` (null: the basic linking).
base::Result<std::shared_ptr<App>> ApplyNewApp(
    AssistantHost& host, std::string_view id, bool standalone,
    std::shared_ptr<const assistant::RecordWork> records);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_ASSISTANT_ASSISTANT_STORE_H_
