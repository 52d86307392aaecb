#include "search/index.h"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "appdb/manifest.h"
#include "base/json.h"
#include "documents/head_walks.h"
#include "search/compact.h"
#include "search/rules.h"

namespace orvane::search {
namespace {

using base::ErrorKind;

bool IsSystemType(std::string_view type) { return type.starts_with("system:"); }

// Writes and removes index entries. A record's entry has the rowid of its
// head row, so it is found from the record without a map of its own to keep
// in step (purging a record removes its entry before its head row). The
// statements come from the connection's cache, so a write of one record
// compiles none of them.
class Entries {
 public:
  explicit Entries(appdb::Tx& tx) : tx_(tx) {}

  base::Status Remove(std::string_view doc_uuid) {
    ORVANE_ASSIGN_OR_RETURN(std::optional<int64_t> rowid,
                            documents::HeadRowid(tx_, doc_uuid));
    if (!rowid) return base::Ok();
    ORVANE_RETURN_IF_ERROR(
        tx_.Exec("DELETE FROM docs_fts WHERE rowid = ?", *rowid));
    return base::Ok();
  }

  // Brings the entry of the record whose head row has `rowid` to this title
  // and body, writing only when it holds other text: removing an entry makes
  // the full-text index read and tokenize the old text, the dearest step of
  // a write.
  base::Status Put(int64_t rowid, std::string_view doc_uuid,
                   std::string_view title, std::string_view body) {
    ORVANE_ASSIGN_OR_RETURN(
        std::optional<appdb::Row> row,
        tx_.QueryRow("SELECT doc_uuid, title, body FROM docs_fts WHERE "
                     "rowid = ?",
                     rowid));
    if (row && row->Text(0) == doc_uuid && row->Text(1) == title &&
        row->Text(2) == body) {
      return base::Ok();
    }
    return Insert(rowid, doc_uuid, title, body);
  }

  // Writes the entry, in place of any the rowid of the record's head row
  // has (the record's own, or one a purge left behind). A record just
  // created has none of its own yet, so its entry is written without looking
  // first.
  //
  // The entry is written with VALUES: an INSERT ... SELECT may write several
  // rows, so SQLite opens a statement savepoint for it, and FTS5 writes its
  // pending entries out as a new segment at every savepoint. A batch of
  // creates then left one segment per record and spent more than half its
  // time merging them.
  base::Status Insert(int64_t rowid, std::string_view doc_uuid,
                      std::string_view title, std::string_view body) {
    ORVANE_RETURN_IF_ERROR(
        tx_.Exec("INSERT OR REPLACE INTO docs_fts (rowid, doc_uuid, title, "
                 "body) VALUES (?, ?, ?, ?)",
                 rowid, doc_uuid, title, body));
    return base::Ok();
  }

