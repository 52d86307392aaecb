/*
 * Counts the named usage events that signed-in devices post and tells how often each came. The
 * route passes a request through the grant, the JSON body and the allow-list, in that order,
 * before it touches the tally, so a refused report leaves no count or log line. The counts live in
 * memory behind the tally's own mutex and start at zero with each new tally.
 */
#include "desktop_events.h"

#include "account_server.h"
#include "base/log.h"
#include "model/desktopevents.h"

namespace orvane::hosted {

using httpserver::Request;
using httpserver::ResponseWriter;

void DesktopEventTally::Add(std::string_view account_uuid,
                            std::string_view name) {
  {
    // The lock ends with this block, so writing the log line holds up no other report.
    std::lock_guard lock(mu_);
    ++counts_[std::string(name)];
  }
  base::Logf("hosted", "desktop event {} (account {})", name, account_uuid);
}

int DesktopEventTally::Count(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(name);
  return it == counts_.end() ? 0 : it->second;
}

int HostedServer::DesktopEvents(std::string_view name) const {
  return desktop_events_->Count(name);
}

base::Status HostedServer::AddDesktopEventRoutes() {
  return router_.Handle(
      "POST /v1/desktop-event", [this](ResponseWriter& w, Request& r) {
        if (!Begin("desktop-event", w, r)) return;
        auto grant = Authorize(w, r);
        if (!grant) return;
        auto body = internal::ReadObject(w, r);
        if (!body) return;
        const std::string name = internal::Text(*body, "event");
        if (!model::IsAllowedDesktopEvent(name)) {
          return internal::WriteError(w, 400, "unknown event");
        }
        desktop_events_->Add(grant->account_uuid, name);
        internal::WriteJSON(w, 200, json::Object{{"ok", json::Value(true)}});
      });
}

}  // namespace orvane::hosted
