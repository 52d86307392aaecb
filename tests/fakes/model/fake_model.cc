#include "fake_model.h"

#include <chrono>
#include <utility>

namespace orvane::fakes {

using httpserver::Request;
using httpserver::ResponseWriter;

namespace {

void Answer(ResponseWriter& w, int status, const json::Value& body) {
  w.headers().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  (void)w.Write(json::WriteCompact(body));
}

std::string StrOf(const json::Value* v) {
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

int64_t IntOf(const json::Value* v, int64_t fallback = 0) {
  if (v == nullptr) return fallback;
  return v->GetInt64().value_or(fallback);
}

bool BoolOf(const json::Value* v) {
  return v != nullptr && v->GetBool().value_or(false);
}

// The content of the last turn whose role is "user" (or any role but
// "assistant" and "system").
std::string LastUserTurn(const json::Value& body) {
  const json::Value* messages = body.Find("messages");
  if (messages == nullptr || !messages->is_array()) return {};
  const json::Array& list = messages->as_array();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const std::string role = StrOf(it->Find("role"));
    if (role == "assistant" || role == "system") continue;
    return StrOf(it->Find("content"));
  }
  return {};
}

std::string Event(std::string_view name, const json::Value& data) {
  return "event: " + std::string(name) + "\ndata: " + json::WriteCompact(data) +
         "\n\n";
}

}  // namespace

ModelReply ModelReply::Text(std::string_view text, int n) {
  ModelReply r;
  if (n < 1) n = 1;
  const size_t step =
      (text.size() + static_cast<size_t>(n) - 1) / static_cast<size_t>(n);
  for (size_t i = 0; i < text.size(); i += step == 0 ? 1 : step) {
    r.pieces.emplace_back(text.substr(i, step == 0 ? 1 : step));
  }
  return r;
}

base::Result<ModelReply> ModelReply::FromJson(const json::Value& v) {
  if (!v.is_object()) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "reply: expected an object");
  }
  ModelReply r;
  if (const json::Value* p = v.Find("pieces"); p != nullptr && p->is_array()) {
    for (const json::Value& piece : p->as_array()) {
      if (piece.is_string()) r.pieces.push_back(piece.as_string());
    }
  }
  if (const json::Value* t = v.Find("text"); t != nullptr && t->is_string()) {
    ModelReply whole =
        Text(t->as_string(), static_cast<int>(IntOf(v.Find("split"), 1)));
    r.pieces = std::move(whole.pieces);
  }
  r.stop_reason = StrOf(v.Find("stopReason"));
  r.no_end = BoolOf(v.Find("noEnd"));
  r.error_event = BoolOf(v.Find("errorEvent"));
  r.error_type = StrOf(v.Find("errorType"));
  r.error_message = StrOf(v.Find("errorMessage"));
  r.bad_json = BoolOf(v.Find("badJson"));
  r.long_line = static_cast<size_t>(IntOf(v.Find("longLine")));
  r.status = static_cast<int>(IntOf(v.Find("status"), 200));
  r.error_body = StrOf(v.Find("errorBody"));
  r.stall = BoolOf(v.Find("stall"));
  r.input_tokens = IntOf(v.Find("inputTokens"));
  r.output_tokens = IntOf(v.Find("outputTokens"));
  return r;
}

json::Value ModelReply::ToJson() const {
  json::Array list;
  for (const std::string& p : pieces) list.push_back(json::Value(p));
  return json::Object{
      {"pieces", json::Value(std::move(list))},
      {"stopReason", json::Value(stop_reason)},
      {"noEnd", json::Value(no_end)},
      {"errorEvent", json::Value(error_event)},
      {"errorType", json::Value(error_type)},
      {"errorMessage", json::Value(error_message)},
      {"badJson", json::Value(bad_json)},
      {"longLine", json::Value(static_cast<int64_t>(long_line))},
      {"status", json::Value(status)},
      {"errorBody", json::Value(error_body)},
      {"stall", json::Value(stall)},
      {"inputTokens", json::Value(input_tokens)},
      {"outputTokens", json::Value(output_tokens)}};
}

