// Listings decide what a page holds exactly as a full read would: matching rows
// are tested in listing order against the identity's read rights, and offset
// and limit count readable records. To keep a page of a large type cheap, the
// test reads only each row's identifier, update time and readers, stops once
// the page is complete, and only the records the page keeps are read in full
// and their JSON decoded.
#include "documents/reads.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/quote.h"
#include "base/uuid.h"
#include "documents/head_rows.h"
#include "documents/projections.h"

namespace orvane::documents::reads {
namespace {

using base::ErrorKind;
using Args = std::vector<appdb::Arg>;

// Identifier and update time of a readable record, in listing order.
struct Key {
  std::string uuid;
  int64_t updated_at = 0;
};

// Read rights by the stored readers text; records of one type mostly share a
// few lists, so each distinct text is decoded once.
class ReadCheck {
 public:
  explicit ReadCheck(const security::Identity& identity)
      : identity_(identity), sees_all_(security::SeesAll(identity.role)) {}

  bool sees_all() const { return sees_all_; }

  base::Result<bool> Readable(const std::string& readers_text) {
    if (sees_all_ || readers_text.empty() || readers_text == "[]" ||
        readers_text == "null") {
      return true;
    }
    if (auto it = cache_.find(readers_text); it != cache_.end()) {
      return it->second;
    }
    ORVANE_ASSIGN_OR_RETURN(model::IdentityList readers,
                            DecodeIdentityList(readers_text),
                            "scan document: decode readers");
    model::SecurityMeta meta;
    meta.readers = std::move(readers);
    bool ok = identity_.CanRead(meta);
    cache_.emplace(readers_text, ok);
    return ok;
  }

