// Which tab of the page a request came from. The page names each of its loads
// with a random "X-Orvane-Tab" header on every call; while a request's handler
// runs, the thread knows that name, so a write it commits can be told apart
// from the writes of other tabs (the change hub wakes only the others).
#ifndef ORVANE_RUNTIME_HTTP_REQUEST_TAB_H_
#define ORVANE_RUNTIME_HTTP_REQUEST_TAB_H_

#include <string>
#include <string_view>

#include "httpserver/http_request.h"

namespace orvane::runtime {

inline constexpr char kTabHeader[] = "X-Orvane-Tab";

// The request's tab name, or empty when it names none or a malformed one (at
// most 64 letters, digits and dashes).
std::string TabOf(const httpserver::Request& req);

// The tab of the request this thread is handling; empty outside a request.
std::string_view CurrentRequestTab();

// Sets the thread's request tab for its lifetime.
class ScopedRequestTab {
 public:
  explicit ScopedRequestTab(std::string tab);
  ~ScopedRequestTab();
  ScopedRequestTab(const ScopedRequestTab&) = delete;
  ScopedRequestTab& operator=(const ScopedRequestTab&) = delete;

 private:
  std::string previous_;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_HTTP_REQUEST_TAB_H_
