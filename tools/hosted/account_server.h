// The local account server: a small real server for one machine that stands in
// for the hosted account service. It keeps accounts, devices and their
// sessions in SQLite (store.h) and serves the account endpoints the program
// calls, under "/v1/":
//
//   POST   /v1/accounts                      register
//   {"email","name","password"} POST   /v1/sessions password sign-in of a
//   device POST   /v1/sessions/refresh              new access token for a
//   device credential DELETE /v1/sessions                      sign the calling
//   device out POST   /v1/sessions/oauth                exchange a browser
//   sign-in code GET    /v1/account                       the account of the
//   token POST   /v1/account/resend-verification   stand-in: marks the address
//   verified POST   /v1/account/delete {"password","confirmEmail"} GET
//   /v1/devices                       the account's devices POST
//   /v1/devices/{uuid}/approve|rename DELETE /v1/devices/{uuid} GET /v1/apps,
//   GET /v1/apps/{uuid}, POST /v1/apps GET    /v1/oauth/{provider}/start the
//   provider step, a page of its own
//   GET    /v1/assistant                     whether a model stands behind
//   POST   /v1/assistant/complete            a model call relayed for the
//   signed-in device (assistant_relay.cc)
//   GET    /forgot                           how to choose a new password here
//   GET    /v1/apps/{uuid}/notifications     an app's notifications: none here,
//   since this server runs no workflow (notification_routes.cc)
//
// Sharing (sharing_routes.cc): an app's members and invitations, the
// account's groups, and the geocoder, which answers from a small table of
// test addresses. An invitation is not e-mailed: its link is written to the
// server's log, and the page it leads to says how to join with the token.
//
// It also serves the sync service of the apps (sync_routes.cc): push, pull,
// acknowledgement, the download of a whole app, the digest, the live change
// stream and the attachments, with its data in a database of its own
// (sync_store.h).
//
// Tests script faults per kind of request (a slow answer, a status, an
// oversized body, a redirect); with `scriptable_faults` they can also be
// scripted over HTTP (POST /test/faults) by tests that run the program, which
// also read how many requests of each kind came (GET /test/counts).
#ifndef ORVANE_TOOLS_HOSTED_ACCOUNT_SERVER_H_
#define ORVANE_TOOLS_HOSTED_ACCOUNT_SERVER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/backend.h"
#include "base/error.h"
#include "base/json.h"
#include "change_notifier.h"
#include "desktop_events.h"
#include "httpserver/http_server.h"
#include "httpserver/router.h"
#include "security/identity.h"
#include "sign_in_guard.h"
#include "store.h"
#include "sync_store.h"