base::Result<std::unique_ptr<FakeModel>> FakeModel::Start(uint16_t port,
                                                          bool scriptable) {
  std::unique_ptr<FakeModel> f(new FakeModel());
  FakeModel* self = f.get();
  ORVANE_RETURN_IF_ERROR(f->router_.Handle(
      "POST /v1/messages", [self](ResponseWriter& w, Request& r) {
        self->Serve(w, r, "messages");
      }));
  ORVANE_RETURN_IF_ERROR(f->router_.Handle(
      "POST /api/v1/chat/completions",
      [self](ResponseWriter& w, Request& r) { self->Serve(w, r, "chat"); }));
  if (scriptable) {
    ORVANE_RETURN_IF_ERROR(f->router_.Handle(
        "POST /test/script", [self](ResponseWriter& w, Request& r) {
          auto body = r.ReadAll(64 << 20);
          auto parsed =
              body ? json::Parse(*body)
                   : base::Result<json::Value>(std::unexpected(body.error()));
          if (!parsed || !parsed->is_object()) {
            Answer(w, 400, json::Object{{"error", json::Value("bad script")}});
            return;
          }
          const json::Value* reply = parsed->Find("reply");
          auto decoded = reply != nullptr ? ModelReply::FromJson(*reply)
                                          : ModelReply::FromJson(json::Value());
          if (!decoded) {
            Answer(w, 400,
                   json::Object{
                       {"error", json::Value(decoded.error().message())}});
            return;
          }
          self->Script(StrOf(parsed->Find("key")), std::move(*decoded));
          Answer(w, 200, json::Object{{"ok", json::Value(true)}});
        }));
    ORVANE_RETURN_IF_ERROR(f->router_.Handle(
        "POST /test/reset", [self](ResponseWriter& w, Request&) {
          self->Reset();
          Answer(w, 200, json::Object{{"ok", json::Value(true)}});
        }));
    ORVANE_RETURN_IF_ERROR(f->router_.Handle(
        "POST /test/release", [self](ResponseWriter& w, Request&) {
          self->ReleaseStalls();
          Answer(w, 200, json::Object{{"ok", json::Value(true)}});
        }));
    ORVANE_RETURN_IF_ERROR(f->router_.Handle(
        "GET /test/requests", [self](ResponseWriter& w, Request&) {
          json::Array list;
          for (const ModelRequest& q : self->Requests()) {
            list.push_back(
                json::Object{{"endpoint", json::Value(q.endpoint)},
                             {"lastUserTurn", json::Value(q.last_user_turn)},
                             {"body", q.body}});
          }
          Answer(w, 200, json::Value(std::move(list)));
        }));
  }
  auto http = httpserver::HttpServer::Listen(
      "127.0.0.1", port,
      [self](ResponseWriter& w, Request& r) { self->router_.Serve(w, r); });
  if (!http) return std::unexpected(http.error());
  f->http_ = std::move(*http);
  f->http_->Start();
  return f;
}

FakeModel::~FakeModel() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (http_) http_->Shutdown(std::chrono::milliseconds(0));
}

std::string FakeModel::Origin() const { return "http://" + http_->Address(); }
std::string FakeModel::RouterBase() const { return Origin() + "/api/v1"; }

void FakeModel::Script(std::string key, ModelReply reply) {
  std::lock_guard lock(mu_);
  scripts_[std::move(key)].push_back(std::move(reply));
}

void FakeModel::Reset() {
  std::lock_guard lock(mu_);
  scripts_.clear();
  requests_.clear();
}

void FakeModel::RequireKey(std::string key) {
  std::lock_guard lock(mu_);
  key_ = std::move(key);
}

void FakeModel::ReleaseStalls() {
  {
    std::lock_guard lock(mu_);
    ++releases_;
  }
  cv_.notify_all();
}

std::vector<ModelRequest> FakeModel::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::chrono::steady_clock::time_point FakeModel::FirstPieceAt() const {
  std::lock_guard lock(mu_);
  return first_piece_at_;
}

int FakeModel::Count() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(requests_.size());
}

ModelReply FakeModel::Take(std::string_view turn) {
  std::lock_guard lock(mu_);
  auto take = [](std::vector<ModelReply>& queue) {
    ModelReply r = queue.front();
    if (queue.size() > 1) queue.erase(queue.begin());
    return r;
  };
  if (auto it = scripts_.find(turn);
      it != scripts_.end() && !it->second.empty())
    return take(it->second);
  // The longest prefix key wins.
  std::vector<ModelReply>* best = nullptr;
  size_t best_len = 0;
  for (auto& [key, queue] : scripts_) {
    if (key.empty() || key.back() != '*' || queue.empty()) continue;
    std::string_view prefix(key.data(), key.size() - 1);
    if (turn.starts_with(prefix) &&
        (best == nullptr || prefix.size() >= best_len)) {
      best = &queue;
      best_len = prefix.size();
    }
  }
  if (best != nullptr) return take(*best);
  if (auto it = scripts_.find(""); it != scripts_.end() && !it->second.empty())
    return take(it->second);
  ModelReply fallback = ModelReply::Text(
      R"({"message":"The stand-in has no answer scripted for that."})");
  return fallback;
}

