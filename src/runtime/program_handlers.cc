/*
 * Fills one handler table by running the registration of each API family in turn. The browser
 * opener and the updater are handed on only to the families that use them.
 */
#include "runtime/program_handlers.h"

#include <utility>

#include "runtime/api/api_account.h"
#include "runtime/api/api_apps.h"
#include "runtime/api/api_assistant.h"
#include "runtime/api/api_dashboards.h"
#include "runtime/api/api_import.h"
#include "runtime/api/api_pdf.h"
#include "runtime/api/api_records.h"
#include "runtime/api/api_shell.h"
#include "runtime/api/api_update.h"
#include "runtime/api/api_views.h"
#include "runtime/api/api_workflows.h"

namespace orvane::runtime {

void RegisterProgramHandlers(HandlerTable& handlers,
                             ProgramHandlerOptions options) {
  RegisterAppHandlers(handlers);
  RegisterRecordHandlers(handlers);
  RegisterViewHandlers(handlers);
  RegisterDashboardHandlers(handlers);
  RegisterWorkflowHandlers(handlers);
  RegisterImportHandlers(handlers);
  // Passed without a move, because the shell handlers take the same opener below. The updater has
  // a single taker and can be moved.
  RegisterAccountHandlers(handlers, {.open_browser = options.open_browser});
  RegisterPdfHandlers(handlers);
  RegisterAssistantHandlers(handlers);
  RegisterShellHandlers(handlers, {.open_browser = options.open_browser});
  RegisterUpdateHandlers(handlers, std::move(options.updater));
}

}  // namespace orvane::runtime
