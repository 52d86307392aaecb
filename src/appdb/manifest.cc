/*
 * Reads and writes the rows of app_manifest, either as one struct of fixed keys or a key at a
 * time. A full read gathers the rows into a map and then picks out the fixed keys, so absent ones
 * fall back to defaults. Both ways of writing share one upsert statement. A single read of an
 * absent key is an error that carries a typed mark, which later wraps leave in place.
 */
#include "appdb/manifest.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <utility>

#include "base/numtext.h"
#include "base/quote.h"

namespace orvane::appdb {
namespace {

// The conflict target is the table's primary key, so a second write of a key replaces its value
// and adds no row.
constexpr char kUpsert[] =
    "INSERT INTO app_manifest (key, value) VALUES (?, ?) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value";

// Marks the missing-key error so callers can recognise it through any number of
// wraps.
struct ManifestKeyMissing {};

// An absent key, a text that does not parse and a stored "0" all give 0, so callers cannot tell
// them apart.
int64_t NumberOrZero(const std::map<std::string, std::string>& kv,
                     const std::string& key) {
  auto it = kv.find(key);
  if (it == kv.end()) return 0;
  return base::ParseInt64(it->second).value_or(0);
}

std::string TextOrEmpty(const std::map<std::string, std::string>& kv,
                        const std::string& key) {
  auto it = kv.find(key);
  return it == kv.end() ? std::string() : it->second;
}

}  // namespace

base::Result<Manifest> GetManifest(Querier& q) {
  std::map<std::string, std::string> kv;
  // Kept outside the callback so that a null row can be told from a failure of the query itself.
  std::optional<base::Error> scan_error;
  base::Status st =
      q.QueryEach("SELECT key, value FROM app_manifest",
                  [&](const Row& row) -> base::Status {
                    // SQLite lets a TEXT PRIMARY KEY hold NULL, so the key is checked as well as
                    // the value.
                    if (row.IsNull(0) || row.IsNull(1)) {
                      scan_error = base::Error(base::ErrorKind::kInternal,
                                               "scan manifest row: null value");
                      return base::Fail(*scan_error);
                    }
                    kv[row.Text(0)] = row.Text(1);
                    return base::Ok();
                  });
  // Comes before the check of st, which would put "read manifest" in front of the null row's own
  // message.
  if (scan_error) return base::Fail(*std::move(scan_error));
  if (!st) return base::Fail(std::move(st).error().Wrap("read manifest"));
  Manifest m;
  m.application_uuid = TextOrEmpty(kv, "application_uuid");
  m.name = TextOrEmpty(kv, "name");
  m.description = TextOrEmpty(kv, "description");
  m.created_at = NumberOrZero(kv, "created_at");
  m.created_by = TextOrEmpty(kv, "created_by");
  m.app_format_version = NumberOrZero(kv, "app_format_version");
  m.minimum_runtime_version = NumberOrZero(kv, "minimum_runtime_version");
  m.encryption_mode = TextOrEmpty(kv, "encryption_mode");
  m.server_origin = TextOrEmpty(kv, "server_origin");
  m.local_sync_cursor = TextOrEmpty(kv, "local_sync_cursor");
  return m;
}

base::Status SetManifest(DB& db, const Manifest& m) {
  // Numbers are stored as decimal text, the form NumberOrZero parses back: 1718000000123 becomes
  // "1718000000123".
  const std::pair<const char*, std::string> pairs[] = {
      {"application_uuid", m.application_uuid},
      {"name", m.name},
      {"description", m.description},
      {"created_at", std::to_string(m.created_at)},
      {"created_by", m.created_by},
      {"app_format_version", std::to_string(m.app_format_version)},
      {"minimum_runtime_version", std::to_string(m.minimum_runtime_version)},
      {"encryption_mode", m.encryption_mode},
      {"server_origin", m.server_origin},
      {"local_sync_cursor", m.local_sync_cursor},
  };
  ORVANE_ASSIGN_OR_RETURN(Tx tx, db.Begin(), "set manifest");
  for (const auto& [key, value] : pairs) {
    // A failure returns with tx uncommitted, and its rollback also undoes the keys written earlier
    // in the loop.
    ORVANE_RETURN_IF_ERROR(tx.Exec(kUpsert, key, value),
                           fmt::format("set manifest {}", key));
  }
  ORVANE_RETURN_IF_ERROR(tx.Commit(), "set manifest");
  return base::Ok();
}

base::Result<std::string> ManifestValue(Querier& q, std::string_view key) {
  ORVANE_ASSIGN_OR_RETURN(
      auto row, q.QueryRow("SELECT value FROM app_manifest WHERE key = ?", key),
      fmt::format("read manifest {}", key));
  // No row is a different outcome from a failed query, which has already returned above; a stored
  // empty text is a row and is returned as "".
  if (!row) {
    return base::Fail(
        base::Error(base::ErrorKind::kNotFound,
                    base::Quote(key) + ": " + kManifestKeyMissingText)
            .WithPayload(ManifestKeyMissing{}));
  }
  return row->Text(0);
}

base::Status SetManifestValue(Querier& q, std::string_view key,
                              std::string_view value) {
  ORVANE_RETURN_IF_ERROR(q.Exec(kUpsert, key, value),
                         fmt::format("set manifest {}", key));
  return base::Ok();
}

// Looks at the payload's type and not at the message. The type is local to this file, so no other
// code can attach it.
bool IsManifestKeyMissing(const base::Error& err) {
  return err.Payload<ManifestKeyMissing>() != nullptr;
}

}  // namespace orvane::appdb
