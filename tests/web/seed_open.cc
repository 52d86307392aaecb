/*
 * Finds an app's database path through the profile, reads its key if it has one, and opens it,
 * stopping at the first step that fails.
 */
#include "seed_open.h"

#include "crypto/keystore.h"
#include "profile/profile.h"

namespace orvane::seed {

base::Result<std::shared_ptr<appdb::DB>> OpenAppDb(const std::string& dir,
                                                   const std::string& app) {
  ORVANE_ASSIGN_OR_RETURN(auto profile, profile::Open(dir), "open profile");
  ORVANE_ASSIGN_OR_RETURN(auto reg, profile->App(app), "find app");
  std::string key;
  // Only a mode other than "none" needs the key store, so a plain app opens without any key file.
  if (reg.encryption_mode != "none") {
    auto ks = crypto::NewDefaultKeyStore(dir);
    ORVANE_ASSIGN_OR_RETURN(key, ks->Get("dbkey-" + app), "read key");
  }
  return appdb::Open(reg.path, key);
}

}  // namespace orvane::seed
