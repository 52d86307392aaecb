/*
 * Gathers counts, an integrity result and the encryption mode from a database into a report, and
 * writes reports out as a JSON bundle. Collect starts from the caller's ProfileInfo, then runs its
 * queries one after another and stops at the first that fails, so the fields filled up to then
 * come back with the error. WriteBundle puts each report through Redacted and hands the finished
 * text to the caller's writer in one call.
 */
#include "diagnostics/diagnostics.h"

#include <chrono>
#include <string_view>

#include "appdb/manifest.h"
#include "documents/copies.h"

namespace orvane::diagnostics {
namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Keys are listed by hand here and again in Redacted, so a new field has to be added here to show
// up, and there only if it may leave with the bundle.
json::Value Report::ToJSON() const {
  json::Object o;
  o.Set("appUuid", app_uuid);
  o.Set("appName", app_name);
  o.Set("deviceUuid", device_uuid);
  o.Set("lastSync", last_sync);
  o.Set("cursor", cursor);
  o.Set("pendingChanges", pending_changes);
  o.Set("rejectedChanges", rejected_changes);
  o.Set("conflicts", conflicts);
  o.Set("pendingAttachments", pending_attachments);
  o.Set("dbIntegrity", db_integrity);
  o.Set("encryptionMode", encryption_mode);
  o.Set("ftsCount", fts_count);
  o.Set("docCount", doc_count);
  o.Set("revisionCount", revision_count);
  o.Set("schemaVersion", schema_version);
  o.Set("generatedAt", generated_at);
  return o;
}

json::Object Report::Redacted() const {
  // Sorted by key; "appName" is the one key that names anything.
  return json::Object{
      {"appUuid", app_uuid},
      {"conflicts", conflicts},
      {"cursor", cursor},
      {"dbIntegrity", db_integrity},
      {"deviceUuid", device_uuid},
      {"docCount", doc_count},
      {"encryptionMode", encryption_mode},
      {"ftsCount", fts_count},
      {"generatedAt", generated_at},
      {"lastSync", last_sync},
      {"pendingAttachments", pending_attachments},
      {"pendingChanges", pending_changes},
      {"rejectedChanges", rejected_changes},
      {"revisionCount", revision_count},
      {"schemaVersion", schema_version},
  };
}

Collected Collect(appdb::Querier* db, const ProfileInfo& info, int64_t now_ms) {
  Collected c;
  // Assigns just the base part; the report's own fields keep their defaults until a query fills
  // them.
  static_cast<ProfileInfo&>(c.report) = info;
  c.report.generated_at = now_ms == 0 ? NowMs() : now_ms;
  if (db == nullptr) {
    c.status = base::Fail(base::ErrorKind::kInvalidArgument,
                          "diagnostics: nil database");
    return c;
  }
  // A damaged database isn't an error here: SQLite answers with text, "ok" when sound and a
  // description otherwise, and that text goes into the report. The status fails when the query
  // itself can't run.
  auto check = db->QueryRow("PRAGMA integrity_check");
  if (!check) {
    c.status = base::Fail(
        std::move(check).error().Wrap("diagnostics: integrity check"));
    return c;
  }
  c.report.db_integrity = *check ? (*check)->Text(0) : "";
  // A manifest without this key leaves the mode empty and the run carries on; other read errors
  // end it.
  auto mode = appdb::ManifestValue(*db, "encryption_mode");
  if (mode) {
    c.report.encryption_mode = *mode;
  } else if (!appdb::IsManifestKeyMissing(mode.error())) {
    c.status = base::Fail(
        std::move(mode).error().Wrap("diagnostics: encryption mode"));
    return c;
  }
  struct Count {
    std::string_view sql;
    int64_t* into;
  };
  // On an empty table max gives NULL, which COALESCE turns into 0.
  const Count counts[] = {
      {"SELECT count(*) FROM docs_fts", &c.report.fts_count},
      {"SELECT COALESCE(max(version), 0) FROM schema_migrations",
       &c.report.schema_version},
  };
  for (const Count& q : counts) {
    auto row = db->QueryRow(q.sql);
    if (!row) {
      c.status = base::Fail(
          std::move(row).error().Wrap("diagnostics: " + std::string(q.sql)));
      return c;
    }
    *q.into = *row ? (*row)->Int64(0) : 0;
  }
  auto stored = documents::CountStored(*db);
  if (!stored) {
    c.status = base::Fail(std::move(stored).error().Wrap("diagnostics"));
    return c;
  }
  // Both are set after CountStored has succeeded, so when it fails they stay 0 together.
  c.report.doc_count = stored->heads;
  c.report.revision_count = stored->revisions;
  return c;
}

base::Status WriteBundle(
    const std::vector<Report>& reports,
    const std::function<base::Status(std::string_view bytes)>& write,
    int64_t now_ms) {
  json::Array redacted;
  for (const Report& r : reports) redacted.push_back(r.Redacted());
  // This time is the bundle's own; each report keeps the one it was collected with.
  json::Object bundle{{"kind", "orvane-support-bundle"},
                      {"generatedAt", now_ms == 0 ? NowMs() : now_ms},
                      {"reports", std::move(redacted)}};
  std::string out = json::WriteIndented(bundle, 2);
  out.push_back('\n');
  ORVANE_RETURN_IF_ERROR(write(out), "write support bundle");
  return base::Ok();
}

}  // namespace orvane::diagnostics
