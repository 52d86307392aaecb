// The live change stream of a hosted app: a stream kept open to the server
// that wakes the app's sync loop when the server's cursor passes the one the
// app has pulled to, reconnected after every end with a jittered back-off.
#include <fmt/format.h>

#include <random>

#include "base/log.h"
#include "base/quote.h"
#include "runtime/syncdriver/client_syncer.h"
#include "runtime/syncdriver/replica_cursor.h"
#include "sync/events.h"

namespace orvane::runtime {
namespace {

// What of a refused answer's body is read before the connection is let go.
constexpr size_t kDiscardBytes = 4096;

}  // namespace

// Blocks for as long as the stream lives and returns how it ended: Ok when an accepted stream
// closed without error, otherwise the refusal, the reader's error or the transport's. The session
// is asked for on every call, so a reconnect picks up a renewed token.
base::Status ClientSyncer::HoldChangeStream(const base::CancelToken& cancel,
                                            App& app, const std::string& origin,
                                            WakeSignal& wake, bool reconnect) {
  auto host = host_.lock();
  if (!host) return base::Fail(base::ErrorKind::kClosed, "runtime: closed");
  ORVANE_ASSIGN_OR_RETURN(profile::Session session,
                          host->EnsureFreshSession(cancel, origin));
  net::ClientRequest req;
  req.url = origin + "/v1/apps/" + app.uuid + "/sync/events";
  req.headers.Set("Authorization", "Bearer " + session.token);
  req.headers.Set("Accept", "text/event-stream");
  req.cancel = cancel;

  int status = 0;
  std::string content_type;
  bool accepted = false;
  size_t discarded = 0;
  std::optional<base::Error> reader_error;
  std::shared_ptr<appdb::DB> db = app.db;
  sync::ChangeStreamReader reader([&](int64_t cursor) {
    // A round that already pulled that far needs no wake.
    auto stored = ReplicaCursor(*db);
    // A stored cursor that cannot be read counts as behind, so the doubt costs a round and not a
    // missed change. With 12 stored, a pushed 12 is dropped and a pushed 13 wakes the loop.
    if (!stored || *stored < cursor) wake.Signal();
  });
  base::Status st = events_->Stream(
      req,
      [&](const net::ClientResponse& head) {
        status = head.status;
        content_type = std::string(head.headers.GetOr("Content-Type"));
        if (status == 200 && sync::IsEventStream(content_type)) {
          accepted = true;
          // Cursors that moved while no stream was open went unheard, so a stream taken up after a
          // back-off wakes the loop once without waiting for an event.
          if (reconnect) wake.Signal();
        }
        return true;
      },
      [&](std::string_view piece) {
        if (!accepted) {
          // After 3000 refused bytes, a piece of 1096 brings the count to 4096 and ends the read.
          discarded += piece.size();
          return discarded < kDiscardBytes;
        }
        if (auto fed = reader.Feed(piece); !fed) {
          reader_error = std::move(fed).error();
          return false;
        }
        return true;
      });
  // The head is judged before st, so a refusal is reported by its status or content type whatever
  // Stream returned for a body cut short above. A status still 0 means that no head arrived, and
  // st then tells why.
  if (status != 0 && status != 200) {
    // Lost access is dealt with by a sync round, not here, so the loop is woken to run one.
    if (status == 403) wake.Signal();
    return base::Fail(base::ErrorKind::kIo,
                      fmt::format("server answered {}", status));
  }
  if (status == 200 && !accepted) {
    return base::Fail(
        base::ErrorKind::kIo,
        fmt::format("server answered 200 with content-type {}, not an event "
                    "stream",
                    base::Quote(content_type)));
  }
  if (reader_error) return base::Fail(std::move(*reader_error));
  if (!st) return base::Fail(std::move(st).error());
  return base::Ok();
}

void ClientSyncer::WatchAppChanges(const base::CancelToken& cancel,
                                   std::shared_ptr<App> app,
                                   std::shared_ptr<WakeSignal> wake) {
  const std::string origin = AppOrigin(*app);
  if (origin.empty()) return;
  using std::chrono::milliseconds;
  using Clock = std::chrono::steady_clock;
  std::mt19937_64 rng(std::random_device{}());
  milliseconds backoff(0);
  while (!cancel.Cancelled()) {
    const auto started = Clock::now();
    base::Status st =
        HoldChangeStream(cancel, *app, origin, *wake, backoff.count() > 0);
    // A stream ended by cancelling is not a drop: leave before anything is logged.
    if (cancel.Cancelled()) return;
    const auto lasted =
        std::chrono::duration_cast<milliseconds>(Clock::now() - started);
    // Only a stream that ended without error after at least 60 seconds clears the back-off. One
    // closed after 59,999 ms raises it, so a server that accepts and soon hangs up is not called
    // again in a tight loop.
    if (st && lasted >= milliseconds(60'000)) {
      backoff = milliseconds(0);
    } else {
      if (st) {
        base::Logf("sync",
                   "live change channel for {} ended after {} without "
                   "carrying anything (retrying)",
                   app->uuid, sync::DurationText(lasted));
      } else {
        base::Logf("sync", "live change channel for {} dropped (retrying): {}",
                   app->uuid, st.error().message());
      }
      backoff = sync::NextBackoff(backoff);
    }
    const auto wait = sync::ReconnectDelay(backoff, rng);
    if (cancel.WaitFor(wait)) return;
  }
}

}  // namespace orvane::runtime
