/*
 * Gives the version slot's text, or "dev" when it is empty.
 */
#include "runtime/install/version_slot.h"

namespace orvane::runtime {

std::string_view BuildVersion() {
  std::string_view version = VersionSlotText();
  if (version.empty()) return "dev";
  return version;
}

}  // namespace orvane::runtime
