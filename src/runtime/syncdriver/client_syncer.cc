/*
 * Runs the sync rounds of hosted apps and the work around them: moving attachments, checking a
 * copy against the server, discarding refused changes and downloading an app for the first time.
 * Rounds, discards and first downloads of one app exclude each other through its gate, which is
 * held for the whole operation. The mutex mu_ guards the maps of gates, statuses, removals and
 * uploaded files, and is held only briefly, never across a network call. The host is held weakly
 * and locked by each operation that needs it, so an operation must cope with its being gone.
 */
#include "runtime/syncdriver/client_syncer.h"

#include <fmt/format.h>

#include "attachments/store.h"
#include "attachments/transfer.h"
#include "base/log.h"
#include "documents/head_lists.h"
#include "model/attachment.h"
#include "runtime/app/clock.h"
#include "sync/errors.h"

namespace orvane::runtime {

namespace {

SyncStatus StateOnly(std::string state, std::string error = "") {
  SyncStatus s;
  s.state = std::move(state);
  s.error = std::move(error);
  return s;
}

SyncStatus FromSession(const sync::Status& st) {
  SyncStatus s;
  s.state = st.state;
  s.pending = st.pending;
  s.rejected = st.rejected;
  s.conflicts = st.conflicts;
  s.last_sync = st.last_sync;
  s.cursor = st.cursor;
  s.foreign = st.foreign;
  // Said until the records come down; a failure of a round says its own.
  s.error = sync::TooLargeText(st.too_large);
  return s;
}

}  // namespace

// An empty result means that the app has no server, and callers take it as the sign to stay local.
// A standalone app gives it whatever its manifest names.
std::string AppOrigin(const App& app) {
  if (app.standalone) return "";
  return app.ManifestCopy().server_origin;
}

ClientSyncer::ClientSyncer(std::weak_ptr<SyncHost> host)
    : host_(std::move(host)), events_(std::make_unique<net::HttpClient>()) {}

ClientSyncer::~ClientSyncer() = default;

// ---- Gates and the remembered status. ----

base::Result<std::shared_ptr<ClientSyncer::Gate>> ClientSyncer::Acquire(
    const base::CancelToken& cancel, const std::string& app_uuid) {
  std::shared_ptr<Gate> gate;
  std::function<void(std::string_view)> wait_hook;
  {
    // The gate is copied out so that mu_ is free during the wait below; otherwise one app's long
    // round would block Status and the gates of all other apps.
    std::lock_guard lock(mu_);
    auto& slot = gates_[app_uuid];
    if (!slot) slot = std::make_shared<Gate>();
    gate = slot;
    wait_hook = gate_wait_hook_;
  }
  std::unique_lock lock(gate->mu);
  // The hook was copied under mu_ and is called without it, but with this gate's own mutex held,
  // so it must not acquire or release the same gate.
  if (gate->held && wait_hook) wait_hook(app_uuid);
  while (gate->held) {
    ORVANE_RETURN_IF_ERROR(cancel.Check());
    // Short waits, so a cancelled caller is let go soon.
    gate->cv.wait_for(lock, std::chrono::milliseconds(50));
  }
  // Checked once more for a caller that never had to wait, or was cancelled just as the gate came
  // free; it must not take the gate.
  ORVANE_RETURN_IF_ERROR(cancel.Check());
  // From here the caller owns the gate and must call Release on every path, which is why the
  // callers wrap it in a local Leave struct.
  gate->held = true;
  return gate;
}

void ClientSyncer::Release(Gate& gate) {
  {
    // Cleared under the gate's mutex, so that a waiter cannot test held and then miss the
    // notification. One waiter is enough to wake, as only one can enter.
    std::lock_guard lock(gate.mu);
    gate.held = false;
  }
  gate.cv.notify_one();
}

void ClientSyncer::SetInflight(const std::string& app_uuid, bool on) {
  std::lock_guard lock(mu_);
  if (on) {
    inflight_[app_uuid] = true;
  } else {
    // Erased rather than set to false, because Status only asks whether the key is present.
    inflight_.erase(app_uuid);
  }
}

void ClientSyncer::Remember(const std::string& app_uuid,
                            const SyncStatus& status) {
  {
    std::lock_guard lock(mu_);
    last_[app_uuid] = status;
  }
  // Only a status marked foreign reaches the page's streams. LocalStatus clears that mark, so a
  // round that never got to the server publishes nothing. The hub is called after mu_ is released.
  if (!status.foreign) return;
  if (auto host = host_.lock()) host->Hub().Publish(app_uuid, status.cursor);
}

void ClientSyncer::SetGateWaitHookForTesting(
    std::function<void(std::string_view)> hook) {
  std::lock_guard lock(mu_);
  gate_wait_hook_ = std::move(hook);
}

std::optional<SyncStatus> ClientSyncer::AccessRemoved(
    std::string_view app_uuid) {
  const std::string uuid = base::CanonicalUUID(app_uuid);
  std::lock_guard lock(mu_);
  auto it = removed_.find(uuid);
  if (it == removed_.end()) return std::nullopt;
  return it->second;
}

// Answers from the best source at hand: a removal first, then the last round's status, then the
// database of an opened app, and last the profile's registration. No network call is made here,
// and mu_ is dropped before the host or a database is asked.
SyncStatus ClientSyncer::Status(std::string_view app_uuid) {
  std::optional<SyncStatus> last;
  bool inflight = false;
  {
    std::lock_guard lock(mu_);
    if (auto it = removed_.find(app_uuid); it != removed_.end()) {
      return it->second;
    }
    if (auto it = last_.find(app_uuid); it != last_.end()) last = it->second;
    inflight = inflight_.contains(app_uuid);
  }
  if (last) {
    // The remembered counts stay and only the state is replaced: "offline" with 3 pending shows as
    // "syncing" with 3 pending. An app that needs attention keeps saying so during a round.
    if (inflight && last->state != "attention") last->state = "syncing";
    return *last;
  }
  if (inflight) return StateOnly("syncing");
  auto host = host_.lock();
  if (!host) return StateOnly("up_to_date");
  if (auto app = host->OpenedApp(app_uuid)) return LocalStatus(*app);
  auto reg = host->Profile().App(app_uuid);
  if (!reg || reg->server_origin.empty()) return StateOnly("up_to_date");
  return SyncStatus{};
}

SyncStatus ClientSyncer::LocalStatus(App& app) {
  // A session with an empty client serves here only to read the status kept in the database.
  sync::Session session(sync::Client(), app.db, NowMillis);
  auto st = session.ReadStatus();
  if (!st) return StateOnly("attention", st.error().message());
  SyncStatus out = FromSession(*st);
  out.foreign = false;
  if (app.standalone) {
    // Changes of a standalone app have no server to go to, so they are not shown as waiting. With
    // 4 pending and no conflict it reads 0 pending and "up_to_date"; with a conflict the state
    // read from the database stands.
    out.pending = 0;
    out.rejected = 0;
    if (out.conflicts == 0) out.state = "up_to_date";
  } else if (AppOrigin(app).empty() && out.state != "attention") {
    out.state = "offline";
  }
  return out;
}

// Builds a session wired to the app: design changes refresh its cache, documents fetch their
// files, and the view index follows the records. The attachment hook keeps references to the host
// and the app, so the session must not outlive either; callers hold the host locked while they use
// it.
std::unique_ptr<sync::Session> ClientSyncer::NewSession(
    SyncHost& host, App& app, const std::string& origin,
    const std::string& token) {
  sync::Client client = sync::Client::New(
      origin, token, app.uuid, host.Device()->uuid, &host.HostedClient(), 0);
  auto session =
      std::make_unique<sync::Session>(std::move(client), app.db, NowMillis);
  std::shared_ptr<design::Cache> cache = app.design_cache;
  std::shared_ptr<appdb::DB> db = app.db;
  session->on_design_change = [cache, db] {
    if (cache) (void)cache->Refresh(*db);
  };
  session->attachment_hook = [this, &host, &app, origin, token](
                                 const base::CancelToken& cancel,
                                 const std::string& doc) {
    return FetchDocAttachments(cancel, host, app, origin, token, doc);
  };
  if (app.view_index) session->projectors.push_back(app.view_index);
  return session;
}

// ---- The round. ----

base::Result<SyncStatus> ClientSyncer::Sync(const base::CancelToken& cancel,
                                            App& app) {
  auto gate = Acquire(cancel, app.uuid);
  if (!gate) return base::Fail(std::move(gate).error());
  // A round that waited for the one that wiped the app (or came after it)
  // has nothing left to sync: the copy is empty, and closed once the
  // removal's deletion runs.
  if (auto removed = AccessRemoved(app.uuid)) {
    // Released by hand, since the guard that does it is set up only further down.
    Release(**gate);
    return *removed;
  }
  SetInflight(app.uuid, true);
  struct Leave {
    ClientSyncer* self;
    const std::string& uuid;
    Gate& gate;
    ~Leave() {
      // The mark goes before the gate. The other way round, the next round could set its own mark
      // and have it erased by this one.
      self->SetInflight(uuid, false);
      Release(gate);
    }
  } leave{this, app.uuid, **gate};
  auto host = host_.lock();
  if (!host) return LocalStatus(app);
  SyncStatus status = RoundLocked(cancel, *host, app);
  // Done while the gate is still held, so the statuses of successive rounds are stored in the
  // order in which the rounds ran.
  Remember(app.uuid, status);
  return status;
}

// One full round; the caller must hold the app's gate. Without a session it reports the local
// counts as offline, and every other failure also comes back inside the status, never as an error
// of the call.
SyncStatus ClientSyncer::RoundLocked(const base::CancelToken& cancel,
                                     SyncHost& host, App& app) {
  const std::string origin = AppOrigin(app);
  if (origin.empty()) return LocalStatus(app);
  auto session = host.EnsureFreshSession(cancel, origin);
  if (!session) {
    SyncStatus s = LocalStatus(app);
    s.state = "offline";
    s.error =
        "Sign in to sync this app — no active session for " + origin + ".";
    return s;
  }
  const std::string token = session->token;
  auto sync_session = NewSession(host, app, origin, token);
  sync::RoundOutcome round = sync_session->Sync(cancel);
  SyncStatus status = FromSession(round.status);
  // The pull may have stored a new role and identities.
  host.RefreshAppIdentity(app);

  if (round.error && sync::IsAccessRevoked(*round.error)) {
    status = StateOnly("attention", std::string(kAccessRemovedText));
    // The wipe is recorded before it is done. A failure to record it is only logged and does not
    // hold up the wipe.
    if (auto st = host.Profile().LogDeletion(app.uuid, profile::kReasonRevoked);
        !st) {
      base::Logf("runtime", "recording the wipe of {}: {}", app.uuid,
                 st.error().message());
    }
    if (auto st = sync::PurgeApp(*app.db); !st) {
      status.error = std::string(kAccessRemovedText) +
                     " (cleanup failed: " + st.error().message() + ")";
      // Leaves before removed_ is set, so the next Sync runs a round again and can retry the wipe.
      return status;
    }
    {
      std::lock_guard lock(mu_);
      // From here on Sync returns this status without a round, and DiscardRejected refuses, until
      // a successful Bootstrap takes the entry out.
      removed_[app.uuid] = status;
    }
    std::weak_ptr<SyncHost> weak = host_;
    const std::string uuid = app.uuid;
    // Handed to a task because this round still uses the app and holds its gate. The task holds
    // the host weakly and does nothing if it is gone by then.
    host.Spawn([weak, uuid] {
      auto r = weak.lock();
      if (!r) return;
      if (auto st = r->DeleteApp(uuid); !st) {
        base::Logf("runtime", "removing {} after access was removed: {}", uuid,
                   st.error().message());
      }
    });
    return status;
  }
  if (round.error) {
    // Replaces the hint about too large records that FromSession may have put there. A failed
    // round moves no attachments and fires no workflows.
    status.error = round.error->message();
    return status;
  }
  if (status.state == "offline") return status;
  // Attachment failures do not change the round's status. The workflows come last, when both
  // directions have been tried.
  PushAttachments(cancel, host, app, origin, token);
  FetchMissingAttachments(cancel, host, app, origin, token);
  app.FireEventWorkflows(cancel, "sync_completed");
  return status;
}

// ---- Attachments. ----

namespace {

// The result points at the host's HTTP client, so it may be used only while the host is held.
attachments::Remote RemoteFor(SyncHost& host, const App& app,
                              const std::string& origin,
                              const std::string& token) {
  return attachments::Remote{.client = &host.HostedClient(),
                             .base_url = origin + "/v1/att",
                             .token = token,
                             .app_uuid = app.uuid};
}

}  // namespace

base::Status ClientSyncer::FetchDocAttachments(const base::CancelToken& cancel,
                                               SyncHost& host, App& app,
                                               const std::string& origin,
                                               const std::string& token,
                                               const std::string& doc_uuid) {
  auto doc = app.store->Get(doc_uuid);
  if (!doc) return base::Ok();
  std::vector<std::string> ids =
      model::AttachmentRefs(doc->meta ? &*doc->meta : nullptr);
  if (ids.empty()) return base::Ok();
  attachments::LocalStore files =
      attachments::NewLocalStore(app.db, app.CurrentIdentity());
  const attachments::Remote remote = RemoteFor(host, app, origin, token);
  std::optional<base::Error> first;
  // One failed file does not stop the others. If the second of three fails, the third is still
  // tried and the second's error is returned.
  for (const std::string& id : ids) {
    auto row = app.db->QueryRow(
        "SELECT state FROM attachments WHERE attachment_uuid = ?", id);
    // Only a row known to be complete is skipped; a missing row or a failed query leads to a
    // download.
    if (row && *row && (*row)->Text(0) == model::kAttachmentComplete) continue;
    model::Attachment want;
    want.uuid = id;
    want.app_uuid = app.uuid;
    want.doc_uuid = doc_uuid;
    if (auto st = attachments::Download(cancel, remote, want, files);
        !st && !first) {
      first = std::move(st).error();
    }
  }
  if (first) return base::Fail(std::move(*first));
  return base::Ok();
}

void ClientSyncer::FetchMissingAttachments(const base::CancelToken& cancel,
                                           SyncHost& host, App& app,
                                           const std::string& origin,
                                           const std::string& token) {
  auto uuids = documents::LiveRecordsWithAttachments(*app.db);
  if (!uuids) return;
  // Goes through all live records with attachments and not just those of this round, so a file
  // that failed earlier gets another try. Errors are dropped for the same reason.
  for (const std::string& uuid : *uuids) {
    if (cancel.Cancelled()) return;
    (void)FetchDocAttachments(cancel, host, app, origin, token, uuid);
  }
}

void ClientSyncer::PushAttachments(const base::CancelToken& cancel,
                                   SyncHost& host, App& app,
                                   const std::string& origin,
                                   const std::string& token) {
  const security::Identity who = app.CurrentIdentity();
  // Only files created by the current user are sent here, unlike in SendAllAttachments.
  auto rows = app.db->Query(
      "SELECT attachment_uuid FROM attachments WHERE state = 'complete' AND "
      "created_by = ?",
      who.user_uuid);
  if (!rows) return;
  attachments::LocalStore files = attachments::NewLocalStore(app.db, who);
  const attachments::Remote remote = RemoteFor(host, app, origin, token);
  {
    std::lock_guard lock(mu_);
    uploaded_[app.uuid];
  }
  for (const appdb::Row& row : *rows) {
    if (cancel.Cancelled()) return;
    const std::string id = row.Text(0);
    {
      // The lock covers the lookup only; holding it through the upload would block Status for as
      // long as the network takes.
      std::lock_guard lock(mu_);
      if (uploaded_[app.uuid].contains(id)) continue;
    }
    if (attachments::Upload(cancel, remote, id, files)) {
      std::lock_guard lock(mu_);
      // Noted only after success, so a failed file comes up again in the next round. The set lives
      // in memory, so a new process starts with it empty.
      uploaded_[app.uuid].insert(id);
    }
  }
}

// Tries to send one file at once, without the gate and without reporting failure. A file that was
// not sent is not noted in uploaded_, so PushAttachments still picks it up if the current user
// created it.
void ClientSyncer::UploadAttachmentBestEffort(const base::CancelToken& cancel,
                                              App& app,
                                              std::string_view att_uuid) {
  const std::string origin = AppOrigin(app);
  if (origin.empty()) return;
  auto host = host_.lock();
  if (!host) return;
  auto session = host->HostedSession(origin);
  if (!session) return;
  attachments::LocalStore files =
      attachments::NewLocalStore(app.db, app.CurrentIdentity());
  const std::string id(att_uuid);
  if (attachments::Upload(cancel, RemoteFor(*host, app, origin, session->token),
                          id, files)) {
    std::lock_guard lock(mu_);
    uploaded_[app.uuid].insert(id);
  }
}

// Sends every complete file whoever created it, without asking uploaded_, so files already noted
// as sent go through Upload again. Files that fail do not fail the call: they are returned, in row
// order.
base::Result<std::vector<std::string>> ClientSyncer::SendAllAttachments(
    const base::CancelToken& cancel, App& app) {
  const std::string origin = AppOrigin(app);
  if (origin.empty()) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      std::string(kLocalOnlyReplica));
  }
  auto host = host_.lock();
  if (!host) return base::Fail(base::ErrorKind::kClosed, "runtime: closed");
  ORVANE_ASSIGN_OR_RETURN(
      auto session, host->EnsureFreshSession(cancel, origin), "send files");
  ORVANE_ASSIGN_OR_RETURN(
      auto rows,
      app.db->Query("SELECT attachment_uuid, filename FROM attachments WHERE "
                    "state = 'complete' ORDER BY rowid"),
      "send files");
  attachments::LocalStore files =
      attachments::NewLocalStore(app.db, app.CurrentIdentity());
  const attachments::Remote remote =
      RemoteFor(*host, app, origin, session.token);
  std::vector<std::string> unsent;
  for (const appdb::Row& row : rows) {
    const std::string id = row.Text(0);
    if (auto st = attachments::Upload(cancel, remote, id, files); !st) {
      // Listed by file name for the reader, or by its uuid when the name is empty.
      unsent.push_back(row.Text(1).empty() ? id : row.Text(1));
      continue;
    }
    std::lock_guard lock(mu_);
    uploaded_[app.uuid].insert(id);
  }
  return unsent;
}

