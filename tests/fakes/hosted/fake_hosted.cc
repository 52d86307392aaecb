#include "fake_hosted.h"

#include "base/json.h"
#include "base/uuid.h"
#include "runtime/http/respond.h"

namespace orvane::fakes {

using httpserver::Request;
using httpserver::ResponseWriter;

base::Result<std::unique_ptr<FakeHosted>> FakeHosted::Start(std::string token,
                                                            uint16_t port) {
  std::unique_ptr<FakeHosted> f(new FakeHosted());
  f->token_ = std::move(token);
  // Handlers keep this raw pointer because it stays valid when the unique_ptr is moved to the
  // caller: the object itself does not move. A reference to the local f would dangle once Start
  // returns.
  FakeHosted* self = f.get();
  auto add = [&](std::string_view pattern, httpserver::Handler h) {
    return f->router_.Handle(pattern, std::move(h));
  };

  ORVANE_RETURN_IF_ERROR(add("GET /api/apps/{app}", [self](ResponseWriter& w,
                                                           Request& r) {
    if (!self->Begin("detail", w, r)) return;
    // The body is copied under the lock and written after it, so a slow client cannot block the
    // setters or other requests.
    std::string body;
    {
      std::lock_guard lock(self->mu_);
      body = self->detail_body_;
    }
    // An empty body selects this default. Its total has 23 significant digits, more than a double
    // can hold, so a client that reads and rewrites the number as a double will visibly change it.
    if (body.empty()) {
      body = "{\"uuid\":\"" + std::string(r.PathValue("app")) +
             "\",\"name\":\"Hosted app\",\"total\":123456789012345678901.25}";
    }
    w.headers().Set("Content-Type", "application/json");
    w.WriteHeader(200);
    (void)w.Write(body);
  }));
  ORVANE_RETURN_IF_ERROR(
      add("GET /api/apps/{app}/events", [self](ResponseWriter& w, Request& r) {
        if (!self->Begin("events", w, r)) return;
        {
          std::lock_guard lock(self->mu_);
          // The count goes up in a scope of its own. Holding the lock through the wait below would
          // stall every other request in Begin.
          ++self->open_streams_;
        }
        w.headers().Set("Content-Type", "text/event-stream");
        w.WriteHeader(200);
        for (int i = 1; i <= 3; ++i) {
          (void)w.Write("event: change\ndata: {\"cursor\":" +
                        std::to_string(i) + "}\n\n");
          (void)w.Flush();
        }
        // The stream stays open after its three events until the request is cancelled; only then
        // does OpenStreams drop, which shows that the client's departure has reached this side.
        r.cancel().Wait();
        std::lock_guard lock(self->mu_);
        --self->open_streams_;
      }));
  ORVANE_RETURN_IF_ERROR(
      add("GET /api/apps/{app}/attachments/{att}",
          [self](ResponseWriter& w, Request& r) {
            if (!self->Begin("large", w, r)) return;
            size_t size;
            {
              std::lock_guard lock(self->mu_);
              size = self->large_size_;
            }
            w.headers().Set("Content-Type", "application/octet-stream");
            w.WriteHeader(200);
            std::string chunk(64 * 1024, 'x');
            // The last piece is cut to fit: for a size of 100000 the writes are 65536 and 34464
            // bytes. Size 0 sends only the headers, and a failed write ends the handler.
            for (size_t sent = 0; sent < size; sent += chunk.size()) {
              if (!w.Write(std::string_view(chunk).substr(
                      0, std::min(chunk.size(), size - sent))))
                return;
            }
          }));
  ORVANE_RETURN_IF_ERROR(
      add("GET /api/apps/{app}/search", [self](ResponseWriter& w, Request& r) {
        if (!self->Begin("redirect", w, r)) return;
        // The target is on this same server, so a client that follows the redirect shows up here
        // with another request.
        w.headers().Set("Location", self->Origin() + "/elsewhere");
        w.WriteHeader(302);
      }));
  ORVANE_RETURN_IF_ERROR(
      add("GET /api/apps", [self](ResponseWriter& w, Request& r) {
        if (!self->Begin("account-apps", w, r)) return;
        json::Array apps;
        {
          std::lock_guard lock(self->mu_);
          for (const auto& [uuid, count] : self->account_apps_) {
            apps.push_back(json::Object{{"uuid", json::Value(uuid)},
                                        {"docCount", json::Value(count)}});
          }
        }
        (void)runtime::WriteJSON(
            w, 200, json::Object{{"apps", json::Value(std::move(apps))}});
      }));
  ORVANE_RETURN_IF_ERROR(add("POST /v1/apps", [self](ResponseWriter& w,
                                                     Request& r) {
    if (!self->Begin("create-app", w, r)) return;
    auto body = r.ReadAll(1 << 20);
    // Starts as a null value, so a failed read is caught by the test on body, and unparsable text
    // by the test on parsed. JSON that is valid but not an object gets the same 400.
    base::Result<json::Value> parsed = json::Value();
    if (body) parsed = json::Parse(*body);
    if (!body || !parsed || !parsed->is_object()) {
      (void)runtime::WriteJSON(
          w, 400, json::Object{{"error", json::Value("invalid JSON body")}});
      return;
    }
    const json::Value* name = parsed->Find("name");
    std::string uuid = base::NewUUID();
    {
      std::lock_guard lock(self->mu_);
      // A body without a string name still succeeds and is recorded as an empty name. The new app
      // is not added to account_apps_, so the listing keeps showing just what SetAccountApps gave
      // it.
      self->created_apps_.emplace_back(
          name != nullptr ? name->GetString().value_or("") : "");
    }
    (void)runtime::WriteJSON(w, 201, json::Object{{"uuid", json::Value(uuid)}});
  }));
  ORVANE_RETURN_IF_ERROR(f->AddAttachmentRoutes());
  ORVANE_RETURN_IF_ERROR(f->AddWorkflowRoutes());
  ORVANE_RETURN_IF_ERROR(add("/", [self](ResponseWriter& w, Request& r) {
    if (!self->Begin("echo", w, r)) return;
    // Up to 64 MiB is read; if the read fails, the echo shows an empty body and still answers 200.
    auto body = r.ReadAll(64 << 20);
    json::Object headers;
    for (const auto& [k, v] : r.headers().fields())
      headers.Set(runtime::CanonicalHeaderName(k), v);
    // Add, not Set, keeps the two cookies as separate header lines.
    w.headers().Add("Set-Cookie", "orvane_token=from-hosted; Path=/");
    w.headers().Add("Set-Cookie", "hosted_session=1; Path=/");
    (void)runtime::WriteJSON(
        w, 200,
        json::Object{{"method", json::Value(r.method())},
                     {"target", json::Value(r.target())},
                     {"headers", std::move(headers)},
                     {"body", json::Value(body ? *body : std::string())}});
  }));

  auto http = httpserver::HttpServer::Listen(
      "127.0.0.1", port,
      [self](ResponseWriter& w, Request& r) { self->router_.Serve(w, r); });
  if (!http) return std::unexpected(http.error());
  // Stored before the server starts, because the search handler reaches http_ through Origin.
  f->http_ = std::move(*http);
  f->http_->Start();
  return f;
}

FakeHosted::~FakeHosted() {
  // http_ is null when Start gave up early, on a route or on listening, and the half-built object
  // is destroyed.
  if (http_) http_->Shutdown(std::chrono::milliseconds(0));
}

std::string FakeHosted::Origin() const { return "http://" + http_->Address(); }

// Requests that met a scripted failure are included. Those with a wrong token are found under
// "unauthorized" and not under their own kind.
int FakeHosted::Count(std::string_view kind) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(kind);
  return it == counts_.end() ? 0 : it->second;
}

