/*
 * Holds a fixed set of event names and accepts a name just when it matches one exactly.
 */
#include "model/desktopevents.h"

namespace orvane::model {

const std::set<std::string, std::less<>>& AllowedDesktopEvents() {
  // Built on the first call and kept until exit; std::less<> permits lookups by string_view
  // without building a string.
  static const std::set<std::string, std::less<>> names = {
      "app_list_shown",
      "app_list_empty",
      "app_create_started",
      "app_create_route_ai",
      "app_create_route_template",
      "app_create_route_blank",
      "app_create_route_sheet",
      "app_create_ai_refused",
      "app_create_ai_refused_transient",
      "app_create_ai_refused_verify",
      "app_create_ai_refused_other",
      "app_create_blank_described",
      "app_create_blank_bare",
  };
  return names;
}

bool IsAllowedDesktopEvent(std::string_view name) {
  return AllowedDesktopEvents().contains(name);
}

}  // namespace orvane::model
