// The account endpoints: registration, password and browser sign-in, sign-out,
// the account's status, e-mail verification and deletion, the account's
// devices and the switch of this device to another account.
#ifndef ORVANE_RUNTIME_API_API_ACCOUNT_H_
#define ORVANE_RUNTIME_API_API_ACCOUNT_H_

#include <functional>
#include <map>
#include <string>

#include "base/error.h"
#include "runtime/api/handler_table.h"

namespace orvane::runtime {

struct AccountHandlerOptions {
  // Opens an address in the system browser (the browser sign-in's provider
  // page). Without one, a browser sign-in fails to start.
  std::function<base::Status(const std::string& url)> open_browser;
};

// Adds the handlers of this file under their route-table keys.
void RegisterAccountHandlers(HandlerTable& handlers,
                             AccountHandlerOptions options = {});

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_API_API_ACCOUNT_H_
