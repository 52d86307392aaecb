/*
 * Turns a system text and a list of turns into one chat-completions POST and its answer into text
 * with token counts, or into an error that tells the caller what went wrong. Settings are resolved
 * first, then the body is sent, the answer collected up to a size limit, and the JSON read once
 * the transfer is over. Failures of setup, transport, decoding and service each leave by their own
 * exit, with zero usage.
 */
#include "assistant/openrouter.h"

#include <fmt/format.h>

#include <utility>

#include "assistant/claude.h"
#include "assistant/model_service.h"
#include "assistant/settings.h"
#include "assistant/text.h"
#include "base/json.h"

namespace orvane::assistant {
namespace {

constexpr std::string_view kDefaultModel = "google/gemini-3-flash-preview";
constexpr int64_t kDefaultMaxTokens = 32000;

}  // namespace

// The system text becomes the first message, and is left out when empty. Any role but "assistant"
// is sent as "user", so no turn can pose as a second system message.
std::string OpenRouterRequestBody(std::string_view model, int64_t max_tokens,
                                  std::string_view system,
                                  const std::vector<Turn>& turns) {
  json::Array messages;
  messages.reserve(turns.size() + 1);
  if (!system.empty()) {
    messages.push_back(json::Object{{"role", json::Value("system")},
                                    {"content", json::Value(system)}});
  }
  for (const Turn& t : turns) {
    messages.push_back(json::Object{
        {"role", json::Value(t.role == "assistant" ? "assistant" : "user")},
        {"content", json::Value(t.content)}});
  }
  return json::WriteCompact(json::Value(
      json::Object{{"model", json::Value(model)},
                   {"max_tokens", json::Value(max_tokens)},
                   {"messages", json::Value(std::move(messages))}}));
}

// Looked up at each call, so a change of the field or the environment takes effect with the next
// completion.
std::string OpenRouterBackend::ModelName() const {
  if (!model.empty()) return model;
  std::string env = Env("OPENROUTER_MODEL");
  return env.empty() ? std::string(kDefaultModel) : env;
}

// Same call as CompleteMetered, with the usage dropped.
base::Result<std::string> OpenRouterBackend::Complete(
    const base::CancelToken& cancel, std::string_view system,
    const std::vector<Turn>& turns) {
  return CompleteMetered(cancel, system, turns).text;
}

Metered OpenRouterBackend::CompleteMetered(const base::CancelToken& cancel,
                                           std::string_view system,
                                           const std::vector<Turn>& turns) {
  auto fail = [](base::Error e) {
    return Metered{std::unexpected(std::move(e)), Usage{}};
  };
  const std::string key = api_key.empty() ? Env("OPENROUTER_API_KEY") : api_key;
  if (key.empty()) {
    return fail(
        PlainError("openrouter backend: no API key (set OPENROUTER_API_KEY)"));
  }
  if (turns.empty()) return fail(PlainError("openrouter backend: no messages"));
  // Zero and negative limits both mean the default: 0 or -5 sends 32000.
  const int64_t limit = max_tokens < 1 ? kDefaultMaxTokens : max_tokens;
  std::string body = OpenRouterRequestBody(ModelName(), limit, system, turns);
  const std::string base = base_url.empty() ? OpenRouterBaseURL() : base_url;
  auto req =
      ServicePost("openrouter backend", base, "/chat/completions", cancel);
  if (!req) return fail(std::move(req).error());
  req->headers.Set("Authorization", "Bearer " + key);
  req->headers.Set("X-Title", "Orvane Forms");
  // The size is taken before the body is moved away in the next step.
  req->content_length = body.size();
  // The request holds only a pointer to this local, which must stay alive until Stream returns.
  net::StringBody source(std::move(body));
  req->body = &source;

  std::shared_ptr<net::HttpClient> client =
      http_client ? http_client : ModelHttpClient(std::chrono::seconds(300));
  // Stays 0 until the response head arrives, which later tells a failed request from a broken
  // read.
  int status = 0;
  std::string answer;
  bool cut = false;
  base::Status st = client->Stream(
      *req,
      [&](const net::ClientResponse& head) {
        status = head.status;
        return true;
      },
      [&](std::string_view data) {
        // `room` cannot wrap around, since reading stops as soon as the answer reaches the limit;
        // a piece that would overshoot is cut to fit.
        const size_t room = kMaxCompletionBytes - answer.size();
        answer.append(data.substr(0, room));
        if (answer.size() >= kMaxCompletionBytes) {
          cut = true;
          return false;
        }
        return true;
      });
  // After a cut, the failed status only reflects our own stop, so it is ignored and the text
  // collected so far goes on to the decoder.
  if (!st && !cut) {
    if (status == 0) {
      return fail(std::move(st).error().Wrap("openrouter backend: request"));
    }
    return fail(
        std::move(st).error().Wrap("openrouter backend: read response"));
  }
  auto decoded = json::Parse(answer);
  // Points into `decoded`, and is null both for invalid JSON and for JSON that is not an object;
  // the 200 branch tells the two apart.
  const json::Value* obj =
      decoded && decoded->is_object() ? &*decoded : nullptr;
  if (status == 200) {
    if (obj == nullptr) {
      if (!decoded) {
        return fail(std::move(decoded).error().Wrap(
            "openrouter backend: decode response"));
      }
      return fail(
          PlainError("openrouter backend: decode response: not an object"));
    }
    const json::Value* choices = obj->Find("choices");
    // A missing, mistyped or empty "choices" gives null, which ends as an empty completion and not
    // as a decoding error.
    const json::Value* first = choices != nullptr && choices->is_array() &&
                                       !choices->as_array().empty()
                                   ? &choices->as_array()[0]
                                   : nullptr;
    std::string_view content, finish;
    if (first != nullptr) {
      const json::Value* message = first->Find("message");
      if (message != nullptr) content = TextOf(message->Find("content"));
      finish = TextOf(first->Find("finish_reason"));
    }
    if (!content.empty()) {
      // Text that stopped at the token limit is an error even though it is not empty; the partial
      // text travels with it.
      if (finish == "length") {
        return fail(TruncatedCompletionError("openrouter", "length",
                                             std::string(content)));
      }
      Usage usage;
      if (const json::Value* u = obj->Find("usage")) {
        usage.prompt_tokens = CountOf(u->Find("prompt_tokens"));
        usage.completion_tokens = CountOf(u->Find("completion_tokens"));
        usage.total_tokens = CountOf(u->Find("total_tokens"));
      }
      return Metered{std::string(content), usage};
    }
    // Reached when there is no text at all. The finish reason goes along, so the caller can tell a
    // reply that hit the limit from one that was simply empty.
    return fail(EmptyCompletionError("openrouter", finish));
  }
  const json::Value* err = obj != nullptr ? obj->Find("error") : nullptr;
  // Without a readable error object, the first 300 characters of the raw answer serve as the
  // detail.
  if (err == nullptr || !err->is_object()) {
    return fail(ServiceError(status, "", "",
                             fmt::format("openrouter backend: api error {}: {}",
                                         status, CutChars(answer, 300))));
  }
  const std::string_view message = TextOf(err->Find("message"));
  // No type is passed on, so the refusal is judged by status and message alone.
  return fail(ServiceError(
      status, "", message,
      fmt::format("openrouter backend: api error {}: {}", status, message)));
}

}  // namespace orvane::assistant
