// The client of the messages service: every completion is one streamed POST
// to "<base>/v1/messages" whose server-sent events carry the text in pieces.
// An empty answer after real output is tried again at low effort, and once
// more with a nudge to write the answer now.
#ifndef ORVANE_ASSISTANT_CLAUDE_H_
#define ORVANE_ASSISTANT_CLAUDE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/backend.h"
#include "net/http_client.h"

namespace orvane::assistant {

class ClaudeBackend final : public Backend,
                            public MeteredBackend,
                            public StreamingBackend,
                            public MeteredStreamingBackend {
 public:
  // Each setting may stay empty; the default is taken at each call.
  std::string api_key;     // else ANTHROPIC_API_KEY
  std::string model;       // else "claude-sonnet-5"
  std::string base_url;    // else ORVANE_ANTHROPIC_BASE_URL, else the service
  int64_t max_tokens = 0;  // below 1: 64000
  std::string effort;      // else "medium"
  // Else a shared client with a 600-second limit on the whole call.
  std::shared_ptr<net::HttpClient> http_client;

  base::Result<std::string> Complete(const base::CancelToken& cancel,
                                     std::string_view system,
                                     const std::vector<Turn>& turns) override;
  Metered CompleteMetered(const base::CancelToken& cancel,
                          std::string_view system,
                          const std::vector<Turn>& turns) override;
  base::Result<std::string> CompleteStream(
      const base::CancelToken& cancel, std::string_view system,
      const std::vector<Turn>& turns, const TextCallback& on_text) override;
  Metered CompleteStreamMetered(const base::CancelToken& cancel,
                                std::string_view system,
                                const std::vector<Turn>& turns,
                                const TextCallback& on_text) override;

  std::string ModelName() const;

 private:
  Metered Completion(const base::CancelToken& cancel, std::string_view system,
                     const std::vector<Turn>& turns,
                     const TextCallback& on_text);
  Metered Attempt(const base::CancelToken& cancel, std::string_view system,
                  const std::vector<Turn>& turns, std::string_view effort,
                  const TextCallback& on_text);
};

// The request body of one attempt (exposed for tests).
std::string ClaudeRequestBody(std::string_view model, int64_t max_tokens,
                              std::string_view system,
                              const std::vector<Turn>& turns,
                              std::string_view effort);

// What reading one event stream gave.
struct ClaudeStream {
  base::Result<std::string> text;  // the text, or the stream's error
  std::string stop_reason;
  Usage usage;  // the counts so far, also with an error
};

// Reads an event stream given whole (exposed for tests and the fuzz driver).
ClaudeStream ReadClaudeStream(std::string_view body,
                              const TextCallback& on_text);

// The shared default clients of the two network backends.
std::shared_ptr<net::HttpClient> ModelHttpClient(std::chrono::seconds limit);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_CLAUDE_H_
