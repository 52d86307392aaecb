// The update package: a gzip-compressed tar archive whose executable entries
// are unpacked into a staging folder, one of them chosen as the program.
#ifndef ORVANE_SELFUPDATE_PACKAGE_H_
#define ORVANE_SELFUPDATE_PACKAGE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"

namespace orvane::selfupdate {

// The most of one entry's content that is unpacked; the rest is cut off.
inline constexpr int64_t kMaxEntryBytes = int64_t{512} << 20;

// Unpacks the package `bytes` (already verified; never read again from a
// file) into `staged_dir` (created with its parents, mode 0700): every
// regular entry with an execute bit is written, mode 0700, under the last
// element of its path. Gives the path of the program among them, which must be
// an x86-64 ELF executable. Errors begin "stage: ". Files written before a
// failure stay.
base::Result<std::string> StagePackage(std::string_view bytes,
                                       const std::string& staged_dir,
                                       const base::CancelToken& cancel = {});

// The program among the unpacked entries (paths in archive order, one per
// taken entry): the only one; else the first named "orvaneforms"; else the
// only one whose name ends in ".AppImage". Errors: "stage: no executable
// found in the update archive", "stage: cannot tell which file is the app;
// the archive holds a, b and none is named \"orvaneforms\"".
base::Result<std::string> PickStagedExecutable(
    const std::vector<std::string>& paths);

// The file must be an ELF file for x86-64. Errors: "stage: the update is not
// a Linux executable: ...", "stage: the update is built for EM_AARCH64, but
// this machine is amd64".
base::Status CheckELF(const std::string& path);

}  // namespace orvane::selfupdate

#endif  // ORVANE_SELFUPDATE_PACKAGE_H_
