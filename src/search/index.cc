#include "search/index.h"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "appdb/manifest.h"
#include "base/json.h"
#include "search/rules.h"

namespace orvane::search {
namespace {

using base::ErrorKind;

bool IsSystemType(std::string_view type) { return type.starts_with("system:"); }

// Writes and removes index entries. A record's entry has the rowid of its
// head row in docs, so it is found from the record without a map of its own
// to keep in step (purging a record removes its entry before its head row).
// The statements come from the connection's cache, so a write of one record
// compiles none of them.
class Entries {
 public:
  explicit Entries(appdb::Tx& tx) : tx_(tx) {}

  base::Status Remove(std::string_view doc_uuid) {
    ORVANE_RETURN_IF_ERROR(
        tx_.Exec("DELETE FROM docs_fts WHERE rowid = (SELECT rowid FROM docs "
                 "WHERE doc_uuid = ?)",
                 doc_uuid));
    return base::Ok();
  }

  enum class Held { kNone, kSame, kOther };
  // Whether the record has an entry, and whether it holds exactly this
  // title and body.
  base::Result<Held> Holds(std::string_view doc_uuid, std::string_view title,
                           std::string_view body) {
    ORVANE_ASSIGN_OR_RETURN(
        std::optional<appdb::Row> row,
        tx_.QueryRow("SELECT f.doc_uuid, f.title, f.body FROM docs d JOIN "
                     "docs_fts f ON f.rowid = d.rowid WHERE d.doc_uuid = ?",
                     doc_uuid));
    if (!row) return Held::kNone;
    return row->Text(0) == doc_uuid && row->Text(1) == title &&
                   row->Text(2) == body
               ? Held::kSame
               : Held::kOther;
  }

  // Writes the record's entry, in place of any the rowid of its head row
  // has (the record's own, or one a purge left behind). A record just
  // created has none of its own yet, so its entry is written without looking
  // first.
  //
  // The head row's rowid is read first and the entry written with VALUES:
  // an INSERT ... SELECT may write several rows, so SQLite opens a statement
  // savepoint for it, and FTS5 writes its pending entries out as a new
  // segment at every savepoint. A batch of creates then left one segment per
  // record and spent more than half its time merging them.
  base::Status Insert(std::string_view doc_uuid, std::string_view title,
                      std::string_view body) {
    ORVANE_ASSIGN_OR_RETURN(
        std::optional<appdb::Row> head,
        tx_.QueryRow("SELECT rowid FROM docs WHERE doc_uuid = ?", doc_uuid));
    if (!head) {
      return base::Fail(ErrorKind::kNotFound,
                        fmt::format("no head row for {}", doc_uuid));
    }
    ORVANE_RETURN_IF_ERROR(
        tx_.Exec("INSERT OR REPLACE INTO docs_fts (rowid, doc_uuid, title, "
                 "body) VALUES (?, ?, ?, ?)",
                 head->Int64(0), doc_uuid, title, body));
    return base::Ok();
  }

  // Brings the record's entry to this title and body, writing only when it
  // holds other text: removing an entry makes the full-text index read and
  // tokenize the old text, the dearest step of a write.
  base::Status Put(std::string_view doc_uuid, std::string_view title,
                   std::string_view body) {
    ORVANE_ASSIGN_OR_RETURN(Held held, Holds(doc_uuid, title, body));
    if (held == Held::kSame) return base::Ok();
    return Insert(doc_uuid, title, body);
  }

