/*
 * Reads three environment variables, falling back to a default wherever a value is missing or not
 * accepted. A map style is taken over only if ValidMapStyle agrees; otherwise the default stays
 * and a log line says so. MapStyleOrigin reduces a style to its scheme and host and does not
 * validate it again.
 */
#include "runtime/http/server_settings.h"

#include <cstdlib>

#include "base/log.h"

namespace orvane::runtime {
namespace {

bool StyleChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') ||
         std::string_view("-._~/?=&%:+@!$*()[]").find(c) !=
             std::string_view::npos;
}

}  // namespace

ServerSettings ServerSettings::FromEnvironment() {
  ServerSettings s;
  const char* nocache = std::getenv("ORVANE_DEV_NOCACHE");
  s.dev_no_cache = nocache != nullptr && std::string_view(nocache) == "1";
  const char* shell = std::getenv("ORVANE_SHELL");
  std::string_view kind = shell == nullptr ? "" : shell;
  s.shell_kind = (kind == "webview" || kind == "ios" || kind == "browser")
                     ? std::string(kind)
                     : "browser";
  if (const char* style = std::getenv("ORVANE_MAP_STYLE");
      style != nullptr && *style != '\0') {
    if (ValidMapStyle(style)) {
      s.map_style = style;
    } else {
      base::Logf("runtime",
                 "map style setting is neither an https address nor a path "
                 "of this program (continuing with {})",
                 s.map_style);
    }
  }
  return s;
}

bool ValidMapStyle(std::string_view style) {
  std::string_view rest;
  if (style.starts_with("https://")) {
    rest = style.substr(8);
    size_t slash = rest.find('/');
    if (slash == 0 || slash == std::string_view::npos) return false;
  } else if (style.starts_with("/") && !style.starts_with("//")) {
    // A leading "//" is excluded because browsers read it as another host's address.
    rest = style.substr(1);
  } else {
    return false;
  }
  if (rest.empty() || rest.size() > 2000) return false;
  for (char c : rest) {
    if (!StyleChar(c)) return false;
  }
  return true;
}

std::string MapStyleOrigin(std::string_view style) {
  if (!style.starts_with("https://")) return "";
  size_t slash = style.find('/', 8);
  return std::string(style.substr(0, slash));
}

}  // namespace orvane::runtime
