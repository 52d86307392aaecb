/*
 * Turns sd-bus errors into text and copies arrays of object paths between messages and strings;
 * the array helpers pass on sd-bus's negative errno when a step fails.
 */
#include "crypto/sd_bus_util.h"

#include <cstring>

namespace orvane::crypto::internal {

std::string BusError::Text(int r) const {
  if (error_.message != nullptr && error_.message[0] != '\0')
    return error_.message;
  if (error_.name != nullptr && error_.name[0] != '\0') return error_.name;
  return ErrnoText(r);
}

std::string ErrnoText(int r) { return std::strerror(r < 0 ? -r : r); }

int ReadObjectPaths(sd_bus_message* m, std::vector<std::string>* out) {
  int r = sd_bus_message_enter_container(m, 'a', "o");
  if (r < 0) return r;
  for (;;) {
    const char* path = nullptr;
    r = sd_bus_message_read(m, "o", &path);
    if (r < 0) return r;
    // Zero means the array has no more elements; the container must then be left, or reading
    // cannot go on to the next argument.
    if (r == 0) break;
    out->emplace_back(path);
  }
  return sd_bus_message_exit_container(m);
}

int AppendObjectPaths(sd_bus_message* m,
                      const std::vector<std::string>& paths) {
  int r = sd_bus_message_open_container(m, 'a', "o");
  if (r < 0) return r;
  for (const std::string& p : paths) {
    r = sd_bus_message_append(m, "o", p.c_str());
    if (r < 0) return r;
  }
  return sd_bus_message_close_container(m);
}

}  // namespace orvane::crypto::internal
