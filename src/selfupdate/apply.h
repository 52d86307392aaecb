// The file swap of an installed update. At shut-down the program copies itself
// into a private folder and starts that copy, detached, as the update process
// ("--apply-update"); the update process waits for the program to end, puts
// the staged executable in place of the installed one (the new file written
// beside it and renamed over it, so the installed path always holds a whole
// program), keeps a backup until the new build has started, puts the backup
// back when it does not start, and starts the program again with the flags it
// was started with.
#ifndef ORVANE_SELFUPDATE_APPLY_H_
#define ORVANE_SELFUPDATE_APPLY_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvane::selfupdate {

// What the update process is given on its command line.
struct ApplyArgs {
  std::string target;    // the file to replace
  std::string staged;    // the verified replacement
  int64_t wait_pid = 0;  // the program to wait for
  std::string log;       // where to append log lines ("" drops them)
  // The arguments the program was started with, given to the new build.
  std::vector<std::string> relaunch_args;
};

// The points the update process passes, in order; a test may stop it there.
enum class ApplyStep {
  kWaited,          // the program has ended (or the wait gave up)
  kNewFileWritten,  // the replacement sits beside the target
  kBackupMade,      // the backup copy is written (or could not be)
  kSwapped,         // the replacement has taken the target's place
  kRelaunched,      // the new build was started; cleaning up comes next
};

struct ApplyHooks {
  std::function<void(ApplyStep)> at_step;
  std::chrono::milliseconds wait_limit{30'000};
  std::chrono::milliseconds wait_poll{150};
  // How long a build may take to answer "--version" before it is started for
  // real; one that does not answer, or fails, counts as not starting.
  std::chrono::milliseconds probe_limit{15'000};
};

// The update process's work. Every outcome is a log line; the error tells
// tests what happened.
base::Status RunApply(const ApplyArgs& args, const ApplyHooks& hooks = {});

// The flags after "--apply-update": -target, -staged, -wait-pid and -log
// (one or two dashes, the value after a blank or "="), then "--" and the
// program's own arguments. A bad flag ends the parsing with a message and the
// usage on standard error; what was parsed before it is kept.
ApplyArgs ParseApplyArgs(const std::vector<std::string>& args);

// When an argument (after the program name) is "--apply-update" or
// "-apply-update", runs the update process with the arguments after it and
// answers true: the program must then end at once. Otherwise false.
bool RunApplyModeFromArgs(const std::vector<std::string>& args);

// What the program hands to the update process at shut-down.
struct SwapRequest {
  std::string target;
  std::string staged;
  pid_t pid = 0;
  std::string log;
  std::vector<std::string> relaunch_args;
  // Where the update process's private folder is made: TMPDIR, else "/tmp".
  std::string tmp_root;
  // True for a folder on a file system that may not run programs; such a
  // temporary folder is left for one beside the target.
  std::function<bool(const std::string&)> noexec;
};

// Copies the running executable into a new private folder and starts it,
// detached in a session of its own, as the update process; does not wait for
// it. Errors begin "swap: ".
base::Status Swap(SwapRequest request);

// The update process's command line after its program path.
std::vector<std::string> ApplyCommandLine(const SwapRequest& request);

// A new folder, mode 0700, under a name no other process could have chosen:
// "orvane-apply-" and a random part in `tmp_root`, or, when that cannot be
// made or lies on a noexec file system, ".orvane-apply-" and a random part
// beside `target`.
base::Result<std::string> MakeHelperDir(
    const std::string& tmp_root, const std::string& target,
    const std::function<bool(const std::string&)>& noexec);

// Whether the folder's file system is mounted noexec.
bool MountedNoexec(const std::string& dir);

// Copies `from` to `to` (created or emptied, with `mode` before the process's
// file-creation mask) and flushes it to disk.
base::Status CopyFile(const std::string& from, const std::string& to,
                      mode_t mode);

// Waits until the process has ended (a zombie counts as ended), looking every
// `poll`, for at most `limit`; false when it still runs.
bool WaitForExit(pid_t pid, std::chrono::milliseconds limit,
                 std::chrono::milliseconds poll);

}  // namespace orvane::selfupdate

#endif  // ORVANE_SELFUPDATE_APPLY_H_
