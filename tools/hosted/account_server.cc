/*
 * Runs an account server on a loopback address and lets tests script its failures. Start opens the
 * stores, registers the routes and only then begins to serve. The session, device and app handlers
 * first call Begin, which counts the request and may play a fault in place of the answer; where a
 * signed-in caller is needed, Authorize then turns the bearer token into a grant whose account
 * scopes the store calls. A handler simply returns when one of these helpers yields false or
 * nothing. The mutex mu_ guards the faults and counters and is released before an answer is
 * written.
 */
#include "account_server.h"

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <thread>

#include "base/base64.h"
#include "base/log.h"
#include "base/uuid.h"
#include "request_checks.h"
#include "secrets.h"

namespace orvane::hosted {

using httpserver::Request;
using httpserver::ResponseWriter;
using internal::ReadObject;
using internal::Text;
using internal::WriteError;
using internal::WriteJSON;

namespace internal {

// Serializes first, then sets the headers before the status goes out. The no-store header matters
// because some of these answers carry tokens, which a cache must not keep.
void WriteJSON(ResponseWriter& w, int status, const json::Value& value) {
  std::string body = json::WriteCompact(value);
  body.push_back('\n');
  w.headers().Set("Content-Type", "application/json; charset=utf-8");
  w.headers().Set("Cache-Control", "no-store");
  w.WriteHeader(status);
  (void)w.Write(body);
}

void WriteError(ResponseWriter& w, int status, std::string_view message) {
  WriteJSON(w, status, json::Object{{"error", json::Value(message)}});
}

// Returns nothing after it has written the error answer itself, so a caller must just return and
// not write a second one. An array, string or number that parses well is still refused with 400,
// because the handlers look up named fields.
std::optional<json::Object> ReadObject(ResponseWriter& w, Request& r) {
  // The content type is checked before the body is read, so a request of the wrong kind costs no
  // read.
  if (!DeclaredJSON(r)) {
    WriteError(w, 415, "send the body as JSON (Content-Type application/json)");
    return std::nullopt;
  }
  auto body = r.ReadAll(kMaxObjectBytes);
  if (!body) {
    // Only a body over kMaxObjectBytes gets 413; another failed read counts as a bad request.
    WriteError(w, body.error().Is(base::ErrorKind::kTooLarge) ? 413 : 400,
               "could not read the request body");
    return std::nullopt;
  }
  auto parsed = json::Parse(*body);
  if (!parsed || !parsed->is_object()) {
    WriteError(w, 400, "invalid JSON body");
    return std::nullopt;
  }
  return std::move(parsed->as_object());
}

// A missing key and a value that is not a string both come back as "", so a handler's test for
// empty covers absent, mistyped and blank fields alike. A handler that must tell them apart cannot
// use this.
std::string Text(const json::Object& o, std::string_view key) {
  const json::Value* v = o.Find(key);
  auto s = v ? v->GetString() : std::nullopt;
  return s ? std::string(*s) : std::string();
}

// Strips space, tab, newline and carriage return from both ends and leaves blanks inside the text
// alone. Text made only of these becomes empty, which lets callers reject it with a plain empty
// check.
std::string Trim(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string NormalEmail(std::string_view text) {
  std::string e = Trim(text);
  for (char& c : e) {
    // Adding 32 turns an ASCII capital into its small letter, as 'A' is 65 and 'a' is 97. Bytes
    // outside A to Z stay as they are, whatever the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  const size_t at = e.find('@');
  // There must be exactly one @ with at least one character on each side. The length is counted in
  // bytes after trimming, so 254 passes and 255 does not.
  if (e.size() > 254 || at == std::string::npos || at == 0 ||
      at + 1 >= e.size() || e.find('@', at + 1) != std::string::npos) {
    return "";
  }
  // The bytes are read as unsigned so that UTF-8 bytes of 0x80 and above pass; as signed
  // characters they would be negative and fail the test for control characters and blanks.
  for (unsigned char c : e) {
    if (c <= ' ' || c == 0x7f) return "";
  }
  return e;
}

// Returns the first problem found, as text fit for the client, or "" when the three fields can be
// used. The key is measured after decoding, so what counts is 32 raw bytes and not the length of
// the base64 text. The name is optional and limited to 200 bytes.
std::string DeviceProblem(std::string_view uuid, std::string_view public_key,
                          std::string_view name) {
  if (!base::ValidUUID(uuid)) return "deviceUuid must be a UUID";
  auto key = base::Base64Decode(public_key);
  if (!key || key->size() != 32)
    return "devicePublicKey must be a 32-byte key in base64";
  if (name.size() > 200) return "deviceName is too long";
  return "";
}

}  // namespace internal

namespace {

// Milliseconds since the Unix epoch, by the wall clock, so times stored in one run still compare
// correctly in the next.
int64_t SystemNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

json::Value DeviceJSON(const Device& d) {
  return json::Object{{"uuid", json::Value(d.uuid)},
                      {"name", json::Value(d.name)},
                      {"status", json::Value(d.status)},
                      {"lastActiveAt", json::Value(d.last_active_at)},
                      {"createdAt", json::Value(d.created_at)}};
}

// The role is passed in because it belongs to the account that asks and not to the app: two
// members can get the same app with different roles.
json::Value AppJSON(const HostedApp& a, std::string_view role) {
  return json::Object{{"uuid", json::Value(a.uuid)},
                      {"name", json::Value(a.name)},
                      {"description", json::Value(a.description)},
                      {"icon", json::Value(a.icon)},
                      {"role", json::Value(role)}};
}

// The part of an error answer a client sees; the cause stays in the log.
void WriteStoreError(ResponseWriter& w, const base::Error& err) {
  base::Logf("hosted", "store: {}", err.message());
  WriteError(w, 500, "the account server failed; try again");
}

}  // namespace

// Builds the server in an order that matters: options, clock and limiters, then the stores, then
// the routes, and the listener last, so no request can meet a half-built server. If a step fails,
// the unique_ptr destroys what exists so far, and the destructor closes only the parts that were
// opened.
base::Result<std::unique_ptr<HostedServer>> HostedServer::Start(
    ServerOptions options) {
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(options.ip, ec);
  // make_address takes numeric addresses only, so a host name such as "localhost" is refused here
  // just like an address that is not loopback.
  if (ec || !ip.is_loopback()) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "hosted: refusing to listen on " + options.ip +
                          ": only loopback addresses are served");
  }
  std::unique_ptr<HostedServer> s(new HostedServer());
  s->options_ = std::move(options);
  s->now_ = SystemNow;
  // The argument was moved from above, so everything from here on must read s->options_ instead of
  // options.
  s->attempts_ = std::make_unique<AttemptLimiter>(s->options_.account_attempts,
                                                  s->options_.client_attempts);
  s->hashing_ = std::make_unique<HashQueue>(s->options_.concurrent_hashes,
                                            s->options_.waiting_hashes);
  ORVANE_ASSIGN_OR_RETURN(s->store_, Store::Open(s->options_.dir), "hosted");
  ORVANE_ASSIGN_OR_RETURN(s->sync_, OpenSqliteSyncStore(s->options_.dir),
                          "hosted");
  ORVANE_RETURN_IF_ERROR(s->AddRoutes(), "hosted");
  // The handler keeps a plain pointer. It stays valid when the unique_ptr is returned, since only
  // the pointer moves and not the server, and the destructor closes the listener before the
  // members go.
  HostedServer* self = s.get();
  ORVANE_ASSIGN_OR_RETURN(
      s->http_,
      httpserver::HttpServer::Listen(
          s->options_.ip, s->options_.port,
          [self](ResponseWriter& w, Request& r) { self->ServeChecked(w, r); },
          s->options_.http),
      "hosted");
  // Serving begins only after http_ is assigned, because handlers can reach Origin, which reads
  // it.
  s->http_->Start();
  return s;
}

// The listener closes first, as its handlers use both stores. Each pointer is tested because a
// failed Start destroys a server in which some are still null.
HostedServer::~HostedServer() {
  if (http_) http_->Close();
  if (sync_) (void)sync_->Close();
  if (store_) (void)store_->Close();
}

// Built from the address the listener reports and not from the options, so it may be called only
// once Start has set http_.
std::string HostedServer::Origin() const {
  return "http://" + http_->Address();
}

uint16_t HostedServer::port() const { return http_->port(); }

// Stops the listener only; the stores stay open until the destructor runs.
void HostedServer::Shutdown(std::chrono::milliseconds grace) {
  http_->Shutdown(grace);
}

// Replaces an earlier fault of the same kind together with what was left of its count. The kind is
// the name a handler passes to Begin. A count of zero or less leaves an entry that never plays.
void HostedServer::Script(std::string_view kind, Fault fault, int times) {
  std::lock_guard lock(mu_);
  faults_[std::string(kind)] = {fault, times};
}

// A kind that was never requested counts as 0. Requests that were answered by a fault are
// included, since Begin counts before it plays one.
int HostedServer::Count(std::string_view kind) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(kind);
  return it == counts_.end() ? 0 : it->second;
}