namespace orvane::hosted {

// The largest JSON body a route reads whole.
inline constexpr size_t kMaxObjectBytes = 64 * 1024;

struct ServerOptions {
  std::string dir;  // where hosted.db lives
  std::string ip = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port
  int64_t access_ttl_ms = 24LL * 3600 * 1000;
  int64_t refresh_ttl_ms = 30LL * 24 * 3600 * 1000;
  int64_t code_ttl_ms = 5LL * 60 * 1000;
  bool scriptable_faults = false;
  // Failed password checks slow down the account they name and the client
  // that sent them (all local programs share the loopback address, so a
  // client is allowed more and kept waiting less).
  AttemptPolicy account_attempts;
  AttemptPolicy client_attempts{.free_failures = 20,
                                .first_delay_ms = 1000,
                                .max_delay_ms = 60'000,
                                .forget_after_ms = 15LL * 60 * 1000};
  // Password hashes run at once, and requests that may wait for one.
  size_t concurrent_hashes = 2;
  size_t waiting_hashes = 32;
  // The model service the assistant relay answers with; null: the relay
  // answers that no model stands behind it ({"model": false}).
  std::shared_ptr<assistant::Backend> assistant;
  // The live change stream sends a comment this often while nothing changes,
  // and ends after `events_max_ms`.
  int64_t events_ping_ms = 25'000;
  int64_t events_max_ms = 3'600'000;
  // The listener's limits. A connection earns its place by sending a request
  // whole (a body up to the size of the JSON bodies read first), so that
  // clients sending half a request and waiting get two seconds, are pushed
  // out for new connections when the server is full and never keep anyone
  // from signing in.
  httpserver::HttpServerOptions http = [] {
    httpserver::HttpServerOptions o;
    o.whole_request_bytes = kMaxObjectBytes;
    o.untrusted_request_timeout = std::chrono::seconds(2);
    return o;
  }();
  // A pull or download page ends before its records pass this many bytes,
  // though its first record always goes (0: pages are cut by count only).
  int64_t sync_page_bytes = 8 << 20;
  // The largest answer the program reads: a record that could not fit in
  // one goes out as a change of kind "too_large" that names it.
  int64_t sync_answer_cap = 64 << 20;
};

// What the next requests of one kind meet instead of their answer.
struct Fault {
  int status = 0;        // this status with {"error": "scripted failure"}
  int64_t delay_ms = 0;  // a wait first (cut short when the client leaves)
  bool hold = false;     // a wait first, until ReleaseHeld
  size_t oversized_bytes = 0;  // a 200 answer with a body this large
  bool redirect = false;       // a 307 to another address
  // This body (with `status`, else 200) in place of the answer.
  std::string body = {};
  // A success without a body (`status`, else 204) in place of the answer.
  bool empty = false;
  // The media type of `body` ("application/json" when empty).
  std::string content_type = {};
  // A 200 answer whose connection is dropped after this many bytes of body.
  size_t drop_after_bytes = 0;
  // The live change stream sends a line of this many bytes.
  size_t long_line_bytes = 0;
  // Sync answers only: the real answer, changed by this before it is sent.
  std::function<void(json::Value&)> rewrite = {};
  // A push whose every change the server refuses with this reason.
  std::string reject_reason = {};
  // Only requests made with this device's access token meet the fault;
  // others pass and leave it in place. Two programs of one account both
  // sync in the background, and a fault meant for one must not be taken
  // by the other's round.
  std::string device = {};
};

class HostedServer {
 public:
  // Opens the data and starts serving. The address must be a loopback one:
  // the server speaks plain HTTP and receives passwords.
  static base::Result<std::unique_ptr<HostedServer>> Start(
      ServerOptions options);
  ~HostedServer();
  HostedServer(const HostedServer&) = delete;
  HostedServer& operator=(const HostedServer&) = delete;

  // "http://127.0.0.1:<port>".
  std::string Origin() const;
  uint16_t port() const;
  void Shutdown(std::chrono::milliseconds grace);

  // Request kinds: "register", "sign-in", "refresh", "sign-out",
  // "oauth-exchange", "oauth-start", "oauth-continue", "account", "verify",
  // "delete", "devices", "approve", "rename", "remove", "apps", "app",
  // "create-app", "assistant", "notifications"; of the sync service
  // "sync-push", "sync-pull", "sync-ack", "bootstrap", "sync-digest",
  // "sync-events", "att-meta", "att-manifest", "att-chunk-put",
  // "att-chunk-get", "att-complete".
  void Script(std::string_view kind, Fault fault, int times = 1);
  // Requests of `kind` seen so far (a held one counts from its arrival).
  int Count(std::string_view kind) const;
  // Lets every request held by a `hold` fault go on.
  void ReleaseHeld();
  // Requests a `hold` fault keeps waiting now.
  int Held() const;
  // Usage events of `name` reported since start (desktop_events.h).
  int DesktopEvents(std::string_view name) const;

  // Replaces the clock that stamps and expires tokens. Call before serving.
  void SetClockForTesting(std::function<int64_t()> now) {
    now_ = std::move(now);
  }
  Store& store() { return *store_; }
  // Also answers requests whose Host names this loopback port: the port of a
  // relay or proxy in front of this server (tests take a device offline
  // through one). The Host must still be a loopback name.
  void AlsoAnswerOnPort(uint16_t port);
  HashQueue& hashing() { return *hashing_; }
  SyncStore& sync_store() { return *sync_; }
  // Live change streams open now.
  int OpenStreams() const;

