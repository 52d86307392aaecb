// App databases: one SQLite file per app, opened through one connection with
// the app's connection settings and optional encryption key, migrated to the
// newest schema, checked and copied.
//
//   ORVANE_ASSIGN_OR_RETURN(std::shared_ptr<DB> db, appdb::Open(path, key));
//   ... db->Exec / db->Query / db->Begin (see sqlite.h) ...
//   db->Close();
//
// Keys never appear in an error text or a log line; URIs carry them, so none is
// ever shown.
#ifndef ORVANE_APPDB_APPDB_H_
#define ORVANE_APPDB_APPDB_H_

#include <memory>
#include <string>
#include <string_view>

#include "appdb/manifest.h"
#include "appdb/migrations.h"
#include "appdb/sqlite.h"
#include "base/error.h"
#include "sqliteuri/uri.h"

namespace orvane::appdb {

// The connection settings every app database (and the profile database) is
// opened with, as
// "_pragma" values in this order.
inline constexpr const char* kConnectionPragmas[] = {
    "busy_timeout(5000)", "journal_mode(WAL)", "foreign_keys(on)"};

// The page cache of an app database's connection, in KiB: room for the pages
// a batch write dirties, so that none is written to the log twice.
inline constexpr int kPageCacheKiB = 16 * 1024;
// Log pages after which a commit has the log emptied into the database (32 MiB
// of 4 KiB pages): several batches of records per checkpoint. The app
// database's checkpointer thread does the copying; should the log reach
// kCheckpointFallbackPages all the same, the committing thread does it.
inline constexpr int kCheckpointPages = 8192;
inline constexpr int kCheckpointFallbackPages = 4 * kCheckpointPages;
// Bytes of written log an app database keeps ahead of its commits (see
// Checkpointer::Options::log_reserve). Once a checkpoint has emptied the log,
// it is cut back to kCheckpointPages frames and this reserve (about 36 MiB),
// so that the zeros are written once while the app is open; it never grows
// past kCheckpointFallbackPages frames and the reserve (about 133 MiB).
inline constexpr int64_t kLogReserveBytes = 4 * 1024 * 1024;

// How an app database's connection writes its log: the checkpointer thread
// (see checkpointer.h) and group commit (see DB::EnableGroupCommit; a plain
// log's commits run with synchronous=NORMAL and leave the flush to the DB, an
// encrypted one's keep SQLite's full-sync layout and defer only the flush).
// Open and Create call it; tests call it on a database they opened over a
// fault-injecting file layer, with a small `checkpoint_pages` to see many
// checkpoints.
base::Status UseAppLog(DB& db, bool encrypted,
                       int checkpoint_pages = kCheckpointPages);

// True for a raw 256-bit key: exactly 64 hexadecimal digits, either case.
bool IsHexKey(std::string_view key);

// The key parameters of a key: none for the empty key; otherwise vfs =
// "adiantum" and hexkey (for a raw key) or textkey (a pass phrase, stretched by
// the encrypting layer).
sqliteuri::Params KeyParams(std::string_view key);

// The full URI parameters of an app database: the three "_pragma" values plus
// KeyParams(key).
sqliteuri::Params ConnectionParams(std::string_view key);

// Opens an existing app database; an empty key means an unencrypted file.
// Proves the key before SQLite touches the file, refuses a file that is not
// an app database (no manifest table: an empty file, another SQLite file)
// before anything is written to it, then applies the migrations. Errors:
// "open app db: ..." (a missing file: kIo), "open app db: key verification
// failed: ..." (kKeyVerification), "open app db: not an app database (the
// file is empty | it has no manifest): <path>" (kInvalidArgument), "open app
// db: migrate: ..." (a newer file: kUnsupported).
base::Result<std::shared_ptr<DB>> Open(const std::string& path,
                                       const std::string& key);

// Creates a new app database (the file must not exist; it is made exclusively,
// mode 0600, in parent folders made with mode 0700), migrates it and writes the
// manifest. An empty encryption mode becomes "adiantum" with a key and "none"
// without. On any failure after the file was made, the file and its -wal/-shm
// companions are removed again. Errors: "create app db: file already exists:
// <path>", "create app db: stat: ...", "create app db: mkdir: ...", the open
// errors, "create app db: write manifest: ...".
base::Result<std::shared_ptr<DB>> Create(const std::string& path,
                                         const std::string& key,
                                         Manifest manifest);

// Writes a compacted copy of the database to `path`, which must not exist yet.
// With keep_key the copy is encrypted with the database's own key; without, it
// is a plain SQLite file that opens with the empty key. Error: "vacuum into:
// ...".
base::Status VacuumInto(DB& db, const std::string& path, bool keep_key);

// Integrity check of the open file: SQLite's integrity_check, then a read of
// the full-text table. Errors: "integrity check: ...", "integrity check failed:
// <report>", "fts sanity check: ...".
base::Status Check(Querier& db);

}  // namespace orvane::appdb

#endif  // ORVANE_APPDB_APPDB_H_