 private:
  appdb::Tx& tx_;
};

base::Result<json::Object> DecodePayload(std::string_view text) {
  if (text.empty()) return json::Object();
  ORVANE_ASSIGN_OR_RETURN(json::Value v, json::Parse(text));
  if (v.is_null()) return json::Object();
  if (!v.is_object()) {
    return base::Fail(
        ErrorKind::kInvalidArgument,
        fmt::format("expected object, got {}", json::TypeName(v.type())));
  }
  return std::move(v.as_object());
}

base::Result<design::BundlePtr> LoadBundle(const design::BundleLoader& load,
                                           appdb::Querier& tx) {
  if (!load) {
    ORVANE_ASSIGN_OR_RETURN(design::Bundle b, design::LoadBundleFrom(tx));
    return std::make_shared<const design::Bundle>(std::move(b));
  }
  design::BundlePtr bundle = load();
  if (bundle == nullptr)
    return base::Fail(ErrorKind::kInternal, "no design loaded");
  return bundle;
}

std::string SignatureKey(std::string_view type) {
  return std::string(kSignaturePrefix) + std::string(type);
}

base::Status StoreSignature(appdb::Tx& tx, std::string_view type,
                            const std::string& sig) {
  ORVANE_RETURN_IF_ERROR(
      tx.Exec("INSERT INTO local_settings (key, value) VALUES (?, ?) "
              "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
              SignatureKey(type), sig));
  return base::Ok();
}

std::string MarkKey(std::string_view type) {
  return std::string(kReindexPrefix) + std::string(type);
}

// Brings the entries of up to `limit` records of `type` after the key
// `after` (in key order) in line with the type's rules, rewriting only those
// whose text changed. Returns the last key done, or nothing when the type's
// end was reached.
base::Result<std::optional<std::string>> ReindexBatch(
    appdb::Tx& tx, Entries& entries, const design::Bundle& bundle,
    const std::string& type, const std::string& after, size_t limit) {
  IndexRules rules = RulesFor(bundle, type);
  // The unary "+" keeps the planner on the key index: each batch starts
  // where the last one ended instead of sorting the whole type again.
  ORVANE_ASSIGN_OR_RETURN(
      appdb::Rows rows,
      tx.Query("SELECT doc_uuid, title, head_payload(payload, revision_id) "
               "FROM docs "
               "WHERE +type = ? AND "
               "deleted_at IS NULL AND doc_uuid > ? ORDER BY doc_uuid LIMIT ?",
               type, after, static_cast<int64_t>(limit)),
      fmt::format("reindex {}: read docs", type));
  for (const appdb::Row& row : rows) {
    std::string uuid = row.Text(0);
    std::string title = row.Text(1);
    ORVANE_ASSIGN_OR_RETURN(
        json::Object payload, DecodePayload(row.Text(2)),
        fmt::format("reindex {}: doc {} payload", type, uuid));
    std::string body = BodyText(rules, title, &payload);
    // Most rule changes (a field added, one that holds no text yet) leave
    // most records' text as it was: those are only read.
    ORVANE_RETURN_IF_ERROR(entries.Put(uuid, title, body),
                           fmt::format("reindex {}: {}", type, uuid));
  }
  if (rows.size() < limit) return std::nullopt;
  return rows.back().Text(0);
}

base::Status SetMark(appdb::Tx& tx, std::string_view type,
                     const std::optional<std::string>& after) {
  if (!after) {
    ORVANE_RETURN_IF_ERROR(
        tx.Exec("DELETE FROM local_settings WHERE key = ?", MarkKey(type)));
    return base::Ok();
  }
  ORVANE_RETURN_IF_ERROR(
      tx.Exec("INSERT INTO local_settings (key, value) VALUES (?, ?) "
              "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
              MarkKey(type), *after));
  return base::Ok();
}

// Stores the new signature of each type whose rules changed and re-indexes
// its first batch of records here; a type with more records is marked, and
// the rest is done in transactions of its own (ReindexStep), so a design
// write never rewrites a large type's index in one go.
base::Status ReprojectChangedTypes(appdb::Tx& tx, Entries& entries,
                                   const design::Bundle& bundle) {
  for (const auto& [type, form] : bundle.forms) {
    std::string sig = Signature(RulesFor(bundle, type));
    ORVANE_ASSIGN_OR_RETURN(
        std::optional<appdb::Row> stored,
        tx.QueryRow("SELECT value FROM local_settings WHERE key = ?",
                    SignatureKey(type)),
        fmt::format("read index rules for {}", type));
    if (stored && stored->Text(0) == sig) continue;
    ORVANE_ASSIGN_OR_RETURN(
        std::optional<std::string> next,
        ReindexBatch(tx, entries, bundle, type, "", kReindexBatch));
    ORVANE_RETURN_IF_ERROR(SetMark(tx, type, next),
                           fmt::format("mark re-index of {}", type));
    ORVANE_RETURN_IF_ERROR(StoreSignature(tx, type, sig),
                           fmt::format("record index rules for {}", type));
  }
  return base::Ok();
}

}  // namespace

base::Status Projector::Project(appdb::Tx& tx, const model::Document& doc,
                                const model::Operation& op) {
  if (IsSystemType(doc.type)) return base::Ok();
  Entries entries(tx);
  bool deleted = op == model::kOpDelete || doc.deleted_at.has_value();
  bool design = design::IsDesignType(doc.type);
  if (deleted) {
    ORVANE_RETURN_IF_ERROR(entries.Remove(doc.uuid),
                           "search projection: clear");
    if (!design) return base::Ok();
  }
  ORVANE_ASSIGN_OR_RETURN(design::BundlePtr bundle, LoadBundle(load_, tx),
                          "search projection");
  if (!deleted) {
    // A write that leaves the text as it was (new access lists, a state
    // change, a field no rule indexes) leaves the entry alone.
    const json::Object* payload = doc.payload ? &*doc.payload : nullptr;
    const IndexRules& rules = RulesFor(*bundle, doc.type);
    Body body = BodyOf(rules, doc.title, payload);
    ORVANE_RETURN_IF_ERROR(op == model::kOpCreate
                               ? entries.Insert(doc.uuid, doc.title, body.text)
                               : entries.Put(doc.uuid, doc.title, body.text),
                           "search projection: put");
  }
  // Trashing a design record changes the rules too (without the application
  // record a type's search setting and title field are gone), so it
  // re-indexes like any other design write.
  if (design) {
    ORVANE_RETURN_IF_ERROR(ReprojectChangedTypes(tx, entries, *bundle),
                           "search projection");
  }
  return base::Ok();
}

base::Result<bool> ReindexStep(appdb::Tx& tx, const design::Bundle& bundle) {
  const std::string prefix(kReindexPrefix);
  std::string end = prefix;
  end.back() = static_cast<char>(end.back() + 1);
  ORVANE_ASSIGN_OR_RETURN(
      std::optional<appdb::Row> mark,
      tx.QueryRow("SELECT key, value FROM local_settings WHERE key >= ? AND "
                  "key < ? ORDER BY key LIMIT 1",
                  prefix, end),
      "search re-index: read mark");
  if (!mark) return false;
  std::string type = mark->Text(0).substr(prefix.size());
  Entries entries(tx);
  ORVANE_ASSIGN_OR_RETURN(
      std::optional<std::string> next,
      ReindexBatch(tx, entries, bundle, type, mark->Text(1), kReindexBatch),
      "search re-index");
  ORVANE_RETURN_IF_ERROR(SetMark(tx, type, next), "search re-index: mark");
  return true;
}

base::Status DeleteEntry(appdb::Tx& tx, std::string_view doc_uuid) {
  Entries entries(tx);
  return entries.Remove(doc_uuid);
}

base::Status Rebuild(appdb::DB& db, const design::BundleLoader& load) {
  ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, db.BeginImmediate(),
                          "rebuild search index: begin");
  ORVANE_RETURN_IF_ERROR(tx.Exec("DELETE FROM docs_fts"),
                         "rebuild search index: wipe");
  // Everything is indexed under the current rules below.
  ORVANE_RETURN_IF_ERROR(
      tx.Exec("DELETE FROM local_settings WHERE key >= ? AND key < ?",
              std::string(kReindexPrefix), "search_reindex;"),
      "rebuild search index: clear marks");
  ORVANE_ASSIGN_OR_RETURN(design::BundlePtr bundle, LoadBundle(load, tx),
                          "rebuild search index");
  {
    ORVANE_ASSIGN_OR_RETURN(
        appdb::Rows rows,
        tx.Query(
            "SELECT doc_uuid, type, title, head_payload(payload, revision_id) "
            "FROM docs "
            "WHERE deleted_at IS NULL"),
        "rebuild search index");
    Entries entries(tx);
    std::map<std::string, IndexRules, std::less<>> rules_by_type;
    for (const appdb::Row& row : rows) {
      std::string type = row.Text(1);
      if (IsSystemType(type)) continue;
      std::string uuid = row.Text(0);
      std::string title = row.Text(2);
      ORVANE_ASSIGN_OR_RETURN(
          json::Object payload, DecodePayload(row.Text(3)),
          fmt::format("rebuild search index: doc {} payload", uuid));
      auto it = rules_by_type.find(type);
      if (it == rules_by_type.end())
        it = rules_by_type.emplace(type, RulesFor(*bundle, type)).first;
      ORVANE_RETURN_IF_ERROR(
          entries.Insert(uuid, title, BodyText(it->second, title, &payload)),
          fmt::format("rebuild search index: insert {}", uuid));
    }
  }
  for (const auto& [type, form] : bundle->forms) {
    ORVANE_RETURN_IF_ERROR(
        StoreSignature(tx, type, Signature(RulesFor(*bundle, type))),
        "rebuild search index");
  }
  ORVANE_RETURN_IF_ERROR(tx.Commit(), "rebuild search index: commit");
  return base::Ok();
}

