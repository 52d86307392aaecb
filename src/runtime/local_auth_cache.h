// The sign-in state of this device as the profile holds it, kept between
// requests: every API request passes the sign-in gate, and reading the
// binding and the session costs two queries where the profile's change mark
// costs one that reads no table. The rows are read again as soon as the
// mark moves, so a sign-in, sign-out or renewal, by this program or another
// connection to the file, counts from the next request on; the expiry is
// compared with the clock on every call.
#ifndef ORVANE_RUNTIME_LOCAL_AUTH_CACHE_H_
#define ORVANE_RUNTIME_LOCAL_AUTH_CACHE_H_

#include <cstdint>
#include <mutex>
#include <optional>

#include "profile/profile.h"
#include "runtime/account/account_host.h"

namespace orvane::runtime {

class LocalAuthCache {
 public:
  // The state at `now`: "ok" while the bound account's session may still be
  // refreshed, "lapsed" after, "unbound" without a binding to an account or
  // a session for its server, or when the profile cannot be read.
  LocalAuthInfo Get(profile::Profile& profile, int64_t now);

 private:
  // What the rows say, before the clock is asked.
  struct Rows {
    LocalAuthInfo info;  // state left empty
    bool has_session = false;
    // False when a read failed for another reason than a missing row: such
    // rows are used once and not kept.
    bool complete = true;
  };
  static Rows Read(profile::Profile& profile);

  std::mutex mu_;
  std::optional<profile::Profile::ChangeMark> mark_;
  Rows rows_;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_LOCAL_AUTH_CACHE_H_