 private:
  HostedServer() = default;
  base::Status AddRoutes();
  // The routes, behind the checks every request must pass first.
  void ServeChecked(httpserver::ResponseWriter& w, httpserver::Request& r);
  base::Status AddSessionRoutes();
  base::Status AddDeviceRoutes();
  base::Status AddOAuthRoutes();
  base::Status AddAppRoutes();
  base::Status AddAssistantRoutes();
  base::Status AddForgotPage();
  base::Status AddSyncRoutes();
  void FollowApplicationRecord(std::string_view app_uuid,
                               const std::vector<IncomingChange>& changes,
                               const std::vector<PushVerdict>& verdicts);
  base::Status AddAttachmentRoutes();
  base::Status AddSharingRoutes();
  base::Status AddGroupRoutes();
  base::Status AddGeocodeRoutes();
  base::Status AddNotificationRoutes();
  base::Status AddForwardedRoutes();
  void ServeChangeStream(httpserver::ResponseWriter& w, httpserver::Request& r);
  base::Status AddDesktopEventRoutes();
  int64_t Now() const { return now_(); }
  TimeLimits Limits() const {
    return {options_.access_ttl_ms, options_.refresh_ttl_ms};
  }

  // Counts the request and plays a scripted fault; false when the fault
  // answered.
  // A fault the handler plays out itself (a rewrite, a long line) is handed
  // over in `kept`.
  bool Begin(std::string_view kind, httpserver::ResponseWriter& w,
             httpserver::Request& r, Fault* kept = nullptr);
  // The account and device of the bearer token; answers 401 otherwise.
  std::optional<Grant> Authorize(httpserver::ResponseWriter& w,
                                 const httpserver::Request& r);
  // Whether `password` matches `hash` (an empty hash matches nothing, at the
  // same cost), checked for `account` under the wait its failures and its
  // client's impose and in the hashing line; nullopt when the attempt was
  // answered instead (429 while it must wait, 503 while the line is full).
  std::optional<bool> CheckPassword(httpserver::ResponseWriter& w,
                                    const httpserver::Request& r,
                                    std::string_view account,
                                    std::string_view hash,
                                    std::string_view password);
  // A turn to hash a password; answers 503 and gives nullopt when too many
  // wait for one already (or the client left).
  std::optional<HashQueue::Turn> HashTurn(httpserver::ResponseWriter& w,
                                          const httpserver::Request& r);

  // The caller's grant and the app an address names; the refusal is answered
  // otherwise (401 without a session, 404 for an unknown app).
  struct GrantedApp {
    Grant grant;
    HostedApp app;
  };
  std::optional<GrantedApp> GrantedAppFor(httpserver::ResponseWriter& w,
                                          httpserver::Request& r,
                                          std::string_view app_param);

  // Who asks about an app and as what; the refusal is answered otherwise
  // (401 without a session, 404 for an unknown app, 403 for a device that
  // waits for approval or an account that is not a member).
  struct SyncAccess {
    std::string app_uuid;
    Grant grant;
    std::string role;
    int64_t access_version = 1;
    security::Identity identity;
  };
  std::optional<SyncAccess> AccessFor(httpserver::ResponseWriter& w,
                                      httpserver::Request& r,
                                      std::string_view app_param);

  // The records of one "access" entry of the log that the caller may no
  // longer read, when the entry concerns the caller (sync_routes.cc).
  base::Result<std::vector<std::string>> AccessRemovals(
      std::string_view app_uuid, const LoggedChange& entry,
      const security::Identity& who);
  // After a change that may have lowered these principals' access to the
  // app ("user:…", "group:…"): logs it for their devices' next pull and
  // wakes their event streams. A failure is logged: the change of access
  // itself stands.
  void LogLoweredAccess(std::string_view app_uuid,
                        const std::vector<std::string>& principals);
  // "user:…" for each person in the group (none for a person's UUID).
  std::vector<std::string> PeopleOf(std::string_view group_uuid);
  // Gives each of these people a new access version above the one their
  // devices acknowledged.
  void NewAccessVersions(std::string_view app_uuid,
                         const std::vector<std::string>& accounts);
  // How these people stand in the app now, read before a change that may
  // raise their access; a standing that cannot be read counts as none.
  std::vector<AccessBefore> AccessBeforeOf(
      const HostedApp& app, const std::vector<std::string>& accounts);
  // Whether a device of the account ever synced the app (or that cannot be
  // told), so that it may hold a copy.
  bool MayHoldCopy(std::string_view app_uuid, std::string_view account);
  // After such a change: logs it for the devices of every person whose
  // access it did raise (a role or identities they lacked, or access where
  // they had none), raises their access versions and wakes their event
  // streams. A failure is logged: the change of access itself stands.
  void LogRaisedAccess(const HostedApp& app,
                       const std::vector<AccessBefore>& before);
  // The current head of each record of one raise entry of the log that the
  // caller may read now and could not before it, when the entry concerns the
  // caller (sync_routes.cc). A head a later entry of the log sends anyway is
  // left to it.
  base::Result<std::vector<LoggedChange>> AccessAdditions(
      std::string_view app_uuid, const LoggedChange& entry,
      const security::Identity& who);

