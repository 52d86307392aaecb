/*
 * Turns each sync call into one HTTP exchange and its answer into a typed result or an error. The
 * calls build a URL with AppURL and hand it to Do, which adds the token, gathers the answer under
 * a cap, sorts failures into kinds and parses the JSON. DecodeAnswer then reads that JSON as the
 * wire type, and Push goes on to pair the results with the changes it sent. Ack ends with Do,
 * since it needs only success or failure.
 */
#include "sync/client.h"

#include <fmt/format.h>

#include <map>

#include "net/body.h"
#include "sync/errors.h"

namespace orvane::sync {
namespace {

using base::ErrorKind;

net::HttpClient& DefaultClient() {
  // Built on first use and never deleted, so a call still running while statics are destroyed at
  // exit finds it alive.
  static net::HttpClient* client = new net::HttpClient();
  return *client;
}

// Spelled out rather than left to std::isspace, so the locale plays no part and bytes above 127
// need no cast.
bool Blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}

// The error text of a refusal's body ("" when it has none).
std::string ErrorMember(std::string_view body) {
  auto parsed = json::Parse(body);
  // A body that is not a JSON object, such as an HTML page, counts as having no error text, and
  // ForbiddenError then quotes the body itself.
  if (!parsed || !parsed->is_object()) return "";
  const json::Value* e = parsed->Find("error");
  return e != nullptr && e->is_string() ? e->as_string() : "";
}

// `answer` as `decode` reads it; no answer at all reads as an empty result.
// A failure names the request ("GET <url>: decode response").
template <typename T>
base::Result<T> DecodeAnswer(std::string_view method, std::string_view url,
                             const json::Value& answer,
                             base::Result<T> (*decode)(const json::Value&)) {
  // Do leaves the value null when the body is empty, so a 204 becomes a default T. For Push that
  // is an empty list, which its count check refuses unless no changes were sent.
  if (answer.is_null()) return T{};
  auto decoded = decode(answer);
  if (!decoded) {
    return base::Fail(std::move(decoded).error().Wrap(
        fmt::format("{} {}: decode response", method, url)));
  }
  return decoded;
}

}  // namespace

Client Client::New(std::string base_url, std::string token,
                   std::string app_uuid, std::string device_uuid,
                   net::HttpClient* http, int64_t batch_limit) {
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  Client c;
  c.config_.base_url = std::move(base_url);
  c.config_.token = std::move(token);
  c.config_.app_uuid = std::move(app_uuid);
  c.config_.device_uuid = std::move(device_uuid);
  // Borrowed, not owned: it must outlive this Client and its copies. Null makes Do use the shared
  // client.
  c.config_.http = http;
  // A value out of range is replaced, not clamped to the nearer end: 0 and -3 become 500, not 1.
  c.config_.batch_limit = batch_limit >= 1 && batch_limit <= kDefaultBatchLimit
                              ? batch_limit
                              : kDefaultBatchLimit;
  return c;
}

std::string Client::AppURL(std::string_view suffix) const {
  return fmt::format("{}/v1/apps/{}/{}", config_.base_url, config_.app_uuid,
                     suffix);
}

std::string Client::Excerpt(std::string_view body) {
  while (!body.empty() && Blank(body.front())) body.remove_prefix(1);
  while (!body.empty() && Blank(body.back())) body.remove_suffix(1);
  // Measured after trimming: 200 bytes come back whole, 201 come back as 200 and the ellipsis.
  if (body.size() <= 200) return std::string(body);
  return std::string(body.substr(0, 200)) + "…";
}

std::string Client::PageQuery(int64_t cursor, int64_t limit) {
  std::string q = "?after=" + std::to_string(cursor);
  // Zero or less leaves the parameter out, so the request names no page size.
  if (limit > 0) q += "&limit=" + std::to_string(limit);
  return q;
}

base::Error Client::ForbiddenError(std::string_view method,
                                   std::string_view url,
                                   std::string_view body) {
  const std::string context = fmt::format("{} {}", method, url);
  const std::string member = ErrorMember(body);
  // The whole text must match, letter case included. Other wording stays a plain kForbidden error
  // that quotes the body.
  if (member == kAccessRevokedText) return AccessRevokedError(context);
  if (member == kRoleRefusedText) return ReadOnlyRoleError(context);
  return base::Error(
      ErrorKind::kForbidden,
      fmt::format("{}: server answered 403: {}", context, Excerpt(body)));
}

