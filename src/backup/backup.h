// Copies of an app database on this device: snapshots kept per app (taken,
// listed, thinned to the newest few) and the plain, unencrypted copy handed to
// database tools.
//
// Every copy is read through a connection of its own on the app's file, so a
// copy of a large app never holds the app's one connection (and with it every
// other request) for the length of the copy; SQLite's WAL mode gives that
// connection one consistent moment of the file.
#ifndef ORVANE_BACKUP_BACKUP_H_
#define ORVANE_BACKUP_BACKUP_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "appdb/sqlite.h"
#include "base/error.h"

namespace orvane::backup {

struct SnapshotInfo {
  std::string name;
  int64_t size = 0;         // bytes
  int64_t modified_at = 0;  // ms since the Unix epoch
};

// "snapshot-YYYYMMDD-HHMMSS-<unix ms>.db" for the moment `now_ms` (UTC).
std::string SnapshotName(int64_t now_ms);
// YYYYMMDD-HHMMSS of `now_ms` in UTC.
std::string StampUTC(int64_t now_ms);

// Writes a copy of the database, encrypted like it, into `folder` (made with
// mode 0700 when missing) and answers the new file's path. The file is made
// exclusively with mode 0600, so a second snapshot in the same millisecond
// fails with "snapshot: file already exists: <path>" and leaves the first
// alone; a failed copy removes only the file this call made. `now_ms` 0 takes
// the clock.
base::Result<std::string> Snapshot(appdb::DB* db, const std::string& folder,
                                   int64_t now_ms = 0);

// The snapshots in `folder`, newest first; a missing folder gives none.
base::Result<std::vector<SnapshotInfo>> List(const std::string& folder);

// Keeps the newest `keep` snapshots of `folder` and removes the rest.
base::Status Retention(const std::string& folder, int keep);

// Writes a plain (unencrypted) copy of the database to `path`, which must not
// exist; its folder is made with mode 0700 when missing. Same exclusive
// creation and clean-up as Snapshot.
base::Status Export(appdb::DB* db, const std::string& path);

}  // namespace orvane::backup

#endif  // ORVANE_BACKUP_BACKUP_H_
