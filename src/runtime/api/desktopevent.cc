/*
 * Answers the shell's event posts and passes allowed names on to the server set in the profile.
 * The handler checks the body, answers the caller, then claims the name in a set shared by its
 * requests; only a first claim goes further. The send itself runs in a spawned task, so its
 * outcome never reaches the caller.
 */
#include <memory>
#include <mutex>
#include <set>

#include "model/desktopevents.h"
#include "net/http_client.h"
#include "profile/profile.h"
#include "runtime/api/api_shell.h"
#include "runtime/http/respond.h"

namespace orvane::runtime {
namespace {

constexpr size_t kMaxEventBody = 1024;
constexpr auto kSendLimit = std::chrono::seconds(10);

// The names accepted since the server started.
class SentEvents {
 public:
  // True the first time `name` comes in.
  bool Add(std::string_view name) {
    // Lookup and insert are one step under the lock, so of two requests racing with the same name
    // just one gets true.
    std::lock_guard lock(mu_);
    return names_.emplace(name).second;
  }

 private:
  std::mutex mu_;
  std::set<std::string, std::less<>> names_;
};

}  // namespace

void SendDesktopEvent(net::HttpClient& client, const base::CancelToken& life,
                      const std::string& origin, const std::string& token,
                      const std::string& name) {
  base::CancelSource limit = base::CancelSource::WithTimeout(life, kSendLimit);
  const std::string body =
      json::WriteCompact(json::Object{{"event", json::Value(name)}});
  // `req.body` is a bare pointer to this local, which therefore has to live until Stream returns.
  net::StringBody source(body);
  net::ClientRequest req;
  req.method = "POST";
  req.url = origin + "/v1/desktop-event";
  req.headers.Set("Content-Type", "application/json");
  req.headers.Set("Authorization", "Bearer " + token);
  req.body = &source;
  req.content_length = body.size();
  req.cancel = limit.token();
  // Whatever the answer, nothing is read of it and nothing is told.
  (void)client.Stream(
      req, [](const net::ClientResponse&) { return false; },
      [](std::string_view) { return false; });
}

ApiHandler NewShellEventHandler() {
  auto sent = std::make_shared<SentEvents>();
  return [sent](ApiHost& s, ResponseWriter& w, Request& r) {
    auto body = r.ReadAll(kMaxEventBody);
    std::optional<json::Value> parsed;
    if (body) {
      auto v = json::Parse(*body);
      if (v && v->is_object()) parsed = std::move(*v);
    }
    // A missing or null "event" passes here and meets the allow list as an empty name; {"event":
    // 5} or an array body stops with "bad event".
    const json::Value* event = parsed ? parsed->Find("event") : nullptr;
    if (!parsed || (event && !event->is_null() && !event->is_string())) {
      return WriteError(w, 400, "bad event");
    }
    const std::string name =
        event && event->is_string() ? event->as_string() : "";
    if (!model::IsAllowedDesktopEvent(name)) {
      return WriteError(w, 400, "unknown event");
    }
    (void)WriteJSON(w, 200, json::Object{{"ok", json::Value(true)}});
    // Once per name and run, whatever becomes of it.
    if (!sent->Add(name)) return;
    auto origin = s.Local().Profile().Setting(profile::kSettingServerOrigin);
    if (!origin || origin->empty()) return;
    auto session = s.Account().HostedSession(*origin);
    if (!session || session->token.empty()) return;
    // A weak pointer keeps the task from prolonging the host's life while it waits; once the host
    // is gone, the lock fails and nothing is sent.
    std::weak_ptr<SyncHost> weak = s.Account().WeakSyncHost();
    s.Account().Spawn([weak, life = s.Account().LifeToken(), origin = *origin,
                       token = session->token, name] {
      auto held = weak.lock();
      if (!held) return;
      SendDesktopEvent(held->HostedClient(), life, origin, token, name);
    });
  };
}

}  // namespace orvane::runtime