// ---- Verify, discard, bootstrap and adoption. ----

base::Result<ReplicaCheck> ClientSyncer::VerifyReplica(
    const base::CancelToken& cancel, App& app) {
  const std::string origin = AppOrigin(app);
  if (origin.empty()) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      std::string(kLocalOnlyReplica));
  }
  auto host = host_.lock();
  if (!host) return base::Fail(base::ErrorKind::kClosed, "runtime: closed");
  auto session = host->HostedSession(origin);
  // A missing sign-in is an error here, whereas a round turns it into an "offline" status: a check
  // without the server has no result to give.
  if (!session) {
    return base::Fail(base::ErrorKind::kUnavailable,
                      fmt::format("sign in to {} to check this app", origin));
  }
  auto s = NewSession(*host, app, origin, session->token);
  ORVANE_ASSIGN_OR_RETURN(sync::VerifyResult v, s->Verify(cancel));
  return ReplicaCheck{.match = v.match,
                      .local_documents = v.local_documents,
                      .server_documents = v.server_documents,
                      .local_digest = v.local_digest,
                      .server_digest = v.server_digest};
}

base::Result<DiscardOutcome> ClientSyncer::DiscardRejected(
    const base::CancelToken& cancel, App& app) {
  ORVANE_ASSIGN_OR_RETURN(auto gate, Acquire(cancel, app.uuid));
  struct Leave {
    Gate& gate;
    ~Leave() { Release(gate); }
  } leave{*gate};
  // The refused changes went with the wiped copy; the removal's status
  // stays what the app list shows.
  if (AccessRemoved(app.uuid)) {
    return base::Fail(base::Error(base::ErrorKind::kForbidden,
                                  std::string(kAccessRemovedText))
                          .WithPayload(sync::AccessRevoked{}));
  }
  // No server is involved, so the client stays empty. The view index is attached below so that it
  // follows the records this restores or removes.
  sync::Session session(sync::Client(), app.db, NowMillis);
  if (app.view_index) session.projectors.push_back(app.view_index);
  ORVANE_ASSIGN_OR_RETURN(sync::Discarded d, session.DiscardRejected());
  // The status the app list shows is read again at the next round; until
  // then it is the database's.
  {
    std::lock_guard lock(mu_);
    last_.erase(app.uuid);
  }
  return DiscardOutcome{
      .changes = d.changes, .restored = d.restored, .removed = d.removed};
}

