// The assistant relay of the account server: a signed-in device sends a
// system prompt and its turns, and the server asks the model service its
// own environment holds a key for, answering either one JSON object
// {"text"} or, when the device asks for an event stream, "text" events
// while the model writes, then "done" with the whole text or "error". A
// server without a key answers that the assistant is not configured here.
// Prompts, answers and keys never reach the log.
#include <fmt/format.h>

#include "account_server.h"
#include "assistant/errors.h"
#include "base/log.h"

namespace orvane::hosted {
namespace {

using httpserver::Request;
using httpserver::ResponseWriter;
using internal::WriteError;
using internal::WriteJSON;

constexpr size_t kMaxRelayBody = 8 << 20;
constexpr std::string_view kFailed = "The assistant could not answer just now.";

// The answer object of a failed model call.
json::Object FailureOf(const base::Error& err) {
  if (const auto* t = assistant::AsTruncated(err)) {
    return json::Object{{"error", json::Value(kFailed)},
                        {"code", json::Value("truncated")},
                        {"stopReason", json::Value(t->stop_reason)}};
  }
  if (const auto* e = assistant::AsEmpty(err)) {
    return json::Object{{"error", json::Value(kFailed)},
                        {"code", json::Value("empty_completion")},
                        {"stopReason", json::Value(e->stop_reason)}};
  }
  // A refusal trying again cannot mend is said as it is, so the device
  // shows it without offering a retry.
  if (const auto* r = assistant::AsRefusal(err)) {
    return json::Object{
        {"error", json::Value(assistant::RefusalSentence(r->kind))},
        {"code", json::Value(assistant::RefusalCode(r->kind))}};
  }
  return json::Object{{"error", json::Value(kFailed)}};
}

}  // namespace

base::Status HostedServer::AddAssistantRoutes() {
  ORVANE_RETURN_IF_ERROR(router_.Handle(
      "GET /v1/assistant", [this](ResponseWriter& w, Request& r) {
        if (!Begin("assistant", w, r)) return;
        if (!Authorize(w, r)) return;
        WriteJSON(w, 200,
                  json::Object{
                      {"model", json::Value(options_.assistant != nullptr)}});
      }));
  return router_.Handle("POST /v1/assistant/complete", [this](ResponseWriter& w,
                                                              Request& r) {
    if (!Begin("assistant", w, r)) return;
    if (!Authorize(w, r)) return;
    auto raw = r.ReadAll(kMaxRelayBody);
    if (!raw) {
      return WriteError(w,
                        raw.error().Is(base::ErrorKind::kTooLarge) ? 413 : 400,
                        "request body could not be read");
    }
    auto body = json::Parse(*raw);
    if (!body || !body->is_object())
      return WriteError(w, 400, "invalid JSON body");
    std::string system;
    if (const json::Value* s = body->Find("system");
        s != nullptr && s->is_string())
      system = s->as_string();
    std::vector<assistant::Turn> turns;
    if (const json::Value* m = body->Find("messages");
        m != nullptr && m->is_array()) {
      for (const json::Value& t : m->as_array()) {
        if (!t.is_object()) return WriteError(w, 400, "invalid JSON body");
        assistant::Turn turn;
        if (const json::Value* role = t.Find("role"); role && role->is_string())
          turn.role = role->as_string();
        if (const json::Value* c = t.Find("content"); c && c->is_string())
          turn.content = c->as_string();
        turns.push_back(std::move(turn));
      }
    }
    std::shared_ptr<assistant::Backend> model = options_.assistant;
    if (!model)
      return WriteJSON(w, 200, json::Object{{"model", json::Value(false)}});
    auto* streaming = dynamic_cast<assistant::StreamingBackend*>(model.get());
    const bool wants_stream =
        r.headers().GetOr("Accept").find("text/event-stream") !=
        std::string_view::npos;
    if (!wants_stream || streaming == nullptr) {
      auto text = model->Complete(r.cancel(), system, turns);
      if (!text) {
        base::Logf("hosted assistant", "model call failed: {}",
                   text.error().message());
        return WriteJSON(w, 502, json::Value(FailureOf(text.error())));
      }
      return WriteJSON(w, 200, json::Object{{"text", json::Value(*text)}});
    }
    w.headers().Set("Content-Type", "text/event-stream");
    w.headers().Set("Cache-Control", "no-cache");
    w.WriteHeader(200);
    (void)w.Flush();
    auto send = [&](std::string_view event, const json::Value& data) {
      if (w.Write(fmt::format("event: {}\ndata: {}\n\n", event,
                              json::WriteCompact(data))))
        (void)w.Flush();
    };
    auto text = streaming->CompleteStream(
        r.cancel(), system, turns, [&](std::string_view piece) {
          send("text", json::Object{{"text", json::Value(piece)}});
        });
    if (!text) {
      base::Logf("hosted assistant", "model call failed: {}",
                 text.error().message());
      send("error", json::Value(FailureOf(text.error())));
      return;
    }
    send("done", json::Object{{"text", json::Value(*text)}});
  });
}

}  // namespace orvane::hosted
