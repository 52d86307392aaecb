// Records of an open app: create, read, change, delete and undelete one
// record. Every write goes through the app's record store, which checks
// rights, base revision and the form's rules in its one transaction; the
// app's pending workflows run before the answer.
#include <utility>

#include "design/application.h"
#include "design/form.h"
#include "design/related.h"
#include "documents/shared_writes.h"
#include "model/json_codec.h"
#include "model/record_type.h"
#include "runtime/api/api_records.h"
#include "runtime/api/label_resolver.h"
#include "runtime/app/titles.h"
#include "runtime/http/json_body.h"
#include "runtime/http/request_tab.h"
#include "runtime/http/respond.h"

namespace orvane::runtime {
namespace {

std::string TextMember(const json::Object& o, std::string_view key) {
  const json::Value* v = o.Find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// A decoded body, or the 400 answer already written.
std::optional<JsonBody> BodyOrAnswer(ResponseWriter& w,
                                     const std::optional<json::Value>& body) {
  if (!body) return std::nullopt;
  auto b = JsonBody::Of(*body);
  if (!b) {
    WriteError(w, 400, b.error().message());
    return std::nullopt;
  }
  return *b;
}

template <typename T>
std::optional<T> MemberOrAnswer(ResponseWriter& w, base::Result<T> r) {
  if (!r) {
    WriteError(w, 400, r.error().message());
    return std::nullopt;
  }
  return std::move(*r);
}

// The members of a record's create and change body; each is absent when not
// sent (or null).
struct RecordBody {
  std::optional<std::string> lead;  // "type" or "baseRevision"
  std::optional<std::string> title;
  std::optional<json::Object> payload;
  std::optional<std::string> parent;  // "parentUuid"
};

// The body of a create (`lead` "type") or a change (`lead` "baseRevision"),
// its members read in the order lead, title, payload, parent: the first that
// does not decode answers 400, as does a body that is no JSON object.
std::optional<RecordBody> RecordBodyOrAnswer(ResponseWriter& w, Request& r,
                                             std::string_view lead) {
  auto decoded = DecodeBodyOrAnswer(w, r);
  auto body = BodyOrAnswer(w, decoded);
  if (!body) return std::nullopt;
  RecordBody out;
  auto lead_value = MemberOrAnswer(w, body->Text(lead));
  if (!lead_value) return std::nullopt;
  out.lead = std::move(*lead_value);
  auto title = MemberOrAnswer(w, body->Text("title"));
  if (!title) return std::nullopt;
  out.title = std::move(*title);
  // Moved out of the body: a record of tens of megabytes is held once.
  auto payload = MemberOrAnswer(w, JsonBody::TakeObject(*decoded, "payload"));
  if (!payload) return std::nullopt;
  out.payload = std::move(*payload);
  auto parent = MemberOrAnswer(w, body->Text("parentUuid"));
  if (!parent) return std::nullopt;
  out.parent = std::move(*parent);
  return out;
}

// {"doc", "labels" (left out when empty), "revision"} of a record just
// written, encoded straight from the record rather than from a value built
// from it (keys in lexical order, as WriteJSON writes a value's). The record
// goes once encoded, before the bytes are sent: a large one is not held twice
// meanwhile.
void WriteDocAnswer(ResponseWriter& w, int status, model::Document& doc,
                    json::Object labels, std::string_view revision) {
  (void)WriteJSONWith(w, status, [&](std::string& out) {
    out.append("{\"doc\":");
    model::AppendCanonicalJson(out, doc);
    doc = model::Document();
    if (!labels.empty()) {
      out.append(",\"labels\":");
      json::AppendCanonical(out, json::Value(std::move(labels)));
    }
    out.append(",\"revision\":");
    json::AppendQuoted(out, revision);
    out.push_back('}');
  });
}

// A record write of the endpoints, in one commit with the writes other
// requests hand in meanwhile; answered once that commit is on disk.
base::Result<model::Revision> WriteShared(
    App& app, const documents::SharedWrites::Write& write) {
  return app.record_writes->Run(CurrentRequestTab(), write);
}

void HandleCreateDoc(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto body = RecordBodyOrAnswer(w, r, "type");
  if (!body) return;
  if (body->lead.value_or("").empty()) {
    WriteError(w, 422, "type is required");
    return;
  }
  model::Document doc;
  doc.app_uuid = app->uuid;
  doc.type = *body->lead;
  doc.title = body->title.value_or("");
  doc.payload = body->payload ? std::move(*body->payload) : json::Object();
  body->payload.reset();
  if (!body->parent.value_or("").empty()) doc.parent_uuid = *body->parent;
  if (doc.title.empty()) doc.title = DeriveTitle(*app, doc.type, *doc.payload);
  // Data records start with the app's default readers and authors; the
  // request itself never sets them.
  if (!model::IsDesignType(doc.type) && !model::IsSystemType(doc.type)) {
    auto bundle = app->Bundle();
    if (const design::Application* a = bundle->App()) {
      if (!a->security_defaults.readers.empty())
        doc.security.readers = a->security_defaults.readers;
      if (!a->security_defaults.authors.empty())
        doc.security.authors = a->security_defaults.authors;
    }
  }
  auto rev = WriteShared(
      *app, [&](documents::Batch& b) { return b.CreateTaking(doc); });
  if (!rev) return WritePipelineError(w, rev.error());
  app->RunWorkflowsAfterWrite(r.cancel());
  WriteDocAnswer(w, 201, doc, json::Object(), rev->uuid);
}

void HandleGetDoc(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto doc = app->store->Get(r.PathValue("uuid"));
  if (!doc) return WritePipelineError(w, doc.error());
  json::Object out;
  auto bundle = app->Bundle();
  const design::Form* form = bundle->FormFor(doc->type);
  if (form != nullptr) {
    out.Set("form", json::Value(design::FormPayload(*form)));
    out.Set("children",
            json::Value(ChildGroups(s, *app, *bundle, *doc, "", "", 0, 50)));
  }
  out.Set("attachments", json::Value(ListAttachments(*app, *doc)));
  // The link to the parent is shown filled in when the form leaves it empty;
  // the stored record keeps it as it is. The record read is not needed again:
  // it moves into the answer, held once however large.
  model::Document shown = std::move(*doc);
  if (form != nullptr && shown.parent_uuid && !shown.parent_uuid->empty()) {
    if (auto parent = app->store->Get(*shown.parent_uuid); parent) {
      design::FillLinkFromParent(form,
                                 shown.payload ? &*shown.payload : nullptr,
                                 parent->type, parent->uuid);
    }
  }
  if (form != nullptr) {
    json::Object labels = design::DocRefLabels(
        form, shown.payload ? &*shown.payload : nullptr, RefTitleLookup(*app));
    if (!labels.empty()) out.Set("labels", json::Value(std::move(labels)));
  }
  out.Set("doc", model::ToJson(std::move(shown)));
  (void)WriteJSON(w, 200, json::Value(std::move(out)));
}

void HandleUpdateDoc(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto body = RecordBodyOrAnswer(w, r, "baseRevision");
  if (!body) return;
  if (body->lead.value_or("").empty()) {
    WriteError(w, 422, "baseRevision is required");
    return;
  }
  // The head is read in the write's own transaction: a read of its own
  // beforehand would cost a second turn on the connection, and the write
  // checks the base against the head it changes anyway.
  model::Document doc;
  auto rev = WriteShared(
      *app, [&](documents::Batch& b) -> base::Result<model::Revision> {
        ORVANE_ASSIGN_OR_RETURN(model::Document head,
                                b.Get(r.PathValue("uuid")));
        if (body->payload) {
          // The stored payload is not copied only to be replaced: the head
          // lends it out while the rest of the record is copied.
          std::optional<json::Object> stored = std::move(head.payload);
          head.payload.reset();
          doc = head;
          head.payload = std::move(stored);
          doc.payload = std::move(*body->payload);
        } else {
          doc = head;
        }
        body->payload.reset();
        if (body->title) {
          doc.title = *body->title;
          // Only a title sent empty is derived again: one left out stays as
          // stored, even when that is empty.
          if (doc.title.empty()) {
            doc.title = DeriveTitle(
                *app, doc.type, doc.payload ? *doc.payload : json::Object());
          }
        }
        if (body->parent) {
          if (body->parent->empty()) {
            doc.parent_uuid.reset();
          } else {
            doc.parent_uuid = *body->parent;
          }
        }
        return b.UpdateOver(doc, std::move(head), *body->lead);
      });
  if (!rev) return WritePipelineError(w, rev.error());
  app->RunWorkflowsAfterWrite(r.cancel());
  json::Object labels;
  auto bundle = app->Bundle();
  if (const design::Form* form = bundle->FormFor(doc.type)) {
    labels = design::DocRefLabels(form, doc.payload ? &*doc.payload : nullptr,
                                  RefTitleLookup(*app));
  }
  WriteDocAnswer(w, 200, doc, std::move(labels), rev->uuid);
}

void HandleDeleteDoc(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  std::string base = r.Query("baseRevision").value_or("");
  if (base.empty()) {
    // The body is optional here: one that does not decode is no base.
    if (auto body = DecodeBody(r, 64 << 10); body && body->is_object()) {
      base = TextMember(body->as_object(), "baseRevision");
    }
  }
  if (base.empty()) {
    WriteError(w, 422, "baseRevision is required");
    return;
  }
  auto rev = app->store->Delete(r.PathValue("uuid"), base);
  if (!rev) return WritePipelineError(w, rev.error());
  app->RunWorkflowsAfterWrite(r.cancel());
  (void)WriteJSON(w, 200,
                  json::Object{{"deleted", json::Value(true)},
                               {"revision", json::Value(rev->uuid)}});
}

void HandleRestoreDoc(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  const std::string_view uuid = r.PathValue("uuid");
  auto rev = app->store->Restore(uuid);
  if (!rev) return WritePipelineError(w, rev.error());
  auto doc = app->store->Get(uuid);
  if (!doc) return WritePipelineError(w, doc.error());
  app->RunWorkflowsAfterWrite(r.cancel());
  WriteDocAnswer(w, 200, *doc, json::Object(), rev->uuid);
}

}  // namespace

base::Result<json::Object> DecodePayloadMap(std::string_view bytes) {
  if (bytes.empty()) return json::Object();
  ORVANE_ASSIGN_OR_RETURN(json::Value v, json::Parse(bytes), "decode payload");
  if (!v.is_object()) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "decode payload: expected an object, got " +
                          std::string(json::TypeName(v.type())));
  }
  return std::move(v.as_object());
}

std::string DocTypeOfFormPayload(std::string_view bytes) {
  auto payload = DecodePayloadMap(bytes);
  return payload ? TextMember(*payload, "documentType") : std::string();
}

void RegisterDocHandlers(HandlerTable& handlers) {
  handlers[HandlerId::kCreateDoc] = HandleCreateDoc;
  handlers[HandlerId::kGetDoc] = HandleGetDoc;
  handlers[HandlerId::kUpdateDoc] = HandleUpdateDoc;
  handlers[HandlerId::kDeleteDoc] = HandleDeleteDoc;
  handlers[HandlerId::kRestoreDoc] = HandleRestoreDoc;
}

}  // namespace orvane::runtime
