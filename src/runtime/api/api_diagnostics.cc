// Maintenance of one app: its health report, the support bundle (the same
// report with nothing that names the app or its people), a rebuild of its
// full-text index, and a comparison of this copy with the hosted server's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "backup/backup.h"
#include "diagnostics/diagnostics.h"
#include "runtime/api/api_backup.h"
#include "runtime/api/api_records.h"
#include "runtime/http/respond.h"
#include "runtime/syncdriver/replica_cursor.h"
#include "search/index.h"

namespace orvane::runtime {
namespace {

namespace fs = std::filesystem;

base::Result<diagnostics::Report> BuildReport(ApiHost& s, App& app) {
  std::shared_ptr<Syncer> syncer = s.Account().CurrentSyncer();
  SyncStatus status = syncer->Status(app.uuid);
  diagnostics::ProfileInfo info;
  info.app_uuid = app.uuid;
  info.app_name = app.Name();
  info.device_uuid = s.Account().Device()->uuid;
  info.last_sync = status.last_sync;
  info.pending_changes = status.pending;
  info.rejected_changes = status.rejected;
  info.conflicts = status.conflicts;
  // The cursor the app's database has pulled up to, which is what the next
  // sync round continues from, whatever the sync client last reported.
  auto cursor = ReplicaCursor(*app.db);
  info.cursor = cursor ? *cursor : status.cursor;
  auto pending = app.db->QueryRow(
      "SELECT count(*) FROM attachments WHERE state <> 'complete'");
  if (!pending) {
    return base::Fail(
        std::move(pending).error().Wrap("diagnostics: pending attachments"));
  }
  info.pending_attachments = *pending ? (*pending)->Int64(0) : 0;
  auto collected = diagnostics::Collect(app.db.get(), info);
  if (!collected.status) return base::Fail(std::move(collected.status).error());
  return std::move(collected.report);
}

std::string SupportBundlePath(ProfileHost& local, App& app) {
  std::string slug = Slugify(app.Name());
  if (slug.empty()) slug = "app";
  return (fs::path(local.Dir()) / "support" /
          ("support-" + slug + "-" + backup::StampUTC(local.Now()) + ".json"))
      .string();
}

void HandleDiagnostics(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto report = BuildReport(s, *app);
  if (!report) return WritePipelineError(w, report.error());
  (void)WriteJSON(w, 200, report->ToJSON());
}

void HandleSupportBundle(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto report = BuildReport(s, *app);
  if (!report) return WritePipelineError(w, report.error());
  const std::string path = SupportBundlePath(s.Local(), *app);
  const std::string folder = fs::path(path).parent_path().string();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    return WritePipelineError(
        w, base::Error(base::ErrorKind::kIo,
                       "create " + folder + ": " + ec.message()));
  }
  (void)::chmod(folder.c_str(), 0700);
  // Owner-only: the bundle names no one, but it is still about the user's
  // data. A bundle of the same second is overwritten.
  int fd = ::open(path.c_str(),
                  O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return WritePipelineError(
        w, base::Error(base::ErrorKind::kIo,
                       "create " + path + ": " + std::strerror(errno)));
  }
  (void)::fchmod(fd, 0600);
  auto st = diagnostics::WriteBundle(
      {*report}, [fd](std::string_view bytes) -> base::Status {
        while (!bytes.empty()) {
          ssize_t n = ::write(fd, bytes.data(), bytes.size());
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            return base::Fail(base::ErrorKind::kIo, std::strerror(errno));
          }
          bytes.remove_prefix(static_cast<size_t>(n));
        }
        return base::Ok();
      });
  ::close(fd);
  if (!st) return WritePipelineError(w, st.error());
  (void)WriteJSON(w, 200, json::Object{{"path", path}});
}

void HandleRebuildSearch(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  if (auto st = search::Rebuild(*app->db, app->design_cache->Loader()); !st) {
    return WritePipelineError(w, st.error());
  }
  auto row = app->db->QueryRow("SELECT count(*) FROM docs_fts");
  if (!row) return WritePipelineError(w, row.error());
  (void)WriteJSON(
      w, 200,
      json::Object{{"ok", true}, {"ftsCount", *row ? (*row)->Int64(0) : 0}});
}

void HandleVerifyReplica(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto check = s.Account().CurrentSyncer()->VerifyReplica(r.cancel(), *app);
  if (!check) {
    // Only the app's own standing is the caller's to fix; a server that
    // cannot be reached or a sync that failed is the far side's failure.
    int status =
        check.error().Is(base::ErrorKind::kInvalidArgument) ? 400 : 502;
    return WriteError(w, status, check.error().message());
  }
  (void)WriteJSON(w, 200,
                  json::Object{{"match", check->match},
                               {"localDocuments", check->local_documents},
                               {"serverDocuments", check->server_documents}});
}

}  // namespace

void RegisterDiagnosticsHandlers(HandlerTable& handlers) {
  handlers[HandlerId::kDiagnostics] = HandleDiagnostics;
  handlers[HandlerId::kSupportBundle] = HandleSupportBundle;
  handlers[HandlerId::kRebuildSearch] = HandleRebuildSearch;
  handlers[HandlerId::kVerifyReplica] = HandleVerifyReplica;
}

}  // namespace orvane::runtime
