// The shell calls of the desktop: usage events the page reports (POST
// "/shell/event"), forwarded by name to the hosted server once per run, and
// opening an address of the product's web site in the system browser (POST
// "/api/open-external"), which a page inside a native window cannot do.
#ifndef ORVANE_RUNTIME_API_API_SHELL_H_
#define ORVANE_RUNTIME_API_API_SHELL_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "runtime/api/handler_table.h"

namespace orvane::runtime {

struct ShellHandlerOptions {
  // Opens an address in the system browser; OpenSystemBrowser unless a test
  // gives another.
  std::function<base::Status(const std::string& url)> open_browser;
};

// Adds the handlers of kShellEvent and kOpenExternal.
void RegisterShellHandlers(HandlerTable& handlers,
                           ShellHandlerOptions options = {});

// The handler of POST "/shell/event" with a set of its own of the names
// accepted this run: each name is forwarded at most once.
ApiHandler NewShellEventHandler();

// POSTs {"event": name} to `origin` + "/v1/desktop-event" with the bearer
// token, within ten seconds; the answer is not read and a failure is dropped.
void SendDesktopEvent(net::HttpClient& client, const base::CancelToken& life,
                      const std::string& origin, const std::string& token,
                      const std::string& name);

// Starts `xdg-open <url>` without waiting for it (a helper thread reaps it),
// with no signal blocked or ignored. The error is that of starting it.
base::Status OpenSystemBrowser(const std::string& url);

// The web address `url` written back for the system browser, when it is an
// https address on the product's web site or its "www." host (exactly those
// names; any port, path, query and fragment); nullopt for any other.
std::optional<std::string> ExternalAddress(std::string_view url);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_API_API_SHELL_H_
