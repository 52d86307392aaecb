// The live change stream of an app on the hosted server, read without a
// network: the event-stream lines (an "event:" line names the event until the
// next one; a "data:" line under "change" carries {"cursor": N}), the media
// type check of the answer, and the waits between reconnections.
#ifndef ORVANE_SYNC_EVENTS_H_
#define ORVANE_SYNC_EVENTS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::sync {

// The longest line read; a longer one ends the stream with an error.
inline constexpr size_t kMaxEventLine = 64 * 1024;

// Feeds bytes of the stream as they arrive and calls `on_change` with the
// cursor of each "change" data line that decodes. Lines end at a line feed;
// carriage returns at a line's end are dropped. Blank lines keep the current
// event name.
class ChangeStreamReader {
 public:
  explicit ChangeStreamReader(std::function<void(int64_t)> on_change)
      : on_change_(std::move(on_change)) {}

  // kTooLarge "event stream line over 65536 bytes" when a line is too long.
  base::Status Feed(std::string_view bytes);

 private:
  void Line(std::string_view line);

  std::function<void(int64_t)> on_change_;
  std::string pending_;
  std::string event_;
};

// True when a Content-Type value names "text/event-stream" (parameters and
// letter case aside).
bool IsEventStream(std::string_view content_type);

// The back-off after a stream that failed or ended early: 2 s at first, then
// doubling, at most 60 s.
std::chrono::milliseconds NextBackoff(std::chrono::milliseconds backoff);

// How long to wait before reconnecting after `backoff`: below 1 s at random
// when it is 0, else between half of it and all of it.
std::chrono::nanoseconds ReconnectDelay(std::chrono::nanoseconds backoff,
                                        std::mt19937_64& rng);

// A duration as "1.234s", "250ms" or "2m3s".
std::string DurationText(std::chrono::milliseconds d);

}  // namespace orvane::sync

#endif  // ORVANE_SYNC_EVENTS_H_
