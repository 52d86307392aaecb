// A stand-in for the hosted account server, serving on a loopback port, for
// tests and for trying the program by hand. It requires the bearer token it
// was given, counts requests per kind and can be told to fail.
//
// Routes: GET /api/apps/{app} (app detail, a JSON object), GET
// /api/apps/{app}/events (an event stream that sends three frames and stays
// open), GET /api/apps/{app}/attachments/{att} (a body of the size set with
// SetLargeSize), GET /api/apps/{app}/search (a redirect), POST /v1/apps
// (creates an app, see CreatedApps), GET /api/apps (the account's apps, see
// SetAccountApps), the attachment endpoints below /v1/att
// (see "Attachments"), and every other path echoes the request back as JSON.
#ifndef ORVANE_TESTS_FAKES_HOSTED_FAKE_HOSTED_H_
#define ORVANE_TESTS_FAKES_HOSTED_FAKE_HOSTED_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "httpserver/http_server.h"
#include "httpserver/router.h"

namespace orvane::fakes {

class FakeHosted {
 public:
  static base::Result<std::unique_ptr<FakeHosted>> Start(std::string token,
                                                         uint16_t port = 0);
  ~FakeHosted();

  // "http://127.0.0.1:<port>".
  std::string Origin() const;
  // Requests seen per kind: "detail", "events", "large", "redirect", "echo",
  // "create-app", "unauthorized".
  int Count(std::string_view kind) const;
  // The next `times` requests of `kind` answer `status` with
  // {"error":"scripted"}.
  void FailNext(std::string_view kind, int status, int times = 1);
  // The body of the app detail answer (a JSON text); a default object
  // otherwise.
  void SetDetailBody(std::string body);
  void SetLargeSize(size_t bytes);
  // Event streams open now.
  int OpenStreams() const;
  // Like FailNext, answering `body` as it stands.
  void FailNextWithBody(std::string_view kind, int status, std::string body,
                        int times = 1);

  // POST /v1/apps with {"name", "description", "icon"} answers {"uuid"} of a
  // new app; a body that is not a JSON object answers 400. The names of the
  // apps created, in order:
  std::vector<std::string> CreatedApps() const;
  // GET /api/apps ("account-apps") answers {"apps": [{"uuid", "docCount"}]}
  // with these apps, in this order.
  void SetAccountApps(std::vector<std::pair<std::string, int64_t>> apps);

  // Attachments, below /v1/att/{app}/attachments/{att}, one kind each:
  //   PUT  ...            "att-meta"       stores the metadata JSON
  //   GET  .../manifest   "att-manifest"   {"attachment", "chunkSize",
  //   "chunks"} PUT  .../chunks/{i} "att-chunk-put"  checks X-SHA256 against
  //   the bytes GET  .../chunks/{i} "att-chunk-get" POST .../complete
  //   "att-complete"   409 unless every chunk is there and
  //                                         the whole file matches its metadata
  // An unknown attachment answers 404.
  static constexpr int64_t kAttChunkSize = 524288;
  // Puts a file on the server as if it had been uploaded and completed.
  void SetAttachment(std::string_view app, std::string_view att,
                     json::Value meta, std::string_view content);
  // Replaces the bytes the server holds (and lists) for one chunk.
  void SetAttachmentChunk(std::string_view app, std::string_view att,
                          int64_t index, std::string bytes);
  // The file's chunks joined in index order; nullopt for an unknown file.
  std::optional<std::string> AttachmentContent(std::string_view app,
                                               std::string_view att) const;
  bool AttachmentComplete(std::string_view app, std::string_view att) const;

  // Scripted faults. The next `times` chunk downloads answer with their first
  // byte changed.
  void CorruptNextChunk(int times = 1);
  // Manifests list `n` chunks fewer than the server holds (the last ones).
  void ShortenManifests(int n);
  // The manifest answer's body as it stands (a JSON text); empty: computed.
  void SetManifestBody(std::string body);
  // The next `times` requests of `kind` get no answer until the server stops
  // (a client that gives up just leaves the request hanging here).
  void StallNext(std::string_view kind, int times = 1);

  // What workflows read (fake_hosted_workflows.cc), one kind each:
  //   GET /v1/apps/{app}/members                   "wf-members"
  //   GET /v1/apps/{app}/notifications             "wf-notifications"
  //   GET /api/apps/{app}/workflows/{uuid}/runs    "wf-runs"
  // Each answers the JSON text set for it (an empty list, or {"notifications":
  // []} and {"runs": []}, by default).
  void SetWorkflowAnswer(std::string_view kind, std::string body);
  // The paths of the workflow requests received, in order.
  std::vector<std::string> WorkflowRequests() const;

 private:
  FakeHosted() = default;
  bool Begin(std::string_view kind, httpserver::ResponseWriter& w,
             httpserver::Request& req);

  std::string token_;
  httpserver::Router router_;
  std::unique_ptr<httpserver::HttpServer> http_;
  mutable std::mutex mu_;
  std::map<std::string, int, std::less<>> counts_;
  std::map<std::string, std::pair<int, int>, std::less<>>
      failures_;  // kind → status, times
  std::string detail_body_;
  size_t large_size_ = 1 << 20;
  int open_streams_ = 0;
  std::map<std::string, std::string, std::less<>> failure_bodies_;
  std::vector<std::string> created_apps_;
  std::vector<std::pair<std::string, int64_t>> account_apps_;

  struct HostedFile {
    json::Value meta;
    std::map<int64_t, std::string> chunks;
    bool complete = false;
  };
  static std::string FileKey(std::string_view app, std::string_view att);
  base::Status AddAttachmentRoutes();
  base::Status AddWorkflowRoutes();
  // Takes one stalled answer of `kind` if one is scripted and waits until the
  // request is cancelled; true when it did.
  bool Stall(std::string_view kind, httpserver::Request& req);

  std::map<std::string, HostedFile, std::less<>> files_;
  int corrupt_chunks_ = 0;
  int manifest_short_by_ = 0;
  std::string manifest_body_;
  std::map<std::string, int, std::less<>> stalls_;
  std::map<std::string, std::string, std::less<>> workflow_answers_;
  std::vector<std::string> workflow_requests_;
};

}  // namespace orvane::fakes

#endif  // ORVANE_TESTS_FAKES_HOSTED_FAKE_HOSTED_H_
