// A record's past: the list of its revisions with a readable event log, the
// content of one earlier revision, and writing an earlier revision back as
// the record's new head. Every answer first reads the record through the
// store, so what a caller may not read reveals nothing of its revisions.
#include <algorithm>

#include "documents/revisions.h"
#include "history/history.h"
#include "model/attachment.h"
#include "model/json_codec.h"
#include "runtime/api/api_records.h"
#include "runtime/http/json_body.h"
#include "runtime/http/respond.h"

namespace orvane::runtime {
namespace {

// Gives null for a revision without parents, whether the list is absent or empty. Otherwise it
// sorts a copy, so the answer does not depend on the stored order: parents "b", "a" come out as
// ["a","b"].
json::Value ParentIds(const model::IdList& ids) {
  if (!ids || ids->empty()) return json::Value();
  std::vector<std::string> sorted = *ids;
  std::sort(sorted.begin(), sorted.end());
  json::Array out;
  for (auto& id : sorted) out.push_back(json::Value(std::move(id)));
  return json::Value(std::move(out));
}

// The events of the revisions (given newest first), the local user named.
json::Array HistoryEvents(ApiHost& s, App& app, std::string_view type,
                          const std::vector<model::Revision>& revisions) {
  std::string self_uuid, self_name;
  // Without a local user both strings stay empty, and no event gets an author name.
  if (auto user = s.Local().Profile().LocalUser()) {
    self_uuid = user->uuid;
    self_name = user->name;
  }
  std::vector<history::Revision> in;
  in.reserve(revisions.size());
  // The list comes newest first, and walking it backwards hands the event log the oldest revision
  // first.
  for (auto it = revisions.rbegin(); it != revisions.rend(); ++it) {
    history::Revision h;
    h.uuid = it->uuid;
    h.op = it->op.text();
    h.author = it->author;
    // Only the view loses its prefix, for the comparison: "user:42" is compared as "42", while
    // h.author keeps the stored text.
    std::string_view who = h.author;
    if (who.starts_with("user:")) who.remove_prefix(5);
    // The test for an empty uuid keeps a revision with an empty author from matching when there is
    // no local user.
    if (!self_uuid.empty() && who == self_uuid) h.author_name = self_name;
    h.device = it->device;
    h.client_time = it->client_time;
    h.snapshot = it->snapshot;
    in.push_back(std::move(h));
  }
  // Held in a local because the form and the title field are taken out of it while the events are
  // built. It is the app's present bundle, so old revisions are described with today's form.
  auto bundle = app.Bundle();
  json::Array out;
  for (const history::Event& e : history::EventsWith(
           in, bundle->FormFor(type), bundle->TitleFieldFor(type))) {
    out.push_back(history::ToJson(e));
  }
  return out;
}

void HandleHistory(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto doc = app->store->Get(r.PathValue("uuid"));
  if (!doc) return WritePipelineError(w, doc.error());
  // This query goes straight to the database, past the store, so the Get above is the only check
  // of what the caller may read and has to stay ahead of it.
  auto revs = documents::revisions::ListByDoc(*app->db, doc->uuid);
  if (!revs) return WritePipelineError(w, revs.error());
  json::Array items;
  items.reserve(revs->size());
  for (const model::Revision& rev : *revs) {
    json::Object item{{"uuid", json::Value(rev.uuid)},
                      {"op", json::Value(rev.op.text())},
                      {"author", json::Value(rev.author)},
                      {"device", json::Value(rev.device)},
                      {"clientTime", json::Value(rev.client_time)},
                      {"parentIds", ParentIds(rev.parent_ids)}};
    // Zero means there is no server time, and the key is then left out rather than sent as 0.
    if (rev.server_time != 0)
      item.Set("serverTime", json::Value(rev.server_time));
    // A snapshot that cannot be read costs its entry the title, not the whole list its answer. A
    // snapshot with no title at all still sets an empty one.
    if (auto [title, ok] = SnapshotTitle(rev.snapshot); ok)
      item.Set("title", json::Value(std::move(title)));
    items.push_back(json::Value(std::move(item)));
  }
  json::Array events = HistoryEvents(s, *app, doc->type, *revs);
  (void)WriteJSON(w, 200,
                  json::Object{{"history", json::Value(std::move(items))},
                               {"events", json::Value(std::move(events))},
                               {"truncated", json::Value(false)}});
}

// The revision `rev_uuid` of the record `doc_uuid`, or the answer written.
std::optional<model::Revision> RevisionOf(ResponseWriter& w, App& app,
                                          std::string_view doc_uuid,
                                          std::string_view rev_uuid) {
  // The lookup goes by the revision's uuid alone and can find one of another record, hence the
  // comparison below. An unknown uuid gives 404, another record's revision 422.
  auto rev = documents::revisions::Get(*app.db, rev_uuid);
  if (!rev) {
    WritePipelineError(w, rev.error());
    return std::nullopt;
  }
  if (rev->doc_uuid != doc_uuid) {
    WriteError(w, 422, "revision does not belong to this document");
    return std::nullopt;
  }
  return std::move(*rev);
}

// The record is read only to check access and to get its uuid. The title, payload and files in the
// answer all come from the revision's snapshot, and a snapshot without a payload is answered with
// an empty object.
void HandleRevisionContent(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto doc = app->store->Get(r.PathValue("uuid"));
  if (!doc) return WritePipelineError(w, doc.error());
  auto rev = RevisionOf(w, *app, doc->uuid, r.PathValue("rev"));
  if (!rev) return;
  auto snap = SnapshotDocument(rev->snapshot);
  if (!snap) return WritePipelineError(w, snap.error());
  // The views are built from the snapshot's meta alone, with null as the second argument, so a
  // file is listed with the state "missing" and no mime type even when it is stored.
  json::Array files;
  for (const model::AttachmentView& v :
       model::AttachmentViews(snap->meta ? &*snap->meta : nullptr, nullptr)) {
    files.push_back(model::ToJson(v));
  }
  (void)WriteJSON(
      w, 200,
      json::Object{
          {"revision", json::Value(rev->uuid)},
          {"title", json::Value(snap->title)},
          {"payload", json::Value(snap->payload.value_or(json::Object()))},
          {"attachments", json::Value(std::move(files))}});
}

// Builds the new head from the current record, replacing its title, payload and attachment list
// with the snapshot's, and has the store write it against a base revision. The body is checked
// before the record is read, so a malformed one gets 400 whatever the record is.
void HandleRestoreRevision(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto decoded = DecodeBodyOrAnswer(w, r);
  if (!decoded) return;
  auto body = JsonBody::Of(*decoded);
  if (!body) return WriteError(w, 400, body.error().message());
  // Text fails only for a value of the wrong kind. An absent key is an empty optional, which is
  // why {} gets past here and is answered with 422 below.
  auto wanted = body->Text("revisionUuid");
  if (!wanted) return WriteError(w, 400, wanted.error().message());
  // The head the caller's preview was worked out against: when another
  // write moved the record on since, the restore is refused rather than
  // overwriting it. Without a claim, the head read here is claimed.
  auto claimed = body->Text("baseRevision");
  if (!claimed) return WriteError(w, 400, claimed.error().message());
  // Absent and empty are treated alike. Past this point the optional holds a value, which the
  // **wanted below relies on.
  if (wanted->value_or("").empty()) {
    WriteError(w, 422, "revisionUuid is required");
    return;
  }
  // The record first: a caller who may not read it learns nothing of which
  // revisions exist.
  auto current = app->store->Get(r.PathValue("uuid"));
  if (!current) return WritePipelineError(w, current.error());
  auto rev = RevisionOf(w, *app, current->uuid, **wanted);
  if (!rev) return;
  auto snap = SnapshotDocument(rev->snapshot);
  if (!snap) return WritePipelineError(w, snap.error());

  // Starting from the current record keeps what the snapshot is not asked for, such as the uuid
  // and the type.
  model::Document doc = *current;
  doc.title = snap->title;
  doc.payload = snap->payload;
  json::Object meta = current->meta.value_or(json::Object());
  // Of the snapshot's meta only "attachments" is taken over. With a current meta of
  // {"attachments":[x],"k":1} and a snapshot that has no files, the result is {"k":1}.
  const json::Value* files =
      snap->meta ? snap->meta->Find("attachments") : nullptr;
  if (files != nullptr) {
    meta.Set("attachments", *files);
  } else {
    // Without this, files added after the wanted revision would stay listed on the restored
    // record.
    meta.Erase("attachments");
  }
  doc.meta = std::move(meta);
  // An object left empty becomes no meta at all, so the answer carries no "meta" key.
  if (doc.meta->empty()) doc.meta.reset();
  // An empty claim counts as none.
  const std::string base =
      claimed->value_or("").empty() ? current->revision_id : **claimed;
  auto written = app->store->RestoreRevision(doc, base);
  if (!written) return WritePipelineError(w, written.error());
  // Runs only once the write has succeeded; a refused restore returns above and starts no
  // workflow.
  app->RunWorkflows(r.cancel());
  (void)WriteJSON(w, 200,
                  json::Object{{"doc", model::ToJson(doc)},
                               {"revision", json::Value(written->uuid)}});
}

}  // namespace

// The flag tells a missing title from an unreadable one: {} gives "" and true, while broken JSON,
// a value that is not an object, or a title that is not text gives "" and false.
std::pair<std::string, bool> SnapshotTitle(std::string_view snapshot) {
  auto v = json::Parse(snapshot);
  if (!v || !v->is_object()) return {"", false};
  const json::Value* title = v->Find("title");
  if (title == nullptr) return {"", true};
  if (!title->is_string()) return {"", false};
  return {title->as_string(), true};
}

// Unlike SnapshotTitle this passes failures on: broken JSON and JSON that is no document both
// return an error, under the same context text.
base::Result<model::Document> SnapshotDocument(std::string_view snapshot) {
  ORVANE_ASSIGN_OR_RETURN(json::Value v, json::Parse(snapshot),
                          "decode snapshot");
  ORVANE_ASSIGN_OR_RETURN(model::Document doc, model::DocumentFromJson(v),
                          "decode snapshot");
  return doc;
}

// The handlers sit in an unnamed namespace, so this table is the way to reach them from outside.
void RegisterHistoryHandlers(HandlerTable& handlers) {
  handlers[HandlerId::kHistory] = HandleHistory;
  handlers[HandlerId::kRevisionContent] = HandleRevisionContent;
  handlers[HandlerId::kRestoreRevision] = HandleRestoreRevision;
}

}  // namespace orvane::runtime