// Replaces whatever was still scripted for the kind. After FailNext("detail", 503, 2) the next two
// authorised detail requests get 503 and the third is answered normally. Erasing the body keeps
// one from an earlier FailNextWithBody from being sent again.
void FakeHosted::FailNext(std::string_view kind, int status, int times) {
  std::lock_guard lock(mu_);
  failures_[std::string(kind)] = {status, times};
  failure_bodies_.erase(std::string(kind));
}

void FakeHosted::FailNextWithBody(std::string_view kind, int status,
                                  std::string body, int times) {
  std::lock_guard lock(mu_);
  failures_[std::string(kind)] = {status, times};
  failure_bodies_[std::string(kind)] = std::move(body);
}

void FakeHosted::SetDetailBody(std::string body) {
  std::lock_guard lock(mu_);
  detail_body_ = std::move(body);
}

void FakeHosted::SetLargeSize(size_t bytes) {
  std::lock_guard lock(mu_);
  large_size_ = bytes;
}

void FakeHosted::SetAccountApps(
    std::vector<std::pair<std::string, int64_t>> apps) {
  std::lock_guard lock(mu_);
  account_apps_ = std::move(apps);
}

std::vector<std::string> FakeHosted::CreatedApps() const {
  std::lock_guard lock(mu_);
  return created_apps_;
}

int FakeHosted::OpenStreams() const {
  std::lock_guard lock(mu_);
  return open_streams_;
}

// False means the reply has already been written, so the handler must return at once. It takes mu_
// itself and holds it while writing, so callers must not hold the lock.
bool FakeHosted::Begin(std::string_view kind, ResponseWriter& w, Request& r) {
  std::lock_guard lock(mu_);
  // The token is checked first, so a refused request does not use up a scripted failure.
  if (r.headers().GetOr("Authorization") != "Bearer " + token_) {
    ++counts_["unauthorized"];
    w.headers().Set("Content-Type", "application/json");
    w.WriteHeader(401);
    (void)w.Write("{\"error\":\"unauthorized\"}\n");
    return false;
  }
  ++counts_[std::string(kind)];
  auto it = failures_.find(kind);
  // The pair holds the status and the number of failures left. The entry stays in the map when it
  // reaches zero, hence the test on the count.
  if (it != failures_.end() && it->second.second > 0) {
    --it->second.second;
    w.headers().Set("Content-Type", "application/json");
    w.WriteHeader(it->second.first);
    auto body = failure_bodies_.find(kind);
    (void)w.Write(body != failure_bodies_.end() ? body->second
                                                : "{\"error\":\"scripted\"}\n");
    return false;
  }
  return true;
}

}  // namespace orvane::fakes
