// The command line of the desktop program: flags written with one or two
// leading dashes, values after a blank or an equals sign.
#ifndef ORVANE_CMD_DESKTOP_FLAGS_H_
#define ORVANE_CMD_DESKTOP_FLAGS_H_

#include <string>
#include <vector>

namespace orvane::desktop {

struct Flags {
  std::string dir;
  std::string addr = "127.0.0.1:0";
  bool no_browser = false;
  bool version = false;
};

struct ParseOutcome {
  Flags flags;
  // -1: go on; otherwise end the process with this status (0 after a request
  // for help, 2 for an undefined flag or a malformed value).
  int exit_status = -1;
  std::string message;  // what to print on standard error before ending
};

// Parses the arguments after the program name. Parsing stops at "--" or at
// the first argument that is not a flag.
ParseOutcome ParseFlags(const std::vector<std::string>& args);

// The usage listing of every flag.
std::string Usage();

}  // namespace orvane::desktop

#endif  // ORVANE_CMD_DESKTOP_FLAGS_H_
