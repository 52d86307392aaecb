// The runtime's view of sync: what a sync client answers for an app (its
// status, a round, the live change watch, the comparison with the server's
// copy, giving up refused changes). The runtime installs one; until it does,
// the no-op form answers.
#ifndef ORVANE_RUNTIME_SYNCDRIVER_SYNCER_H_
#define ORVANE_RUNTIME_SYNCDRIVER_SYNCER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "base/json.h"
#include "runtime/app/app.h"
#include "runtime/syncdriver/wake_signal.h"

namespace orvane::runtime {

// An app's standing with sync as the sync client reports it. `pending` is
// always sent; the other keys only when not zero or empty.
struct SyncStatus {
  std::string state;  // "up_to_date", "pending", "attention", "offline",
                      // "syncing", or empty when nothing has reported yet
  int64_t pending = 0;
  int64_t rejected = 0;
  int64_t conflicts = 0;
  int64_t last_sync = 0;
  int64_t cursor = 0;
  bool foreign = false;
  std::string error;

  json::Value ToJSON() const;
};

// The outcome of comparing this device's copy of an app with the hosted
// server's.
struct ReplicaCheck {
  bool match = false;
  int64_t local_documents = 0;
  int64_t server_documents = 0;
  std::string local_digest;
  std::string server_digest;
};

// What discarding the changes the server refused did: queue rows removed,
// records put back to the version the server last acknowledged, records the
// server never had removed.
struct DiscardOutcome {
  int64_t changes = 0;
  int64_t restored = 0;
  int64_t removed = 0;
};

// What VerifyReplica answers for an app that lives only on this device; its
// kind is kInvalidArgument, which no failure to reach the server carries.
inline constexpr std::string_view kLocalOnlyReplica =
    "this app is local only, so there is nothing to compare it against";

// The runtime's view of sync. Until the sync client is installed every app
// reports a device-only state and a round does nothing.
class Syncer {
 public:
  virtual ~Syncer() = default;
  virtual SyncStatus Status(std::string_view app_uuid) = 0;
  virtual base::Result<SyncStatus> Sync(const base::CancelToken& cancel,
                                        App& app) = 0;

  // True for the sync client that talks to the hosted server (as opposed to
  // the no-op form and test stand-ins): only it refreshes sessions at
  // start-up and holds a live change stream per app.
  virtual bool TalksToHostedServer() const { return false; }
  // The status that answers for an app whose copy was wiped because the
  // server took this device's access to it; nullopt for any other app.
  virtual std::optional<SyncStatus> AccessRemoved(
      std::string_view /*app_uuid*/) {
    return std::nullopt;
  }
  // Offers a wake-up on `wake` whenever the server reports a change to the
  // app, until `cancel` fires. Called on a task of its own.
  virtual void WatchAppChanges(const base::CancelToken& /*cancel*/,
                               std::shared_ptr<App> /*app*/,
                               std::shared_ptr<WakeSignal> /*wake*/) {}
  // Sends a newly stored attachment to the hosted server at once, so other
  // devices see the file without waiting for the next round; failures are
  // left to the regular sync, which sends the file later.
  virtual void UploadAttachmentBestEffort(const base::CancelToken& /*cancel*/,
                                          App& /*app*/,
                                          std::string_view /*att_uuid*/) {}
  // Compares the device's copy with the server's. A standalone app fails
  // with kLocalOnlyReplica (kInvalidArgument); any failure to reach the
  // server or to sync has another kind.
  virtual base::Result<ReplicaCheck> VerifyReplica(
      const base::CancelToken& /*cancel*/, App& app) {
    if (app.standalone) {
      return base::Fail(base::ErrorKind::kInvalidArgument,
                        std::string(kLocalOnlyReplica));
    }
    return base::Fail(base::ErrorKind::kUnavailable,
                      "verify replica: this build has no sync client");
  }
  // Gives up the app's changes the server refused (see DiscardOutcome).
  virtual base::Result<DiscardOutcome> DiscardRejected(
      const base::CancelToken& /*cancel*/, App& /*app*/) {
    return base::Fail(base::ErrorKind::kUnsupported,
                      "discard rejected changes: this build has no sync "
                      "client");
  }
};

class NoopSyncer : public Syncer {
 public:
  SyncStatus Status(std::string_view) override { return {}; }
  base::Result<SyncStatus> Sync(const base::CancelToken&, App&) override {
    return SyncStatus{};
  }
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_SYNCDRIVER_SYNCER_H_
