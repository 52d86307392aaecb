// The request to create an app: the rooms that make apps (the catalogue, the
// copy of an account's app, the assistant's new app) fill it in, and the
// runtime's lifecycle carries it out.
#ifndef ORVANE_RUNTIME_APP_CREATE_OPTIONS_H_
#define ORVANE_RUNTIME_APP_CREATE_OPTIONS_H_

#include <functional>
#include <string>

#include "base/error.h"
#include "runtime/app/app.h"

namespace orvane::runtime {

// What creating an app needs.
struct CreateOptions {
  std::string uuid;  // empty: a new time-ordered UUID
  std::string name;  // required
  std::string description;
  std::string icon;
  bool standalone = false;
  bool seed_application = false;  // write the "design:application" record
  std::string server_origin;      // empty for a device-only app
  std::string hosted_user_uuid;   // empty: the local user
  bool adopt = false;             // may take over a row that has no local copy
  // Fills the new app (a template's design and sample records) before it is
  // registered and opened: nothing else can reach the app meanwhile, so no
  // workflow drain, schedule tick or sync round runs on it until the seed is
  // done. A failure removes the new app again and is returned unchanged.
  std::function<base::Status(App&)> seed;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_APP_CREATE_OPTIONS_H_
