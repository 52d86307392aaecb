#include "runtime/account/oauth_flow.h"

#include <openssl/rand.h>

#include <vector>

#include "httpserver/token.h"

namespace orvane::runtime {
namespace {

base::Result<std::string> RandomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    return base::Fail(base::ErrorKind::kInternal, "random source failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

constexpr char kPageHead[] =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<title>Orvane Forms</title><style>body{font-family:system-ui,sans-serif;"
    "font-size:16px;line-height:1.6;max-width:30rem;margin:18vh auto;"
    "padding:0 1rem;color:#1c1a17}h1{font-size:1.4rem}</style></head><body>";

// How long a closing flow lets a callback in progress finish its page.
constexpr std::chrono::seconds kCallbackGrace{2};

void NotFound(httpserver::ResponseWriter& w) {
  w.headers().Set("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(404);
  (void)w.Write("404 page not found\n");
}

}  // namespace

base::Result<std::shared_ptr<OAuthFlow>> OAuthFlow::New(
    std::string origin, std::optional<crypto::Device> switch_device) {
  std::shared_ptr<OAuthFlow> f(new OAuthFlow());
  ORVANE_ASSIGN_OR_RETURN(f->id_, RandomHex(16));
  ORVANE_ASSIGN_OR_RETURN(f->state_, RandomHex(32));
  f->origin_ = std::move(origin);
  f->switch_device_ = std::move(switch_device);
  f->started_ = Clock::now();
  return f;
}

OAuthFlow::~OAuthFlow() { Close(); }

base::Result<uint16_t> OAuthFlow::Listen(
    const base::CancelToken& life,
    const std::function<bool(std::function<void()>)>& spawn) {
  ORVANE_ASSIGN_OR_RETURN(
      auto listener,
      httpserver::HttpServer::Listen(
          "127.0.0.1", 0,
          [this](httpserver::ResponseWriter& w, httpserver::Request& r) {
            ServeCallback(w, r);
          },
          {.header_timeout = std::chrono::seconds(10)}));
  listener->Start();
  const uint16_t port = listener->port();
  {
    std::lock_guard lock(mu_);
    listener_ = std::move(listener);
    port_ = port;
    closer_ = base::CancelSource(life, started_ + kOAuthFlowLife);
  }
  // The listener goes at the end of the flow's life whether or not anybody
  // awaits the flow.
  base::CancelToken until;
  {
    std::lock_guard lock(mu_);
    until = closer_.token();
  }
  bool spawned = spawn([weak = weak_from_this(), until] {
    until.Wait();
    if (auto self = weak.lock()) self->Close();
  });
  if (!spawned) {
    Close();
    return base::Fail(base::ErrorKind::kClosed, "runtime: closed");
  }
  return port;
}

void OAuthFlow::ServeCallback(httpserver::ResponseWriter& w,
                              httpserver::Request& r) {
  uint16_t port;
  {
    std::lock_guard lock(mu_);
    port = port_;
  }
  if (r.method() != "GET" || r.path() != "/oauth/callback" ||
      (port != 0 && !httpserver::HostAllowed(r, port))) {
    return NotFound(w);
  }
  auto state = r.Query("state");
  if (!state || !httpserver::TokenEquals(*state, state_)) return NotFound(w);
  OAuthResult result{r.Query("code").value_or(""),
                     r.Query("error").value_or("")};
  if (result.code.empty() && result.reason.empty()) result.reason = "failed";
  const bool with_code = !result.code.empty();
  if (!Offer(std::move(result))) return NotFound(w);
  w.headers().Set("Content-Type", "text/html; charset=utf-8");
  w.headers().Set("Cache-Control", "no-store");
  w.headers().Set("Content-Security-Policy",
                  "default-src 'none'; style-src 'unsafe-inline'");
  w.WriteHeader(200);
  (void)w.Write(std::string(kPageHead) +
                (with_code ? "<h1>You're signed in</h1><p>Go back to Orvane "
                             "Forms — it is finishing up.</p>"
                           : "<h1>Sign-in didn't finish</h1><p>Go back to "
                             "Orvane Forms and try again.</p>") +
                "</body></html>");
}

bool OAuthFlow::Offer(OAuthResult result) {
  {
    std::lock_guard lock(mu_);
    if (result_) return false;
    result_ = std::move(result);
  }
  cv_.notify_all();
  return true;
}

std::optional<OAuthResult> OAuthFlow::Await(const base::CancelToken& cancel,
                                            Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  // Woken by a result; the request's cancellation and the deadline are looked
  // at in short slices.
  while (!result_ && !cancel.Cancelled() && Clock::now() < deadline) {
    cv_.wait_for(lock, std::chrono::milliseconds(50));
  }
  return result_;
}

void OAuthFlow::Close() {
  std::unique_ptr<httpserver::HttpServer> listener;
  base::CancelSource closer;
  {
    std::lock_guard lock(mu_);
    listener = std::move(listener_);
    closer = closer_;
  }
  closer.Cancel();
  // A flow usually ends as soon as its waiter has the result, which is while
  // the callback is still answering the browser: that answer may finish, or
  // the person would see a broken connection instead of the page.
  if (listener) (void)listener->Shutdown(kCallbackGrace);
}

void OAuthFlows::Put(std::shared_ptr<OAuthFlow> flow) {
  std::vector<std::shared_ptr<OAuthFlow>> old;
  {
    std::lock_guard lock(mu_);
    const auto now = OAuthFlow::Clock::now();
    std::erase_if(flows_, [&](const auto& e) {
      if (now - e.second->started() <= kOAuthFlowLife) return false;
      old.push_back(e.second);
      return true;
    });
    flows_[flow->id()] = std::move(flow);
  }
  // Closed outside the table's lock: closing waits for the listener's
  // connections.
  for (auto& f : old) f->Close();
}

std::shared_ptr<OAuthFlow> OAuthFlows::Find(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = flows_.find(id);
  return it == flows_.end() ? nullptr : it->second;
}

void OAuthFlows::Drop(std::string_view id) {
  std::shared_ptr<OAuthFlow> f;
  {
    std::lock_guard lock(mu_);
    auto it = flows_.find(id);
    if (it == flows_.end()) return;
    f = std::move(it->second);
    flows_.erase(it);
  }
  f->Close();
}

size_t OAuthFlows::Size() {
  std::lock_guard lock(mu_);
  return flows_.size();
}

}  // namespace orvane::runtime
