// The calls of one app's sync with the hosted server, under
// BaseURL + "/v1/apps/" + app + "/":
//
//   POST sync/push    {"deviceUuid", "changes"}       -> {"results"}
//   GET  sync/pull?after=N&limit=L                    -> PullResponse
//   POST sync/ack     {"deviceUuid", "seq", "accessVersion"}
//   GET  bootstrap?after=N&limit=L                    -> BootstrapResponse
//   GET  sync/digest                                  -> DigestResult
//
// Every call sends the bearer token and nothing else of note; every answer is
// read under a cap. Failures (the message starts with the method and URL):
//   - no answer, a broken answer, a time-out or the token cancelled:
//     "... server unreachable" (IsServerUnreachable)
//   - 403 {"error": "application access has been revoked"}: IsAccessRevoked
//   - 403 {"error": "your role does not permit this action"}: IsReadOnlyRole
//   - any other answer outside 2xx: "server answered <status>: <excerpt>"
//   - an answer over kMaxAnswerBytes: "answer over <n> bytes" (kTooLarge)
//   - a 2xx answer that does not decode: "decode response: ..."
// Nothing is retried here. A Client holds no state that changes, so one may
// serve calls from several threads.
#ifndef ORVANE_SYNC_CLIENT_H_
#define ORVANE_SYNC_CLIENT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "base/json.h"
#include "net/http_client.h"
#include "sync/wire.h"

namespace orvane::sync {

inline constexpr int64_t kDefaultBatchLimit = 500;
// The most bytes of one answer read: a page of 500 records with large rich
// text fits with room to spare.
inline constexpr size_t kMaxAnswerBytes = 64 << 20;
// The most bytes of records one push batch carries when it holds more than
// one change: well within the 64 MiB the server reads of one request.
inline constexpr size_t kPushBatchBytes = 8 << 20;

struct Config {
  std::string base_url;  // the server origin, no trailing "/"
  std::string token;
  std::string app_uuid;
  std::string device_uuid;
  net::HttpClient* http = nullptr;  // null: a shared client without time-out
  int64_t batch_limit = kDefaultBatchLimit;  // 1..500, else 500
  size_t max_answer_bytes = kMaxAnswerBytes;
};

class Client {
 public:
  Client() = default;
  // Trailing slashes of the base URL go; a batch limit outside 1..500 becomes
  // 500.
  static Client New(std::string base_url, std::string token,
                    std::string app_uuid, std::string device_uuid,
                    net::HttpClient* http, int64_t batch_limit);

  const Config& config() const { return config_; }
  // The most bytes of one answer read (kMaxAnswerBytes unless set).
  void SetAnswerCap(size_t bytes) { config_.max_answer_bytes = bytes; }
  int64_t BatchLimit() const { return config_.batch_limit; }
  // BaseURL + "/v1/apps/" + AppUUID + "/" + suffix.
  std::string AppURL(std::string_view suffix) const;

  // The server's verdicts, one per change and in the order of `changes`:
  // each result is matched to its change by changeUuid. An answer with
  // another number of results ("push: %d changes sent, %d results
  // returned"), or whose results do not name each change sent exactly once
  // ("push: no result for change %s", "push: result for change %s that was
  // not sent"), fails whole.
  base::Result<std::vector<WirePushResult>> Push(
      const base::CancelToken& cancel,
      const std::vector<WirePushChange>& changes) const;
  base::Result<PullResponse> Pull(const base::CancelToken& cancel,
                                  int64_t cursor, int64_t limit) const;
  base::Status Ack(const base::CancelToken& cancel, int64_t seq,
                   int64_t access_version) const;
  base::Result<BootstrapResponse> BootstrapPage(const base::CancelToken& cancel,
                                                int64_t cursor,
                                                int64_t limit) const;
  base::Result<DigestResult> Digest(const base::CancelToken& cancel) const;

  // One call: `body` (JSON text) sent when given; a 2xx answer's non-empty
  // body is parsed into `answer` when given.
  base::Status Do(const base::CancelToken& cancel, std::string_view method,
                  const std::string& url, const std::string* body,
                  json::Value* answer) const;

  // The error for a 403 answer with this body.
  static base::Error ForbiddenError(std::string_view method,
                                    std::string_view url,
                                    std::string_view body);
  // The body trimmed, cut to 200 bytes with "…" after.
  static std::string Excerpt(std::string_view body);
  // "?after=N[&limit=L]".
  static std::string PageQuery(int64_t cursor, int64_t limit);

 private:
  Config config_;
};

}  // namespace orvane::sync

#endif  // ORVANE_SYNC_CLIENT_H_
