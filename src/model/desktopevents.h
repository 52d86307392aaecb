// The usage events the page may report: bare names of moments in the app
// list and the create-app dialog, nothing about the person or their apps.
#ifndef ORVANE_MODEL_DESKTOPEVENTS_H_
#define ORVANE_MODEL_DESKTOPEVENTS_H_

#include <set>
#include <string>
#include <string_view>

namespace orvane::model {

// The allow-list, built once.
const std::set<std::string, std::less<>>& AllowedDesktopEvents();
bool IsAllowedDesktopEvent(std::string_view name);

}  // namespace orvane::model

#endif  // ORVANE_MODEL_DESKTOPEVENTS_H_
