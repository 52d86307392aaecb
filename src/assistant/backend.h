// The one small family of interfaces through which the assistant talks to a
// language model: a backend takes a system prompt and the conversation turns
// and gives back the model's text. Some backends also report token counts
// (MeteredBackend) or hand the text over piece by piece while it arrives
// (StreamingBackend, MeteredStreamingBackend); callers ask for the richer
// forms at run time (dynamic_cast) and fall back to Complete.
//
// Two completion failures are told apart by payload, whatever wrapped them:
// an empty completion (the service finished without text) and a truncated one
// (the service stopped at its token limit; the partial text rides in the
// error).
#ifndef ORVANE_ASSISTANT_BACKEND_H_
#define ORVANE_ASSISTANT_BACKEND_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"

namespace orvane::assistant {

// One conversation turn. Any role but "assistant" reaches a service as "user".
struct Turn {
  std::string role;
  std::string content;
};

// Token counts of one completion, or the sum over several attempts.
struct Usage {
  int64_t prompt_tokens = 0;
  int64_t completion_tokens = 0;
  int64_t total_tokens = 0;

  Usage& operator+=(const Usage& o) {
    prompt_tokens += o.prompt_tokens;
    completion_tokens += o.completion_tokens;
    total_tokens += o.total_tokens;
    return *this;
  }
  friend Usage operator+(Usage a, const Usage& b) { return a += b; }
  friend bool operator==(const Usage&, const Usage&) = default;
};

// Called with each piece of text in the order it arrives, on the calling
// thread, before the completion returns.
using TextCallback = std::function<void(std::string_view)>;

// A completion with its token counts; the counts are kept with some failures
// (an empty or truncated completion).
struct Metered {
  base::Result<std::string> text;
  Usage usage;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual base::Result<std::string> Complete(
      const base::CancelToken& cancel, std::string_view system,
      const std::vector<Turn>& turns) = 0;
};

class MeteredBackend {
 public:
  virtual ~MeteredBackend() = default;
  virtual Metered CompleteMetered(const base::CancelToken& cancel,
                                  std::string_view system,
                                  const std::vector<Turn>& turns) = 0;
};

class StreamingBackend {
 public:
  virtual ~StreamingBackend() = default;
  virtual base::Result<std::string> CompleteStream(
      const base::CancelToken& cancel, std::string_view system,
      const std::vector<Turn>& turns, const TextCallback& on_text) = 0;
};

class MeteredStreamingBackend {
 public:
  virtual ~MeteredStreamingBackend() = default;
  virtual Metered CompleteStreamMetered(const base::CancelToken& cancel,
                                        std::string_view system,
                                        const std::vector<Turn>& turns,
                                        const TextCallback& on_text) = 0;
};

// The payloads of the two completion failures.
struct EmptyCompletion {
  std::string backend;  // "claude", "openrouter", "hosted"
  std::string stop_reason;
};
struct TruncatedCompletion {
  std::string backend;
  std::string stop_reason;
  std::string partial;  // the text received before the limit
};

// "<backend> backend: empty completion (stop_reason "<reason>")".
base::Error EmptyCompletionError(std::string_view backend,
                                 std::string_view stop_reason);
// "<backend> backend: truncated completion (stop_reason "<reason>", <n> bytes
// written)".
base::Error TruncatedCompletionError(std::string_view backend,
                                     std::string_view stop_reason,
                                     std::string partial);
// The payloads, or nullptr for any other error.
const EmptyCompletion* AsEmpty(const base::Error& e);
const TruncatedCompletion* AsTruncated(const base::Error& e);

// True for a stop reason that means the answer hit its token limit.
inline bool LengthStop(std::string_view stop_reason) {
  return stop_reason == "length" || stop_reason == "max_tokens";
}

// The most text one completion may gather; past it the completion fails, so
// a runaway answer can never be mistaken for a whole one.
inline constexpr size_t kMaxCompletionBytes = 4 << 20;
// The longest line of an event stream.
inline constexpr size_t kMaxStreamLine = 1 << 20;

// Splits a streamed body into lines (line feeds; a trailing carriage return
// dropped) without holding more than one line. A line over kMaxStreamLine
// makes Feed fail.
class LineSplitter {
 public:
  // Calls `line` for every complete line in `data`; stops at the first
  // error it returns.
  base::Status Feed(std::string_view data,
                    const std::function<base::Status(std::string_view)>& line);
  // The last line when the body did not end with a line feed.
  base::Status Finish(
      const std::function<base::Status(std::string_view)>& line);

 private:
  std::string partial_;
};

// The usage of a metered call, or zero for a backend that only completes.
Metered CompleteMaybeMetered(Backend& backend, const base::CancelToken& cancel,
                             std::string_view system,
                             const std::vector<Turn>& turns);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_BACKEND_H_
