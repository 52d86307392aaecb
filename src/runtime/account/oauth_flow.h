// Pending browser sign-ins. Each flow opens a small HTTP listener on a
// loopback port for the hosted server to send the browser back to. Any local
// page or process can reach that port, so the listener accepts a result only
// from a GET of its callback path that carries the unguessable `state` this
// flow made, and only once; everything else gets 404 and leaves the flow as it
// was. The listener closes five minutes after the start at the latest.
#ifndef ORVANE_RUNTIME_ACCOUNT_OAUTH_FLOW_H_
#define ORVANE_RUNTIME_ACCOUNT_OAUTH_FLOW_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "crypto/device.h"
#include "httpserver/http_server.h"

namespace orvane::runtime {

// How long a flow may wait for its callback.
inline constexpr std::chrono::minutes kOAuthFlowLife{5};

// What the browser brought back: a one-time code, or the reason there is none.
struct OAuthResult {
  std::string code;
  std::string reason;
};

class OAuthFlow : public std::enable_shared_from_this<OAuthFlow> {
 public:
  using Clock = std::chrono::steady_clock;

  // A flow with a fresh id (16 random bytes) and state (32 random bytes).
  static base::Result<std::shared_ptr<OAuthFlow>> New(
      std::string origin, std::optional<crypto::Device> switch_device);
  ~OAuthFlow();
  OAuthFlow(const OAuthFlow&) = delete;
  OAuthFlow& operator=(const OAuthFlow&) = delete;

  const std::string& id() const { return id_; }
  const std::string& origin() const { return origin_; }
  const std::string& state() const { return state_; }
  // The fresh identity of a flow started to switch accounts.
  const std::optional<crypto::Device>& switch_device() const {
    return switch_device_;
  }
  Clock::time_point started() const { return started_; }

  // Opens the callback listener on 127.0.0.1 and gives its port. `spawn`
  // runs the task that closes it at the end of the flow's life, or when
  // `life` (the runtime's) is cancelled.
  base::Result<uint16_t> Listen(
      const base::CancelToken& life,
      const std::function<bool(std::function<void()>)>& spawn);

  // Takes a result unless one came already; false then.
  bool Offer(OAuthResult result);
  // The result, waiting for it until `cancel` fires or `deadline` passes.
  std::optional<OAuthResult> Await(const base::CancelToken& cancel,
                                   Clock::time_point deadline);
  // Closes the listener (when there is one); later callbacks cannot connect,
  // and one being answered gets a moment to finish its page.
  void Close();

  // The callback's answer, outside any socket (tests drive it directly).
  void ServeCallback(httpserver::ResponseWriter& w, httpserver::Request& r);

 private:
  OAuthFlow() = default;

  std::string id_;
  std::string origin_;
  std::string state_;
  std::optional<crypto::Device> switch_device_;
  Clock::time_point started_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<OAuthResult> result_;
  std::unique_ptr<httpserver::HttpServer> listener_;
  uint16_t port_ = 0;
  base::CancelSource closer_;
};

// The runtime's table of pending flows.
class OAuthFlows {
 public:
  // Stores the flow after dropping (and closing) every flow older than
  // kOAuthFlowLife.
  void Put(std::shared_ptr<OAuthFlow> flow);
  // The flow, which stays in the table; null when unknown.
  std::shared_ptr<OAuthFlow> Find(std::string_view id);
  void Drop(std::string_view id);
  size_t Size();

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<OAuthFlow>, std::less<>> flows_;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_ACCOUNT_OAUTH_FLOW_H_
