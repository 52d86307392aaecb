// The workflow endpoints: running a workflow by hand, its run log, the
// read-back and rehearsal of a workflow being edited, and the in-app
// notifications workflows produce.
#ifndef ORVANE_RUNTIME_API_API_WORKFLOWS_H_
#define ORVANE_RUNTIME_API_API_WORKFLOWS_H_

#include <map>
#include <string>

#include "runtime/api/handler_table.h"

namespace orvane::runtime {

// Adds the handlers of this file under their route-table keys.
void RegisterWorkflowHandlers(HandlerTable& handlers);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_API_API_WORKFLOWS_H_
