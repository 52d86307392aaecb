// The assistant's model calls relayed through the hosted account server
// while the device is signed in (the server holds the model keys), with or
// without streaming. When the device is not signed in, the server cannot be
// reached before any text came back, or the server says no model stands
// behind its relay, the local backend answers instead. Refusals and errors
// the server answers are not retried locally, and once text reached the
// caller nothing falls back: a stream that breaks after that is an error,
// and a break after the finished answer keeps the answer.
#ifndef ORVANE_RUNTIME_ASSISTANT_ASSISTANT_RELAY_H_
#define ORVANE_RUNTIME_ASSISTANT_ASSISTANT_RELAY_H_

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/backend.h"
#include "net/http_client.h"
#include "runtime/assistant/assistant_host.h"

namespace orvane::runtime {

// The payload of a failure that lets the local backend answer: the server
// gave no answer, its stream broke before any text, or it has no model.
struct HostedUnreachable {
  bool no_model = false;  // the server answered that it has no model
};
bool IsHostedUnreachable(const base::Error& e);

class HostedAssistantBackend : public assistant::Backend,
                               public assistant::StreamingBackend {
 public:
  // `client` null: one with a 630-second limit on the whole call.
  HostedAssistantBackend(std::weak_ptr<AssistantHost> host,
                         std::shared_ptr<assistant::Backend> local,
                         std::shared_ptr<net::HttpClient> client = nullptr);

  // The same relay for work only a language model can do: a call the
  // offline rule backend would answer fails with assistant::NoModel instead.
  std::shared_ptr<HostedAssistantBackend> ModelOnly() const;

  base::Result<std::string> Complete(
      const base::CancelToken& cancel, std::string_view system,
      const std::vector<assistant::Turn>& turns) override;
  base::Result<std::string> CompleteStream(
      const base::CancelToken& cancel, std::string_view system,
      const std::vector<assistant::Turn>& turns,
      const assistant::TextCallback& on_text) override;

  assistant::Backend& local() { return *local_; }
  // Whether a language model on the account's server answers calls now:
  // signed in, and the server has one behind its relay. The server is asked
  // at most once a minute (a server that cannot be reached is asked again
  // after ten seconds); every relayed answer tells it too.
  bool ServerModel();

 private:
  // What is known of the server's model, shared by the relay's twins.
  struct Known {
    std::mutex mu;
    std::string origin;
    bool model = false;
    int64_t until = 0;  // when to ask again (ms)
  };
  struct Session {
    std::string origin;
    std::string token;
  };
  std::optional<Session> CurrentSession() const;
  void Learn(const std::string& origin, bool model, int64_t fresh_ms);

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

  std::weak_ptr<AssistantHost> host_;
  std::shared_ptr<assistant::Backend> local_;
  std::shared_ptr<net::HttpClient> client_;
  std::shared_ptr<net::HttpClient> probe_;
  std::shared_ptr<Known> known_;
  bool rules_ = true;  // the offline rule backend may answer
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_ASSISTANT_ASSISTANT_RELAY_H_