base::Status Client::Do(const base::CancelToken& cancel,
                        std::string_view method, const std::string& url,
                        const std::string* body, json::Value* answer) const {
  net::ClientRequest req;
  req.method = std::string(method);
  req.url = url;
  req.cancel = cancel;
  // Declared outside the branch because req.body points into it, so it has to live until Stream
  // returns.
  std::optional<net::StringBody> source;
  if (body != nullptr) {
    req.headers.Set("Content-Type", "application/json");
    source.emplace(*body);
    req.body = &*source;
    req.content_length = body->size();
  }
  req.headers.Set("Authorization", "Bearer " + config_.token);

  // Stays 0 until the head of an answer arrives, which later tells no answer from one that broke
  // off.
  int status = 0;
  std::string got;
  bool over_cap = false;
  net::HttpClient& http =
      config_.http != nullptr ? *config_.http : DefaultClient();
  base::Status st = http.Stream(
      req,
      [&](const net::ClientResponse& head) {
        status = head.status;
        return true;
      },
      [&](std::string_view piece) {
        // Tested before appending, so the buffer never passes the cap and an answer of exactly
        // that size is accepted. With a cap of 10 and 8 bytes held, a piece of 2 fits and a piece
        // of 3 ends the stream.
        if (got.size() + piece.size() > config_.max_answer_bytes) {
          over_cap = true;
          return false;
        }
        got.append(piece);
        return true;
      });
  // Comes before the look at the stream's own status: stopping early must not read as an
  // unreachable server. It also outranks the HTTP status, so an oversized 403 is kTooLarge.
  if (over_cap) {
    return base::Fail(ErrorKind::kTooLarge,
                      fmt::format("{} {}: answer over {} bytes", method, url,
                                  config_.max_answer_bytes));
  }
  if (!st) {
    // No answer at all, or one that broke off: either way nothing usable
    // came back, which is what an unreachable server means to sync.
    const std::string what = status == 0
                                 ? st.error().message()
                                 : "read response: " + st.error().message();
    return base::Fail(
        UnreachableError(fmt::format("{} {}: {}", method, url, what)));
  }
  if (status == 403) return base::Fail(ForbiddenError(method, url, got));
  if (status < 200 || status > 299) {
    return base::Fail(ErrorKind::kIo,
                      fmt::format("{} {}: server answered {}: {}", method, url,
                                  status, Excerpt(got)));
  }
  // Ack passes no answer, so its body is not parsed and need not be JSON.
  if (answer == nullptr || got.empty()) return base::Ok();
  json::ParseOptions opts;
  // The parser gets the same cap as the stream, so a body accepted above is not refused here for
  // its length. Memory has its own bound because parsed values can take more room than their text.
  opts.max_bytes = config_.max_answer_bytes;
  opts.max_memory = size_t{1} << 30;
  auto parsed = json::Parse(got, opts);
  if (!parsed) {
    return base::Fail(std::move(parsed).error().Wrap(
        fmt::format("{} {}: decode response", method, url)));
  }
  *answer = std::move(*parsed);
  return base::Ok();
}

base::Result<std::vector<WirePushResult>> Client::Push(
    const base::CancelToken& cancel,
    const std::vector<WirePushChange>& changes) const {
  const std::string url = AppURL("sync/push");
  const std::string body = PushBody(config_.device_uuid, changes);
  json::Value answer;
  ORVANE_RETURN_IF_ERROR(Do(cancel, "POST", url, &body, &answer));
  ORVANE_ASSIGN_OR_RETURN(
      std::vector<WirePushResult> results,
      DecodeAnswer("POST", url, answer, PushResultsFromJson));
  if (results.size() != changes.size()) {
    return base::Fail(ErrorKind::kInvalidArgument,
                      fmt::format("push: {} changes sent, {} results returned",
                                  changes.size(), results.size()));
  }
  // A server that answers out of order, twice for one change or for a change
  // never sent must not settle the wrong rows: pair by identifier.
  std::map<std::string, size_t, std::less<>> at;
  // The identifiers must differ within one batch. If two changes share one, the later index
  // replaces the earlier, the second result finds its slot taken and the whole push fails.
  for (size_t i = 0; i < changes.size(); ++i) at[changes[i].change_uuid] = i;
  std::vector<std::optional<WirePushResult>> paired(changes.size());
  for (WirePushResult& r : results) {
    auto it = at.find(r.change_uuid);
    // With a and b sent, the answer b, a fills slots 1 and 0. The answer a, a passes the count
    // check but stops here at the second a.
    if (it == at.end() || paired[it->second].has_value()) {
      return base::Fail(
          ErrorKind::kInvalidArgument,
          fmt::format("push: result for change {} that was not sent",
                      r.change_uuid.empty() ? "\"\"" : r.change_uuid));
    }
    paired[it->second] = std::move(r);
  }
  std::vector<WirePushResult> out;
  out.reserve(changes.size());
  // Walks the changes, not the results, which puts the output in the order of the request.
  for (size_t i = 0; i < changes.size(); ++i) {
    if (!paired[i]) {
      return base::Fail(
          ErrorKind::kInvalidArgument,
          fmt::format("push: no result for change {}", changes[i].change_uuid));
    }
    out.push_back(std::move(*paired[i]));
  }
  return out;
}

base::Result<PullResponse> Client::Pull(const base::CancelToken& cancel,
                                        int64_t cursor, int64_t limit) const {
  const std::string url = AppURL("sync/pull") + PageQuery(cursor, limit);
  json::Value answer;
  ORVANE_RETURN_IF_ERROR(Do(cancel, "GET", url, nullptr, &answer));
  return DecodeAnswer("GET", url, answer, PullResponseFromJson);
}

base::Status Client::Ack(const base::CancelToken& cancel, int64_t seq,
                         int64_t access_version) const {
  json::Object o{{"deviceUuid", json::Value(config_.device_uuid)},
                 {"seq", json::Value(seq)},
                 {"accessVersion", json::Value(access_version)}};
  const std::string body = json::WriteCompact(json::Value(std::move(o)));
  return Do(cancel, "POST", AppURL("sync/ack"), &body, nullptr);
}

// A kTooLarge from Do reaches the caller with its kind intact. Session::Bootstrap depends on that
// to ask again with half the limit, 500 and then 250.
base::Result<BootstrapResponse> Client::BootstrapPage(
    const base::CancelToken& cancel, int64_t cursor, int64_t limit) const {
  const std::string url = AppURL("bootstrap") + PageQuery(cursor, limit);
  json::Value answer;
  ORVANE_RETURN_IF_ERROR(Do(cancel, "GET", url, nullptr, &answer));
  return DecodeAnswer("GET", url, answer, BootstrapResponseFromJson);
}

base::Result<DigestResult> Client::Digest(
    const base::CancelToken& cancel) const {
  const std::string url = AppURL("sync/digest");
  json::Value answer;
  ORVANE_RETURN_IF_ERROR(Do(cancel, "GET", url, nullptr, &answer));
  return DecodeAnswer("GET", url, answer, DigestResultFromJson);
}

}  // namespace orvane::sync