  // What an account is in an app (sharing_routes.cc): "owner" for the
  // account that holds it, else the highest role its own membership and its
  // groups' memberships give, with the app's data roles those memberships
  // hold and every group the account is in. nullopt for an outsider.
  struct Standing {
    std::string role;
    std::vector<std::string> app_roles;
    std::vector<std::string> groups;
    int64_t access_version = 1;
  };
  base::Result<std::optional<Standing>> StandingIn(const HostedApp& app,
                                                   std::string_view account);
  // The identity a standing gives the account: its role, then its groups,
  // its role and data roles as identities.
  static security::Identity IdentityOf(std::string_view account,
                                       std::string_view device,
                                       const Standing& standing);
  // The caller's app of the path value `param` and their standing in it;
  // the refusal is answered otherwise (401, 404 for an unknown app or an
  // outsider, 403 below `least`).
  struct AppCaller {
    HostedApp app;
    Grant grant;
    Standing standing;
  };
  std::optional<AppCaller> AppCallerFor(httpserver::ResponseWriter& w,
                                        httpserver::Request& r,
                                        std::string_view param,
                                        std::string_view least);
  // The apps the account is in without holding them (a failure is logged
  // and gives none).
  std::vector<std::string> SharedAppsOf(std::string_view account);
  // The apps the account holds or is a member of, with its role in each.
  base::Result<std::vector<std::pair<HostedApp, std::string>>> AppsOf(
      std::string_view account);
  // The answer of a sign-in: refusals answered here, the payload otherwise.
  void AnswerSignIn(httpserver::ResponseWriter& w, const Account& account,
                    std::string_view device_uuid, std::string_view public_key,
                    std::string_view device_name);

  ServerOptions options_;
  std::function<int64_t()> now_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<AttemptLimiter> attempts_;
  std::unique_ptr<HashQueue> hashing_;
  std::unique_ptr<SyncStore> sync_;
  ChangeNotifier notifier_;
  std::unique_ptr<DesktopEventTally> desktop_events_ =
      std::make_unique<DesktopEventTally>();
  httpserver::Router router_;
  std::unique_ptr<httpserver::HttpServer> http_;

  mutable std::mutex mu_;
  std::vector<uint16_t> relay_ports_;  // under mu_
  std::map<std::string, int, std::less<>> counts_;
  std::map<std::string, std::pair<Fault, int>, std::less<>> faults_;
  std::condition_variable released_;
  uint64_t releases_ = 0;
  int held_ = 0;
  int open_streams_ = 0;
};

// Gives the account with this address the new password (checked as a
// registration checks it) in the data folder `dir`. Errors are sentences for
// the person at the terminal.
base::Status SetPassword(const std::string& dir, std::string_view email,
                         std::string_view password);

// Helpers shared by the server's files.
namespace internal {
void WriteJSON(httpserver::ResponseWriter& w, int status,
               const json::Value& value);
void WriteError(httpserver::ResponseWriter& w, int status,
                std::string_view message);
// The request's JSON object; answers 415 when the body is not declared as
// JSON, 400 (413 past kMaxObjectBytes) when it cannot be read, and gives
// nullopt.
std::optional<json::Object> ReadObject(httpserver::ResponseWriter& w,
                                       httpserver::Request& r);
// A text member, or "" when absent or not text.
std::string Text(const json::Object& o, std::string_view key);
// Trimmed and lower-cased; empty when it is no usable address.
std::string NormalEmail(std::string_view text);
std::string Trim(std::string_view text);
// A small page of the server's own (the browser sign-in's steps, the
// invitation link); text goes inside it through base::HtmlEscape.
void WriteHtmlPage(httpserver::ResponseWriter& w, int status,
                   std::string_view title, std::string_view body);
// The checks of a device that signs in: a UUID, a 32-byte public key in
// standard base64, a display name of sensible length. Empty when fine, else
// the refusal's text.
std::string DeviceProblem(std::string_view uuid, std::string_view public_key,
                          std::string_view name);
}  // namespace internal

}  // namespace orvane::hosted

#endif  // ORVANE_TOOLS_HOSTED_ACCOUNT_SERVER_H_
