// The client of the chat-completions router: one plain POST to
// "<base>/chat/completions" per completion, its answer read whole (at most
// 4 MiB).
#ifndef ORVANE_ASSISTANT_OPENROUTER_H_
#define ORVANE_ASSISTANT_OPENROUTER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/backend.h"
#include "net/http_client.h"

namespace orvane::assistant {

class OpenRouterBackend final : public Backend, public MeteredBackend {
 public:
  // Each setting may stay empty; the default is taken at each call.
  std::string api_key;     // else OPENROUTER_API_KEY
  std::string model;       // else OPENROUTER_MODEL, else the default model
  std::string base_url;    // else ORVANE_OPENROUTER_BASE_URL, else the service
  int64_t max_tokens = 0;  // below 1: 32000
  // Else a shared client with a 300-second limit on the whole call.
  std::shared_ptr<net::HttpClient> http_client;

  base::Result<std::string> Complete(const base::CancelToken& cancel,
                                     std::string_view system,
                                     const std::vector<Turn>& turns) override;
  Metered CompleteMetered(const base::CancelToken& cancel,
                          std::string_view system,
                          const std::vector<Turn>& turns) override;

  std::string ModelName() const;
};

// The request body (exposed for tests).
std::string OpenRouterRequestBody(std::string_view model, int64_t max_tokens,
                                  std::string_view system,
                                  const std::vector<Turn>& turns);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_OPENROUTER_H_
