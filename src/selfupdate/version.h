// Version texts of releases ("1.4.2", "v1.4", "1.4.2-beta.1") and their order.
#ifndef ORVANE_SELFUPDATE_VERSION_H_
#define ORVANE_SELFUPDATE_VERSION_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::selfupdate {

using VersionTriple = std::array<int64_t, 3>;

// The major, minor and patch numbers of a version text, or nullopt for a text
// that is no version. White space around it and one leading "v" are dropped,
// anything from the first "-" or "+" on is ignored (so a pre-release counts
// as its release), at most three dot-separated decimal parts are allowed and
// missing ones count as 0.
std::optional<VersionTriple> ParseVersion(std::string_view text);

// -1, 0 or 1 as `a` is older than, the same as or newer than `b`. A text that
// is no version sorts below every version and equal to any other such text,
// so a development build ("dev") sees every release as newer.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace orvane::selfupdate

#endif  // ORVANE_SELFUPDATE_VERSION_H_
