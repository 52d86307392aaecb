/*
 * Brings a profile database to a wanted schema version by running numbered SQL scripts in order.
 * Migrate reads the highest recorded version, then for each step opens an immediate transaction,
 * reads the version again, runs the script that follows it and records the new number before
 * committing. The scripts sit in an array whose position gives their version, so their order is
 * part of the stored format. A file already past a version does not run that script again, which
 * means a schema change needs a new script rather than an edit to an old one.
 */
#include "profile/migrations.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace orvane::profile::internal {
namespace {

// Run on each call of Migrate, since the version cannot be read without this table; IF NOT EXISTS
// makes the repeat harmless.
constexpr char kCreateSchemaMigrations[] =
    "CREATE TABLE IF NOT EXISTS schema_migrations (\n"
    "  version INTEGER PRIMARY KEY,\n"
    "  applied_at INTEGER NOT NULL\n"
    ")";

// MAX over an empty table is NULL; COALESCE turns that into 0, so a new file starts with migration
// 1.
constexpr char kReadVersion[] =
    "SELECT COALESCE(MAX(version), 0) FROM schema_migrations";

// The CHECK on local_user.id together with the primary key limits that table to a single row.
constexpr char kMigration1[] = R"sql(
CREATE TABLE local_user (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  uuid TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  email TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL
);

CREATE TABLE sessions (
  server_origin TEXT PRIMARY KEY,
  user_uuid TEXT NOT NULL,
  token TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);

CREATE TABLE apps (
  app_uuid TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  icon TEXT NOT NULL DEFAULT '',
  path TEXT NOT NULL,
  server_origin TEXT NOT NULL DEFAULT '',
  encryption_mode TEXT NOT NULL DEFAULT '',
  registered_at INTEGER NOT NULL,
  last_opened_at INTEGER NOT NULL DEFAULT 0,
  last_opened_seq INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE sync_cursors (
  app_uuid TEXT PRIMARY KEY,
  seq INTEGER NOT NULL
);

CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

CREATE TABLE diagnostics_prefs (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

// Tokens leave the database: they belong in the key store.
constexpr char kMigration2[] = R"sql(
DELETE FROM sessions;
ALTER TABLE sessions DROP COLUMN token;
ALTER TABLE sessions ADD COLUMN refresh_expires_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE local_user ADD COLUMN account_uuid TEXT NOT NULL DEFAULT '';
ALTER TABLE local_user ADD COLUMN account_origin TEXT NOT NULL DEFAULT '';
ALTER TABLE local_user ADD COLUMN bound_at INTEGER NOT NULL DEFAULT 0;
)sql";

// The coordinates may be NULL because a negative answer is cached too, with found = 0.
constexpr char kMigration3[] = R"sql(
CREATE TABLE geocode_cache (
  address TEXT PRIMARY KEY,
  lat REAL,
  lon REAL,
  label TEXT NOT NULL DEFAULT '',
  found INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
)sql";

// SQLite accepts an added NOT NULL column only with a non-null default; rows cached earlier read
// as having empty parts.
constexpr char kMigration4[] = R"sql(
ALTER TABLE geocode_cache ADD COLUMN street TEXT NOT NULL DEFAULT '';
ALTER TABLE geocode_cache ADD COLUMN city TEXT NOT NULL DEFAULT '';
ALTER TABLE geocode_cache ADD COLUMN region TEXT NOT NULL DEFAULT '';
ALTER TABLE geocode_cache ADD COLUMN postcode TEXT NOT NULL DEFAULT '';
ALTER TABLE geocode_cache ADD COLUMN country TEXT NOT NULL DEFAULT '';
)sql";

// Every app registered before this point is held locally.
constexpr char kMigration5[] = R"sql(
ALTER TABLE apps ADD COLUMN local INTEGER NOT NULL DEFAULT 1;
)sql";

// Apps already registered start with 0, that is, with no upload pending.
constexpr char kMigration6[] = R"sql(
ALTER TABLE apps ADD COLUMN upload_pending INTEGER NOT NULL DEFAULT 0;
)sql";

// The deletion log only grows: every app that leaves this device is written
// to it by the database itself, and its rows can be neither changed nor
// removed.
constexpr char kMigration7[] = R"sql(
CREATE TABLE deletion_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  deleted_at INTEGER NOT NULL,
  app_uuid TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  reason TEXT NOT NULL DEFAULT ''
);

