// The sync client of the runtime: one round of a hosted app at a time under
// the app's gate, over the signed-in session of the app's server, with the
// app's status kept for the app list and the status endpoints; the wipe of
// an app whose access was removed; attachments moved after a round; the live
// change stream that wakes an app's sync loop; and the first download of an
// app of the account onto this device.
#ifndef ORVANE_RUNTIME_SYNCDRIVER_CLIENT_SYNCER_H_
#define ORVANE_RUNTIME_SYNCDRIVER_CLIENT_SYNCER_H_

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "profile/profile.h"
#include "runtime/syncdriver/sync_host.h"
#include "sync/session.h"

namespace orvane::runtime {

// What a round answers once the server has taken this device's access to an
// app and its copy is wiped.
inline constexpr std::string_view kAccessRemovedText =
    "Access to this app was removed";

class ClientSyncer : public Syncer,
                     public std::enable_shared_from_this<ClientSyncer> {
 public:
  explicit ClientSyncer(std::weak_ptr<SyncHost> host);
  ~ClientSyncer() override;

  // Never waits for a round and never asks the server.
  SyncStatus Status(std::string_view app_uuid) override;
  // One round under the app's gate. Every outcome, failures included, is in
  // the status; the error is only that `cancel` fired while the round
  // waited for the gate.
  base::Result<SyncStatus> Sync(const base::CancelToken& cancel,
                                App& app) override;
  bool TalksToHostedServer() const override { return true; }
  // Set from the moment a round wipes the app after the server took this
  // device's access to it (rounds and other callers that waited for that
  // round, or come later, answer it without touching the wiped copy), until
  // the app is downloaded again.
  std::optional<SyncStatus> AccessRemoved(std::string_view app_uuid) override;
  void WatchAppChanges(const base::CancelToken& cancel,
                       std::shared_ptr<App> app,
                       std::shared_ptr<WakeSignal> wake) override;
  void UploadAttachmentBestEffort(const base::CancelToken& cancel, App& app,
                                  std::string_view att_uuid) override;
  base::Result<ReplicaCheck> VerifyReplica(const base::CancelToken& cancel,
                                           App& app) override;
  base::Result<DiscardOutcome> DiscardRejected(const base::CancelToken& cancel,
                                               App& app) override;

  // Makes the local copy of an app of the account signed in at `origin`:
  // the app is created and downloaded whole before it is registered, so no
  // request, round or workflow meets it half-filled, and a failed download
  // leaves nothing behind ("initial download failed: ..."). The app is open
  // and its background sync started when this returns.
  base::Result<std::shared_ptr<App>> AdoptOne(const base::CancelToken& cancel,
                                              const std::string& origin,
                                              const profile::Session& session,
                                              const std::string& app_uuid,
                                              const std::string& name,
                                              const std::string& description,
                                              const std::string& icon);
  // Downloads the whole app into `app`'s empty database under the app's
  // gate; once it is in, an earlier removal of the app is forgotten. Errors
  // begin "bootstrap: ".
  base::Status Bootstrap(const base::CancelToken& cancel, App& app,
                         const std::string& origin, const std::string& token);

  // Sends every complete file of the app to its server, whoever added it
  // (the server's manifest spares the chunks it holds). The names of the
  // files that could not be sent, in the order stored; an error when the app
  // has no server or no usable session.
  base::Result<std::vector<std::string>> SendAllAttachments(
      const base::CancelToken& cancel, App& app);

  // Holds one stream open (for tests of the watcher's single steps); true
  // in `reconnect` offers a wake as soon as the stream is accepted.
  base::Status HoldChangeStream(const base::CancelToken& cancel, App& app,
                                const std::string& origin, WakeSignal& wake,
                                bool reconnect);

  // Called with the app's UUID whenever a caller finds the app's gate taken
  // and starts to wait for it.
  void SetGateWaitHookForTesting(std::function<void(std::string_view)> hook);

 private:
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool held = false;
  };
  // Takes the app's gate, or fails with the token's error.
  base::Result<std::shared_ptr<Gate>> Acquire(const base::CancelToken& cancel,
                                              const std::string& app_uuid);
  static void Release(Gate& gate);
  void SetInflight(const std::string& app_uuid, bool on);
  void Remember(const std::string& app_uuid, const SyncStatus& status);
  std::unique_ptr<sync::Session> NewSession(SyncHost& host, App& app,
                                            const std::string& origin,
                                            const std::string& token);
  SyncStatus LocalStatus(App& app);
  SyncStatus RoundLocked(const base::CancelToken& cancel, SyncHost& host,
                         App& app);
  void FetchMissingAttachments(const base::CancelToken& cancel, SyncHost& host,
                               App& app, const std::string& origin,
                               const std::string& token);
  base::Status FetchDocAttachments(const base::CancelToken& cancel,
                                   SyncHost& host, App& app,
                                   const std::string& origin,
                                   const std::string& token,
                                   const std::string& doc_uuid);
  void PushAttachments(const base::CancelToken& cancel, SyncHost& host,
                       App& app, const std::string& origin,
                       const std::string& token);

  std::weak_ptr<SyncHost> host_;
  // The live change streams: no time-out, a quiet stream stays open.
  std::unique_ptr<net::HttpClient> events_;

  std::mutex mu_;  // guards what follows; never held across a round
  std::map<std::string, SyncStatus, std::less<>> last_;
  // The status each removal answered (see AccessRemoved).
  std::map<std::string, SyncStatus, std::less<>> removed_;
  std::map<std::string, std::set<std::string>, std::less<>> uploaded_;
  std::map<std::string, std::shared_ptr<Gate>, std::less<>> gates_;
  std::map<std::string, bool, std::less<>> inflight_;
  std::function<void(std::string_view)> gate_wait_hook_;
};

// The origin of an app's server, or "" for a standalone app.
std::string AppOrigin(const App& app);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_SYNCDRIVER_CLIENT_SYNCER_H_
