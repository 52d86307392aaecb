// The assistant's model calls relayed through the hosted account server
// while the device is signed in (the server holds the model keys), with or
// without streaming. When the device is not signed in, or the server cannot
// be reached before any text came back, the local backend answers instead.
// Refusals and errors the server answers are not retried locally, and once
// text reached the caller nothing falls back: a stream that breaks after
// that is an error, and a break after the finished answer keeps the answer.
#ifndef ORVANE_RUNTIME_ASSISTANT_RELAY_H_
#define ORVANE_RUNTIME_ASSISTANT_RELAY_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/backend.h"
#include "net/http_client.h"
#include "runtime/runtime.h"

namespace orvane::runtime {

// The payload of a failure that lets the local backend answer: the server
// gave no answer, or its stream broke before any text.
struct HostedUnreachable {};
bool IsHostedUnreachable(const base::Error& e);

class HostedAssistantBackend : public assistant::Backend,
                               public assistant::StreamingBackend {
 public:
  // `client` null: one with a 630-second limit on the whole call.
  HostedAssistantBackend(std::weak_ptr<Runtime> rt,
                         std::shared_ptr<assistant::Backend> local,
                         std::shared_ptr<net::HttpClient> client = nullptr);

  base::Result<std::string> Complete(
      const base::CancelToken& cancel, std::string_view system,
      const std::vector<assistant::Turn>& turns) override;
  base::Result<std::string> CompleteStream(
      const base::CancelToken& cancel, std::string_view system,
      const std::vector<assistant::Turn>& turns,
      const assistant::TextCallback& on_text) override;

  assistant::Backend& local() { return *local_; }
  // Whether calls go to the hosted server now: a signed-in session.
  bool SignedIn() const;

 private:
  base::Result<std::string> Relay(const base::CancelToken& cancel,
                                  std::string_view system,
                                  const std::vector<assistant::Turn>& turns,
                                  const assistant::TextCallback* on_text);
  base::Result<std::string> Hosted(const base::CancelToken& cancel,
                                   std::string_view origin,
                                   std::string_view token,
                                   std::string_view system,
                                   const std::vector<assistant::Turn>& turns,
                                   const assistant::TextCallback* on_text);
  base::Result<std::string> Local(const base::CancelToken& cancel,
                                  std::string_view system,
                                  const std::vector<assistant::Turn>& turns,
                                  const assistant::TextCallback* on_text);

  std::weak_ptr<Runtime> rt_;
  std::shared_ptr<assistant::Backend> local_;
  std::shared_ptr<net::HttpClient> client_;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_ASSISTANT_RELAY_H_
