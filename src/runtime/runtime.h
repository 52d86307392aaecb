// The runtime: the one object of the process that owns the profile database,
// the key store and the open apps; HTTP handlers reach apps only through it.
//
// This is the part the local server needs (building and closing, the local
// sign-in state, opening an app on first use); the device identity, the
// per-app loops, the sync client, the assistant and the change hub are added by
// the runtime work that completes it.
#ifndef ORVANE_RUNTIME_RUNTIME_H_
#define ORVANE_RUNTIME_RUNTIME_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "appdb/sqlite.h"
#include "base/error.h"
#include "crypto/keystore.h"
#include "profile/profile.h"
#include "runtime/file_tree.h"

namespace orvane::runtime {

// An open app.
struct App {
  std::string uuid;
  std::string name;
  std::shared_ptr<appdb::DB> db;
  profile::AppReg reg;
};

struct RuntimeOptions {
  std::string dir;  // empty: the default profile folder
  std::shared_ptr<crypto::KeyStore> keystore;  // null: the platform default
  const FileTree* frontend = nullptr;  // null: no front-end in this build
  bool skip_local_auth = false;        // every request counts as signed in
  bool no_cache_frontend = false;
};

// The local sign-in state: "ok", "lapsed" or "unbound", with the binding as
// read and the session's refresh expiry (0 when there is none).
struct LocalAuthInfo {
  std::string state;
  std::string local_user_uuid;
  std::string account_uuid;
  std::string account_origin;
  int64_t bound_at = 0;
  int64_t refresh_expires_at = 0;
};

// The current time in Unix milliseconds.
int64_t NowMillis();

class Runtime {
 public:
  // Opens (creating when needed) the profile directory and its database.
  // Errors: "runtime: ..." around the profile's failure.
  static base::Result<std::shared_ptr<Runtime>> New(RuntimeOptions options);
  ~Runtime();

  // Closes every open app's database (errors ignored), then the profile
  // database, whose error is returned.
  base::Status Close();

  const std::string& Dir() const { return dir_; }
  profile::Profile& Profile() { return *profile_; }
  crypto::KeyStore& KeyStore() { return *ks_; }
  const FileTree* Frontend() const;
  bool skip_local_auth() const { return skip_local_auth_; }
  bool no_cache_frontend() const { return no_cache_frontend_; }

  // Read from the profile on every call, never cached: a sign-in, sign-out or
  // session renewal counts from the next request on. A failed read is
  // "unbound".
  LocalAuthInfo LocalAuth();

  // The app if it is open now; never opens it.
  std::shared_ptr<App> OpenedApp(std::string_view app_uuid);
  // The open app, opened on first use. Errors: kAppNotFound when the app is not
  // registered, kNoLocalCopy when this device holds no copy of it, else the key
  // store's or the database's failure.
  base::Result<std::shared_ptr<App>> OpenApp(std::string_view app_uuid);

  // Replaces the clock of the sign-in check. For tests; call before sharing.
  void SetClockForTesting(std::function<int64_t()> now) {
    now_ = std::move(now);
  }

 private:
  Runtime() = default;

  std::string dir_;
  std::shared_ptr<profile::Profile> profile_;
  std::shared_ptr<crypto::KeyStore> ks_;
  const FileTree* frontend_ = nullptr;
  bool skip_local_auth_ = false;
  bool no_cache_frontend_ = false;
  std::function<int64_t()> now_ = NowMillis;

  mutable std::mutex mu_;  // guards open_
  std::map<std::string, std::shared_ptr<App>, std::less<>> open_;
  std::mutex open_mu_;  // serialises opening, so one app is never opened twice
  bool closed_ = false;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_RUNTIME_H_
