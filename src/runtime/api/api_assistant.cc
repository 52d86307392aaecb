/*
 * Turns HTTP requests into calls on the installed assistant and its stored proposals, and turns
 * the results into JSON or server-sent events. Proposing and applying are separate requests: a
 * proposal is kept under an id, and the page sends that id back to have it carried out. The
 * handlers check the request before they call the assistant, and return at the first step that
 * fails. Chat and new-app requests can be answered as a stream; once one is open the status is
 * fixed at 200, so a failure travels as an event.
 */
#include "runtime/api/api_assistant.h"

#include <fmt/format.h>

#include <utility>

#include "assistant/errors.h"
#include "assistant/text.h"
#include "base/log.h"
#include "base/uuid.h"
#include "design/access.h"
#include "design/related.h"
#include "runtime/api/api_apps.h"
#include "runtime/api/api_document_text.h"
#include "runtime/assistant/assistant_engine.h"
#include "runtime/assistant/assistant_store.h"
#include "runtime/http/respond.h"

namespace orvane::runtime {
namespace {

// A chat body holds the conversation so far; the engine keeps only its
// newest turns within its own budget.
constexpr size_t kMaxChatBody = 4 << 20;

// Used when a failure has no sentence of its own; the error's text goes to the log instead.
constexpr std::string_view kAssistantFailed =
    "The assistant couldn't do that just now. Try again in a moment.";

// The answer to a chat the assistant could not make: its sentence, and the
// refusal's code when the model service refused for a reason trying again
// cannot mend (the page then offers no retry).
json::Object ChatFailure(const base::Error& err) {
  json::Object o{{"error", json::Value(AssistantUserError("chat", err))}};
  if (const assistant::ServiceRefusal* r = assistant::AsRefusal(err))
    o.Set("code", json::Value(assistant::RefusalCode(r->kind)));
  return o;
}

// A substring match, so a list such as "text/html, text/event-stream;q=0.9" counts too. A request
// without the header gets the plain JSON answer.
bool WantsEventStream(const Request& r) {
  auto accept = r.headers().Get("Accept");
  return accept && accept->find("text/event-stream") != std::string_view::npos;
}

// Answers 200 as an event stream, flushed at once so the page knows the
// answer has begun; the function returned sends one event and flushes it.
auto OpenEventStream(ResponseWriter& w) {
  w.headers().Set("Content-Type", "text/event-stream");
  w.headers().Set("Cache-Control", "no-cache");
  // Asks a proxy such as nginx to pass the events on as they come; a buffering proxy would hold
  // the pieces back until the answer is finished.
  w.headers().Set("X-Accel-Buffering", "no");
  // The status leaves before the model is asked, so nothing that happens later can change it.
  w.WriteHeader(200);
  (void)w.Flush();
  // The function returned holds the writer by reference and must not outlive the request.
  return [&w](std::string_view event, const json::Value& data) {
    // The blank line ends the event. JSON escapes line breaks inside strings, so a piece of
    // several lines still fits on one data line: "a", a line break and "b" go out as
    // {"text":"a\nb"}.
    const std::string text =
        fmt::format("event: {}\ndata: {}\n\n", event, json::WriteCompact(data));
    if (w.Write(text)) (void)w.Flush();
  };
}

// Keeps the order of the list. The first entry that doesn't fit fails the whole history, and its
// error names the place, as in history[2].
base::Result<std::vector<AssistantTurn>> TurnsOf(const json::Array& list) {
  std::vector<AssistantTurn> turns;
  turns.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    AssistantTurn t;
    ORVANE_RETURN_IF_ERROR(BodyShape()
                               .Text("role", &t.role)
                               .Text("content", &t.content)
                               .Decode(list[i], fmt::format("history[{}]", i)));
    turns.push_back(std::move(t));
  }
  return turns;
}

// The chat as an event stream, so the page shows the answer while the model
// writes it: "message" events carry pieces of its text as they come, then one
// "reply" event carries the whole answer (the same object as the plain
// request's), or one "error" event the sentence of a failure with the status
// the plain request would have answered.
void StreamChat(ApiHost& s, ResponseWriter& w, AssistantCall call, App& app,
                const std::string& message,
                const std::vector<AssistantTurn>& turns) {
  auto send = OpenEventStream(w);
  // Must be set before the call below. It borrows `send`, which lives as long as this function, so
  // it may not be kept for later use.
  call.on_text = [&](std::string_view piece) {
    send("message", json::Object{{"text", json::Value(piece)}});
  };
  auto reply = ProposeAndStore(s.Assistants(), call, app, message, turns);
  if (!reply) {
    json::Object failure = ChatFailure(reply.error());
    // The stream has already answered 200, so the status of the plain request is carried inside
    // the event.
    failure.Set("status", json::Value(502));
    send("error", json::Value(std::move(failure)));
    return;
  }
  send("reply", reply->ToJSON());
}

void HandleAssistant(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  std::string message, tz;
  json::Array history;
  if (!DecodeBodyOrAnswer(w, r,
                          BodyShape()
                              .Text("message", &message)
                              .List("history", &history)
                              .Text("tz", &tz),
                          kMaxChatBody)) {
    return;
  }
  // This and the check below come before a stream can open, so they can still answer with their
  // own status: 400 for a bad turn, 422 for an empty message.
  auto turns = TurnsOf(history);
  if (!turns) {
    WriteError(w, 400, "invalid JSON body: " + turns.error().message());
    return;
  }
  if (message.empty()) {
    WriteError(w, 422, "message is required");
    return;
  }
  AssistantCall call{r.cancel(), tz};
  // The call is moved away in the branch that returns, so the plain path below still has it whole.
  if (WantsEventStream(r)) {
    StreamChat(s, w, std::move(call), *app, message, *turns);
    return;
  }
  auto reply = ProposeAndStore(s.Assistants(), call, *app, message, *turns);
  if (!reply) {
    (void)WriteJSON(w, 502, json::Value(ChatFailure(reply.error())));
    return;
  }
  (void)WriteJSON(w, 200, reply->ToJSON());
}

void HandleAssistantApply(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  std::string id;
  if (!DecodeBodyOrAnswer(w, r, BodyShape().Text("proposalId", &id),
                          kMaxSmallBody)) {
    return;
  }
  if (id.empty()) {
    WriteError(w, 422, "proposalId is required");
    return;
  }
  auto applied = ApplyProposal(s.Assistants(), *app, id);
  if (!applied) {
    // A stale design is told apart by the error's payload and answered 409 with a body made from
    // the documents concerned; other errors take the common path below.
    if (const auto* stale =
            applied.error().Payload<design::StaleDesignError>()) {
      (void)WriteJSON(w, 409, StaleProposalBody(stale->docs));
      return;
    }
    WritePipelineError(w, applied.error());
    return;
  }
  // Called once the apply has succeeded, even if it wrote nothing, and before the answer goes out.
  app->RunWorkflows(r.cancel());
  // "applied" only when something changed, so a card never reports an apply
  // that wrote nothing; "partial" when some of it could not be written.
  const bool changed = !applied->change_doc_uuid.empty() ||
                       applied->created > 0 || applied->updated > 0 ||
                       applied->deleted > 0;
  (void)WriteJSON(
      w, 200,
      json::Object{{"applied", json::Value(changed)},
                   {"partial", json::Value(changed && applied->skipped > 0)},
                   {"changeDocUuid", json::Value(applied->change_doc_uuid)},
                   {"created", json::Value(applied->created)},
                   {"updated", json::Value(applied->updated)},
                   {"deleted", json::Value(applied->deleted)},
                   {"skipped", json::Value(applied->skipped)}});
}

// Shared by the streamed and the plain answer, so the page reads one error shape. The kind
// "question" marks an error that carries NoApplicationError, which the page can then show
// differently from other failures.
json::Object NewAppError(const base::Error& err) {
  json::Object o{{"error", json::Value(AssistantUserError("new-app", err))}};
  if (err.Payload<assistant::NoApplicationError>() != nullptr)
    o.Set("kind", json::Value("question"));
  return o;
}

// Sends pieces of the text as "message" events, then ends with one "proposal" or one "error"
// event. Unlike the chat's, this error event has no status field.
void StreamNewApp(ApiHost& s, ResponseWriter& w, Request& r,
                  NewAppStreamer& streamer, const std::string& message,
                  const assistant::WorkflowContext& wctx) {
  auto send = OpenEventStream(w);
  auto proposal = streamer.ProposeNewAppStream(
      r.cancel(), message,
      [&](std::string_view piece) {
        send("message", json::Object{{"text", json::Value(piece)}});
      },
      wctx);
  if (!proposal) {
    send("error", json::Value(NewAppError(proposal.error())));
    return;
  }
  // The proposal is stored while the event's data is being built, so its id can already be applied
  // when the page receives it.
  send("proposal", StoreNewAppProposal(s, std::move(*proposal)));
}

void HandleAssistantNewApp(ApiHost& s, ResponseWriter& w, Request& r) {
  std::string message, tz;
  if (!DecodeBodyOrAnswer(w, r,
                          BodyShape().Text("message", &message).Text("tz", &tz),
                          kMaxSmallBody)) {
    return;
  }
  // A message of blanks counts as missing, but the text is passed on untrimmed.
  if (assistant::Trim(message).empty()) {
    WriteError(w, 422, "message is required");
    return;
  }
  assistant::WorkflowContext wctx;
  wctx.tz = tz.empty() ? std::string("UTC") : tz;
  // Holding the shared pointer keeps this assistant alive for the whole request, since the
  // pointers cast from it below don't own it.
  std::shared_ptr<Assistant> installed = s.Assistants().CurrentAssistant();
  // Casting a null pointer gives null, so having no assistant and having one that can't propose
  // apps both end in the 503.
  auto* proposer = dynamic_cast<NewAppProposer*>(installed.get());
  if (proposer == nullptr) {
    WriteError(w, 503, "the assistant is not configured on this installation");
    return;
  }
  // Streaming needs both an assistant that can do it and a page that asks for it; otherwise the
  // request falls through to the plain answer.
  if (auto* streamer = dynamic_cast<NewAppStreamer*>(installed.get());
      streamer != nullptr && WantsEventStream(r)) {
    StreamNewApp(s, w, r, *streamer, message, wctx);
    return;
  }
  auto proposal = proposer->ProposeNewApp(r.cancel(), message, wctx);
  if (!proposal) {
    (void)WriteJSON(w, 422, json::Value(NewAppError(proposal.error())));
    return;
  }
  (void)WriteJSON(w, 200, StoreNewAppProposal(s, std::move(*proposal)));
}

void HandleAssistantNewAppApply(ApiHost& s, ResponseWriter& w, Request& r) {
  std::string id;
  // An app made here stays on this device unless the page asks otherwise.
  bool flag = true;
  if (!DecodeBodyOrAnswer(
          w, r, BodyShape().Text("proposalId", &id).Bool("standalone", &flag),
          kMaxSmallBody)) {
    return;
  }
  std::shared_ptr<Assistant> installed = s.Assistants().CurrentAssistant();
  // Stays null unless the installed assistant is an EngineAssistant, and is handed to the apply
  // either way.
  std::shared_ptr<const assistant::RecordWork> records;
  if (auto* engine = dynamic_cast<EngineAssistant*>(installed.get()))
    records = engine->records();
  auto app = ApplyNewApp(s.Assistants(), id, flag, records);
  if (!app) {
    WritePipelineError(w, app.error());
    return;
  }
  (*app)->RunWorkflows(r.cancel());
  json::Value detail = AppDetail(s, **app);
  (void)WriteJSON(w, 201, detail);
}

void HandleWorkflowCompile(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  std::string prompt, tz;
  json::Object existing;
  bool has_existing = false;
  // The body is kept as JSON because the fields alone can't tell an `existing` that was left out
  // from one sent as {}. It is therefore checked, inspected and decoded in separate steps.
  auto body = DecodeBodyOrAnswer(w, r, kMaxChatBody);
  if (!body) return;
  const BodyShape shape = BodyShape()
                              .Text("prompt", &prompt)
                              .Object("existing", &existing)
                              .Text("tz", &tz);
  // Checking the shape first is what lets the result of Decode be dropped further down.
  if (auto st = shape.Check(*body); !st) {
    WriteError(w, 400, "invalid JSON body: " + st.error().message());
    return;
  }
  // {"existing":{}} sets the flag; a body without the key leaves it false, and the compiler then
  // gets no object at all.
  if (const json::Value* e = body->Find("existing");
      e != nullptr && e->is_object())
    has_existing = true;
  (void)shape.Decode(*body);
  if (assistant::Trim(prompt).empty()) {
    WriteError(w, 422, "say what should happen");
    return;
  }
  std::shared_ptr<Assistant> installed = s.Assistants().CurrentAssistant();
  auto* compiler = dynamic_cast<WorkflowCompiler*>(installed.get());
  // Having the interface is not enough: the assistant must also say that it can compile at
  // present.
  if (compiler == nullptr || !compiler->CompilesWorkflows()) {
    WriteError(w, 503, "the assistant is not available on this installation");
    return;
  }
  auto proposal = compiler->CompileWorkflows(
      r.cancel(), *app, prompt,
      has_existing ? std::optional<json::Object>(std::move(existing))
                   : std::nullopt,
      tz);
  if (!proposal) {
    // The account server's model went away since the question above.
    if (assistant::IsNoModel(proposal.error())) {
      WriteError(w, 503, "the assistant is not available on this installation");
      return;
    }
    WriteError(w, 502,
               AssistantUserError("workflow compile", proposal.error()));
    return;
  }
  (void)WriteJSON(w, 200, *proposal);
}

}  // namespace

