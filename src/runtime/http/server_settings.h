// The local server's settings, read once at start-up from the environment,
// and the checks of the map style setting the page's policy is built from.
#ifndef ORVANE_RUNTIME_HTTP_SERVER_SETTINGS_H_
#define ORVANE_RUNTIME_HTTP_SERVER_SETTINGS_H_

#include <string>
#include <string_view>

namespace orvane::runtime {

// Settings read once at start-up from the environment.
struct ServerSettings {
  bool dev_no_cache = false;  // ORVANE_DEV_NOCACHE is exactly "1"
  std::string shell_kind =
      "browser";  // ORVANE_SHELL: "webview", "browser" or "ios"
  // ORVANE_MAP_STYLE: the style the map display draws, either the https
  // address of a tile service's style (its tiles, sprites and glyphs served
  // from the same origin) or the path of a style this program serves itself,
  // such as "/map/local-style.json". Anything else keeps the default.
  std::string map_style = std::string(kDefaultMapStyle);
  static constexpr std::string_view kDefaultMapStyle =
      "https://tiles.openfreemap.org/styles/liberty";
  static ServerSettings FromEnvironment();
};

// True for a map style setting the page can use: a path of this program
// ("/" and path characters) or an https address whose host and path hold
// nothing that could break out of a header (no blanks, quotes, ";" or ",").
bool ValidMapStyle(std::string_view style);
// The origin the page's policy must allow for the style ("https://host"), or
// "" for a style of this program.
std::string MapStyleOrigin(std::string_view style);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_HTTP_SERVER_SETTINGS_H_
