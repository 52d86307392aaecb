// The install record "installed-versions.json" in the profile directory: when
// the program first ran on this profile, and when each of its versions first
// ran. The about and update screen shows both.
#ifndef ORVANE_RUNTIME_INSTALL_INSTALLINFO_H_
#define ORVANE_RUNTIME_INSTALL_INSTALLINFO_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::runtime {

using InstallTime = std::chrono::sys_time<std::chrono::nanoseconds>;

struct InstallRecord {
  std::optional<InstallTime> first_run;  // "firstRun"
  std::map<std::string, InstallTime>
      versions;  // "versions": version text → first start
};

// The record as stored; a missing, unreadable or damaged file gives what could
// be decoded (nothing at worst). Never fails.
InstallRecord LoadInstallRecord(const std::string& dir);

struct VersionRun {
  InstallTime version_first_run;  // the first start of this version
  InstallTime first_run;          // the first start of any version
};

// Notes a start of `version` at `now`: the first start of any version and of
// this version are recorded when not yet known, and the file (mode 0600) is
// rewritten only then. A failure to write leaves the record in memory only.
VersionRun NoteVersionRun(const std::string& dir, std::string_view version,
                          InstallTime now);

// Milliseconds since the Unix epoch, 0 for a time never set.
int64_t UnixMillis(std::optional<InstallTime> t);

// RFC 3339 in UTC with as many fraction digits as needed
// ("2025-03-04T09:15:00.123Z").
std::string FormatInstallTime(InstallTime t);
// Any RFC 3339 time (with "Z" or an offset); nullopt when malformed or out of
// range.
std::optional<InstallTime> ParseInstallTime(std::string_view text);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_INSTALL_INSTALLINFO_H_
