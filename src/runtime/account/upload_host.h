// What marking a device-only app for upload asks of the runtime: the profile
// that keeps the mark and the server the device is signed in to, and the
// upload sweep to wake.
#ifndef ORVANE_RUNTIME_ACCOUNT_UPLOAD_HOST_H_
#define ORVANE_RUNTIME_ACCOUNT_UPLOAD_HOST_H_

#include <string>

#include "profile/profile.h"

namespace orvane::runtime {

class UploadHost {
 public:
  virtual profile::Profile& Profile() = 0;
  // Starts, or wakes, the task that uploads the apps marked for upload to
  // the account at `origin`; true when this call started it.
  virtual bool StartUploadSweep(std::string origin) = 0;

 protected:
  ~UploadHost() = default;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_ACCOUNT_UPLOAD_HOST_H_
