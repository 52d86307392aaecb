/*
 * Sends a model call to the signed-in account server and falls back to the local backend when that
 * server gives no usable outcome. Complete and CompleteStream both end in Relay, which reads the
 * session, tries Hosted, and calls Local only for an error carrying the HostedUnreachable payload.
 * Hosted posts the turns and reads either one JSON object or an event stream, which RelayStream
 * parses line by line. What each call shows about the server's model goes through Learn into the
 * mutex-guarded Known entry, and ServerModel answers from that entry while it is fresh, asking the
 * server otherwise.
 */
#include "runtime/assistant/assistant_relay.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "assistant/errors.h"
#include "assistant/rule.h"
#include "assistant/settings.h"
#include "assistant/text.h"
#include "base/json.h"
#include "base/log.h"
#include "profile/profile.h"
#include "runtime/app/clock.h"

namespace orvane::runtime {
namespace {

// 4 << 20 is 4194304 bytes. It bounds the text pieces summed over a stream as well as the body of
// a plain answer; the stream's error message spells the number out, so change both together.
constexpr size_t kMaxAnswer = 4 << 20;
// How long what the server said of its model holds, and what an unreachable
// server counts as.
constexpr int64_t kModelFreshMs = 60'000;
constexpr int64_t kUnreachableFreshMs = 10'000;

// The payload, not the error kind or the message, is what lets Relay go on to the local backend.
base::Error Unreachable(const base::Error& cause) {
  return base::Error(base::ErrorKind::kIo,
                     "hosted assistant unreachable: " + cause.message())
      .WithPayload(HostedUnreachable{});
}

// Carries no payload, so Relay hands such an error to the caller instead of trying the local
// backend.
base::Error Plain(std::string text) {
  return base::Error(base::ErrorKind::kInternal, std::move(text));
}

// Gives an empty string for a value that is no object, a missing key and a member that is not a
// string, so callers can pass a null value and test only for emptiness.
std::string Member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.is_object() ? v.Find(key) : nullptr;
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

// The outcome an answer object with an error gives.
base::Error ErrorOf(const json::Value& answer, std::string fallback) {
  // The two completion codes are matched first and build their own errors, without the server's
  // text. A known refusal code keeps that text, and whatever is left becomes a plain error. None
  // of these is marked as unreachable here.
  const std::string code = Member(answer, "code");
  const std::string stop = Member(answer, "stopReason");
  if (code == "truncated")
    return assistant::TruncatedCompletionError("hosted", stop, "");
  if (code == "empty_completion")
    return assistant::EmptyCompletionError("hosted", stop);
  std::string text = Member(answer, "error");
  if (text.empty()) text = std::move(fallback);
  if (std::optional<assistant::Refusal> r = assistant::RefusalFromCode(code))
    return assistant::MakeRefusalError(*r, std::move(text));
  return Plain(std::move(text));
}

// The relayed event stream, read piece by piece.
class RelayStream {
 public:
  // Keeps the pointer, not a copy: the callback must outlive this object. It may be null.
  explicit RelayStream(const assistant::TextCallback* on_text)
      : on_text_(on_text) {}

  // False once the answer is finished (or its error arrived): reading stops
  // there.
  base::Result<bool> Feed(std::string_view data) {
    auto st = lines_.Feed(data, [this](std::string_view l) { return Line(l); });
    if (!st) return std::unexpected(std::move(st).error());
    return !finished_;
  }
  base::Status Finish() {
    // Input that ended without a last line break goes through the same Line, so a closing "done"
    // event can still count.
    return lines_.Finish([this](std::string_view l) { return Line(l); });
  }

  bool finished() const { return finished_; }
  bool passed_text() const { return passed_text_; }
  std::optional<base::Error>& outcome() { return outcome_; }
  std::string& text() { return text_; }

