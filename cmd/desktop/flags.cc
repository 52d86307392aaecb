/*
 * Turns the argument list into settings, or into an exit status and a message that end the
 * process. One table drives both the parser's lookups and the usage listing. Arguments are read
 * left to right, so a repeated flag keeps its last value.
 */
#include "flags.h"

#include <string_view>

namespace orvane::desktop {
namespace {

struct FlagDef {
  std::string_view name;
  bool boolean;
  std::string_view usage;
};

// Row order is the order of the usage listing. A new row also needs its own destination in
// ParseFlags, where a boolean other than version sets no_browser and a string flag other than dir
// sets addr.
constexpr FlagDef kFlags[] = {
    {"addr", false, "listen address (loopback only)"},
    {"dir", false,
     "profile directory (default: platform profile dir, ORVANE_HOME "
     "overrides)"},
    {"no-browser", true, "do not open the browser"},
    {"version", true, "print the version and exit"},
};

const FlagDef* Find(std::string_view name) {
  for (const FlagDef& f : kFlags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

bool IsBooleanFlag(std::string_view name) {
  const FlagDef* f = Find(name);
  return f != nullptr && f->boolean;
}

// The boolean values the standard parser accepts.
int ParseBool(std::string_view v) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"})
    if (v == t) return 1;
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"})
    if (v == f) return 0;
  return -1;
}

ParseOutcome Failure(std::string message) {
  ParseOutcome out;
  out.exit_status = 2;
  out.message = std::move(message) + "\n" + Usage();
  return out;
}

}  // namespace

std::string Usage() {
  std::string out = "Usage of orvaneforms:\n";
  for (const FlagDef& f : kFlags) {
    out += "  -" + std::string(f.name);
    if (!IsBooleanFlag(f.name)) out += " string";
    out += "\n    \t" + std::string(f.usage);
    if (f.name == "addr") out += " (default \"127.0.0.1:0\")";
    out += "\n";
  }
  return out;
}

ParseOutcome ParseFlags(const std::vector<std::string>& args) {
  ParseOutcome out;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // first non-flag argument
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;  // "--" ends the flags
    std::string_view body = a.substr(dashes);
    // "---dir=x" loses two dashes and is refused for the third; "-=x" is refused for its empty
    // name.
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return Failure("bad flag syntax: " + std::string(a));
    }
    std::string_view name = body;
    std::string_view value;
    bool has_value = false;
    // Only the first equals sign splits, so "--dir=a=b" gives the value "a=b".
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      has_value = true;
    }
    if (name == "h" || name == "help") {
      out.exit_status = 0;
      out.message = Usage();
      return out;
    }
    if (Find(name) == nullptr) {
      return Failure("flag provided but not defined: -" + std::string(name));
    }
    // A boolean takes a value only after an equals sign: in "-no-browser false" the flag becomes
    // true and "false" then ends the parsing.
    if (IsBooleanFlag(name)) {
      bool v = true;
      if (has_value) {
        int b = ParseBool(value);
        if (b < 0) {
          return Failure("invalid boolean value \"" + std::string(value) +
                         "\" for -" + std::string(name) + ": parse error");
        }
        v = b == 1;
      }
      (name == "version" ? out.flags.version : out.flags.no_browser) = v;
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        return Failure("flag needs an argument: -" + std::string(name));
      }
      // The next argument is taken whatever it looks like, so "--dir --version" sets dir to
      // "--version"; the increment keeps the loop from reading it again.
      value = args[++i];
    }
    (name == "dir" ? out.flags.dir : out.flags.addr) = std::string(value);
  }
  return out;
}

}  // namespace orvane::desktop
