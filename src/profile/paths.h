// Paths of the profile directory: how app database paths are written to and
// read from the registry, the canonical place of an app database, and folder
// creation with owner-only modes.
#ifndef ORVANE_PROFILE_PATHS_H_
#define ORVANE_PROFILE_PATHS_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::profile::internal {

// The path lexically cleaned: "." and ".." segments folded, repeated and
// trailing slashes dropped; "" becomes ".".
std::string CleanPath(std::string_view path);

// The cleaned join of dir and name ("" parts are skipped).
std::string JoinPath(std::string_view dir, std::string_view name);

// The form in which `path` is written to the registry: relative to `dir` when
// it lies inside it, otherwise unchanged.
std::string StorePath(std::string_view dir, std::string_view path);

// A stored path as a usable one: relative paths are joined to `dir`.
std::string ResolvePath(std::string_view dir, std::string_view path);

// Where an app database belongs: <dir>/apps/<uuid>.db.
std::string CanonicalAppPath(std::string_view dir, std::string_view app_uuid);

// Creates `dir` and any missing parents, each new folder with mode 0700.
// Existing folders keep their mode.
base::Status MakeDirs(const std::string& dir);

bool FileExists(const std::string& path);

}  // namespace orvane::profile::internal

#endif  // ORVANE_PROFILE_PATHS_H_
