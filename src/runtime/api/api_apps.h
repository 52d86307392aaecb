// The catalogue endpoints: who the local user is, which apps this device
// knows, one app's detail and stored design, creating an app (blank or from
// a built-in template), deleting an app, and the template list.
#ifndef ORVANE_RUNTIME_API_API_APPS_H_
#define ORVANE_RUNTIME_API_API_APPS_H_

#include <map>
#include <string>

#include "base/json.h"
#include "runtime/api/handler_table.h"

namespace orvane::runtime {

// Adds the handlers of this file under their route-table keys.
void RegisterAppHandlers(HandlerTable& handlers);

// The app-detail object of an open app: the page's app frame draws its
// navigation from it alone.
json::Value AppDetail(ApiHost& s, App& app);

// GET /api/update (api_update.cc): the build's version and install times.
void HandleUpdateStatus(ApiHost& s, ResponseWriter& w, Request& r);

// POST /api/apps/{app}/design/change (api_design.cc).
void HandleApplyDesignChange(ApiHost& s, ResponseWriter& w, Request& r);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_API_API_APPS_H_
