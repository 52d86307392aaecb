// An app's copies and maintenance: snapshots and their restore, the ZIP and
// database exports (api_backup.cc, api_export_zip.cc), diagnostics and the
// support bundle (api_diagnostics.cc), and the shell's file routes with the
// one writer of files into the user's Downloads folder (shellfiles.cc).
#ifndef ORVANE_RUNTIME_API_API_BACKUP_H_
#define ORVANE_RUNTIME_API_API_BACKUP_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "appexport/appexport.h"
#include "attachments/store.h"
#include "base/error.h"
#include "runtime/api/handler_table.h"
#include "runtime/app/markers.h"

namespace orvane::runtime {

// Snapshots kept per app.
inline constexpr int kKeepSnapshots = 10;

// Marks a snapshot that failed its proof ("snapshot cannot
// be restored: <cause>"), found by its payload however it was wrapped.
struct SnapshotCannotBeRestored {};
bool IsSnapshotCannotBeRestored(const base::Error& err);

// Called before each step of a restore with its name ("copy", "prove",
// "close", "save-current", "mark", "set-aside", "set-aside-wal",
// "set-aside-shm", "move-into-place", "reopen", "finish", "put-back",
// "put-back-wal", "put-back-shm"); an error it returns fails that step
// ("finish" only logs it). For tests that inject faults; null in the
// program.
using RestoreFault = std::function<base::Status(std::string_view step)>;

// "backups/<app uuid>" in the profile directory.
std::string SnapshotFolder(const ProfileHost& local, std::string_view app_uuid);

// Puts the app back to the snapshot at `snapshot_path` (see api_backup.cc)
// and answers the name of the snapshot taken of the state before.
base::Result<std::string> RestoreSnapshot(ProfileHost& local,
                                          std::string_view app_uuid,
                                          const std::string& snapshot_path,
                                          const RestoreFault& fault = nullptr);

// Opens the file as the app's database with `key`, checks it and its
// manifest's application UUID; closed on every path.
base::Status ProveSnapshot(const std::string& path, const std::string& key,
                           std::string_view app_uuid);

// Moves a database file with its "-wal" and "-shm" companions (a missing
// companion is skipped). A failure part-way moves what was moved back, so
// the set is never split. `step` names the fault points ("<step>",
// "<step>-wal", "<step>-shm").
base::Status MoveDBFiles(const std::string& from, const std::string& to,
                         const RestoreFault& fault = nullptr,
                         std::string_view step = "move");

// Puts right what a restore that ended half-way left beside the app's
// database `db_path` (its ".restoring" copy, the ".before-restore" files set
// aside): a restored file already in place is kept and the former files go;
// otherwise the former files are moved back. The ".restoring" copy is
// removed in every case. Answers whether the restored file is the one in
// place afterwards.
base::Result<bool> RecoverRestoreFiles(const std::string& db_path,
                                       RestoreMark mark);

// Lower-case ASCII letters and digits, every other run as one "-", trimmed.
std::string Slugify(std::string_view text);

// The export's record and the ZIP path of every file that goes in it.
struct LocalExport {
  appexport::Export record;
  std::vector<std::pair<std::string, std::string>> files;  // file UUID, path
  int64_t not_included = 0;
};
base::Result<LocalExport> BuildLocalExport(App& app);

// Writes the ZIP of the app into `fd`, streamed; answers the number of files
// left out.
base::Result<int64_t> WriteExportZip(App& app, int fd);

// Writes the ZIP into the profile's "exports" folder (a new file, mode 0600);
// answers its path and the number left out. A failure leaves no file.
base::Result<std::pair<std::string, int64_t>> ExportZipToProfile(
    ProfileHost& local, App& app);

// ---- Downloads (shellfiles.cc). ----

// The user's home folder joined with "Downloads".
base::Result<std::string> DownloadsDir();
// A bare file name from one a client sent; never empty, never a path step.
std::string SafeBaseName(std::string_view name);
// Writes the stream into Downloads under the safe form of `name`, or the
// first free numbered variant ("name (2).ext" ... up to 999), created
// exclusively with mode 0600. A failed write removes the file. Answers the
// path.
base::Result<std::string> SaveToDownloads(std::string_view name,
                                          attachments::ContentSource& content);

// Removes the part files an ended save left in `folder` (the Downloads
// folder): hidden, of the writer's own name shape, and not written to for an
// hour, so that a save another program is making there is left alone.
void SweepPartFiles(const std::string& folder);

// Clears what exports cut short by the end of an earlier process left: the
// copies in the profile's "exports" folder that were being made (a ".part"
// name, never the finished files kept there under the "ios" shell) and the
// part files in Downloads. Runs once, at start.
void SweepExportLeftovers(const std::string& profile_dir);

// The file chooser of this build: always fails.
base::Result<std::string> PlatformPickFile(const base::CancelToken& cancel,
                                           std::string_view title);

void RegisterBackupHandlers(HandlerTable& handlers);
void RegisterDiagnosticsHandlers(HandlerTable& handlers);
void RegisterShellFileHandlers(HandlerTable& handlers);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_API_API_BACKUP_H_
