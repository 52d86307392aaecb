/*
 * Reads and writes records in the document store for workflow steps. Queries walk a type page by
 * page, keep the matching records in memory, and then sort and cut them. Updates go through
 * WriteChanged, which compares the step's record with the stored one and makes the edit, restore
 * or trash it calls for inside the caller's batch. LocalDocs writes plainly and ignores the step
 * key, while JournaledDocs first asks the journal whether the key is done and otherwise records
 * the new revisions in the batch that makes them.
 */
#include "workflows/local_docs.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/quote.h"
#include "workflows/conditions.h"
#include "workflows/local.h"
#include "workflows/values.h"

namespace orvane::workflows {
namespace {

constexpr int64_t kPage = 500;

// The value a sort key reads; nullopt when the record has none.
std::optional<json::Value> SortValue(const model::Document& d,
                                     const std::string& field) {
  if (field == "title") return json::Value(d.title);
  if (field == "createdAt") return json::Value(d.created_at);
  if (field == "updatedAt") return json::Value(d.updated_at);
  const json::Value* v = d.payload ? d.payload->Find(field) : nullptr;
  // Null and the empty string count as missing, while 0 and false are real values. This test
  // covers payload fields alone: an empty title returned above still sorts as a value.
  if (v == nullptr || v->is_null() ||
      (v->is_string() && v->as_string().empty()))
    return std::nullopt;
  return *v;
}

int Compare(const std::optional<json::Value>& a,
            const std::optional<json::Value>& b) {
  if (!a && !b) return 0;
  if (!a) return 1;  // missing last
  if (!b) return -1;
  // Values that CompareValues cannot order against each other fall back to a byte comparison of
  // their text, where "10" comes before "9".
  if (auto c = design::CompareValues(&*a, &*b)) return *c;
  std::string x = Stringify(*a), y = Stringify(*b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Whether a step changed what a record holds (title, parent or values), apart
// from where it lives.
bool SameContent(const model::Document& a, const model::Document& b) {
  if (a.title != b.title || a.parent_uuid != b.parent_uuid) return false;
  // A record with no payload equals one with an empty payload, so that difference alone causes no
  // edit.
  static const json::Object kEmpty;
  return json::WriteCanonical(json::Value(a.payload.value_or(kEmpty))) ==
         json::WriteCanonical(json::Value(b.payload.value_or(kEmpty)));
}

}  // namespace

// Must run inside a batch, since a trash or restore combined with an edit takes two writes that
// belong together. Returns the uuids of the revisions made, oldest first; any failing step returns
// its error at once.
base::Result<std::vector<std::string>> WriteChanged(
    documents::Batch& b, model::Document& doc, std::string_view base_revision) {
  ORVANE_ASSIGN_OR_RETURN(model::Document cur, b.Get(doc.uuid));
  const bool trash = doc.deleted_at && !cur.deleted_at;
  const bool restore = !doc.deleted_at && cur.deleted_at;
  if (!trash && !restore) {
    ORVANE_ASSIGN_OR_RETURN(model::Revision rev, b.Update(doc, base_revision));
    return std::vector<std::string>{rev.uuid};
  }
  // A trashed record takes no edits, so the content is written while the
  // record is live: after a restore, before a move to the trash. A restore
  // claims no revision of its own, so the record the step read is checked
  // against the head here.
  if (restore && cur.revision_id != base_revision) {
    return base::Fail(base::ErrorKind::kStaleBase,
                      fmt::format("restore {}: stale base revision: base {}, "
                                  "head {}",
                                  doc.uuid, base_revision, cur.revision_id));
  }
  model::Document content = doc;
  content.deleted_at = std::nullopt;
  const bool edited = !SameContent(content, cur);
  std::vector<std::string> revisions;
  std::string head(base_revision);
  if (restore) {
    ORVANE_ASSIGN_OR_RETURN(model::Revision rev, b.Restore(doc.uuid));
    head = revisions.emplace_back(rev.uuid);
  }
  if (edited) {
    // The edit builds on the newest head. If a restore turned r4 into r5, basing the edit on r4
    // would be stale; based on r5 it gives r6, and the result is {r5, r6}.
    ORVANE_ASSIGN_OR_RETURN(model::Revision rev, b.Update(content, head));
    head = revisions.emplace_back(rev.uuid);
  }
  if (trash) {
    ORVANE_ASSIGN_OR_RETURN(model::Revision rev, b.Delete(doc.uuid, head));
    head = revisions.emplace_back(rev.uuid);
  }
  // The edit above was made on the copy, so the caller's record has to be given the final head
  // here.
  doc.revision_id = head;
  return revisions;
}

void SortRecords(std::vector<model::Document>& docs,
                 const std::vector<design::SortKey>& keys) {
  if (keys.empty()) return;
  std::stable_sort(docs.begin(), docs.end(),
                   [&](const model::Document& a, const model::Document& b) {
                     for (const design::SortKey& k : keys) {
                       auto va = SortValue(a, k.field);
                       auto vb = SortValue(b, k.field);
                       int c = Compare(va, vb);
                       if (c == 0) continue;
                       // The direction flips just when both values exist, so missing ones stay
                       // last either way: 3, missing, 7 sorts descending as 7, 3, missing.
                       if (va && vb && k.desc) c = -c;
                       return c < 0;
                     }
                     return false;
                   });
}

base::Status LocalDocs::Create(model::Document& doc, std::string_view) {
  ORVANE_RETURN_IF_ERROR(store_->Create(doc));
  return base::Ok();
}

base::Result<model::Document> LocalDocs::Get(std::string_view uuid) {
  return store_->Get(uuid);
}

base::Status LocalDocs::Update(model::Document& doc,
                               std::string_view base_revision,
                               std::string_view) {
  return store_->RunBatch([&](documents::Batch& b) -> base::Status {
    auto written = WriteChanged(b, doc, base_revision);
    if (!written) return base::Fail(std::move(written).error());
    return base::Ok();
  });
}

base::Result<std::vector<model::Document>> LocalDocs::Query(
    std::string_view type, const json::Object* filter,
    const design::FilterPtr& where, const std::vector<design::SortKey>& sort,
    int64_t limit) {
  const bool conditions =
      (filter != nullptr && !filter->empty()) || where != nullptr;
  // Without a sort, the first matches in list order are the answer and paging can stop at the
  // limit. With a sort, a later page may hold the top record, so the walk must go on to the end.
  const bool early = sort.empty() && limit > 0;
  std::vector<model::Document> kept;
  // Pages keep memory bounded however many records the type holds; the list
  // the step gets is capped, with an error rather than a silent cut.
  for (int64_t offset = 0;; offset += kPage) {
    documents::ListOptions o;
    o.limit = kPage;
    o.offset = offset;
    ORVANE_ASSIGN_OR_RETURN(std::vector<model::Document> page,
                            store_->List(type, o));
    for (model::Document& d : page) {
      if (conditions) {
        bool ok = true;
        if (filter != nullptr) {
          for (const auto& [field, want] : *filter) {
            const json::Value* have =
                d.payload ? d.payload->Find(field) : nullptr;
            // An absent field fails the filter even when the wanted value is null. The lookup
            // covers the payload alone, not the record's own title or timestamps as SortValue
            // does.
            if (have == nullptr || !LooseEqual(have, &want)) {
              ok = false;
              break;
            }
          }
        }
        if (ok && where != nullptr) ok = design::EvalFilter(where, FieldsOf(d));
        if (!ok) continue;
      }
      kept.push_back(std::move(d));
      if (early && kept.size() >= static_cast<size_t>(limit)) return kept;
      // Counts matches before the sort and the final cut, so a sorted query with a limit of 10
      // still fails at match 5001.
      if (kept.size() > kMaxQueryRecords) {
        return base::Fail(
            base::ErrorKind::kTooLarge,
            fmt::format("more than {} {} records match; narrow the search "
                        "with conditions or a limit",
                        kMaxQueryRecords, base::Quote(type)));
      }
    }
    // A short page is the last one. With exactly 1000 records, a third, empty page ends the loop.
    if (static_cast<int64_t>(page.size()) < kPage) break;
  }
  SortRecords(kept, sort);
  if (limit > 0 && kept.size() > static_cast<size_t>(limit))
    kept.resize(static_cast<size_t>(limit));
  return kept;
}

base::Status JournaledDocs::Create(model::Document& doc, std::string_view key) {
  // The write already committed in an earlier attempt at this row, so it is reported as a success
  // without touching the store or doc.
  if (journal_.done(key)) return base::Ok();
  auto st = store_->RunBatch([&](documents::Batch& b) -> base::Status {
    ORVANE_ASSIGN_OR_RETURN(model::Revision rev, b.Create(doc));
    return journal_.record(b.querier(), key, {rev.uuid});
  });
  // A failed batch leaves neither the write nor its journal entry in the database, so the key must
  // not count as done, or a retry would skip a write that never happened.
  if (!st) journal_.forget(key);
  return st;
}

base::Status JournaledDocs::Update(model::Document& doc,
                                   std::string_view base_revision,
                                   std::string_view key) {
  if (journal_.done(key)) return base::Ok();
  auto st = store_->RunBatch([&](documents::Batch& b) -> base::Status {
    ORVANE_ASSIGN_OR_RETURN(std::vector<std::string> revisions,
                            WriteChanged(b, doc, base_revision));
    // Takes the whole list, because an edit with a trash or restore makes two revisions and the
    // workflow must recognise both as its own.
    return journal_.record(b.querier(), key, revisions);
  });
  if (!st) journal_.forget(key);
  return st;
}

}  // namespace orvane::workflows
