// The change-event stream of an app: while a screen of the app is open, the
// page holds GET /api/apps/{app}/events open and learns from it when a sync
// round brought in changes from elsewhere, or when a write was made on this
// device other than by the stream's own tab (another tab, a scheduled
// workflow). The stream carries only two numbers, the app's sync cursor and
// its local sequence; the page re-reads what it shows through the ordinary
// endpoints, which decide what this user may see. It also ends itself after
// an hour, when the local sign-in lapses and at shut-down, so a forgotten tab
// neither holds a connection forever nor outlives the sign-in.
#include <algorithm>
#include <cerrno>
#include <charconv>

#include "base/quote.h"
#include "runtime/api/api_records.h"
#include "runtime/http/request_tab.h"
#include "runtime/http/respond.h"
#include "runtime/syncdriver/replica_cursor.h"

namespace orvane::runtime {
namespace {

using Clock = base::CancelClock;

// A frame carries the sync cursor and the app's local sequence: the page
// redraws when either moves past what it has drawn.
bool WriteChange(ResponseWriter& w, int64_t cursor, int64_t local) {
  std::string frame =
      "event: change\ndata: {\"cursor\":" + std::to_string(cursor) +
      ",\"local\":" + std::to_string(local) + "}\n\n";
  return w.Write(frame).has_value() && w.Flush().has_value();
}

// The next moment of a ticker that should have fired at `tick`, skipping the
// ticks that were missed.
Clock::time_point NextTick(Clock::time_point tick, Clock::duration every,
                           Clock::time_point now) {
  do tick += every;
  while (tick <= now);
  return tick;
}

void HandleAppEvents(ApiHost& s, ResponseWriter& w, Request& r,
                     const EventStreamTimings& t) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  // Subscribed before the stored cursor is read, so a publication between the
  // two is not lost.
  ChangeSubscription sub = s.Account().Hub().Subscribe(app->uuid, TabOf(r));
  struct Release {
    ChangeSubscription& sub;
    ~Release() { sub.release(); }
  } release{sub};
  auto cursor = ReplicaCursor(*app->db);
  if (!cursor) return WriteError(w, 500, cursor.error().message());

  w.headers().Set("Content-Type", "text/event-stream");
  w.headers().Set("Cache-Control", "no-cache");
  w.headers().Set("X-Accel-Buffering", "no");
  w.WriteHeader(200);
  if (r.method() == "HEAD" || !w.Flush()) return;
  // The page's baseline on every (re)connection.
  int64_t last = *cursor;
  int64_t last_local = sub.subscriber->Local();
  if (!WriteChange(w, last, last_local)) return;

  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + t.lifetime;
  Clock::time_point next_ping = start + t.heartbeat;
  Clock::time_point next_auth = start + t.auth_check;
  while (true) {
    const Clock::time_point until = std::min({end, next_ping, next_auth});
    WakeResult got = sub.subscriber->WaitUntil(r.cancel(), until);
    if (got == WakeResult::kCancelled || got == WakeResult::kClosed) return;
    if (got == WakeResult::kWoken) {
      // Several publications since the last wake-up give one event with the
      // newest cursor.
      const int64_t now_cursor = std::max(last, sub.subscriber->Cursor());
      const int64_t now_local = sub.subscriber->Local();
      if (now_cursor > last || now_local > last_local) {
        if (!WriteChange(w, now_cursor, now_local)) return;
        last = now_cursor;
        last_local = now_local;
      }
    }
    const Clock::time_point now = Clock::now();
    if (now >= end) return;
    if (now >= next_ping) {
      if (!w.Write(": ping\n\n") || !w.Flush()) return;
      next_ping = NextTick(next_ping, t.heartbeat, now);
    }
    if (now >= next_auth) {
      if (s.Account().LocalAuth().state != "ok") return;
      next_auth = NextTick(next_auth, t.auth_check, now);
    }
  }
}

}  // namespace

void RegisterEventHandlers(HandlerTable& handlers, EventStreamTimings timings) {
  handlers[HandlerId::kAppEvents] = [timings](ApiHost& s, ResponseWriter& w,
                                              Request& r) {
    HandleAppEvents(s, w, r, timings);
  };
}

}  // namespace orvane::runtime
