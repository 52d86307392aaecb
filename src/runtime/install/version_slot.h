// Where this build's version text lives: a slot of fixed size in the
// program's read-only data, right behind a marker, so that a copy of the
// program can be given another version without building it again (the
// update tests publish a stamped copy as a newer release).
#ifndef ORVANE_RUNTIME_INSTALL_VERSION_SLOT_H_
#define ORVANE_RUNTIME_INSTALL_VERSION_SLOT_H_

#include <cstddef>
#include <string_view>

namespace orvane::runtime {

// The marker and the slot's whole size, the marker included; the version
// text follows the marker and ends at the first NUL.
inline constexpr char kVersionMarker[] = "ORVANE-VERSION-SLOT:";
inline constexpr size_t kVersionSlotSize = 64;

// The version text in the slot ("" for an unversioned build).
const char* VersionSlotText();

// The version this build reports: "dev" for an unversioned build.
std::string_view BuildVersion();

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_INSTALL_VERSION_SLOT_H_
