// Which file an installed update replaces: the AppImage the program runs
// from, or its own executable, and only when this user may replace it. Files
// under the system's and package managers' folders are never replaced, and a
// file its owner made read-only is left alone.
#ifndef ORVANE_SELFUPDATE_REPLACE_H_
#define ORVANE_SELFUPDATE_REPLACE_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::selfupdate {

inline constexpr std::array<std::string_view, 8> kSystemPrefixes = {
    "/usr/",
    "/bin/",
    "/sbin/",
    "/opt/",
    "/snap/",
    "/nix/store/",
    "/var/lib/flatpak/",
    "/app/"};

// Whether this process may put a new file in place of `path`: an existing
// regular file (a link counts as the file it points to), owned by the
// effective user, with its owner's write bit, in a folder where a new file
// can be made.
bool CanReplace(const std::string& path);

// What the file to replace is found from.
struct BundleSource {
  std::string appimage;  // the APPIMAGE environment variable
  std::string exe;       // the running executable's path ("" when unknown)
};
BundleSource CurrentBundleSource();

// The file an install replaces, or nullopt when there is none: the AppImage
// when one is named (made absolute), else the executable with its links
// resolved, unless it lies under a system prefix.
std::optional<std::string> BundlePath(const BundleSource& source);

}  // namespace orvane::selfupdate

#endif  // ORVANE_SELFUPDATE_REPLACE_H_