 private:
  base::Status Line(std::string_view line) {
    // One piece of data can hold lines past the end of the answer; skipping them keeps a later
    // event from replacing the outcome.
    if (finished_) return base::Ok();
    if (line.starts_with("event:")) {
      // The name stays in force until the next "event:" line; a blank line does not reset it. So
      // "event: text" followed by two "data:" lines gives two text pieces.
      event_ = std::string(assistant::Trim(line.substr(6)));
      return base::Ok();
    }
    if (!line.starts_with("data:")) return base::Ok();
    auto data = json::Parse(assistant::Trim(line.substr(5)));
    // Data that is not a JSON object is skipped and does not end the stream.
    if (!data || !data->is_object()) return base::Ok();
    if (event_ == "done") {
      // The result is the full text the "done" event carries. Pieces streamed earlier are counted
      // and passed on but not collected, so they cannot stand in for it.
      text_ = Member(*data, "text");
      finished_ = true;
    } else if (event_ == "text") {
      const std::string piece = Member(*data, "text");
      if (piece.empty()) return base::Ok();
      streamed_ += piece.size();
      // Checked before the callback runs, so the piece that crosses the limit is not passed on.
      if (streamed_ > kMaxAnswer) {
        return base::Fail(base::ErrorKind::kTooLarge,
                          "hosted assistant: answer longer than 4194304 bytes");
      }
      // From here on Hosted reports a broken stream as a plain error, which rules out a second
      // answer from the local backend.
      passed_text_ = true;
      if (on_text_ != nullptr && *on_text_) (*on_text_)(piece);
    } else if (event_ == "error") {
      outcome_ = ErrorOf(*data, "the assistant is unavailable");
      // An error sent by the server also finishes the stream, so Hosted returns that error rather
      // than treating the end as a break.
      finished_ = true;
    }
    return base::Ok();
  }

