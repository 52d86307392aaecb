// The schema of an app database and the ordered migrations that bring any older
// file up to it. The schema is a file format shared by every device holding the
// app: the statement texts are part of that format.
#ifndef ORVANE_APPDB_MIGRATIONS_H_
#define ORVANE_APPDB_MIGRATIONS_H_

#include <span>
#include <string>

#include "appdb/sqlite.h"
#include "base/error.h"

namespace orvane::appdb {

struct Migration {
  int version;
  std::string script;  // one multi-statement text
};

// Versions 1 to 11, in order.
std::span<const Migration> Migrations();

// The newest schema version this program knows (11).
int LatestSchemaVersion();

// The longest text value, in bytes, that the reference index holds.
inline constexpr int kMaxRefValueBytes = 64;

// Brings the database up to the newest schema version. Each migration is its
// own "BEGIN IMMEDIATE" transaction that reads the version inside itself, so
// two connections to the same file never apply one migration twice. A file
// newer than this program is refused (kUnsupported) and left untouched. Errors:
// "create schema_migrations: ...", "read schema version: ...", "begin migration
// N: ...", "apply migration N: ...", "record migration N:
// ...", "commit migration N: ...".
base::Status Migrate(DB& db);

// Milliseconds since the Unix epoch.
int64_t NowMillis();

}  // namespace orvane::appdb

#endif  // ORVANE_APPDB_MIGRATIONS_H_
