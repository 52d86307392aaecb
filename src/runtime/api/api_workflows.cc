/*
 * Serves six workflow requests, which RegisterWorkflowHandlers enters in the handler table. Each
 * handler resolves the app first and returns at once when there is none. Manual runs, run logs and
 * rehearsals use a runner made for that one request, while describing a workflow needs just the
 * posted definition, the app's design bundle and labels. The two notification endpoints read the
 * workflow_queue table directly: delivery moves outbox rows from queued to done, and history reads
 * them whatever their state. Apps that are not standalone can also get run logs and notifications
 * from the hosted server, with local data still answering when that call yields nothing.
 */
#include "runtime/api/api_workflows.h"

#include <optional>

#include "base/numtext.h"
#include "design/filter_time.h"
#include "runtime/account/workflows_hosted.h"
#include "runtime/http/respond.h"
#include "runtime/workflowrun/workflow_runner.h"
#include "workflows/conditions.h"
#include "workflows/describe.h"
#include "workflows/design_check.h"
#include "workflows/dryrun.h"
#include "workflows/labels.h"

namespace orvane::runtime {
namespace {

constexpr std::string_view kNoRecordYet =
    "There is no record yet that this would run on, so there is nothing to "
    "try it against.";

workflows::Labels WorkflowLabels(App& app) {
  std::shared_ptr<People> people = app.people;
  // The callback holds its own reference to the people directory, so the returned labels can be
  // used after this function ends. Without a directory each lookup gives an empty name.
  workflows::Labels l = workflows::BundleLabels(
      app.Bundle(), [people](std::string_view id) -> std::string {
        return people != nullptr ? people->Name(id) : "";
      });
  l.viewer = "user:" + app.CurrentIdentity().user_uuid;
  return l;
}

// The definition of a describe or rehearsal request; on failure the answer
// is written.
std::optional<workflows::Definition> PreviewDefinition(ResponseWriter& w,
                                                       const json::Value& body,
                                                       const App& app) {
  // A body that is not an object, a missing key and an explicit null all get the same 422, so
  // callers need no checks of their own.
  const json::Value* def = body.is_object() ? body.Find("definition") : nullptr;
  if (def == nullptr || def->is_null()) {
    WriteError(w, 422, "definition is required");
    return std::nullopt;
  }
  // The parser takes text, so the already decoded value is written out again. "preview" stands
  // where a stored workflow's identifier would be, because this definition need not have been
  // saved.
  auto parsed =
      workflows::ParseDefinitionJSON("preview", json::WriteCompact(*def));
  if (!parsed) {
    WriteError(w, 422, parsed.error().message());
    return std::nullopt;
  }
  // The posted definition carries no app of its own; it is tied to the app in the request path
  // before anyone uses it.
  parsed->app_uuid = app.uuid;
  return std::move(*parsed);
}

// An empty string means that no record was named. A docUuid of another JSON type, such as a
// number, counts as absent and is not reported.
std::string DocUuidOf(const json::Value& body) {
  const json::Value* d = body.is_object() ? body.Find("docUuid") : nullptr;
  return d != nullptr && d->is_string() ? d->as_string() : "";
}

json::Value RecordRef(const model::Document& d) {
  return json::Object{{"uuid", json::Value(d.uuid)},
                      {"title", json::Value(d.title)},
                      {"type", json::Value(d.type)}};
}

void HandleRunWorkflow(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  std::string doc_uuid;
  // The body is optional here. If it is empty, cannot be read or does not parse, doc_uuid stays
  // empty and the workflow is run without a record, unlike the describe and dry-run handlers,
  // which stop on a bad body.
  if (auto body = r.ReadAll(kMaxJSONBody); body && !body->empty()) {
    if (auto v = json::ParseFirstValue(*body)) doc_uuid = DocUuidOf(v->value);
  }
  auto runner = NewRunner(*app);
  workflows::RunOutcome out = runner->RunManual(r.PathValue("uuid"), doc_uuid);
  if (!out.status) {
    const base::Error& e = out.status.error();
    // A refusal to start brings its own HTTP status in the error payload. Errors without that
    // payload are left to the general mapping in WritePipelineError.
    if (const auto* refusal = e.Payload<workflows::ManualRefusal>()) {
      WriteError(w, refusal->status, e.message());
      return;
    }
    WritePipelineError(w, e);
    return;
  }
  (void)WriteJSON(w, 200,
                  json::Object{{"status", json::Value(out.execution->status)},
                               {"steps", json::Value(static_cast<int64_t>(
                                             out.execution->steps.size()))}});
}

void HandleWorkflowRuns(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  const std::string wf(r.PathValue("uuid"));
  if (!app->standalone) {
    // Asking the server needs a readable local definition whose scope is "hosted". If the record
    // is missing, does not parse, has another scope or the server call fails, control falls
    // through to the local run log below.
    if (auto doc = app->store->Get(wf)) {
      auto def = workflows::ParseDefinition(&*doc);
      if (def && def->scope == "hosted") {
        if (auto runs =
                HostedWorkflowRuns(s.Account(), r.cancel(), app->uuid, wf)) {
          (void)WriteJSON(
              w, 200, json::Object{{"runs", json::Value(std::move(*runs))}});
          return;
        }
      }
    }
  }
  auto runner = NewRunner(*app);
  auto runs = runner->ListRuns(wf);
  if (!runs) {
    WritePipelineError(w, runs.error());
    return;
  }
  json::Array list;
  for (const workflows::RunRecord& rec : *runs) list.push_back(rec.ToJSON());
  (void)WriteJSON(w, 200, json::Object{{"runs", json::Value(std::move(list))}});
}

void HandleWorkflowDescribe(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto body = DecodeBodyOrAnswer(w, r);
  if (!body) return;
  auto def = PreviewDefinition(w, *body, *app);
  if (!def) return;
  workflows::Labels labels = WorkflowLabels(*app);
  // Keeps the bundle alive in this scope, since the design check is given a bare pointer to it.
  design::BundlePtr bundle = app->Bundle();
  json::Array warnings;
  auto checked = workflows::CheckAgainstDesign(
      *def, {.bundle = bundle.get(), .standalone = app->standalone});
  // A design check that cannot finish does not fail the request: its error is reworded as one more
  // warning, and the lines and summary are still returned.
  if (checked) {
    for (std::string& text : *checked) warnings.push_back(json::Value(text));
  } else {
    warnings.push_back(
        json::Value(workflows::WarningSentence(checked.error().message())));
  }
  json::Array lines;
  for (const workflows::Line& l : workflows::Describe(&*def, labels))
    lines.push_back(l.ToJSON());
  (void)WriteJSON(
      w, 200,
      json::Object{{"lines", json::Value(std::move(lines))},
                   {"summary", json::Value(workflows::Summary(&*def, labels))},
                   {"warnings", json::Value(std::move(warnings))}});
}

// The record a rehearsal runs on, with the candidates it was picked from; a
// message when there is none to try.
struct Rehearsal {
  std::optional<model::Document> record;
  std::vector<model::Document> candidates;
  std::string message;
};

// Ends in one of three ways: a message when there is nothing to try, a record, or neither. The
// last comes from a trigger without a record type and tells the caller to rehearse with no record
// at all.
Rehearsal PickLocalRehearsalRecord(App& app, const workflows::Definition& def,
                                   const std::string& doc_uuid) {
  Rehearsal out;
  // A named record is taken as it is, without testing the trigger or its conditions, and the
  // candidate list stays empty.
  if (!doc_uuid.empty()) {
    auto d = app.store->Get(doc_uuid);
    if (!d) {
      out.message = "That record could not be found.";
      return out;
    }
    out.record = std::move(*d);
    return out;
  }
  if (def.trigger.document_type.empty()) return out;
  documents::ListOptions o;
  // Bounds the work of one rehearsal: a matching record outside the 200 listed ones is not found,
  // and the answer is then that there is no record yet.
  o.limit = 200;
  auto docs = app.store->List(def.trigger.document_type, o);
  if (!docs) {
    out.message = "The records could not be read.";
    return out;
  }
  // Relative times in the conditions are fixed once, before the loop, so that all the records are
  // compared with the same moment.
  design::FilterPtr where =
      design::ResolveTimeValues(def.trigger.where, design::NowLocal());
  for (model::Document& d : *docs) {
    // A manual trigger has no change to match, so the record type and the conditions decide alone.
    // For other kinds the record is tested as if the change had just happened, with no earlier
    // version given.
    const bool fires = def.trigger.kind == "manual" ||
                       def.MatchesChange(def.trigger.kind, &d, nullptr);
    if (!fires) continue;
    if (where != nullptr && !design::EvalFilter(where, workflows::FieldsOf(d)))
      continue;
    out.candidates.push_back(std::move(d));
    // Five candidates are enough to offer a choice; the rest of the list is not examined.
    if (out.candidates.size() >= 5) break;
  }
  if (out.candidates.empty()) {
    out.message = std::string(kNoRecordYet);
    return out;
  }
  // Copied, not moved, so the chosen record also remains first among the candidates.
  out.record = out.candidates.front();
  return out;
}

void HandleWorkflowDryRun(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto body = DecodeBodyOrAnswer(w, r);
  if (!body) return;
  auto def = PreviewDefinition(w, *body, *app);
  if (!def) return;
  Rehearsal pick = PickLocalRehearsalRecord(*app, *def, DocUuidOf(*body));
  // Having nothing to rehearse on is a normal outcome, answered with status 200 and noRecord, not
  // with an error status.
  if (!pick.message.empty()) {
    (void)WriteJSON(w, 200,
                    json::Object{{"noRecord", json::Value(true)},
                                 {"message", json::Value(pick.message)}});
    return;
  }
  auto runner = NewRunner(*app);
  workflows::Env env = runner->EnvFor();
  // A plain pointer is enough for the callback below because runner is declared before env and so
  // outlives it.
  workflows::Runner* rp = runner.get();
  // A rehearsal only reads the next counter value; it never takes one.
  env.sequence = [rp](std::string_view name) -> base::Result<int64_t> {
    return rp->PeekSequence(name);
  };
  workflows::RunEvent ev;
  ev.kind = def->trigger.kind;
  if (pick.record)
    ev.doc = std::make_shared<const model::Document>(*pick.record);
  ev.actor = "user:" + app->CurrentIdentity().user_uuid;
  ev.manual = def->trigger.kind == "manual";
  workflows::DryRunResult result = workflows::DryRun(*def, env, ev);
  workflows::Labels labels = WorkflowLabels(*app);
  std::shared_ptr<documents::Store> store = app->store;
  workflows::TitleLookup lookup =
      [store](std::string_view uuid) -> std::optional<std::string> {
    auto d = store->Get(uuid);
    // The store can return a record that carries a deletion time. Its title is withheld, just as
    // for a record that was not found.
    if (!d || d->deleted_at) return std::nullopt;
    return d->title;
  };
  workflows::NameRecipients(result, labels);
  workflows::NameSkips(result, &*def, labels);
  workflows::NameWrites(result, lookup, labels);
  json::Array lines, candidates;
  for (const workflows::Line& l : workflows::Describe(&*def, labels))
    lines.push_back(l.ToJSON());
  for (const model::Document& d : pick.candidates)
    candidates.push_back(RecordRef(d));
  json::Object answer{{"result", result.ToJSON()},
                      {"lines", json::Value(std::move(lines))},
                      {"candidates", json::Value(std::move(candidates))}};
  // The key is left out when the rehearsal had no record, so clients can tell that case by its
  // absence.
  if (pick.record) answer.Set("record", RecordRef(*pick.record));
  (void)WriteJSON(w, 200, json::Value(std::move(answer)));
}

// The message and link are added only when they are non-empty strings. With payload set, the whole
// action payload goes along too; delivery asks for that and history does not.
json::Value Notification(const workflows::ExternalAction& a, bool payload) {
  json::Object n;
  n.Set("uuid", json::Value(a.uuid));
  n.Set("kind", json::Value(a.kind));
  const json::Value* message = a.payload.Find("message");
  if (message != nullptr && message->is_string() &&
      !message->as_string().empty())
    n.Set("message", *message);
  const json::Value* link = a.payload.Find("link");
  if (link != nullptr && link->is_string() && !link->as_string().empty())
    n.Set("link", *link);
  if (payload && !a.payload.empty()) n.Set("payload", json::Value(a.payload));
  return json::Value(std::move(n));
}

void HandleNotifications(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  // Runs waiting workflows before the outbox is read, so that notifications they produce are in
  // this answer and not left for the next request.
  app->RunWorkflows(r.cancel());
  auto rows = app->db->Query(
      "SELECT queue_id, payload FROM workflow_queue WHERE trigger_type = "
      "'outbox' AND state = 'queued' ORDER BY queue_id");
  if (!rows) {
    WritePipelineError(w, rows.error());
    return;
  }
  json::Array list;
  for (const appdb::Row& row : *rows) {
    auto v = json::Parse(row.Text(1));
    if (!v) continue;
    auto action = workflows::ExternalActionFromJSON(*v);
    if (!action) continue;
    // Handed out once: a request that finds the row already taken by another
    // one leaves it to that one.
    auto taken = app->db->Exec(
        "UPDATE workflow_queue SET state = 'done' WHERE queue_id = ? AND "
        "state = 'queued'",
        row.Int64(0));
    if (!taken) {
      WritePipelineError(w, taken.error());
      return;
    }
    if (taken->rows_affected == 0) continue;
    list.push_back(Notification(*action, true));
  }
  if (!app->standalone) {
    // Server notifications follow the local ones. When the call fails, the answer holds the local
    // ones alone.
    if (auto hosted = HostedNotifications(s.Account(), r.cancel(), app->uuid)) {
      for (json::Value& n : *hosted) list.push_back(std::move(n));
    }
  }
  (void)WriteJSON(
      w, 200, json::Object{{"notifications", json::Value(std::move(list))}});
}

// Missing and unreadable values both become 0, which the callers treat as not given.
int64_t QueryInt(const Request& r, std::string_view name) {
  auto v = r.Query(name);
  if (!v) return 0;
  return base::ParseInt64(*v).value_or(0);
}

void HandleNotificationHistory(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  int64_t limit = QueryInt(r, "limit");
  // A limit out of range falls back to 50 and is not cut to the nearest bound: 500 gives 50, not
  // 200.
  if (limit < 1 || limit > 200) limit = 50;
  const int64_t before = QueryInt(r, "before");
  // The bound on queue_id is exclusive, so a caller passing the last id it has seen does not get
  // that row twice. Zero or a negative value starts from the newest row.
  base::Result<appdb::Rows> rows =
      before > 0
          ? app->db->Query(
                "SELECT queue_id, payload, queued_at FROM workflow_queue WHERE "
                "trigger_type = 'outbox' AND queue_id < ? ORDER BY queue_id "
                "DESC LIMIT ?",
                before, limit + 1)
          : app->db->Query(
                "SELECT queue_id, payload, queued_at FROM workflow_queue WHERE "
                "trigger_type = 'outbox' ORDER BY queue_id DESC LIMIT ?",
                limit + 1);
  if (!rows) {
    WritePipelineError(w, rows.error());
    return;
  }
  json::Array list;
  int64_t last_id = 0;
  bool more = false;
  for (const appdb::Row& row : *rows) {
    if (static_cast<int64_t>(list.size()) >= limit) {
      more = true;
      break;
    }
    auto v = json::Parse(row.Text(1));
    if (!v) continue;
    auto action = workflows::ExternalActionFromJSON(*v);
    if (!action || action->kind != "notify_user") continue;
    json::Value n = Notification(*action, false);
    // The time is added here and not in Notification, because the delivery query does not select
    // queued_at.
    n.as_object().Set("at", json::Value(row.Int64(2)));
    list.push_back(std::move(n));
    last_id = row.Int64(0);
  }
  json::Object answer{{"notifications", json::Value(std::move(list))}};
  if (more && last_id > 0) answer.Set("nextBefore", json::Value(last_id));
  (void)WriteJSON(w, 200, json::Value(std::move(answer)));
}

}  // namespace

// The handlers have internal linkage, so other source files reach them through this table. Entries
// are assigned by key, so calling this again on the same table leaves it unchanged.
void RegisterWorkflowHandlers(HandlerTable& handlers) {
  handlers[HandlerId::kRunWorkflow] = HandleRunWorkflow;
  handlers[HandlerId::kWorkflowRuns] = HandleWorkflowRuns;
  handlers[HandlerId::kWorkflowDescribe] = HandleWorkflowDescribe;
  handlers[HandlerId::kWorkflowDryRun] = HandleWorkflowDryRun;
  handlers[HandlerId::kNotifications] = HandleNotifications;
  handlers[HandlerId::kNotificationHistory] = HandleNotificationHistory;
}

}  // namespace orvane::runtime
