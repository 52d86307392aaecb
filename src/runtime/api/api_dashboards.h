// GET /api/apps/{app}/dashboards/{name}/data: the data of every card of a
// dashboard (dashboard_compute.h) for the current user, {"name", "widgets"}.
#ifndef ORVANE_RUNTIME_API_API_DASHBOARDS_H_
#define ORVANE_RUNTIME_API_API_DASHBOARDS_H_

#include <map>
#include <string>

#include "runtime/api/handler_table.h"

namespace orvane::runtime {

void RegisterDashboardHandlers(HandlerTable& handlers);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_API_API_DASHBOARDS_H_