// The number of requests waiting in Begin at this moment, not a total, so it falls again after a
// release.
int HostedServer::Held() const {
  std::lock_guard lock(mu_);
  return held_;
}

int HostedServer::OpenStreams() const {
  std::lock_guard lock(mu_);
  return open_streams_;
}

// Returns true when the handler should go on and false when the request is finished, either
// answered by a fault or given up. A fault can first hold, then delay, and then play at most one
// kind of answer, the first that matches in the order below. One with only a hold or a delay thus
// slows the request and lets the real answer follow.
bool HostedServer::Begin(std::string_view kind, ResponseWriter& w, Request& r,
                         Fault* kept) {
  std::optional<Fault> fault;
  // Read with the count, so that a release that follows the count is never
  // missed by the hold below.
  uint64_t seen = 0;
  // The caller's device, looked up (outside the lock, it reads the store)
  // only while a fault of this kind is kept for one device.
  std::optional<std::string> caller;
  {
    std::lock_guard lock(mu_);
    auto it = faults_.find(kind);
    if (it != faults_.end() && !it->second.first.device.empty()) {
      caller = std::string();
    }
  }
  if (caller) {
    std::string_view auth = r.headers().GetOr("Authorization");
    constexpr std::string_view kBearer = "Bearer ";
    // A missing header, an unknown token or a failed lookup leaves the caller as "", which cannot
    // match the non-empty device name of a fault, so the request runs normally.
    if (auth.starts_with(kBearer)) {
      auto grant = store_->TokenGrant(auth.substr(kBearer.size()), Now());
      if (grant && *grant) *caller = (*grant)->device_uuid;
    }
  }
  {
    // The table is looked up again because another thread may have changed it while the store was
    // read without the lock. An iterator from the first look could be stale by now.
    std::lock_guard lock(mu_);
    ++counts_[std::string(kind)];
    seen = releases_;
    auto it = faults_.find(kind);
    // A fault kept for one device is used up only by that device; requests of others are counted
    // but leave the remaining times alone.
    if (it != faults_.end() && it->second.second > 0 &&
        (it->second.first.device.empty() ||
         (caller && *caller == it->second.first.device))) {
      fault = it->second.first;
      // The fault is copied out before its last use erases the entry. With two times left, the
      // first request lowers the count to 1 and the second erases it, so the third finds nothing.
      if (--it->second.second == 0) faults_.erase(it);
    }
  }
  if (!fault) return true;
  if (fault->hold) {
    std::unique_lock lock(mu_);
    ++held_;
    // Waits for the release number to move past the one read with the count. The wait wakes every
    // 20 ms because a cancelled request does not signal released_, and without that it would stay
    // here until the next release.
    while (releases_ == seen && !r.cancel().Cancelled()) {
      released_.wait_for(lock, std::chrono::milliseconds(20));
    }
    --held_;
  }
  // The wait ends early with true when the request is cancelled, and then no one is left to
  // answer.
  if (fault->delay_ms > 0 &&
      r.cancel().WaitFor(std::chrono::milliseconds(fault->delay_ms))) {
    return false;
  }
  if (fault->redirect) {
    w.headers().Set("Location", Origin() + "/elsewhere");
    w.WriteHeader(307);
    return false;
  }
  // Faults the handler itself plays out.
  if (fault->rewrite || fault->long_line_bytes > 0 ||
      !fault->reject_reason.empty()) {
    // A handler that passes no place for the fault goes on as if there were none, yet the fault
    // has been used up. The session, device and app handlers here pass none.
    if (kept != nullptr) *kept = *fault;
    return true;
  }
  if (fault->drop_after_bytes > 0) {
    // The answer starts as it should and the connection then goes.
    w.headers().Set("Content-Type", "application/json");
    w.WriteHeader(200);
    (void)w.Write(std::string(fault->drop_after_bytes, ' '));
    (void)w.Flush();
    // The flush comes first so that the client can receive the 200 and some blanks, which are
    // valid at the start of JSON, before the connection breaks in the middle of the body.
    w.Abort();
    return false;
  }
  if (fault->oversized_bytes > 0) {
    w.headers().Set("Content-Type", "application/json");
    w.WriteHeader(200);
    (void)w.Write("{\"padding\":\"");
    std::string chunk(64 * 1024, 'x');
    // Whole chunks are sent, so the padding rounds up to a multiple of 65536: a request for 100000
    // bytes sends two chunks, 131072 bytes. A failed write ends the loop early, as the client has
    // stopped reading.
    for (size_t sent = 0; sent < fault->oversized_bytes; sent += chunk.size()) {
      if (!w.Write(chunk)) return false;
    }
    (void)w.Write("\"}");
    return false;
  }
  // A status of 204 has no body, so it is taken here even when the fault also carries one. An
  // empty fault without a status answers 204.
  if (fault->empty || fault->status == 204) {
    w.WriteHeader(fault->status > 0 ? fault->status : 204);
    return false;
  }
  if (!fault->body.empty()) {
    w.headers().Set("Content-Type", fault->content_type.empty()
                                        ? std::string("application/json")
                                        : fault->content_type);
    w.WriteHeader(fault->status > 0 ? fault->status : 200);
    (void)w.Write(fault->body);
    return false;
  }
  // Reached only when no body was scripted; the status alone then comes with the usual JSON error
  // object.
  if (fault->status > 0) {
    WriteError(w, fault->status, "scripted failure");
    return false;
  }
  return true;
}

