// The registry of apps on this device (table apps) and the deletion log.
#include <fmt/format.h>

#include "profile/paths.h"
#include "profile/profile.h"

namespace orvane::profile {
namespace {

using base::ErrorKind;

// ScanAppReg reads these columns by position, so a change in their order or number has to be made
// in both places. Callers append their own WHERE and ORDER BY.
constexpr char kSelectApps[] =
    "SELECT app_uuid, name, description, icon, path, server_origin, "
    "encryption_mode, local, upload_pending FROM apps";

// The path is still as stored, possibly relative to the profile directory; callers run Locate on
// the result to make it usable.
AppReg ScanAppReg(const appdb::Row& row) {
  AppReg app;
  app.app_uuid = row.Text(0);
  app.name = row.Text(1);
  app.description = row.Text(2);
  app.icon = row.Text(3);
  app.path = row.Text(4);
  app.server_origin = row.Text(5);
  app.encryption_mode = row.Text(6);
  app.local = row.Int64(7) != 0;
  app.upload_pending = row.Int64(8) != 0;
  return app;
}

}  // namespace

// Turns the stored path into a usable one, then checks that a local app's file is there. If it is
// not, but a file stands at the canonical place, both the record and its row are pointed there.
void Profile::Locate(AppReg& app) {
  app.path = internal::ResolvePath(dir_, app.path);
  // Only a local copy is ever looked for; an app without one keeps its path.
  if (!app.local || dir_.empty()) return;
  // A file found at the recorded path wins, even when another stands at the canonical one.
  if (!app.path.empty() && internal::FileExists(app.path)) return;
  std::string canonical = internal::CanonicalAppPath(dir_, app.app_uuid);
  // With no file in either place the recorded path is kept, so the caller still learns where the
  // app was expected.
  if (canonical == app.path || !internal::FileExists(canonical)) return;
  app.path = canonical;
  // The record is right either way; a failed update is mended next read.
  (void)db_->Exec("UPDATE apps SET path = ? WHERE app_uuid = ?",
                  internal::StorePath(dir_, canonical), app.app_uuid);
}

// The sql must select the columns of kSelectApps in their order, and args fill its placeholders.
base::Result<std::vector<AppReg>> Profile::QueryApps(
    std::string_view sql, std::span<const appdb::Arg> args) {
  // All rows are read before any is located: locating may write.
  ORVANE_ASSIGN_OR_RETURN(appdb::Rows rows, db_->QueryArgs(sql, args),
                          "query apps");
  std::vector<AppReg> apps;
  apps.reserve(rows.size());
  for (const appdb::Row& row : rows) {
    apps.push_back(ScanAppReg(row));
    Locate(apps.back());
  }
  return apps;
}

// app.local is not read: registering marks the app as local. upload_pending and the time of
// registration count only for a new row; for a known app, SetAppUploadPending changes the flag.
base::Status Profile::RegisterApp(const AppReg& app) {
  if (app.app_uuid.empty()) {
    return base::Fail(ErrorKind::kInvalidArgument,
                      "register app: empty app uuid");
  }
  // A re-registration updates the row in place: replacing it would fire the
  // deletion trigger and lose its upload and recent-use state.
  ORVANE_RETURN_IF_ERROR(
      db_->Exec("INSERT INTO apps (app_uuid, name, description, icon, path, "
                "server_origin, encryption_mode, local, upload_pending, "
                "registered_at) VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, ?) "
                "ON CONFLICT (app_uuid) DO UPDATE SET name = excluded.name, "
                "description = excluded.description, icon = excluded.icon, "
                "path = excluded.path, server_origin = excluded.server_origin, "
                "encryption_mode = excluded.encryption_mode, local = 1",
                app.app_uuid, app.name, app.description, app.icon,
                internal::StorePath(dir_, app.path), app.server_origin,
                app.encryption_mode, app.upload_pending, Now()),
      fmt::format("register app {}", app.app_uuid));
  return base::Ok();
}

base::Result<AppReg> Profile::App(std::string_view app_uuid) {
  ORVANE_ASSIGN_OR_RETURN(
      auto row,
      db_->QueryRow(std::string(kSelectApps) + " WHERE app_uuid = ?", app_uuid),
      fmt::format("load app {}", app_uuid));
  if (!row) return base::Fail(ErrorKind::kProfileNotFound);
  AppReg app = ScanAppReg(*row);
  Locate(app);
  return app;
}

// The uuid settles the order of apps registered in the same millisecond.
base::Result<std::vector<AppReg>> Profile::Apps() {
  return QueryApps(
      std::string(kSelectApps) + " ORDER BY registered_at, app_uuid", {});
}

// Sorts by the touch number rather than the time, so equal stamps or a clock set back cannot upset
// the order. Numbers start at 1, so apps never touched are left out. SQLite takes a negative limit
// as no limit.
base::Result<std::vector<AppReg>> Profile::RecentApps(int64_t limit) {
  const appdb::Arg args[] = {limit};
  return QueryApps(std::string(kSelectApps) +
                       " WHERE last_opened_seq > 0 "
                       "ORDER BY last_opened_seq DESC LIMIT ?",
                   args);
}

// Both flags are needed: a pending app without a local copy has nothing here to upload.
base::Result<std::vector<AppReg>> Profile::AppsAwaitingUpload() {
  return QueryApps(std::string(kSelectApps) +
                       " WHERE upload_pending = 1 AND local = 1 "
                       "ORDER BY registered_at, app_uuid",
                   {});
}

// If the highest number so far is 5, the touched app gets 6; the first touch of all gives 1. An
// unknown uuid changes nothing and still answers Ok.
base::Status Profile::TouchRecent(std::string_view app_uuid) {
  // The next number is taken inside the UPDATE, under the write lock, so two
  // concurrent touches never share one.
  ORVANE_RETURN_IF_ERROR(
      db_->Exec("UPDATE apps SET last_opened_at = ?, last_opened_seq = "
                "(SELECT COALESCE(MAX(last_opened_seq), 0) + 1 FROM apps) "
                "WHERE app_uuid = ?",
                Now(), app_uuid),
      fmt::format("touch recent {}", app_uuid));
  return base::Ok();
}

base::Status Profile::SetAppLocal(std::string_view app_uuid, bool local) {
  ORVANE_ASSIGN_OR_RETURN(
      appdb::ExecResult res,
      db_->Exec("UPDATE apps SET local = ? WHERE app_uuid = ?", local,
                app_uuid),
      fmt::format("set app local {}", app_uuid));
  // SQLite counts matched rows even if the value was already the same, so 0 means that the app is
  // not registered.
  if (res.rows_affected == 0) return base::Fail(ErrorKind::kProfileNotFound);
  // The sync position goes along with the copy it belonged to, while the app stays in the
  // registry.
  if (!local) {
    ORVANE_RETURN_IF_ERROR(
        db_->Exec("DELETE FROM sync_cursors WHERE app_uuid = ?", app_uuid),
        fmt::format("set app local {}: clear cursor", app_uuid));
  }
  return base::Ok();
}

base::Status Profile::SetAppUploadPending(std::string_view app_uuid,
                                          bool pending) {
  ORVANE_ASSIGN_OR_RETURN(
      appdb::ExecResult res,
      db_->Exec("UPDATE apps SET upload_pending = ? WHERE app_uuid = ?",
                pending, app_uuid),
      fmt::format("set app upload pending {}", app_uuid));
  if (res.rows_affected == 0) return base::Fail(ErrorKind::kProfileNotFound);
  return base::Ok();
}

// Removing an unknown app succeeds, and as no row is deleted, the trigger logs nothing.
base::Status Profile::RemoveApp(std::string_view app_uuid) {
  // The trigger on apps writes the deletion log row.
  ORVANE_RETURN_IF_ERROR(
      db_->Exec("DELETE FROM apps WHERE app_uuid = ?", app_uuid),
      fmt::format("remove app {}", app_uuid));
  // Runs even when the first DELETE matched no row, so repeating a call that failed between the
  // two still clears the cursor.
  ORVANE_RETURN_IF_ERROR(
      db_->Exec("DELETE FROM sync_cursors WHERE app_uuid = ?", app_uuid),
      fmt::format("remove app cursor {}", app_uuid));
  return base::Ok();
}

// The uuid is bound twice, once for the entry and once to look up the app's name. The name is
// empty if the app is no longer registered, so log before removing it.
base::Status Profile::LogDeletion(std::string_view app_uuid,
                                  std::string_view reason) {
  auto res = db_->Exec(
      "INSERT INTO deletion_log (deleted_at, app_uuid, name, reason) "
      "VALUES (?, ?, COALESCE((SELECT name FROM apps WHERE app_uuid = ?), ''), "
      "?)",
      Now(), app_uuid, app_uuid, reason);
  if (!res) return std::unexpected(std::move(res).error());
  return base::Ok();
}

}  // namespace orvane::profile
