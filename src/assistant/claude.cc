/*
 * Sends a conversation to Anthropic's Messages API and gathers the streamed answer into text, a
 * stop reason and token counts. The four public calls all go through Completion, which makes up to
 * three attempts when an answer comes back without text. Each Attempt builds the request, feeds
 * the arriving bytes to a StreamReader and turns the outcome into text or an error.
 * ReadClaudeStream runs the same reader over a body already in memory. Pieces reach the text
 * callback as they arrive, so a call that fails in the end may already have delivered some.
 */
#include "assistant/claude.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <utility>

#include "assistant/model_service.h"
#include "assistant/settings.h"
#include "assistant/text.h"
#include "base/json.h"
#include "base/log.h"
#include "base/quote.h"

namespace orvane::assistant {
namespace {

constexpr std::string_view kDefaultModel = "claude-sonnet-5";
constexpr int64_t kDefaultMaxTokens = 64000;
constexpr std::string_view kDefaultEffort = "medium";
// 65536 bytes, the most that is kept of an error answer.
constexpr size_t kMaxErrorBody = 64 << 10;

// Goes one key down, or two when `b` is given, and gives null when a key is missing. The result
// points into `v` and lasts only as long as it does.
const json::Value* Path(const json::Value& v, std::string_view a,
                        std::string_view b = {}) {
  const json::Value* x = v.Find(a);
  if (x == nullptr || b.empty()) return x;
  return x->Find(b);
}

// The event stream read piece by piece, holding one line at a time.
class StreamReader {
 public:
  // Keeps the pointer only, so the callback must outlive the reader.
  explicit StreamReader(const TextCallback* on_text) : on_text_(on_text) {}

  // Pieces may break off in the middle of a line, as the splitter carries the rest over to the
  // next call. After a failure, stream_error_ tells whether Line raised it, in which case the
  // error already has its full text.
  base::Status Feed(std::string_view data) {
    auto st = lines_.Feed(data, [this](std::string_view l) { return Line(l); });
    if (!st && !stream_error_) {
      // A line over the limit is a failure to read the body.
      return base::Fail(
          std::move(st).error().Wrap("claude backend: read stream"));
    }
    return st;
  }

  // The splitter is finished first, because a last line without a line end may be the one that
  // carries the stop reason.
  base::Status Finish() {
    ORVANE_RETURN_IF_ERROR(
        lines_.Finish([this](std::string_view l) { return Line(l); }));
    // Without a stop reason the answer was cut off, so it is reported as an error rather than
    // passed on as complete.
    if (!finished_) {
      return base::Fail(PlainError(fmt::format(
          "claude backend: stream ended after {} bytes without finishing",
          text_.size())));
    }
    return base::Ok();
  }

  // Not const, so that the caller can move the text out once reading is over.
  std::string& text() { return text_; }
  const std::string& stop_reason() const { return stop_; }
  const Usage& usage() const { return usage_; }