  // The rowid of the record's head row, which its entry takes.
  base::Result<int64_t> RowidOf(std::string_view doc_uuid) {
    ORVANE_ASSIGN_OR_RETURN(std::optional<int64_t> rowid,
                            documents::HeadRowid(tx_, doc_uuid));
    if (!rowid) {
      return base::Fail(ErrorKind::kNotFound,
                        fmt::format("no head row for {}", doc_uuid));
    }
    return *rowid;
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
  ORVANE_ASSIGN_OR_RETURN(std::vector<documents::HeadText> heads,
                          documents::LiveHeadsAfter(tx, type, after, limit),
                          fmt::format("reindex {}", type));
  for (const documents::HeadText& head : heads) {
    ORVANE_ASSIGN_OR_RETURN(
        json::Object payload, DecodePayload(head.payload),
        fmt::format("reindex {}: doc {} payload", type, head.uuid));
    std::string body = BodyText(rules, head.title, &payload);
    // Most rule changes (a field added, one that holds no text yet) leave
    // most records' text as it was: those are only read.
    ORVANE_RETURN_IF_ERROR(entries.Put(head.rowid, head.uuid, head.title, body),
                           fmt::format("reindex {}: {}", type, head.uuid));
  }
  if (heads.size() < limit) return std::nullopt;
  return heads.back().uuid;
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

// What a write's entry holds, as far as the record's previous head tells.
enum class EntryState {
  kCurrent,  // the write's title and text: nothing to write
  kOther,    // other text: written over without being read
  kUnknown,  // read it back to know
};

// The entry of a live head of the same type was written from that head's
// title and text by the rules its type has now, unless the type still waits
// for a re-index under new rules (or is a design record, whose own write may
// change them).
base::Result<EntryState> StateOver(appdb::Tx& tx, const model::Document& doc,
                                   const model::Document* previous, bool design,
                                   const IndexRules& rules,
                                   std::string_view body) {
  if (previous == nullptr || design || previous->deleted_at.has_value() ||
      previous->uuid != doc.uuid || previous->type != doc.type) {
    return EntryState::kUnknown;
  }
  const json::Object* payload =
      previous->payload ? &*previous->payload : nullptr;
  if (previous->title != doc.title ||
      BodyOf(rules, previous->title, payload).text != body) {
    return EntryState::kOther;
  }
  ORVANE_ASSIGN_OR_RETURN(
      std::optional<appdb::Row> mark,
      tx.QueryRow("SELECT 1 FROM local_settings WHERE key = ?",
                  MarkKey(doc.type)),
      "read re-index mark");
  return mark ? EntryState::kUnknown : EntryState::kCurrent;
}

}  // namespace

base::Status Projector::Project(appdb::Tx& tx, const model::Document& doc,
                                const model::Operation& op) {
  return Write(tx, doc, op, nullptr);
}

base::Status Projector::ProjectOver(appdb::Tx& tx, const model::Document& doc,
                                    const model::Operation& op,
                                    const model::Document* previous) {
  return Write(tx, doc, op, previous);
}

base::Status Projector::Write(appdb::Tx& tx, const model::Document& doc,
                              const model::Operation& op,
                              const model::Document* previous) {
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
    ORVANE_ASSIGN_OR_RETURN(int64_t rowid, entries.RowidOf(doc.uuid),
                            "search projection: put");
    ORVANE_ASSIGN_OR_RETURN(
        EntryState state,
        StateOver(tx, doc, previous, design, rules, body.text),
        "search projection: put");
    base::Status put = base::Ok();
    if (op == model::kOpCreate || state == EntryState::kOther) {
      put = entries.Insert(rowid, doc.uuid, doc.title, body.text);
    } else if (state == EntryState::kUnknown) {
      put = entries.Put(rowid, doc.uuid, doc.title, body.text);
    }
    ORVANE_RETURN_IF_ERROR(put, "search projection: put");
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
  int64_t written = 0;
  {
    Entries entries(tx);
    std::map<std::string, IndexRules, std::less<>> rules_by_type;
    base::Status failed = base::Ok();
    auto walked = documents::EachLiveHead(
        tx, [&](const documents::HeadText& head) -> base::Status {
          if (IsSystemType(head.type)) return base::Ok();
          auto payload = DecodePayload(head.payload);
          if (!payload) {
            failed = base::Fail(std::move(payload).error().Wrap(fmt::format(
                "rebuild search index: doc {} payload", head.uuid)));
            return failed;
          }
          auto it = rules_by_type.find(head.type);
          if (it == rules_by_type.end())
            it = rules_by_type.emplace(head.type, RulesFor(*bundle, head.type))
                     .first;
          auto st = entries.Insert(head.rowid, head.uuid, head.title,
                                   BodyText(it->second, head.title, &*payload));
          ++written;
          if (!st) {
            failed = base::Fail(std::move(st).error().Wrap(
                fmt::format("rebuild search index: insert {}", head.uuid)));
          }
          return failed;
        });
    if (!failed) return base::Fail(std::move(failed).error());
    ORVANE_RETURN_IF_ERROR(walked, "rebuild search index");
  }
  for (const auto& [type, form] : bundle->forms) {
    ORVANE_RETURN_IF_ERROR(
        StoreSignature(tx, type, Signature(RulesFor(*bundle, type))),
        "rebuild search index");
  }
  // The entries went in as a bulk load does, flushed as a segment whenever
  // FTS5's pending entries filled up: large segments on the lowest levels,
  // which the commits that follow would merge again and again.
  if (written >= kMergeAfterEntries) {
    ORVANE_RETURN_IF_ERROR(MergeIntoOneSegment(tx), "rebuild search index");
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
// a few more small segments. Sixteen gained nothing over long runs (the same
// creates per second with eight writers, and 1-3% more log pages per write).
// The settings are rows of the index's own configuration table, so any
// SQLite that opens the file keeps to them.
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
