// Starting programs for the swap: detached in a session of their own, with
// no signal blocked or ignored, no descriptor of this process but standard
// output and error, and standard input from /dev/null.
#ifndef ORVANE_SELFUPDATE_SPAWN_H_
#define ORVANE_SELFUPDATE_SPAWN_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"

namespace orvane::selfupdate {

// Starts `path` with `args` (after the program name) and does not wait for
// it. The child keeps this process's standard output and error, so a program
// started again prints its new address where the old one printed its own.
base::Result<pid_t> SpawnDetached(const std::string& path,
                                  const std::vector<std::string>& args);

// Runs `path --version` with its output discarded and waits for it, at most
// `limit`: Ok when it ends with status 0.
base::Status ProbeStarts(const std::string& path,
                         std::chrono::milliseconds limit);

}  // namespace orvane::selfupdate

#endif  // ORVANE_SELFUPDATE_SPAWN_H_
