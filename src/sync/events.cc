/*
 * Cuts the arriving bytes into lines, picks the cursors out of them and works out the waits
 * between connections. Feed gathers bytes in pending_ up to a line feed and passes the line to
 * Line, which keeps the event name in event_ and calls on_change_. Both fields outlive a call, so
 * one reader serves one stream, fed in order.
 */
#include "sync/events.h"

#include <fmt/format.h>

#include "base/json.h"

namespace orvane::sync {
namespace {

std::string_view Trim(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
           c == '\f';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

base::Status ChangeStreamReader::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t nl = bytes.find('\n');
    const size_t take = nl == std::string_view::npos ? bytes.size() : nl;
    // Checked before the append, so pending_ never grows past the limit. The line feed is not
    // counted, but a carriage return is.
    if (pending_.size() + take > kMaxEventLine) {
      return base::Fail(
          base::ErrorKind::kTooLarge,
          fmt::format("event stream line over {} bytes", kMaxEventLine));
    }
    pending_.append(bytes.substr(0, take));
    // The unfinished line stays in pending_ for the next call to complete.
    if (nl == std::string_view::npos) return base::Ok();
    bytes.remove_prefix(nl + 1);
    // A view into pending_, which may therefore be cleared only after Line returns.
    std::string_view line = pending_;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Line(line);
    pending_.clear();
  }
  return base::Ok();
}

void ChangeStreamReader::Line(std::string_view line) {
  if (line.starts_with("event:")) {
    event_ = std::string(Trim(line.substr(6)));
    return;
  }
  if (!line.starts_with("data:") || event_ != "change") return;
  auto parsed = json::Parse(Trim(line.substr(5)));
  // A line that does not decode is dropped without an error, so the stream goes on.
  if (!parsed || !parsed->is_object()) return;
  const json::Value* cursor = parsed->Find("cursor");
  if (cursor == nullptr) return;
  auto n = cursor->GetInt64();
  if (!n) return;
  on_change_(*n);
}

bool IsEventStream(std::string_view content_type) {
  std::string_view type = content_type.substr(0, content_type.find(';'));
  type = Trim(type);
  constexpr std::string_view kWant = "text/event-stream";
  if (type.size() != kWant.size()) return false;
  for (size_t i = 0; i < type.size(); ++i) {
    char c = type[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kWant[i]) return false;
  }
  return true;
}

std::chrono::milliseconds NextBackoff(std::chrono::milliseconds backoff) {
  using std::chrono::milliseconds;
  // From 0 the steps are 2000, 4000 and so on to 32000; the next doubling, 64000, is cut to 60000.
  if (backoff <= milliseconds(0)) return milliseconds(2000);
  return std::min(backoff * 2, milliseconds(60000));
}

std::chrono::nanoseconds ReconnectDelay(std::chrono::nanoseconds backoff,
                                        std::mt19937_64& rng) {
  using std::chrono::nanoseconds;
  if (backoff <= nanoseconds(0)) {
    std::uniform_int_distribution<int64_t> d(0, 999'999'999);
    return nanoseconds(d(rng));
  }
  // The draw covers the other half, rounded up: 5 gives 2 plus 0 to 3, so 2 to 5.
  const int64_t half = backoff.count() / 2;
  std::uniform_int_distribution<int64_t> d(0, backoff.count() - half);
  return nanoseconds(half + d(rng));
}

std::string DurationText(std::chrono::milliseconds d) {
  const int64_t ms = d.count();
  if (ms < 1000) return fmt::format("{}ms", ms);
  if (ms < 60'000) {
    // 5000 becomes "5.000", then "5." and "5". The point stops the loop, so the zero of "10.000"
    // before it survives.
    std::string s = fmt::format("{}.{:03}", ms / 1000, ms % 1000);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s + "s";
  }
  const int64_t minutes = ms / 60'000;
  std::string rest = DurationText(std::chrono::milliseconds(ms % 60'000));
  if (rest == "0ms") rest.clear();
  return fmt::format("{}m{}", minutes, rest);
}

}  // namespace orvane::sync