void FakeModel::Stall(Request& r) {
  std::unique_lock lock(mu_);
  const uint64_t seen = releases_;
  while (!stopping_ && releases_ == seen && !r.cancel().Cancelled()) {
    cv_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

void FakeModel::Serve(ResponseWriter& w, Request& r,
                      std::string_view endpoint) {
  auto raw = r.ReadAll(64 << 20);
  auto body = raw ? json::Parse(*raw)
                  : base::Result<json::Value>(std::unexpected(raw.error()));
  if (!body || !body->is_object()) {
    Answer(w, 400,
           json::Object{
               {"error",
                json::Object{{"type", json::Value("invalid_request_error")},
                             {"message", json::Value("body is not JSON")}}}});
    return;
  }
  const std::string given =
      endpoint == "messages"
          ? std::string(r.headers().GetOr("x-api-key"))
          : [&] {
              std::string_view a = r.headers().GetOr("Authorization");
              return a.starts_with("Bearer ") ? std::string(a.substr(7))
                                              : std::string();
            }();
  const std::string turn = LastUserTurn(*body);
  std::string required;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(
        ModelRequest{std::string(endpoint), *body, turn, !given.empty()});
    required = key_;
  }
  if (!required.empty() && given != required) {
    Answer(w, 401,
           json::Object{
               {"error",
                json::Object{{"type", json::Value("authentication_error")},
                             {"message", json::Value("invalid key")}}}});
    return;
  }
  const ModelReply reply = Take(turn);
  if (reply.status != 200) {
    w.headers().Set("Content-Type", "application/json");
    w.WriteHeader(reply.status);
    if (!reply.error_body.empty()) (void)w.Write(reply.error_body);
    return;
  }
  std::string text;
  for (const std::string& p : reply.pieces) text += p;

  if (endpoint == "chat") {
    if (reply.stall) Stall(r);
    w.headers().Set("Content-Type", "application/json");
    w.WriteHeader(200);
    if (reply.bad_json) {
      (void)w.Write("{\"choices\": [not json");
      return;
    }
    json::Object usage{{"prompt_tokens", json::Value(reply.input_tokens)},
                       {"completion_tokens", json::Value(reply.output_tokens)},
                       {"total_tokens",
                        json::Value(reply.input_tokens + reply.output_tokens)}};
    json::Array choices;
    if (!reply.no_end || !text.empty()) {
      choices.push_back(json::Object{
          {"message", json::Object{{"role", json::Value("assistant")},
                                   {"content", json::Value(text)}}},
          {"finish_reason",
           json::Value(reply.stop_reason.empty() ? std::string("stop")
                                                 : reply.stop_reason)}});
    }
    std::string out = json::WriteCompact(
        json::Object{{"choices", json::Value(std::move(choices))},
                     {"usage", std::move(usage)}});
    if (reply.long_line > out.size()) {
      // Padding inside the answer: the body stays valid JSON, only large.
      out.insert(out.size() - 1,
                 ",\"padding\":\"" +
                     std::string(reply.long_line - out.size(), 'x') + "\"");
    }
    (void)w.Write(out);
    return;
  }

  if (reply.stall && reply.pieces.empty()) Stall(r);
  w.headers().Set("Content-Type", "text/event-stream");
  w.headers().Set("Cache-Control", "no-cache");
  w.WriteHeader(200);
  auto send = [&](const std::string& s) {
    (void)w.Write(s);
    (void)w.Flush();
  };
  send(Event(
      "message_start",
      json::Object{
          {"type", json::Value("message_start")},
          {"message",
           json::Object{
               {"usage",
                json::Object{{"input_tokens", json::Value(reply.input_tokens)},
                             {"output_tokens", json::Value(1)}}}}}}));
  send(": ping\n\n");
  send(Event("content_block_start",
             json::Object{{"type", json::Value("content_block_start")},
                          {"index", json::Value(0)}}));
  for (size_t i = 0; i < reply.pieces.size(); ++i) {
    if (i == 0) {
      std::lock_guard lock(mu_);
      first_piece_at_ = std::chrono::steady_clock::now();
    }
    send(Event(
        "content_block_delta",
        json::Object{
            {"type", json::Value("content_block_delta")},
            {"index", json::Value(0)},
            {"delta", json::Object{{"type", json::Value("text_delta")},
                                   {"text", json::Value(reply.pieces[i])}}}}));
    if (i == 0 && reply.stall) {
      Stall(r);
      return;
    }
  }
  if (reply.bad_json) send("event: content_block_delta\ndata: {not json\n\n");
  if (reply.long_line > 0) {
    send("event: content_block_delta\ndata: {\"type\":\"ping\",\"pad\":\"" +
         std::string(reply.long_line, 'x') + "\"}\n\n");
  }
  if (reply.error_event) {
    if (reply.error_type.empty() && reply.error_message.empty()) {
      send(Event("error", json::Object{{"type", json::Value("error")}}));
    } else {
      send(Event(
          "error",
          json::Object{
              {"type", json::Value("error")},
              {"error",
               json::Object{{"type", json::Value(reply.error_type)},
                            {"message", json::Value(reply.error_message)}}}}));
    }
  }
  send(Event("content_block_stop",
             json::Object{{"type", json::Value("content_block_stop")},
                          {"index", json::Value(0)}}));
  if (!reply.no_end) {
    send(Event(
        "message_delta",
        json::Object{
            {"type", json::Value("message_delta")},
            {"delta", json::Object{{"stop_reason",
                                    json::Value(reply.stop_reason.empty()
                                                    ? std::string("end_turn")
                                                    : reply.stop_reason)}}},
            {"usage", json::Object{{"output_tokens",
                                    json::Value(reply.output_tokens)}}}}));
    send(Event("message_stop",
               json::Object{{"type", json::Value("message_stop")}}));
  }
}

}  // namespace orvane::fakes