// Downloads the app's data into its database under the given token. On failure the remembered maps
// are left as they were, so an app whose access was removed stays marked as removed.
base::Status ClientSyncer::Bootstrap(const base::CancelToken& cancel, App& app,
                                     const std::string& origin,
                                     const std::string& token) {
  auto host = host_.lock();
  if (!host) return base::Fail(base::ErrorKind::kClosed, "runtime: closed");
  // Under the gate, so that no round runs against a half-downloaded app.
  ORVANE_ASSIGN_OR_RETURN(auto gate, Acquire(cancel, app.uuid), "bootstrap");
  struct Leave {
    Gate& gate;
    ~Leave() { Release(gate); }
  } leave{*gate};
  auto session = NewSession(*host, app, origin, token);
  ORVANE_RETURN_IF_ERROR(session->Bootstrap(cancel));
  // Access was given back: the app syncs afresh, with nothing kept of the
  // copy that was wiped.
  std::lock_guard lock(mu_);
  // Taking the removal out is what lets Sync run rounds again. The uploaded set goes too, or files
  // of the new copy could be passed over as already sent.
  removed_.erase(app.uuid);
  last_.erase(app.uuid);
  uploaded_.erase(app.uuid);
  return base::Ok();
}

base::Result<std::shared_ptr<App>> ClientSyncer::AdoptOne(
    const base::CancelToken& cancel, const std::string& origin,
    const profile::Session& session, const std::string& app_uuid,
    const std::string& name, const std::string& description,
    const std::string& icon) {
  auto host = host_.lock();
  if (!host) return base::Fail(base::ErrorKind::kClosed, "runtime: closed");
  CreateOptions o;
  o.uuid = app_uuid;
  o.name = name;
  o.description = description;
  o.icon = icon;
  o.server_origin = origin;
  o.hosted_user_uuid = session.user_uuid;
  o.adopt = true;
  // The download runs before the app is registered or opened: a failure (or
  // the end of the process) leaves no half-filled app behind.
  const std::string token = session.token;
  // The seed refers to this call's own variables, so it is valid only while AdoptOne runs. The
  // cache and the identity are refreshed after the download because both depend on what it stored.
  o.seed = [this, &host, &cancel, &origin, &token](App& app) -> base::Status {
    if (auto st = Bootstrap(cancel, app, origin, token); !st) {
      return base::Fail(std::move(st).error().Wrap("initial download failed"));
    }
    ORVANE_RETURN_IF_ERROR(app.design_cache->Refresh(*app.db));
    // The download stored the role and identities the server gave.
    host->RefreshAppIdentity(app);
    return base::Ok();
  };
  ORVANE_ASSIGN_OR_RETURN(std::shared_ptr<App> app, host->CreateApp(o));
  app->RunWorkflows(cancel);
  // The sync loop is started last, on an app that is already downloaded and created. A failed
  // download returns above, so no loop is started for it.
  host->Loops().Start(app);
  return app;
}

}  // namespace orvane::runtime