 private:
  base::Status Line(std::string_view line) {
    // Other lines of the event stream, such as "event:" lines and blank ones, are skipped, since
    // the JSON data names its own type.
    if (!line.starts_with("data:")) return base::Ok();
    const std::string_view rest = Trim(line.substr(5));
    if (rest.empty()) return base::Ok();
    auto ev = json::Parse(rest);
    if (!ev) {
      stream_error_ = true;
      return base::Fail(
          std::move(ev).error().Wrap("claude backend: decode stream event"));
    }
    if (!ev->is_object()) {
      stream_error_ = true;
      return base::Fail(base::ErrorKind::kInvalidArgument,
                        "claude backend: decode stream event: not an object");
    }
    // Input tokens are reported inside the "message" object, while the output count below sits in
    // a "usage" at the top level of the event.
    const int64_t input =
        CountOf(Path(*ev, "message", "usage") != nullptr
                    ? Path(*ev, "message", "usage")->Find("input_tokens")
                    : nullptr);
    if (input > 0) usage_.prompt_tokens += input;
    const int64_t output = CountOf(Path(*ev, "usage", "output_tokens"));
    // Output counts in the stream are running totals, so the latest replaces the one before: 10
    // and then 25 gives 25, not 35.
    if (output > 0) usage_.completion_tokens = output;
    usage_.total_tokens = usage_.prompt_tokens + usage_.completion_tokens;
    const std::string_view type = TextOf(ev->Find("type"));
    if (type == "message_delta") {
      const std::string_view stop = TextOf(Path(*ev, "delta", "stop_reason"));
      // Only a stop reason marks the stream as finished, and Finish relies on that.
      if (!stop.empty()) {
        stop_ = std::string(stop);
        finished_ = true;
      }
    } else if (type == "content_block_delta") {
      if (TextOf(Path(*ev, "delta", "type")) == "text_delta") {
        const std::string_view piece = TextOf(Path(*ev, "delta", "text"));
        // Tested before appending, so the text never exceeds the limit and the piece that would
        // break it does not reach the callback.
        if (text_.size() + piece.size() > kMaxCompletionBytes) {
          stream_error_ = true;
          return base::Fail(base::ErrorKind::kTooLarge,
                            fmt::format("claude backend: read stream: answer "
                                        "longer than {} bytes",
                                        kMaxCompletionBytes));
        }
        text_.append(piece);
        // Both a null pointer and an empty function mean that nobody is listening.
        if (on_text_ != nullptr && *on_text_ && !piece.empty())
          (*on_text_)(piece);
      }
    } else if (type == "error") {
      // The service can report a failure inside a stream that began with status 200, so the status
      // alone does not settle success.
      stream_error_ = true;
      const json::Value* err = ev->Find("error");
      if (err == nullptr || !err->is_object()) {
        return base::Fail(PlainError("claude backend: stream error"));
      }
      return base::Fail(PlainError(fmt::format(
          "claude backend: stream error ({}): {}", TextOf(err->Find("type")),
          TextOf(err->Find("message")))));
    }
    return base::Ok();
  }

