/*
 * Builds and recognizes the two typed completion errors, cuts a streamed body into lines, and runs
 * a completion with token counts where the backend offers them. The errors carry their details as
 * payloads, so callers can test for them without reading the message. A LineSplitter keeps the
 * unfinished end of one Feed call for the next, and Finish has to follow the last Feed to deliver
 * a line that had no line feed.
 */
#include "assistant/backend.h"

#include <fmt/format.h>

#include <utility>

#include "base/quote.h"

namespace orvane::assistant {

base::Error EmptyCompletionError(std::string_view backend,
                                 std::string_view stop_reason) {
  return base::Error(
             base::ErrorKind::kInternal,
             fmt::format("{} backend: empty completion (stop_reason {})",
                         backend, base::Quote(stop_reason)))
      .WithPayload(
          EmptyCompletion{std::string(backend), std::string(stop_reason)});
}

base::Error TruncatedCompletionError(std::string_view backend,
                                     std::string_view stop_reason,
                                     std::string partial) {
  // Formatted before `partial` is moved into the payload, because the text needs its size.
  std::string text = fmt::format(
      "{} backend: truncated completion (stop_reason {}, {} bytes written)",
      backend, base::Quote(stop_reason), partial.size());
  return base::Error(base::ErrorKind::kInternal, std::move(text))
      .WithPayload(TruncatedCompletion{
          std::string(backend), std::string(stop_reason), std::move(partial)});
}

const EmptyCompletion* AsEmpty(const base::Error& e) {
  return e.Payload<EmptyCompletion>();
}

const TruncatedCompletion* AsTruncated(const base::Error& e) {
  return e.Payload<TruncatedCompletion>();
}

base::Status LineSplitter::Feed(
    std::string_view data,
    const std::function<base::Status(std::string_view)>& line) {
  while (!data.empty()) {
    const size_t nl = data.find('\n');
    const std::string_view piece = data.substr(0, nl);
    // Tested before appending, so partial_ stays within the limit even while a line has no end in
    // sight. A line of exactly kMaxStreamLine bytes passes.
    if (partial_.size() + piece.size() > kMaxStreamLine) {
      return base::Fail(
          base::ErrorKind::kTooLarge,
          fmt::format("line longer than {} bytes", kMaxStreamLine));
    }
    if (nl == std::string_view::npos) {
      partial_.append(piece);
      return base::Ok();
    }
    // A line that lies wholly in `data` is handed on without a copy; partial_ joins in only when
    // the line began in an earlier call.
    std::string_view whole = piece;
    if (!partial_.empty()) {
      partial_.append(piece);
      whole = partial_;
    }
    if (!whole.empty() && whole.back() == '\r') whole.remove_suffix(1);
    // `whole` may point into partial_, so the buffer is cleared after the callback, yet before the
    // error check so that a refused line does not stick to the next one.
    base::Status st = line(whole);
    partial_.clear();
    if (!st) return st;
    data.remove_prefix(nl + 1);
  }
  return base::Ok();
}

base::Status LineSplitter::Finish(
    const std::function<base::Status(std::string_view)>& line) {
  if (partial_.empty()) return base::Ok();
  std::string last = std::move(partial_);
  partial_.clear();
  std::string_view whole = last;
  if (!whole.empty() && whole.back() == '\r') whole.remove_suffix(1);
  return line(whole);
}

Metered CompleteMaybeMetered(Backend& backend, const base::CancelToken& cancel,
                             std::string_view system,
                             const std::vector<Turn>& turns) {
  // MeteredBackend does not derive from Backend, so this cast succeeds only for an object whose
  // class inherits from both.
  if (auto* m = dynamic_cast<MeteredBackend*>(&backend)) {
    return m->CompleteMetered(cancel, system, turns);
  }
  return Metered{backend.Complete(cancel, system, turns), Usage{}};
}

}  // namespace orvane::assistant