 private:
  const security::Identity& identity_;
  bool sees_all_;
  std::unordered_map<std::string, bool> cache_;
};

template <typename T>
void Page(std::vector<T>& items, int64_t offset, int64_t limit) {
  if (offset > 0) {
    if (static_cast<size_t>(offset) >= items.size()) {
      items.clear();
      return;
    }
    items.erase(items.begin(), items.begin() + offset);
  }
  if (limit > 0 && static_cast<size_t>(limit) < items.size()) {
    items.resize(static_cast<size_t>(limit));
  }
}

// Every row of a full-column statement, decoded, readable ones only.
base::Result<std::vector<model::Document>> QueryDocs(
    appdb::Querier& q, const security::Identity& identity, std::string_view sql,
    const Args& args) {
  std::vector<model::Document> out;
  base::Status inner = base::Ok();
  base::Status st =
      q.QueryEachArgs(sql, args, [&](const appdb::Row& row) -> base::Status {
        auto doc = ScanDoc(row);
        if (!doc.has_value()) {
          inner = base::Fail(doc.error().Wrap("scan document"));
          return inner;
        }
        if (security::CanReadDoc(identity, *doc))
          out.push_back(std::move(*doc));
        return base::Ok();
      });
  if (!inner.has_value()) return base::Fail(inner.error());
  if (!st.has_value()) return base::Fail(st.error().Wrap("list documents"));
  return out;
}

// The keys of a statement whose columns are doc_uuid, updated_at, readers;
// readable ones only, in the statement's order. With `want` > 0 the reading
// stops once that many readable keys are found: the rows after them cannot
// change which records come first, so a page near the front costs a few rows
// instead of the whole type.
base::Result<std::vector<Key>> ReadableKeys(appdb::Querier& q, ReadCheck& check,
                                            std::string_view sql,
                                            const Args& args, size_t want = 0) {
  std::vector<Key> out;
  base::Status inner = base::Ok();
  bool enough = false;
  base::Status st =
      q.QueryEachArgs(sql, args, [&](const appdb::Row& row) -> base::Status {
        auto ok = check.Readable(row.Text(2));
        if (!ok.has_value()) {
          inner = base::Fail(ok.error());
          return inner;
        }
        if (*ok) out.push_back(Key{row.Text(0), row.Int64(1)});
        if (want > 0 && out.size() >= want) {
          enough = true;
          return base::Fail(ErrorKind::kCancelled, "enough rows");
        }
        return base::Ok();
      });
  if (!inner.has_value()) return base::Fail(inner.error());
  if (!st.has_value() && !enough) {
    return base::Fail(st.error().Wrap("list documents"));
  }
  return out;
}

// The full records of the keys, in the keys' order.
base::Result<std::vector<model::Document>> Fetch(appdb::Querier& q,
                                                 const std::vector<Key>& keys) {
  constexpr size_t kChunk = 500;
  std::unordered_map<std::string, model::Document> found;
  found.reserve(keys.size());
  for (size_t start = 0; start < keys.size(); start += kChunk) {
    size_t end = std::min(keys.size(), start + kChunk);
    std::string sql =
        fmt::format("SELECT {} FROM docs WHERE doc_uuid IN (", kDocColumns);
    Args args;
    args.reserve(end - start);
    for (size_t i = start; i < end; ++i) {
      sql += i == start ? "?" : ", ?";
      args.emplace_back(std::string_view(keys[i].uuid));
    }
    sql += ")";
    base::Status inner = base::Ok();
    base::Status st =
        q.QueryEachArgs(sql, args, [&](const appdb::Row& row) -> base::Status {
          auto doc = ScanDoc(row);
          if (!doc.has_value()) {
            inner = base::Fail(doc.error().Wrap("scan document"));
            return inner;
          }
          std::string uuid = doc->uuid;
          found.emplace(std::move(uuid), std::move(*doc));
          return base::Ok();
        });
    if (!inner.has_value()) return base::Fail(inner.error());
    if (!st.has_value()) return base::Fail(st.error().Wrap("list documents"));
  }
  std::vector<model::Document> out;
  out.reserve(keys.size());
  for (const Key& k : keys) {
    auto it = found.find(k.uuid);
    if (it != found.end()) out.push_back(std::move(it->second));
  }
  return out;
}

// A page of a key statement (ordered, without LIMIT). An identity that reads
// every record lets SQLite skip and cut; otherwise the readable keys are paged
// here.
base::Result<std::vector<model::Document>> PagedList(
    appdb::Querier& q, const security::Identity& identity, std::string sql,
    Args args, int64_t offset, int64_t limit) {
  ReadCheck check(identity);
  std::vector<Key> keys;
  if (check.sees_all()) {
    sql += " LIMIT ? OFFSET ?";
    args.emplace_back(limit > 0 ? limit : int64_t{-1});
    args.emplace_back(offset > 0 ? offset : int64_t{0});
    ORVANE_ASSIGN_OR_RETURN(keys, ReadableKeys(q, check, sql, args));
  } else {
    size_t want =
        limit > 0 ? static_cast<size_t>(std::max<int64_t>(offset, 0) + limit)
                  : 0;
    ORVANE_ASSIGN_OR_RETURN(keys, ReadableKeys(q, check, sql, args, want));
    Page(keys, offset, limit);
  }
  return Fetch(q, keys);
}

struct Statement {
  std::string sql;
  Args args;
};

// The records of a type, optionally of one parent, latest update first, with
// the given columns.
Statement TypeStatement(std::string_view columns, std::string_view type,
                        const ListOptions& o) {
  Statement s;
  // A parent's children are found through the parent index: the type index
  // would walk every record of the type, which on a large type costs
  // thousands of times more than the few children a parent has. The unary
  // "+" keeps the planner off the type index.
  s.sql = fmt::format("SELECT {} FROM docs WHERE {}type = ?", columns,
                      o.parent_uuid.empty() ? "" : "+");
  s.args.emplace_back(type);
  if (!o.include_deleted) s.sql += " AND deleted_at IS NULL";
  if (!o.parent_uuid.empty()) {
    s.sql += " AND parent_uuid = ?";
    s.args.emplace_back(std::string_view(o.parent_uuid));
  }
  s.sql += " ORDER BY updated_at DESC, rowid DESC";
  return s;
}

// The same through the reference index.
Statement RefStatement(std::string_view qualified_columns,
                       std::string_view type, const ListOptions& o) {
  Statement s;
  s.sql = fmt::format(
      "SELECT {} FROM doc_refs CROSS JOIN docs ON docs.doc_uuid = "
      "doc_refs.doc_uuid WHERE doc_refs.value = ? AND doc_refs.field = ? AND "
      "docs.type = ?",
      qualified_columns);
  s.args.emplace_back(std::string_view(o.ref_value));
  s.args.emplace_back(std::string_view(o.ref_field));
  s.args.emplace_back(type);
  if (!o.include_deleted) s.sql += " AND docs.deleted_at IS NULL";
  if (!o.parent_uuid.empty()) {
    s.sql += " AND docs.parent_uuid = ?";
    s.args.emplace_back(std::string_view(o.parent_uuid));
  }
  s.sql += " ORDER BY docs.updated_at DESC, docs.rowid DESC";
  return s;
}

constexpr std::string_view kKeyColumns = "doc_uuid, updated_at, readers";
constexpr std::string_view kQualifiedKeyColumns =
    "docs.doc_uuid, docs.updated_at, docs.readers";

base::Result<std::vector<model::Document>> EitherLink(
    appdb::Querier& q, const security::Identity& identity,
    std::string_view type, const ListOptions& o) {
  ListOptions children;
  children.include_deleted = o.include_deleted;
  children.parent_uuid = o.parent_uuid;
  ListOptions referring;
  referring.include_deleted = o.include_deleted;
  referring.ref_field = o.ref_field;
  referring.ref_value = o.ref_value;
  ORVANE_ASSIGN_OR_RETURN(std::vector<model::Document> merged,
                          List(q, identity, type, children));
  ORVANE_ASSIGN_OR_RETURN(std::vector<model::Document> more,
                          List(q, identity, type, referring));
  std::unordered_set<std::string> seen;
  for (const auto& d : merged) seen.insert(d.uuid);
  for (auto& d : more) {
    if (seen.insert(d.uuid).second) merged.push_back(std::move(d));
  }
  std::stable_sort(merged.begin(), merged.end(),
                   [](const model::Document& a, const model::Document& b) {
                     if (a.updated_at != b.updated_at) {
                       return a.updated_at > b.updated_at;
                     }
                     return a.uuid > b.uuid;
                   });
  Page(merged, o.offset, o.limit);
  return merged;
}

}  // namespace

bool SafeFieldName(std::string_view field) {
  return std::all_of(field.begin(), field.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

base::Result<model::Document> Get(appdb::Querier& q,
                                  const security::Identity& identity,
                                  std::string_view given_uuid) {
  const std::string uuid = base::CanonicalUUID(given_uuid);
  ORVANE_ASSIGN_OR_RETURN(model::Document doc, GetDoc(q, uuid));
  if (!security::CanReadDoc(identity, doc)) {
    return base::Fail(ErrorKind::kForbidden,
                      fmt::format("get {}: {}", uuid,
                                  base::SentinelText(ErrorKind::kForbidden)));
  }
  return doc;
}

base::Result<std::vector<model::Document>> List(
    appdb::Querier& q, const security::Identity& identity,
    std::string_view type, const ListOptions& given) {
  // Parents and reference values are stored in the canonical UUID form.
  ListOptions o = given;
  o.parent_uuid = base::CanonicalUUID(o.parent_uuid);
  o.ref_value = base::CanonicalUUID(o.ref_value);
  if (o.either_link && !o.parent_uuid.empty() && !o.ref_field.empty() &&
      !o.ref_value.empty()) {
    return EitherLink(q, identity, type, o);
  }
  if (o.ref_field.empty() || o.ref_value.empty()) {
    Statement s = TypeStatement(kKeyColumns, type, o);
    return PagedList(q, identity, std::move(s.sql), std::move(s.args), o.offset,
                     o.limit);
  }
  if (!SafeFieldName(o.ref_field)) {
    return base::Fail(
        ErrorKind::kValidation,
        fmt::format("list {}: {}: unusable reference field {}", type,
                    base::SentinelText(ErrorKind::kValidation),
                    base::Quote(o.ref_field)));
  }
  if (!IndexableRefValue(o.ref_value)) {
    // Too long for the index: scan the type and compare the field's text.
    Statement s = TypeStatement(kDocColumns, type, o);
    ORVANE_ASSIGN_OR_RETURN(std::vector<model::Document> all,
                            QueryDocs(q, identity, s.sql, s.args));
    std::vector<model::Document> out;
    for (auto& d : all) {
      const json::Value* v =
          d.payload.has_value() ? d.payload->Find(o.ref_field) : nullptr;
      if (v != nullptr && v->is_string() && v->as_string() == o.ref_value) {
        out.push_back(std::move(d));
      }
    }
    Page(out, o.offset, o.limit);
    return out;
  }
  Statement s = RefStatement(kQualifiedKeyColumns, type, o);
  return PagedList(q, identity, std::move(s.sql), std::move(s.args), o.offset,
                   o.limit);
}

base::Result<std::vector<model::Document>> ListLinkedTo(
    appdb::Querier& q, const security::Identity& identity,
    std::string_view type, const std::vector<std::string>& given_targets,
    std::string_view field, bool via_parent) {
  std::vector<model::Document> out;
  std::vector<std::string> targets;
  targets.reserve(given_targets.size());
  for (const std::string& t : given_targets)
    targets.push_back(base::CanonicalUUID(t));
  if (targets.empty() || (field.empty() && !via_parent)) return out;
  std::string context = fmt::format("list {} linked", type);
  for (const std::string& t : targets) {
    if (t.size() > kMaxRefValueBytes) {
      return base::Fail(
          ErrorKind::kValidation,
          fmt::format("{}: {}: target {} is not an indexable key", context,
                      base::SentinelText(ErrorKind::kValidation),
                      base::Quote(t)));
    }
  }
  std::string placeholders;
  for (size_t i = 0; i < targets.size(); ++i) placeholders += i ? ", ?" : "?";

  std::unordered_set<std::string> seen;
  if (via_parent) {
    Args args{type};
    for (const auto& t : targets) args.emplace_back(std::string_view(t));
    ORVANE_ASSIGN_OR_RETURN(
        std::vector<model::Document> docs,
        QueryDocs(q, identity,
                  fmt::format("SELECT {} FROM docs WHERE +type = ? AND "
                              "deleted_at IS NULL AND parent_uuid IN ({}) "
                              "ORDER BY updated_at DESC, rowid DESC",
                              kDocColumns, placeholders),
                  args));
    for (auto& d : docs) {
      if (seen.insert(d.uuid).second) out.push_back(std::move(d));
    }
  }
  if (!field.empty()) {
    if (!SafeFieldName(field)) {
      return base::Fail(
          ErrorKind::kValidation,
          fmt::format("{}: {}: unusable reference field {}", context,
                      base::SentinelText(ErrorKind::kValidation),
                      base::Quote(field)));
    }
    Args args{field};
    for (const auto& t : targets) args.emplace_back(std::string_view(t));
    args.emplace_back(type);
    ORVANE_ASSIGN_OR_RETURN(
        std::vector<model::Document> docs,
        QueryDocs(q, identity,
                  fmt::format("SELECT {} FROM doc_refs CROSS JOIN docs ON "
                              "docs.doc_uuid = doc_refs.doc_uuid WHERE "
                              "doc_refs.field = ? AND doc_refs.value IN ({}) "
                              "AND docs.type = ? AND docs.deleted_at IS NULL "
                              "ORDER BY docs.updated_at DESC, docs.rowid DESC",
                              kQualifiedDocColumns, placeholders),
                  args));
    for (auto& d : docs) {
      if (seen.insert(d.uuid).second) out.push_back(std::move(d));
    }
  }
  return out;
}

base::Result<std::vector<model::Document>> Trash(
    appdb::Querier& q, const security::Identity& identity) {
  return QueryDocs(
      q, identity,
      fmt::format("SELECT {} FROM docs WHERE deleted_at IS NOT NULL AND type "
                  "NOT LIKE 'design:%' AND type NOT LIKE 'system:%' ORDER BY "
                  "deleted_at DESC, rowid DESC",
                  kDocColumns),
      {});
}

}  // namespace orvane::documents::reads
