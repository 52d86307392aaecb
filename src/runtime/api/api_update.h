// The update endpoints: the program's version, where its data lives and the
// self-updater's state (GET "/api/update"), a check asked for by the person
// (POST "/api/update/check") and the install of a staged release (POST
// "/api/update/install"). They need the session token but not the local
// sign-in.
#ifndef ORVANE_RUNTIME_API_API_UPDATE_H_
#define ORVANE_RUNTIME_API_API_UPDATE_H_

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "runtime/api/handler_table.h"

namespace orvane::selfupdate {
class Updater;
}  // namespace orvane::selfupdate

namespace orvane::runtime {

// Adds the handlers under their route-table keys, in place of the status
// alone that RegisterAppHandlers gives (HandleUpdateStatus), whichever is
// registered first. Without an updater, or with one given no key, the status
// reads "unsupported" with "fromSource" and the check and install answer 501.
void RegisterUpdateHandlers(HandlerTable& handlers,
                            std::shared_ptr<selfupdate::Updater> updater);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_API_API_UPDATE_H_
