// Edit conflicts of an app's records, as sync records them: the list of open
// ones, one of them shown as the two competing versions compared field by
// field against their common base, and settling it with this device's
// version, the other one, or a merged record. What a caller may not read
// never leaves the server: a conflict is shown only with the record readable
// through the store, and its snapshots only with it.
#include <fmt/format.h>

#include "documents/conflicts.h"
#include "documents/revisions.h"
#include "merge/compare.h"
#include "model/json_codec.h"
#include "runtime/api/api_records.h"
#include "runtime/http/json_body.h"
#include "runtime/http/respond.h"

namespace orvane::runtime {
namespace {

struct ConflictRow {
  std::string uuid;
  std::string doc_uuid;
  std::string title;
  std::string doc_type;
  std::string base_revision;
  std::optional<std::vector<std::string>> branch_revisions;
  std::string provisional_head;
  int64_t created_at = 0;
};

ConflictRow ScanConflict(documents::OpenConflict row) {
  ConflictRow c{.uuid = std::move(row.uuid),
                .doc_uuid = std::move(row.doc_uuid),
                .title = std::move(row.title),
                .doc_type = std::move(row.doc_type),
                .base_revision = std::move(row.base_revision),
                .branch_revisions = std::nullopt,
                .provisional_head = std::move(row.provisional_head),
                .created_at = row.created_at};
  if (auto list = json::Parse(row.branch_revisions); list && list->is_array()) {
    std::vector<std::string> ids;
    bool texts = true;
    for (const json::Value& v : list->as_array()) {
      if (!v.is_string()) {
        texts = false;
        break;
      }
      ids.push_back(v.as_string());
    }
    if (texts) c.branch_revisions = std::move(ids);
  }
  return c;
}

json::Value ConflictToJson(const ConflictRow& c) {
  json::Object o{{"uuid", json::Value(c.uuid)},
                 {"docUuid", json::Value(c.doc_uuid)},
                 {"title", json::Value(c.title)},
                 {"docType", json::Value(c.doc_type)}};
  if (!c.base_revision.empty())
    o.Set("baseRevision", json::Value(c.base_revision));
  if (c.branch_revisions) {
    json::Array ids;
    for (const auto& id : *c.branch_revisions) ids.push_back(json::Value(id));
    o.Set("branchRevisions", json::Value(std::move(ids)));
  } else {
    o.Set("branchRevisions", json::Value());
  }
  o.Set("provisionalHead", json::Value(c.provisional_head));
  o.Set("createdAt", json::Value(c.created_at));
  return json::Value(std::move(o));
}

// The open conflict with that UUID; kNotFound "conflict not found" when
// there is none (never was, or already resolved).
base::Result<ConflictRow> LoadConflict(App& app, std::string_view uuid) {
  ORVANE_ASSIGN_OR_RETURN(std::optional<documents::OpenConflict> row,
                          documents::OpenConflictOf(*app.db, uuid));
  if (!row) return base::Fail(base::ErrorKind::kNotFound, "conflict not found");
  return ScanConflict(std::move(*row));
}

// The snapshot of one revision of the conflict's record. A revision of some
// other record is treated as missing, so a damaged row cannot show another
// record's content.
base::Result<std::optional<model::Document>> SnapshotOf(
    App& app, const ConflictRow& c, const std::string& rev_uuid) {
  ORVANE_ASSIGN_OR_RETURN(model::Revision rev,
                          documents::revisions::Get(*app.db, rev_uuid));
  if (rev.doc_uuid != c.doc_uuid) {
    return base::Fail(base::ErrorKind::kRevisionNotFound,
                      "revision " + rev_uuid +
                          ": revision not found for document " + c.doc_uuid);
  }
  ORVANE_ASSIGN_OR_RETURN(model::Document doc, SnapshotDocument(rev.snapshot));
  return std::optional<model::Document>(std::move(doc));
}

struct Branches {
  std::optional<model::Document> base;
  std::optional<model::Document> first;
  std::optional<model::Document> second;
};

base::Result<Branches> BranchSnapshots(App& app, const ConflictRow& c) {
  Branches out;
  if (!c.base_revision.empty()) {
    // A base that is missing or does not decode is compared as no base.
    if (auto base = SnapshotOf(app, c, c.base_revision)) {
      out.base = std::move(*base);
    } else if (!base.error().Is(base::ErrorKind::kRevisionNotFound) &&
               !base.error().Is(base::ErrorKind::kInvalidArgument)) {
      return base::Fail(base.error());
    }
  }
  const auto& ids = c.branch_revisions;
  if (ids && !ids->empty()) {
    ORVANE_ASSIGN_OR_RETURN(out.first, SnapshotOf(app, c, (*ids)[0]));
  }
  if (ids && ids->size() >= 2) {
    ORVANE_ASSIGN_OR_RETURN(out.second, SnapshotOf(app, c, (*ids)[1]));
  }
  return out;
}

// What the detail and the resolution both start from: the conflict, its
// versions, and the record's head as the caller may read it.
struct Loaded {
  ConflictRow row;
  Branches branches;
  std::optional<model::Document> head;  // none when the record row is gone
  const model::Document* server = nullptr;
  const model::Document* mine = nullptr;
};

// Loads the conflict for the caller; on failure the answer is written.
std::unique_ptr<Loaded> LoadForCaller(ApiHost& s, ResponseWriter& w, App& app,
                                      std::string_view conflict_uuid) {
  auto row = LoadConflict(app, conflict_uuid);
  if (!row) {
    if (row.error().Is(base::ErrorKind::kNotFound)) {
      WriteError(w, 404, "conflict not found");
    } else {
      WritePipelineError(w, row.error());
    }
    return nullptr;
  }
  auto out = std::make_unique<Loaded>();
  out->row = std::move(*row);
  // The read check comes before any snapshot is touched.
  if (auto head = app.store->Get(out->row.doc_uuid)) {
    out->head = std::move(*head);
  } else if (!head.error().Is(base::ErrorKind::kNotFound)) {
    WritePipelineError(w, head.error());
    return nullptr;
  }
  auto branches = BranchSnapshots(app, out->row);
  if (!branches) {
    WritePipelineError(w, branches.error());
    return nullptr;
  }
  out->branches = std::move(*branches);
  if (!out->branches.first || !out->branches.second) {
    WriteError(w, 422, "conflict record has fewer than two branch revisions");
    return nullptr;
  }
  if (!out->head) {
    // Without a head row, the versions themselves say who may read them.
    const security::Identity who = app.CurrentIdentity();
    for (const auto* d : {&*out->branches.first, &*out->branches.second}) {
      if (!security::CanReadDoc(who, *d)) {
        WritePipelineError(
            w, base::Error(base::ErrorKind::kForbidden,
                           "get " + out->row.doc_uuid + ": forbidden"));
        return nullptr;
      }
    }
  }
  // "mine" is this device's branch when exactly one branch is.
  const std::string device = s.Account().Device()->uuid;
  const model::Document& first = *out->branches.first;
  const model::Document& second = *out->branches.second;
  if (first.updated_device == device && second.updated_device != device) {
    out->server = &second;
    out->mine = &first;
  } else {
    out->server = &first;
    out->mine = &second;
  }
  return out;
}

void HandleListConflicts(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto rows = documents::OpenConflicts(*app->db);
  if (!rows) return WritePipelineError(w, rows.error());
  json::Array list;
  for (documents::OpenConflict& row : *rows) {
    ConflictRow c = ScanConflict(std::move(row));
    // A conflict of a record the caller may not read is not listed.
    if (auto head = app->store->Get(c.doc_uuid); !head) {
      if (head.error().Is(base::ErrorKind::kForbidden)) continue;
      if (!head.error().Is(base::ErrorKind::kNotFound))
        return WritePipelineError(w, head.error());
    }
    list.push_back(ConflictToJson(c));
  }
  (void)WriteJSON(w, 200,
                  json::Object{{"conflicts", json::Value(std::move(list))}});
}

void HandleGetConflict(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto c = LoadForCaller(s, w, *app, r.PathValue("uuid"));
  if (!c) return;
  const std::string device = s.Account().Device()->uuid;
  const bool neither =
      c->server->updated_device != device && c->mine->updated_device != device;
  merge::Comparison cmp = merge::Compare(
      c->branches.base ? &*c->branches.base : nullptr, c->server, c->mine);
  json::Object out{{"conflict", ConflictToJson(c->row)},
                   {"base", c->branches.base ? model::ToJson(*c->branches.base)
                                             : json::Value()},
                   {"server", model::ToJson(*c->server)},
                   {"mine", model::ToJson(*c->mine)},
                   {"neitherIsThisDevice", json::Value(neither)},
                   {"comparison", merge::ToJson(cmp)},
                   // The head the page shows; resolving sends it back, so a
                   // change made meanwhile is never silently overwritten.
                   {"headRevision", json::Value(c->head ? c->head->revision_id
                                                        : std::string())}};
  (void)WriteJSON(w, 200, json::Value(std::move(out)));
}

// Takes the five contested parts of a side.
void TakeSide(model::Document& into, const model::Document& side) {
  into.title = side.title;
  into.payload = side.payload;
  into.parent_uuid = side.parent_uuid;
  into.security = side.security;
  into.deleted_at = side.deleted_at;
}

void HandleResolveConflict(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto decoded = DecodeBodyOrAnswer(w, r);
  if (!decoded) return;
  auto body = JsonBody::Of(*decoded);
  if (!body) return WriteError(w, 400, body.error().message());
  auto choice = body->Text("choice");
  if (!choice) return WriteError(w, 400, choice.error().message());
  auto shown = body->Text("headRevision");
  if (!shown) return WriteError(w, 400, shown.error().message());

  auto c = LoadForCaller(s, w, *app, r.PathValue("uuid"));
  if (!c) return;
  // The head as the caller may read and write it.
  auto head = app->store->Get(c->row.doc_uuid);
  if (!head) return WritePipelineError(w, head.error());

  model::Document resolved = *head;
  const std::string pick = choice->value_or("");
  if (pick == "mine") {
    TakeSide(resolved, *c->mine);
  } else if (pick == "server") {
    TakeSide(resolved, *c->server);
  } else if (pick == "merged") {
    const json::Value* doc = decoded->Find("doc");
    if (doc == nullptr || doc->is_null()) {
      WriteError(w, 422, "choice \"merged\" requires a doc");
      return;
    }
    auto merged = JsonBody::Of(*doc);
    if (!merged) return WriteError(w, 400, merged.error().message());
    auto title = merged->Text("title");
    auto payload = merged->Object("payload");
    auto parent = merged->Text("parentUuid");
    for (const base::Error* e : {title ? nullptr : &title.error(),
                                 payload ? nullptr : &payload.error(),
                                 parent ? nullptr : &parent.error()}) {
      if (e != nullptr) return WriteError(w, 400, e->message());
    }
    resolved.title = title->value_or("");
    resolved.payload = payload->value_or(json::Object());
    if (*parent) {
      if ((*parent)->empty()) {
        resolved.parent_uuid.reset();
      } else {
        resolved.parent_uuid = **parent;
      }
    }
  } else {
    WriteError(w, 422, R"(choice must be "server", "mine", or "merged")");
    return;
  }

  // The head the decision was made on: the one the page showed, else the one
  // just read. Checked and written in one transaction.
  const std::string expected =
      shown->value_or("").empty() ? head->revision_id : std::string(**shown);
  model::Revision rev;
  auto st = app->store->RunBatch([&](documents::Batch& b) -> base::Status {
    ORVANE_ASSIGN_OR_RETURN(model::Document now, b.Get(c->row.doc_uuid));
    if (now.revision_id != expected) {
      return base::Fail(
          base::ErrorKind::kStaleBase,
          fmt::format("resolve conflict {}: {}: base {}, head {}",
                      c->row.doc_uuid,
                      base::SentinelText(base::ErrorKind::kStaleBase), expected,
                      now.revision_id));
    }
    std::vector<std::string> parents =
        c->row.branch_revisions.value_or(std::vector<std::string>());
    if (!now.revision_id.empty() &&
        std::find(parents.begin(), parents.end(), now.revision_id) ==
            parents.end()) {
      parents.push_back(now.revision_id);
    }
    ORVANE_ASSIGN_OR_RETURN(rev, b.ResolveConflict(resolved, parents));
    return base::Ok();
  });
  if (!st) return WritePipelineError(w, st.error());
  app->RunWorkflows(r.cancel());
  (void)WriteJSON(w, 200,
                  json::Object{{"doc", model::ToJson(resolved)},
                               {"revision", json::Value(rev.uuid)}});
}

}  // namespace

void RegisterConflictHandlers(HandlerTable& handlers) {
  handlers[HandlerId::kListConflicts] = HandleListConflicts;
  handlers[HandlerId::kGetConflict] = HandleGetConflict;
  handlers[HandlerId::kResolveConflict] = HandleResolveConflict;
}

}  // namespace orvane::runtime