// Lets go every request held now. A growing number is used and not a flag, so nothing has to be
// reset: a request that arrives afterwards reads the new number and is held until the next
// release.
void HostedServer::ReleaseHeld() {
  {
    std::lock_guard lock(mu_);
    ++releases_;
  }
  released_.notify_all();
}

// Returns the grant behind the bearer token, or nothing after writing the answer. A store failure
// gives 500 and not 401, so that a client does not take a passing fault for the end of its
// session.
std::optional<Grant> HostedServer::Authorize(ResponseWriter& w,
                                             const Request& r) {
  std::string_view auth = r.headers().GetOr("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  // The header must be longer than the prefix, so an empty token gets its 401 without asking the
  // store.
  if (auth.size() > kBearer.size() &&
      auth.substr(0, kBearer.size()) == kBearer) {
    auto grant = store_->TokenGrant(auth.substr(kBearer.size()), Now());
    if (!grant) {
      WriteStoreError(w, grant.error());
      return std::nullopt;
    }
    if (*grant) return **grant;
  }
  WriteError(w, 401, "Your session has ended. Sign in again.");
  return std::nullopt;
}

// Checks no password: the caller must already have proved who is signing in. The store then
// decides whether this device may join the account, and its refusals become 409 for a device of
// another account and 403 for a changed key. Tokens are read from the outcome only when there was
// no refusal.
void HostedServer::AnswerSignIn(ResponseWriter& w, const Account& account,
                                std::string_view device_uuid,
                                std::string_view public_key,
                                std::string_view device_name) {
  std::string name = internal::Trim(device_name);
  if (name.empty()) name = "Unnamed device";
  auto out = store_->SignIn(account.uuid, device_uuid, public_key, name, Now(),
                            Limits());
  if (!out) return WriteStoreError(w, out.error());
  switch (out->refusal) {
    case SignInRefusal::kOtherAccount:
      return WriteError(w, 409,
                        "This device is signed in to a different account.");
    case SignInRefusal::kKeyMismatch:
      return WriteError(
          w, 403, "This device does not hold the key it first signed in with.");
    case SignInRefusal::kNone:
      break;
  }
  const Issued& i = out->issued;
  WriteJSON(
      w, 200,
      json::Object{{"token", json::Value(i.token)},
                   {"expiresAt", json::Value(i.expires_at)},
                   {"refreshToken", json::Value(i.credential)},
                   {"refreshExpiresAt", json::Value(i.credential_expires_at)},
                   {"userUuid", json::Value(account.uuid)},
                   {"deviceStatus", json::Value(out->device.status)},
                   {"name", json::Value(account.name)},
                   {"email", json::Value(account.email)}});
}

// Registers the routes group by group and stops at the first one that fails, which makes Start
// fail too.
base::Status HostedServer::AddRoutes() {
  ORVANE_RETURN_IF_ERROR(AddSessionRoutes());
  ORVANE_RETURN_IF_ERROR(AddDeviceRoutes());
  ORVANE_RETURN_IF_ERROR(AddOAuthRoutes());
  ORVANE_RETURN_IF_ERROR(AddAppRoutes());
  ORVANE_RETURN_IF_ERROR(AddAssistantRoutes());
  ORVANE_RETURN_IF_ERROR(AddForgotPage());
  ORVANE_RETURN_IF_ERROR(AddSyncRoutes());
  ORVANE_RETURN_IF_ERROR(AddAttachmentRoutes());
  ORVANE_RETURN_IF_ERROR(AddDesktopEventRoutes());
  ORVANE_RETURN_IF_ERROR(AddSharingRoutes());
  ORVANE_RETURN_IF_ERROR(AddGroupRoutes());
  ORVANE_RETURN_IF_ERROR(AddGeocodeRoutes());
  ORVANE_RETURN_IF_ERROR(AddNotificationRoutes());
  ORVANE_RETURN_IF_ERROR(AddForwardedRoutes());
  // Catches paths no other route takes, so that clients get a JSON error there as well.
  ORVANE_RETURN_IF_ERROR(router_.Handle("/", [](ResponseWriter& w, Request&) {
    WriteError(w, 404, "no such endpoint");
  }));
  // The routes under /test exist only when the options ask for them; without that they fall to the
  // 404 above. They do not call Begin, so reading the counts does not change them.
  if (!options_.scriptable_faults) return base::Ok();
  ORVANE_RETURN_IF_ERROR(
      router_.Handle("GET /test/counts", [this](ResponseWriter& w, Request&) {
        json::Object counts;
        {
          // The counts are copied under the lock and sent after it is released, so a slow reader
          // cannot hold up other requests in Begin.
          std::lock_guard lock(mu_);
          for (const auto& [kind, n] : counts_)
            counts.Set(kind, json::Value(static_cast<int64_t>(n)));
        }
        WriteJSON(w, 200, json::Value(std::move(counts)));
      }));
  return router_.Handle(
      "POST /test/faults", [this](ResponseWriter& w, Request& r) {
        auto body = ReadObject(w, r);
        if (!body) return;
        auto number = [&](std::string_view key) {
          const json::Value* v = body->Find(key);
          return v ? v->GetInt64().value_or(0) : 0;
        };
        // Absent fields become 0, false or "", which Begin reads as not set. A body with kind
        // "refresh", status 503 and times 2 makes the next two refresh requests fail with 503, and
        // the third runs normally. Holding, rewriting and limiting a fault to one device cannot be
        // asked for here, only through Script.
        Fault f;
        f.status = static_cast<int>(number("status"));
        f.delay_ms = number("delayMs");
        f.oversized_bytes = static_cast<size_t>(number("oversizedBytes"));
        const json::Value* redirect = body->Find("redirect");
        f.redirect = redirect && redirect->GetBool().value_or(false);
        f.body = Text(*body, "body");
        const json::Value* empty = body->Find("empty");
        f.empty = empty && empty->GetBool().value_or(false);
        f.content_type = Text(*body, "contentType");
        f.drop_after_bytes = static_cast<size_t>(number("dropAfterBytes"));
        f.long_line_bytes = static_cast<size_t>(number("longLineBytes"));
        f.reject_reason = Text(*body, "rejectReason");
        const int64_t times = number("times");
        // A missing count, zero or a negative one means once.
        Script(Text(*body, "kind"), f, times > 0 ? static_cast<int>(times) : 1);
        WriteJSON(w, 200, json::Object{{"ok", json::Value(true)}});
      });
}

// Routes for the life of an account: registering, signing in and out, refreshing, reading,
// verifying and deleting. Registering and signing in have no grant yet, and a refresh proves
// itself with the stored credential, so these three skip Authorize.
base::Status HostedServer::AddSessionRoutes() {
  auto& rt = router_;
  ORVANE_RETURN_IF_ERROR(
      rt.Handle("POST /v1/accounts", [this](ResponseWriter& w, Request& r) {
        if (!Begin("register", w, r)) return;
        auto body = ReadObject(w, r);
        if (!body) return;
        const std::string email = internal::NormalEmail(Text(*body, "email"));
        const std::string name = internal::Trim(Text(*body, "name"));
        const std::string password = Text(*body, "password");
        if (email.empty())
          return WriteError(w, 422, "Enter a valid email address.");
        if (name.size() > 200)
          return WriteError(w, 422, "That name is too long.");
        if (password.size() < kMinPasswordLength) {
          return WriteError(w, 422, "Use a password of at least 8 characters.");
        }
        if (password.size() > kMaxPasswordLength) {
          return WriteError(w, 422, "That password is too long.");
        }
        // The cheap checks come first, so a request that is bound to fail does not take one of the
        // limited turns for hashing.
        auto turn = HashTurn(w, r);
        if (!turn) return;
        auto hash = HashPassword(password);
        // The turn is given back as soon as the hash is done, so another request need not wait for
        // the store write below.
        turn.reset();
        if (!hash) return WriteStoreError(w, hash.error());
        Account a{base::NewUUID(), email, name, *hash, "", false, Now()};
        auto made = store_->CreateAccount(std::move(a));
        if (!made) return WriteStoreError(w, made.error());
        // Store calls answer in two layers: a failed result is a fault of the server and gives
        // 500, while a good result with nothing inside is a refusal, here an address already
        // taken. Testing only the outer layer would dereference an empty value.
        if (!*made) {
          return WriteError(
              w, 409,
              "An account already uses that email address. Sign in instead.");
        }
        // No tokens are issued here; the new account still has to sign in.
        WriteJSON(w, 201,
                  json::Object{{"userUuid", json::Value((*made)->uuid)},
                               {"email", json::Value((*made)->email)},
                               {"name", json::Value((*made)->name)}});
      }));

  ORVANE_RETURN_IF_ERROR(
      rt.Handle("POST /v1/sessions", [this](ResponseWriter& w, Request& r) {
        if (!Begin("sign-in", w, r)) return;
        auto body = ReadObject(w, r);
        if (!body) return;
        const std::string password = Text(*body, "password");
        const std::string device = Text(*body, "deviceUuid");
        const std::string key = Text(*body, "devicePublicKey");
        const std::string device_name = Text(*body, "deviceName");
        // Device fields are checked before the account is looked up, so a malformed request does
        // no password work.
        if (auto problem = internal::DeviceProblem(device, key, device_name);
            !problem.empty()) {
          return WriteError(w, 400, problem);
        }
        const std::string email = internal::NormalEmail(Text(*body, "email"));
        auto account = store_->AccountByEmail(email);
        if (!account) return WriteStoreError(w, account.error());
        const std::string hash = *account ? (*account)->password_hash : "";
        // Checked even without an account, so the answer takes as long either
        // way.
        auto checked = CheckPassword(w, r, email, hash, password);
        if (!checked) return;
        const bool ok = *checked;
        // An account with a provider signs in through that provider, so a failed password gets a
        // hint to use its button and not the general message.
        if (!ok && *account && !(*account)->provider.empty()) {
          return WriteError(
              w, 401,
              "That account signs in with " +
                  std::string((*account)->provider == "apple" ? "Apple"
                                                              : "Google") +
                  ". Use that button instead.");
        }
        if (!ok) return WriteError(w, 401, "Wrong email or password.");
        // The account is dereferenced without a test, which relies on CheckPassword never passing
        // for the empty hash used when no account was found.
        AnswerSignIn(w, **account, device, key, device_name);
      }));

  ORVANE_RETURN_IF_ERROR(rt.Handle(
      "POST /v1/sessions/refresh", [this](ResponseWriter& w, Request& r) {
        if (!Begin("refresh", w, r)) return;
        auto body = ReadObject(w, r);
        if (!body) return;
        const std::string credential = Text(*body, "refreshToken");
        const std::string device = Text(*body, "deviceUuid");
        // Missing fields get the same answer as a wrong credential, so the client needs to handle
        // just one case.
        if (credential.empty() || device.empty()) {
          return WriteError(w, 401, "device credential rejected");
        }
        auto issued = store_->Refresh(credential, device, Now(), Limits());
        if (!issued) return WriteStoreError(w, issued.error());
        if (!*issued) return WriteError(w, 401, "device credential rejected");
        const Issued& i = **issued;
        // Carries a new access token but no refreshToken, so the client must keep the credential
        // it got at sign-in and take over only its new expiry.
        WriteJSON(w, 200,
                  json::Object{{"token", json::Value(i.token)},
                               {"expiresAt", json::Value(i.expires_at)},
                               {"refreshExpiresAt",
                                json::Value(i.credential_expires_at)},
                               {"userUuid", json::Value(i.account_uuid)}});
      }));

  ORVANE_RETURN_IF_ERROR(
      rt.Handle("DELETE /v1/sessions", [this](ResponseWriter& w, Request& r) {
        if (!Begin("sign-out", w, r)) return;
        auto grant = Authorize(w, r);
        if (!grant) return;
        // The device comes from the token and not from the request, so a caller can sign out only
        // the device it is using.
        if (auto st = store_->SignOutDevice(grant->device_uuid); !st) {
          return WriteStoreError(w, st.error());
        }
        WriteJSON(w, 200, json::Object{{"ok", json::Value(true)}});
      }));

  ORVANE_RETURN_IF_ERROR(
      rt.Handle("GET /v1/account", [this](ResponseWriter& w, Request& r) {
        if (!Begin("account", w, r)) return;
        auto grant = Authorize(w, r);
        if (!grant) return;
        auto account = store_->AccountByUUID(grant->account_uuid);
        if (!account) return WriteStoreError(w, account.error());
        // A token can still be good when the account behind it is not found, so this case has its
        // own answer.
        if (!*account) return WriteError(w, 404, "account not found");
        const Account& a = **account;
        WriteJSON(w, 200,
                  json::Object{{"userUuid", json::Value(a.uuid)},
                               {"email", json::Value(a.email)},
                               {"name", json::Value(a.name)},
                               {"verified", json::Value(a.verified)},
                               {"provider", json::Value(a.provider)},
                               {"createdAt", json::Value(a.created_at)}});
      }));

  ORVANE_RETURN_IF_ERROR(
      rt.Handle("POST /v1/account/resend-verification",
                [this](ResponseWriter& w, Request& r) {
                  if (!Begin("verify", w, r)) return;
                  auto grant = Authorize(w, r);
                  if (!grant) return;
                  // No mail leaves this machine: the address counts as
                  // verified.
                  if (auto st = store_->SetVerified(grant->account_uuid); !st) {
                    return WriteStoreError(w, st.error());
                  }
                  WriteJSON(w, 200,
                            json::Object{{"ok", json::Value(true)},
                                         {"verified", json::Value(true)}});
                }));

  return rt.Handle(
      "POST /v1/account/delete", [this](ResponseWriter& w, Request& r) {
        if (!Begin("delete", w, r)) return;
        auto grant = Authorize(w, r);
        if (!grant) return;
        auto body = ReadObject(w, r);
        if (!body) return;
        auto account = store_->AccountByUUID(grant->account_uuid);
        if (!account) return WriteStoreError(w, account.error());
        if (!*account) return WriteError(w, 404, "account not found");
        const Account& a = **account;
        const std::string password = Text(*body, "password");
        // Accounts with a provider skip the password and are confirmed by the address alone. For
        // the others the password is checked first, so a wrong one gives 403 even if the address
        // is wrong too.
        if (a.provider.empty()) {
          auto ok = CheckPassword(w, r, a.email, a.password_hash, password);
          if (!ok) return;
          if (!*ok) return WriteError(w, 403, "That password is not right.");
        }
        // The typed address is normalized before the comparison, so capitals and outer blanks do
        // not matter. A missing one becomes "" and is refused.
        if (internal::NormalEmail(Text(*body, "confirmEmail")) != a.email) {
          return WriteError(w, 422,
                            "Type your account's email address to confirm.");
        }
        if (auto st = store_->DeleteAccount(a.uuid); !st) {
          return WriteStoreError(w, st.error());
        }
        WriteJSON(w, 200, json::Object{{"deleted", json::Value(true)}});
      });
}

base::Status HostedServer::AddDeviceRoutes() {
  auto& rt = router_;
  ORVANE_RETURN_IF_ERROR(
      rt.Handle("GET /v1/devices", [this](ResponseWriter& w, Request& r) {
        if (!Begin("devices", w, r)) return;
        auto grant = Authorize(w, r);
        if (!grant) return;
        auto devices = store_->Devices(grant->account_uuid);
        if (!devices) return WriteStoreError(w, devices.error());
        json::Array list;
        for (const Device& d : *devices) list.push_back(DeviceJSON(d));
        WriteJSON(w, 200, json::Value(std::move(list)));
      }));

  ORVANE_RETURN_IF_ERROR(rt.Handle(
      "POST /v1/devices/{uuid}/approve", [this](ResponseWriter& w, Request& r) {
        if (!Begin("approve", w, r)) return;
        auto grant = Authorize(w, r);
        if (!grant) return;
        auto self = store_->DeviceOf(grant->account_uuid, grant->device_uuid);
        if (!self) return WriteStoreError(w, self.error());
        // A valid token is not enough: the caller's own device must be approved already. That is
        // why a new device cannot approve itself.
        if (!*self || (*self)->status != "approved") {
          return WriteError(w, 403,
                            "Only an approved device can approve another.");
        }
        const std::string uuid(r.PathValue("uuid"));
        auto done =
            store_->SetDeviceStatus(grant->account_uuid, uuid, "approved");
        if (!done) return WriteStoreError(w, done.error());
        // The store is given the caller's account along with the device, and a device it does not
        // find for that account gives 404.
        if (!*done) return WriteError(w, 404, "device not found");
        WriteJSON(w, 200,
                  json::Object{{"uuid", json::Value(uuid)},
                               {"status", json::Value("approved")}});
      }));

  ORVANE_RETURN_IF_ERROR(rt.Handle(
      "POST /v1/devices/{uuid}/rename", [this](ResponseWriter& w, Request& r) {
        if (!Begin("rename", w, r)) return;
        auto grant = Authorize(w, r);
        if (!grant) return;
        auto body = ReadObject(w, r);
        if (!body) return;
        // The name is trimmed before the checks, so one made of blanks counts as empty. The
        // trimmed form is what is stored and sent back.
        const std::string name = internal::Trim(Text(*body, "name"));
        if (name.empty()) {
          return WriteError(w, 422, "Enter a name for the device.");
        }
        if (name.size() > 200) {
          return WriteError(w, 422, "That name is too long.");
        }
        const std::string uuid(r.PathValue("uuid"));
        auto done = store_->RenameDevice(grant->account_uuid, uuid, name);
        if (!done) return WriteStoreError(w, done.error());
        if (!*done) return WriteError(w, 404, "device not found");
        WriteJSON(w, 200,
                  json::Object{{"uuid", json::Value(uuid)},
                               {"name", json::Value(name)}});
      }));

  return rt.Handle("DELETE /v1/devices/{uuid}", [this](ResponseWriter& w,
                                                       Request& r) {
    if (!Begin("remove", w, r)) return;
    auto grant = Authorize(w, r);
    if (!grant) return;
    auto done = store_->RemoveDevice(grant->account_uuid, r.PathValue("uuid"));
    if (!done) return WriteStoreError(w, done.error());
    if (!*done) return WriteError(w, 404, "device not found");
    WriteJSON(w, 200, json::Object{{"removed", json::Value(true)}});
  });
}

base::Status HostedServer::AddAppRoutes() {
  auto& rt = router_;
  ORVANE_RETURN_IF_ERROR(
      rt.Handle("GET /v1/apps", [this](ResponseWriter& w, Request& r) {
        if (!Begin("apps", w, r)) return;
        auto grant = Authorize(w, r);
        if (!grant) return;
        auto apps = AppsOf(grant->account_uuid);
        if (!apps) return WriteStoreError(w, apps.error());
        json::Array list;
        // Each app comes paired with the role the asking account has in it.
        for (const auto& [a, role] : *apps) list.push_back(AppJSON(a, role));
        WriteJSON(w, 200, json::Value(std::move(list)));
      }));

  ORVANE_RETURN_IF_ERROR(
      rt.Handle("GET /v1/apps/{uuid}", [this](ResponseWriter& w, Request& r) {
        if (!Begin("app", w, r)) return;
        auto grant = Authorize(w, r);
        if (!grant) return;
        // The id is brought to the form in which created apps are stored, so another spelling of
        // the same UUID still finds its app.
        auto norm = base::NormalizeUUID(r.PathValue("uuid"));
        if (!norm) return WriteError(w, 404, "application not found");
        auto app = store_->AppByUUID(*norm);
        if (!app) return WriteStoreError(w, app.error());
        if (!*app) return WriteError(w, 404, "application not found");
        auto standing = StandingIn(**app, grant->account_uuid);
        if (!standing) return WriteStoreError(w, standing.error());
        // An app the caller has no standing in gets the same answer as one that does not exist or
        // a malformed id, so the answer does not reveal that the app exists.
        if (!*standing) return WriteError(w, 404, "application not found");
        WriteJSON(w, 200, AppJSON(**app, (*standing)->role));
      }));

  return rt.Handle("POST /v1/apps", [this](ResponseWriter& w, Request& r) {
    if (!Begin("create-app", w, r)) return;
    auto grant = Authorize(w, r);
    if (!grant) return;
    auto body = ReadObject(w, r);
    if (!body) return;
    // The fields are filled by position, so their order must follow the struct. The owner is taken
    // from the grant and cannot be chosen in the body.
    HostedApp app{Text(*body, "uuid"), grant->account_uuid, Text(*body, "name"),
                  Text(*body, "description"), Text(*body, "icon")};
    // The id is optional: an empty one is replaced by a new UUID, a valid one is normalized, and
    // anything else is refused.
    if (app.uuid.empty()) {
      app.uuid = base::NewUUID();
    } else if (auto norm = base::NormalizeUUID(app.uuid)) {
      app.uuid = *norm;
    } else {
      return WriteError(w, 422, "uuid must be a UUID");
    }
    // Trimming serves only this check; the name is stored with its blanks as it was sent.
    if (internal::Trim(app.name).empty()) {
      return WriteError(w, 422, "an app needs a name");
    }
    auto made = store_->CreateApp(app, Now());
    if (!made) return WriteStoreError(w, made.error());
    if (!*made) {
      return WriteError(w, 409,
                        "that application id belongs to another account");
    }
    WriteJSON(w, 201, json::Object{{"uuid", json::Value((*made)->uuid)}});
  });
}

}  // namespace orvane::hosted
