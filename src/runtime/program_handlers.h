// Every handler of the route table as the program serves them: the one
// registration the desktop program makes, kept here so that a test can build
// the same table and check that no route is left without its handler.
#ifndef ORVANE_RUNTIME_PROGRAM_HANDLERS_H_
#define ORVANE_RUNTIME_PROGRAM_HANDLERS_H_

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "runtime/api/handler_table.h"

namespace orvane::selfupdate {
class Updater;
}  // namespace orvane::selfupdate

namespace orvane::runtime {

struct ProgramHandlerOptions {
  // Opens an address in the system browser: the browser sign-in and the
  // product's web site. Empty: OpenSystemBrowser for the web site, and a
  // browser sign-in fails to start.
  std::function<base::Status(const std::string& url)> open_browser;
  // The self-updater; null: updates answer that this build has none.
  std::shared_ptr<selfupdate::Updater> updater;
};

// Adds the handlers of every family of the API.
void RegisterProgramHandlers(HandlerTable& handlers,
                             ProgramHandlerOptions options);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_PROGRAM_HANDLERS_H_