std::string AssistantUserError(std::string_view where, const base::Error& err) {
  assistant::UserFacing u = assistant::UserMessage(err);
  if (u.ok) {
    // A failure with its own sentence is logged when it also has diagnostics. One without a
    // sentence is logged below in every case. The text is passed as an argument, so braces in it
    // are not read as format fields.
    if (!u.diagnostics.empty())
      base::Logf("assistant " + std::string(where), "{}", u.diagnostics);
    return u.message;
  }
  base::Logf("assistant " + std::string(where), "{}", err.message());
  return std::string(kAssistantFailed);
}

// Goes form by form, so a type with two restricted forms is listed twice. A null proposal gives an
// empty list.
std::vector<std::string> ProposalRestricted(
    const assistant::NewAppProposal* p) {
  std::vector<std::string> out;
  if (p == nullptr) return out;
  for (const design::Form& f : p->forms) {
    if (!design::HasAccessRules(f)) continue;
    // A form may name a type the proposal doesn't define, or one without a label; the type's name
    // made readable then takes the label's place.
    const design::DocTypeDef* d = p->application.DocType(f.document_type);
    out.push_back(d != nullptr && !d->label.empty()
                      ? d->label
                      : design::HumanizeTypeName(f.document_type));
  }
  return out;
}

json::Value StoreNewAppProposal(ApiHost& s, assistant::NewAppProposal p) {
  const std::string id = base::NewUUID();
  json::Array types, views, screens, automations, restricted;
  for (const design::DocTypeDef& d : p.application.document_types) {
    types.push_back(json::Object{{"name", json::Value(d.name)},
                                 {"label", json::Value(d.label)}});
  }
  for (const design::View& v : p.views) views.push_back(json::Value(v.name));
  // Entries without a label are left out, so there can be fewer screens than navigation items.
  for (const design::NavItem& n : p.application.navigation)
    if (!n.label.empty()) screens.push_back(json::Value(n.label));
  // A workflow without a text name adds an empty string, so the list stays as long as the list of
  // workflows.
  for (const json::Object& w : p.workflows) {
    const json::Value* name = w.Find("name");
    automations.push_back(json::Value(name != nullptr && name->is_string()
                                          ? name->as_string()
                                          : std::string()));
  }
  for (std::string& l : ProposalRestricted(&p))
    restricted.push_back(json::Value(l));
  json::Object summary{
      {"proposalId", json::Value(id)},
      {"name", json::Value(p.name)},
      {"description", json::Value(p.description)},
      {"message", json::Value(p.message)},
      {"icon", json::Value(p.icon)},
      {"documentTypes", json::Value(std::move(types))},
      {"views", json::Value(std::move(views))},
      {"sampleDocs", json::Value(static_cast<int64_t>(p.sample_docs.size()))},
      {"screens", json::Value(std::move(screens))},
      {"automations", json::Value(std::move(automations))},
      {"restricted", json::Value(std::move(restricted))}};
  // Moves the proposal away, so everything the summary reads from it has to come before this line.
  s.Assistants().Proposals().PutNewApp(id, std::move(p));
  return summary;
}

void RegisterAssistantHandlers(HandlerTable& handlers) {
  handlers[HandlerId::kAssistant] = HandleAssistant;
  handlers[HandlerId::kAssistantApply] = HandleAssistantApply;
  handlers[HandlerId::kAssistantNewApp] = HandleAssistantNewApp;
  handlers[HandlerId::kAssistantNewAppApply] = HandleAssistantNewAppApply;
  handlers[HandlerId::kWorkflowCompile] = HandleWorkflowCompile;
  // Adds the document-reading handlers too, so a caller needs just this one registration.
  RegisterDocumentTextHandlers(handlers);
}

}  // namespace orvane::runtime