CREATE TRIGGER deletion_log_app BEFORE DELETE ON apps
FOR EACH ROW
BEGIN
  INSERT INTO deletion_log (deleted_at, app_uuid, name, reason)
  VALUES (CAST(unixepoch('subsec') * 1000 AS INTEGER), OLD.app_uuid, OLD.name,
          'removed from this device');
END;

CREATE TRIGGER deletion_log_no_update BEFORE UPDATE ON deletion_log
BEGIN
  SELECT RAISE(ABORT, 'deletion_log is permanent');
END;

CREATE TRIGGER deletion_log_no_delete BEFORE DELETE ON deletion_log
BEGIN
  SELECT RAISE(ABORT, 'deletion_log is permanent');
END;
)sql";

// Index i holds migration i + 1. A new script goes at the end, together with a raised
// kLatestVersion, which sets the array's size.
constexpr std::array<std::string_view, kLatestVersion> kMigrations = {
    kMigration1, kMigration2, kMigration3, kMigration4,
    kMigration5, kMigration6, kMigration7};

}  // namespace

// Stops at the first error, and each finished step has its own commit, so a later call resumes
// after the last recorded version. A target below 1 still creates the version table but applies
// nothing.
base::Status Migrate(appdb::DB& db, const std::function<int64_t()>& now,
                     int target) {
  ORVANE_RETURN_IF_ERROR(db.Exec(kCreateSchemaMigrations),
                         "create schema_migrations");
  // Keeps the index into kMigrations within the array.
  if (target > kLatestVersion) target = kLatestVersion;
  ORVANE_ASSIGN_OR_RETURN(auto first, db.QueryRow(kReadVersion),
                          "read schema version");
  // This first read holds no write lock, so it merely decides whether a transaction is worth
  // opening.
  int64_t next = (first ? first->Int64(0) : 0) + 1;
  while (next <= target) {
    ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, db.BeginImmediate(),
                            fmt::format("begin migration {}", next));
    // Read again under the write lock: another process may have migrated the
    // file while this one waited for it.
    ORVANE_ASSIGN_OR_RETURN(auto row, tx.QueryRow(kReadVersion),
                            "read schema version");
    // The version to apply comes from the locked read, not from next. The lower bound of 1 keeps
    // the array index from going negative if the table holds a negative number: a stored -3 would
    // otherwise give -2.
    const int64_t version = std::max<int64_t>(1, (row ? row->Int64(0) : 0) + 1);
    // Another process got there first. The transaction has only read so far, so leaving it
    // uncommitted loses nothing.
    if (version > target) return base::Ok();
    // Migration 2 drops the session tokens that version 1 kept in the clear;
    // secure_delete zeroes their bytes in the file instead of leaving them in
    // free pages.
    const bool scrub = version == 2;
    int64_t secure_delete = 0;
    if (scrub) {
      ORVANE_ASSIGN_OR_RETURN(auto was, tx.QueryRow("PRAGMA secure_delete"),
                              fmt::format("apply migration {}", version));
      // The setting belongs to the connection, which goes on being used, so the old value is kept
      // to be put back.
      secure_delete = was ? was->Int64(0) : 0;
      ORVANE_RETURN_IF_ERROR(tx.Exec("PRAGMA secure_delete = 1"),
                             fmt::format("apply migration {}", version));
    }
    // The result is held rather than returned at once, so that secure_delete is restored after a
    // failed script too.
    auto applied = tx.ExecScript(kMigrations[version - 1]);
    if (scrub) {
      (void)tx.Exec(fmt::format("PRAGMA secure_delete = {}", secure_delete));
    }
    ORVANE_RETURN_IF_ERROR(std::move(applied),
                           fmt::format("apply migration {}", version));
    // Recorded in the same transaction as the schema change, so neither can be stored without the
    // other.
    ORVANE_RETURN_IF_ERROR(
        tx.Exec("INSERT INTO schema_migrations (version, applied_at) "
                "VALUES (?, ?)",
                version, now()),
        fmt::format("record migration {}", version));
    ORVANE_RETURN_IF_ERROR(tx.Commit(),
                           fmt::format("commit migration {}", version));
    // Counts on from what was really applied. If next was 3 and another process had done 3 and 4,
    // this round applied 5 and the next is 6.
    next = version + 1;
  }
  return base::Ok();
}

}  // namespace orvane::profile::internal
