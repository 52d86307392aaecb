// What a read from the account server asks of the runtime: the profile that
// names the server, the installed syncer (the reads go out only while it is
// the hosted client), and the stored session with the client that makes the
// call.
#ifndef ORVANE_RUNTIME_ACCOUNT_HOSTED_READ_HOST_H_
#define ORVANE_RUNTIME_ACCOUNT_HOSTED_READ_HOST_H_

#include <memory>
#include <string_view>

#include "base/error.h"
#include "profile/profile.h"
#include "runtime/syncdriver/syncer.h"

namespace orvane::net {
class HttpClient;
}  // namespace orvane::net

namespace orvane::runtime {

class HostedReadHost {
 public:
  virtual profile::Profile& Profile() = 0;
  // The syncer installed now (never null while the host is open).
  virtual std::shared_ptr<Syncer> CurrentSyncer() = 0;
  // The client for calls to hosted servers.
  virtual net::HttpClient& HostedClient() = 0;
  // The stored session of `origin`; kProfileNotFound when there is none.
  virtual base::Result<profile::Session> HostedSession(
      std::string_view origin) = 0;

 protected:
  ~HostedReadHost() = default;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_ACCOUNT_HOSTED_READ_HOST_H_