  const assistant::TextCallback* on_text_;
  assistant::LineSplitter lines_;
  std::string event_;
  std::string text_;
  size_t streamed_ = 0;
  bool finished_ = false;
  bool passed_text_ = false;
  std::optional<base::Error> outcome_;
};

}  // namespace

bool IsHostedUnreachable(const base::Error& e) {
  return e.Payload<HostedUnreachable>() != nullptr;
}

HostedAssistantBackend::HostedAssistantBackend(
    std::weak_ptr<AssistantHost> host,
    std::shared_ptr<assistant::Backend> local,
    std::shared_ptr<net::HttpClient> client)
    : host_(std::move(host)),
      local_(std::move(local)),
      client_(std::move(client)),
      known_(std::make_shared<Known>()) {
  if (!client_) {
    net::HttpClient::Options o;
    o.timeout = std::chrono::seconds(630);
    client_ = std::make_shared<net::HttpClient>(o);
  }
  // The question about the server's model is asked while a page waits for
  // its answer: a server that does not answer at once counts as away.
  net::HttpClient::Options o;
  // These short limits apply to the probe alone; relayed calls go through client_ with its own
  // limit.
  o.connect_timeout = std::chrono::seconds(2);
  o.timeout = std::chrono::seconds(3);
  probe_ = std::make_shared<net::HttpClient>(o);
}

std::shared_ptr<HostedAssistantBackend> HostedAssistantBackend::ModelOnly()
    const {
  // The copy shares the local backend, both clients and the Known entry through their pointers, so
  // what one twin learns spares the other a probe. Only rules_ differs.
  auto twin = std::make_shared<HostedAssistantBackend>(*this);
  twin->rules_ = false;
  return twin;
}

base::Result<std::string> HostedAssistantBackend::Complete(
    const base::CancelToken& cancel, std::string_view system,
    const std::vector<assistant::Turn>& turns) {
  return Relay(cancel, system, turns, nullptr);
}

base::Result<std::string> HostedAssistantBackend::CompleteStream(
    const base::CancelToken& cancel, std::string_view system,
    const std::vector<assistant::Turn>& turns,
    const assistant::TextCallback& on_text) {
  return Relay(cancel, system, turns, &on_text);
}

std::optional<HostedAssistantBackend::Session>
HostedAssistantBackend::CurrentSession() const {
  // Host, origin and token are read anew on each call, so signing in or out takes effect with the
  // next one. A host that is already gone counts as not signed in.
  std::shared_ptr<AssistantHost> host = host_.lock();
  if (!host) return std::nullopt;
  auto origin = host->Profile().Setting(profile::kSettingServerOrigin);
  if (!origin || origin->empty()) return std::nullopt;
  auto session = host->HostedSession(*origin);
  if (!session || session->token.empty()) return std::nullopt;
  return Session{*origin, session->token};
}

void HostedAssistantBackend::Learn(const std::string& origin, bool model,
                                   int64_t fresh_ms) {
  // There is one entry, for the origin learned last; learning about another origin replaces it.
  std::lock_guard lock(known_->mu);
  known_->origin = origin;
  known_->model = model;
  known_->until = NowMillis() + fresh_ms;
}

bool HostedAssistantBackend::ServerModel() {
  std::optional<Session> s = CurrentSession();
  if (!s) return false;
  {
    // The lock covers only the look at the entry and is released before the request, so a slow
    // server does not hold up threads that call Learn.
    std::lock_guard lock(known_->mu);
    if (known_->origin == s->origin && NowMillis() < known_->until)
      return known_->model;
  }
  net::ClientRequest req;
  req.url = assistant::JoinURL(s->origin, "/v1/assistant");
  req.headers.Set("Authorization", "Bearer " + s->token);
  auto got = probe_->Fetch(req, 4096);
  if (!got) {
    Learn(s->origin, false, kUnreachableFreshMs);
    return false;
  }
  // A server that does not say (an older one) is found out by the relay's
  // answers.
  bool model = true;
  if (got->first.status == 200) {
    auto answer = json::Parse(got->second);
    const json::Value* m =
        answer && answer->is_object() ? answer->Find("model") : nullptr;
    if (m != nullptr && m->is_bool()) model = m->as_bool();
  }
  Learn(s->origin, model, kModelFreshMs);
  return model;
}

base::Result<std::string> HostedAssistantBackend::Relay(
    const base::CancelToken& cancel, std::string_view system,
    const std::vector<assistant::Turn>& turns,
    const assistant::TextCallback* on_text) {
  // The Known entry is not consulted here: a signed-in call tries the server even when the last
  // probe found no model.
  if (std::optional<Session> s = CurrentSession()) {
    auto got = Hosted(cancel, s->origin, s->token, system, turns, on_text);
    if (got) {
      Learn(s->origin, true, kModelFreshMs);
      return got;
    }
    // Refusals, empty or truncated answers and broken-off streams return here, and leave the Known
    // entry as it was.
    if (!IsHostedUnreachable(got.error())) return got;
    // A server that answered it has no model is believed for a minute; one that could not be
    // reached only for ten seconds, since it may soon be back.
    if (got.error().Payload<HostedUnreachable>()->no_model) {
      Learn(s->origin, false, kModelFreshMs);
    } else {
      Learn(s->origin, false, kUnreachableFreshMs);
      base::Logf("assistant relay", "the local backend answers: {}",
                 got.error().message());
    }
  }
  return Local(cancel, system, turns, on_text);
}

base::Result<std::string> HostedAssistantBackend::Local(
    const base::CancelToken& cancel, std::string_view system,
    const std::vector<assistant::Turn>& turns,
    const assistant::TextCallback* on_text) {
  // Reached with rules_ false only on a ModelOnly twin, which must fail rather than pass off a
  // rule-made reply as a model's.
  if (!rules_ && dynamic_cast<assistant::RuleBackend*>(local_.get()) != nullptr)
    return base::Fail(assistant::MakeNoModelError(
        "no language model stands behind the assistant"));
  if (on_text != nullptr && *on_text) {
    if (auto* s = dynamic_cast<assistant::StreamingBackend*>(local_.get()))
      return s->CompleteStream(cancel, system, turns, *on_text);
  }
  // Also serves a streaming call when the local backend cannot stream; the text then comes only as
  // the result, not through on_text.
  return local_->Complete(cancel, system, turns);
}

base::Result<std::string> HostedAssistantBackend::Hosted(
    const base::CancelToken& cancel, std::string_view origin,
    std::string_view token, std::string_view system,
    const std::vector<assistant::Turn>& turns,
    const assistant::TextCallback* on_text) {
  json::Array messages;
  for (const assistant::Turn& t : turns) {
    messages.push_back(json::Object{{"role", json::Value(t.role)},
                                    {"content", json::Value(t.content)}});
  }
  std::string body = json::WriteCompact(
      json::Object{{"system", json::Value(system)},
                   {"messages", json::Value(std::move(messages))}});
  net::ClientRequest req;
  req.method = "POST";
  req.url = assistant::JoinURL(origin, "/v1/assistant/complete");
  req.headers.Set("Content-Type", "application/json");
  req.headers.Set("Authorization", "Bearer " + std::string(token));
  const bool streaming = on_text != nullptr && *on_text;
  if (streaming) req.headers.Set("Accept", "text/event-stream");
  // The length has to be taken before the next statement moves the body away.
  req.content_length = body.size();
  net::StringBody source(std::move(body));
  // The request holds a bare pointer, so source must live until Stream returns.
  req.body = &source;
  req.cancel = cancel;

  int status = 0;
  bool event_stream = false;
  // Tells a stop asked for by the data callback from a failed connection, as the status of Stream
  // is ignored or judged differently after it.
  bool stopped = false;
  std::string plain;
  RelayStream stream(on_text);
  std::optional<base::Error> read_error;
  base::Status st = client_->Stream(
      req,
      [&](const net::ClientResponse& head) {
        status = head.status;
        // The reply's own type decides how it is read, not what was asked for: a streaming request
        // may be answered with a plain JSON error.
        event_stream =
            head.headers.GetOr("Content-Type").find("text/event-stream") !=
            std::string_view::npos;
        return true;
      },
      [&](std::string_view data) {
        if (event_stream) {
          auto more = stream.Feed(data);
          if (!more) {
            read_error = std::move(more).error();
            stopped = true;
            return false;
          }
          if (!*more) stopped = true;  // the answer is finished
          return *more;
        }
        // The body never grows past the limit, so this cannot wrap below zero. With 4194300 bytes
        // held and 10 arriving, 4 are kept and reading stops.
        const size_t room = kMaxAnswer - plain.size();
        plain.append(data.substr(0, room));
        if (plain.size() >= kMaxAnswer) {
          stopped = true;
          return false;
        }
        return true;
      });
  // Still zero means the head callback never ran, so no response came.
  if (status == 0) {
    if (st) return base::Fail(Plain("hosted assistant: no answer"));
    return base::Fail(Unreachable(st.error()));
  }
  if (event_stream) {
    if (!read_error && st) {
      if (auto fin = stream.Finish(); !fin) read_error = std::move(fin).error();
    } else if (!read_error && !stopped) {
      read_error = std::move(st).error();
    }
    // Looked at before read_error, because a finished outcome outweighs whatever happened to the
    // connection afterwards.
    if (stream.finished()) {
      // A break after the finished answer keeps the answer.
      if (stream.outcome()) return base::Fail(std::move(*stream.outcome()));
      if (stream.text().empty())
        return base::Fail(assistant::EmptyCompletionError("hosted", ""));
      return std::move(stream.text());
    }
    base::Error cause = read_error ? std::move(*read_error)
                                   : Plain(
                                         "stream ended before the answer "
                                         "was finished");
    // Text that reached the caller is never answered again by another
    // backend.
    if (stream.passed_text()) {
      return base::Fail(
          Plain("hosted assistant: the answer broke off: " + cause.message()));
    }
    // No text was passed on, so the local backend can still answer without the caller seeing two
    // beginnings.
    return base::Fail(Unreachable(cause));
  }
  if (!st && !stopped) return base::Fail(Unreachable(st.error()));
  auto answer = json::Parse(plain);
  // A body that is not a JSON object becomes a null value, and Member then yields empty strings. A
  // 502 with an HTML page thus ends as "the assistant is unavailable (server answered 502)".
  const json::Value obj =
      answer && answer->is_object() ? *answer : json::Value();
  if (status == 200) {
    // Only an explicit false counts as having no model; without the member, the text decides.
    if (const json::Value* m = obj.is_object() ? obj.Find("model") : nullptr;
        m != nullptr && m->is_bool() && !m->as_bool()) {
      return base::Fail(base::Error(base::ErrorKind::kInternal,
                                    "the account server has no language model")
                            .WithPayload(HostedUnreachable{.no_model = true}));
    }
    std::string text = Member(obj, "text");
    if (text.empty())
      return base::Fail(assistant::EmptyCompletionError("hosted", ""));
    return text;
  }
  return base::Fail(ErrorOf(
      obj, fmt::format("the assistant is unavailable (server answered {})",
                       status)));
}

}  // namespace orvane::runtime
