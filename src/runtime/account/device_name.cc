/*
 * Prefers the stored setting and asks the system only without one.
 */
#include "runtime/account/device_name.h"

#include <unistd.h>

namespace orvane::runtime {

std::string DeviceName(profile::Profile& profile) {
  if (auto name = profile.Setting(profile::kSettingDeviceName);
      name && !name->empty()) {
    return *name;
  }
  // Passing 255 of 256 zeroed bytes keeps a terminator after a cut name.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return "This device";
  std::string h = host;
  if (h.ends_with(".local")) h.resize(h.size() - 6);
  return h;
}

}  // namespace orvane::runtime