  const TextCallback* on_text_;
  LineSplitter lines_;
  std::string text_;
  std::string stop_;
  Usage usage_;
  bool finished_ = false;
  // Set before each failure that Line itself returns. A new failure there must set it too, or Feed
  // would wrap the error again as a failure to read.
  bool stream_error_ = false;
};

// The API takes "user" and "assistant" turns, so every other role is sent as "user".
std::string_view RoleFor(std::string_view role) {
  return role == "assistant" ? "assistant" : "user";
}

}  // namespace

// Gives one shared client per time limit for the life of the process. The lock covers only the
// lookup and creation, not the requests made with the client.
std::shared_ptr<net::HttpClient> ModelHttpClient(std::chrono::seconds limit) {
  static std::mutex mu;
  static std::map<int64_t, std::shared_ptr<net::HttpClient>> clients;
  std::lock_guard lock(mu);
  // A limit not seen before gets an empty pointer here, which the next step fills.
  auto& c = clients[limit.count()];
  if (!c) {
    net::HttpClient::Options o;
    o.timeout = limit;
    c = std::make_shared<net::HttpClient>(o);
  }
  return c;
}

std::string ClaudeRequestBody(std::string_view model, int64_t max_tokens,
                              std::string_view system,
                              const std::vector<Turn>& turns,
                              std::string_view effort) {
  json::Object req;
  req.Set("model", json::Value(model));
  req.Set("max_tokens", json::Value(max_tokens));
  // An empty system text is left out rather than sent as an empty string.
  if (!system.empty()) req.Set("system", json::Value(system));
  json::Array messages;
  messages.reserve(turns.size());
  for (const Turn& t : turns) {
    messages.push_back(json::Object{{"role", json::Value(RoleFor(t.role))},
                                    {"content", json::Value(t.content)}});
  }
  req.Set("messages", json::Value(std::move(messages)));
  json::Object output;
  if (!effort.empty()) output.Set("effort", json::Value(effort));
  // Sent even without an effort, then as an empty object.
  req.Set("output_config", json::Value(std::move(output)));
  // Always on, because the answer is read only as an event stream.
  req.Set("stream", json::Value(true));
  return json::WriteCompact(json::Value(std::move(req)));
}

ClaudeStream ReadClaudeStream(std::string_view body,
                              const TextCallback& on_text) {
  StreamReader r(&on_text);
  base::Status st = r.Feed(body);
  // Skipped after a failed Feed, so that the first error is not replaced by a complaint about an
  // unfinished stream.
  if (st) st = r.Finish();
  // The stop reason and usage seen so far are returned even when the text turns into an error.
  ClaudeStream out{std::string(), r.stop_reason(), r.usage()};
  if (!st) {
    out.text = std::unexpected(std::move(st).error());
  } else {
    out.text = std::move(r.text());
  }
  return out;
}

std::string ClaudeBackend::ModelName() const {
  return model.empty() ? std::string(kDefaultModel) : model;
}

// Drops the token counts. The null callback means that pieces are not reported while they arrive.
base::Result<std::string> ClaudeBackend::Complete(
    const base::CancelToken& cancel, std::string_view system,
    const std::vector<Turn>& turns) {
  return Completion(cancel, system, turns, nullptr).text;
}

Metered ClaudeBackend::CompleteMetered(const base::CancelToken& cancel,
                                       std::string_view system,
                                       const std::vector<Turn>& turns) {
  return Completion(cancel, system, turns, nullptr);
}

base::Result<std::string> ClaudeBackend::CompleteStream(
    const base::CancelToken& cancel, std::string_view system,
    const std::vector<Turn>& turns, const TextCallback& on_text) {
  return Completion(cancel, system, turns, on_text).text;
}

Metered ClaudeBackend::CompleteStreamMetered(const base::CancelToken& cancel,
                                             std::string_view system,
                                             const std::vector<Turn>& turns,
                                             const TextCallback& on_text) {
  return Completion(cancel, system, turns, on_text);
}

// Tries again only after an empty answer; any other error ends the call at once. The same callback
// can serve the next attempt, since an attempt without text has passed it nothing.
Metered ClaudeBackend::Completion(const base::CancelToken& cancel,
                                  std::string_view system,
                                  const std::vector<Turn>& turns,
                                  const TextCallback& on_text) {
  const std::string first_effort =
      effort.empty() ? std::string(kDefaultEffort) : effort;
  Metered first = Attempt(cancel, system, turns, first_effort, on_text);
  if (first.text || AsEmpty(first.text.error()) == nullptr) return first;
  // A retry is for an answer that used output tokens without yielding text. At medium effort with
  // 5000 tokens and no text a second attempt follows, but with 0 tokens, or when already at "low",
  // the first result stands.
  if (first_effort == "low" || first.usage.completion_tokens <= 0) return first;
  const int64_t first_tokens = first.usage.completion_tokens;
  Metered second = Attempt(cancel, system, turns, "low", on_text);
  // Failed attempts count too, so the caller sees the tokens of the whole call.
  Usage sum = first.usage + second.usage;
  if (second.text) {
    base::Logf("claude backend",
               "empty completion at effort {} ({} output tokens, no text); "
               "recovered on a low-effort retry",
               base::Quote(first_effort), first_tokens);
    return Metered{std::move(second.text), sum};
  }
  // A different kind of failure on the second attempt is returned as it is and ends the retries.
  if (AsEmpty(second.text.error()) == nullptr) {
    return Metered{std::move(second.text), sum};
  }
  std::vector<Turn> nudged = turns;
  // The nudge goes on a copy, as the caller's turns are const. When the last turn is the
  // assistant's, the third attempt repeats the second unchanged.
  if (!nudged.empty() && nudged.back().role != "assistant") {
    nudged.back().content += "\n\n(Write your answer now.)";
  }
  Metered third = Attempt(cancel, system, nudged, "low", on_text);
  sum += third.usage;
  if (third.text) {
    base::Log("claude backend",
              "empty completion twice; recovered on a nudged attempt");
  }
  // The third result is final, even if it is empty again.
  return Metered{std::move(third.text), sum};
}

Metered ClaudeBackend::Attempt(const base::CancelToken& cancel,
                               std::string_view system,
                               const std::vector<Turn>& turns,
                               std::string_view attempt_effort,
                               const TextCallback& on_text) {
  // These failures report zero usage. Empty and cut-off answers are returned separately below,
  // with their real counts.
  auto fail = [](base::Error e) {
    return Metered{std::unexpected(std::move(e)), Usage{}};
  };
  // A key set on the backend goes before the one from the environment.
  const std::string key = api_key.empty() ? Env("ANTHROPIC_API_KEY") : api_key;
  if (key.empty()) {
    return fail(
        PlainError("claude backend: no API key (set ANTHROPIC_API_KEY)"));
  }
  if (turns.empty()) return fail(PlainError("claude backend: no messages"));
  const int64_t limit = max_tokens < 1 ? kDefaultMaxTokens : max_tokens;
  std::string body =
      ClaudeRequestBody(ModelName(), limit, system, turns, attempt_effort);
  const std::string base = base_url.empty() ? AnthropicBaseURL() : base_url;
  auto req = ServicePost("claude backend", base, "/v1/messages", cancel);
  if (!req) return fail(std::move(req).error());
  req->headers.Set("x-api-key", key);
  req->headers.Set("anthropic-version", "2023-06-01");
  // Read before the next line moves the body away.
  req->content_length = body.size();
  net::StringBody source(std::move(body));
  // The request holds only a pointer, so `source` must live until Stream returns.
  req->body = &source;

  std::shared_ptr<net::HttpClient> client =
      http_client ? http_client : ModelHttpClient(std::chrono::seconds(600));
  StreamReader reader(&on_text);
  int status = 0;
  std::string error_body;
  // The data callback can only say whether to go on, so the reader's error is kept here.
  std::optional<base::Error> read_error;
  // Tells a stream ended from here apart from one that broke off by itself.
  bool stopped = false;
  base::Status st = client->Stream(
      *req,
      [&](const net::ClientResponse& head) {
        // Noted first, since the data callback uses it to choose between collecting an error body
        // and reading events.
        status = head.status;
        return true;
      },
      [&](std::string_view data) {
        if (status != 200) {
          // Cannot wrap, as the body never grows past the cap: with 65000 bytes held, 536 more
          // fit.
          const size_t room = kMaxErrorBody - error_body.size();
          error_body.append(data.substr(0, room));
          if (error_body.size() >= kMaxErrorBody) {
            stopped = true;
            return false;
          }
          return true;
        }
        if (auto s = reader.Feed(data); !s) {
          read_error = std::move(s).error();
          stopped = true;
          return false;
        }
        return true;
      });
  // Comes before the transport status, because it names the actual cause of the stop.
  if (read_error) return fail(std::move(*read_error));
  if (!st && !stopped) {
    // No response head arrived, so the request itself failed.
    if (status == 0) {
      return fail(std::move(st).error().Wrap("claude backend: request"));
    }
    if (status == 200) {
      return fail(std::move(st).error().Wrap("claude backend: read stream"));
    }
    // An error answer that broke off is judged on what arrived.
  }
  if (status != 200) {
    auto decoded = json::Parse(error_body);
    const json::Value* err =
        decoded && decoded->is_object() ? decoded->Find("error") : nullptr;
    // Also reached when the body was cut and no longer parses. The message then quotes up to 300
    // characters of what arrived.
    if (err == nullptr || !err->is_object()) {
      return fail(ServiceError(status, "", "",
                               fmt::format("claude backend: api error {}: {}",
                                           status, CutChars(error_body, 300))));
    }
    const std::string_view type = TextOf(err->Find("type"));
    const std::string_view message = TextOf(err->Find("message"));
    return fail(
        ServiceError(status, type, message,
                     fmt::format("claude backend: api error {} ({}): {}",
                                 status, type, message)));
  }
  if (auto s = reader.Finish(); !s) return fail(std::move(s).error());
  Usage usage = reader.usage();
  std::string text = std::move(reader.text());
  // Tested before the token limit, so an answer that used up its tokens without any text counts as
  // empty and can be retried. Completion needs the usage returned here to decide on that.
  if (text.empty()) {
    return Metered{
        std::unexpected(EmptyCompletionError("claude", reader.stop_reason())),
        usage};
  }
  // The partial text travels inside the error. Completion does not retry this case, since some
  // text did arrive.
  if (reader.stop_reason() == "max_tokens") {
    return Metered{std::unexpected(TruncatedCompletionError(
                       "claude", reader.stop_reason(), std::move(text))),
                   usage};
  }
  return Metered{std::move(text), usage};
}

}  // namespace orvane::assistant
