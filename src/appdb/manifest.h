// The manifest of an app database: text key/value rows in the table
// app_manifest. Manifest groups the ten fixed keys; other keys
// ("search_index_generation", "self_role", "identities", ...) are read and
// written one at a time with ManifestValue/SetManifestValue.
#ifndef ORVANE_APPDB_MANIFEST_H_
#define ORVANE_APPDB_MANIFEST_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "appdb/sqlite.h"
#include "base/error.h"

namespace orvane::appdb {

struct Manifest {
  std::string application_uuid;  // "application_uuid"
  std::string name;              // "name"
  std::string description;       // "description"
  int64_t created_at = 0;  // "created_at", ms since the epoch as decimal text
  std::string created_by;  // "created_by"
  int64_t app_format_version = 0;  // "app_format_version", decimal text
  int64_t minimum_runtime_version =
      0;                        // "minimum_runtime_version", decimal text
  std::string encryption_mode;  // "encryption_mode": "adiantum" or "none"
  std::string server_origin;    // "server_origin": empty for a device-only app
  std::string local_sync_cursor;  // "local_sync_cursor"

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

inline constexpr char kEncryptionAdiantum[] = "adiantum";
inline constexpr char kEncryptionNone[] = "none";

// The bare text of the missing-key error.
inline constexpr char kManifestKeyMissingText[] = "manifest key missing";

// Reads the whole manifest. Absent keys read as empty text; an absent or
// non-numeric number reads as 0. Errors: "read manifest: ...", "scan manifest
// row: ...".
base::Result<Manifest> GetManifest(Querier& q);

// Writes the ten fixed keys in one transaction (all or none); other keys stay
// as they are. Errors: "set manifest: ...", "set manifest <key>: ...".
base::Status SetManifest(DB& db, const Manifest& m);

// One value. A missing key fails with `"<key>": manifest key missing` (kind
// kNotFound; test it with IsManifestKeyMissing); other failures are "read
// manifest <key>: ...".
base::Result<std::string> ManifestValue(Querier& q, std::string_view key);

// Inserts or replaces one value. Error: "set manifest <key>: ...".
base::Status SetManifestValue(Querier& q, std::string_view key,
                              std::string_view value);

// True for the error ManifestValue gives for a missing key, however often it
// was wrapped.
bool IsManifestKeyMissing(const base::Error& err);

}  // namespace orvane::appdb

#endif  // ORVANE_APPDB_MANIFEST_H_
