// The usage events devices report (POST /v1/desktop-event): bare names on the
// program's allow-list, counted per name and logged with the account they
// came from; nothing else about the device or its apps is sent or kept.
#ifndef ORVANE_TOOLS_HOSTED_DESKTOP_EVENTS_H_
#define ORVANE_TOOLS_HOSTED_DESKTOP_EVENTS_H_

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace orvane::hosted {

class DesktopEventTally {
 public:
  void Add(std::string_view account_uuid, std::string_view name);
  // Reports of `name` since the server started.
  int Count(std::string_view name) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, int, std::less<>> counts_;
};

}  // namespace orvane::hosted

#endif  // ORVANE_TOOLS_HOSTED_DESKTOP_EVENTS_H_