namespace {

// How the index merges the small segment each write adds: a level's
// segments are merged once eight of them (FTS5's default is four) are there,
// and all at once only at 32 (16). Each entry is then copied into a larger
// segment about half as often: a write's share of the merging (the log
// pages it costs on average, and the odd commit that merges several
// thousand entries at once) fell by a third to a half, while a search reads
// a few more small segments. The settings are rows of the index's own
// configuration table, so any SQLite that opens the file keeps to them.
constexpr std::pair<std::string_view, int> kMergeSettings[] = {
    {"automerge", 8}, {"crisismerge", 32}};

base::Status EnsureMergeSettings(appdb::DB& db) {
  size_t current = 0;
  for (const auto& [key, value] : kMergeSettings) {
    ORVANE_ASSIGN_OR_RETURN(
        std::optional<appdb::Row> row,
        db.QueryRow("SELECT v FROM docs_fts_config WHERE k = ?", key),
        "search index merge settings");
    if (row && row->Int64(0) == value) ++current;
  }
  if (current == std::size(kMergeSettings)) return base::Ok();
  ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, db.BeginImmediate(),
                          "search index merge settings");
  for (const auto& [key, value] : kMergeSettings) {
    ORVANE_RETURN_IF_ERROR(
        tx.Exec("INSERT INTO docs_fts (docs_fts, rank) VALUES (?, ?)", key,
                int64_t{value}),
        "search index merge settings");
  }
  return tx.Commit();
}

}  // namespace

base::Status EnsureCurrent(appdb::DB& db, const design::BundleLoader& load) {
  auto generation = appdb::ManifestValue(db, kGenerationKey);
  if (!generation && !appdb::IsManifestKeyMissing(generation.error())) {
    return base::Fail(
        std::move(generation).error().Wrap("search index generation"));
  }
  if (!generation || *generation != kGeneration) {
    ORVANE_RETURN_IF_ERROR(Rebuild(db, load));
    ORVANE_RETURN_IF_ERROR(
        appdb::SetManifestValue(db, kGenerationKey, kGeneration));
  }
  return EnsureMergeSettings(db);
}

}  // namespace orvane::search
