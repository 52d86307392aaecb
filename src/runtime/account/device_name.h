// The name this device goes by with the account server.
#ifndef ORVANE_RUNTIME_ACCOUNT_DEVICE_NAME_H_
#define ORVANE_RUNTIME_ACCOUNT_DEVICE_NAME_H_

#include <string>

#include "profile/profile.h"

namespace orvane::runtime {

// This device's display name: the "device_name" setting, else the host name
// without a trailing ".local", else "This device".
std::string DeviceName(profile::Profile& profile);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_ACCOUNT_DEVICE_NAME_H_
