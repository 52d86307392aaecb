/*
 * Swaps a staged executable into the installed path and starts it, with a way back to the old
 * build. RunApplyModeFromArgs finds the mode flag, ParseApplyArgs turns what follows into
 * ApplyArgs, and RunApply works in a fixed order: wait, copy, back up, rename, start. Until the
 * rename the target is untouched, so a failed copy or rename only has to start it again;
 * afterwards the backup is the way back. CopyFile syncs file data before a rename relies on it,
 * and Relaunch probes a build before starting it.
 */
#include "selfupdate/apply.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "selfupdate/spawn.h"

namespace orvane::selfupdate {
namespace {

std::string Errno(int err) { return std::strerror(err); }

base::Error IoError(std::string message) {
  return base::Error(base::ErrorKind::kIo, std::move(message));
}

// Appends time-stamped lines to the log file; drops them without one.
class ApplyLog {
 public:
  explicit ApplyLog(const std::string& path) {
    if (!path.empty()) {
      // A failed open leaves fd_ negative, so Line drops its text and the update goes on without a
      // log.
      fd_ =
          ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }
  }
  ~ApplyLog() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  ApplyLog(const ApplyLog&) = delete;
  ApplyLog& operator=(const ApplyLog&) = delete;

  void Line(std::string_view message) {
    if (fd_ < 0) return;
    std::string line = Stamp() + " " + std::string(message) + "\n";
    // One write per line, so lines of two processes never interleave.
    (void)!::write(fd_, line.data(), line.size());
  }

 private:
  // RFC 3339 in local time to the second: "2025-03-04T10:15:00+01:00", or
  // "...Z" in UTC.
  static std::string Stamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    std::string out = buf;
    long off = local.tm_gmtoff;
    if (off == 0) return out + "Z";
    // The sign is taken first because division and remainder of a negative offset would both be
    // negative. An offset of -12600 seconds gives '-', then 12600 / 3600 = 3 and 1800 / 60 = 30:
    // "-03:30".
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600,
                  (off % 3600) / 60);
    return out + buf;
  }

  int fd_ = -1;
};

void At(const ApplyHooks& hooks, ApplyStep step) {
  // Calling an empty std::function throws, and the default hooks leave this one empty.
  if (hooks.at_step) hooks.at_step(step);
}

// Starts `path` with `args`, once it has shown that it runs at all.
base::Status Relaunch(const std::string& path,
                      const std::vector<std::string>& args,
                      const ApplyHooks& hooks) {
  // A build that fails the probe is never spawned; RunApply relies on this error to decide on
  // restoring the backup.
  if (auto st = ProbeStarts(path, hooks.probe_limit); !st) return st;
  auto pid = SpawnDetached(path, args);
  if (!pid) return std::unexpected(pid.error());
  return base::Ok();
}

// Removes the update process's own folder when it is the one the program
// made for it.
void RemoveHelper(ApplyLog& log) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    log.Line("helper cleanup: locate self: " + ec.message());
    return;
  }
  auto resolved = std::filesystem::canonical(self, ec);
  if (!ec) self = resolved;
  const auto dir = self.parent_path();
  const std::string name = dir.filename().string();
  // The folder is about to be deleted with all its contents, so a program run from any other place
  // must stop here.
  if (!name.starts_with("orvane-apply-") &&
      !name.starts_with(".orvane-apply-")) {
    log.Line("helper cleanup skipped: unexpected path " + self.string());
    return;
  }
  // Linux lets a running executable be unlinked; the process keeps its file until it exits.
  std::filesystem::remove_all(dir, ec);
  if (ec) log.Line("helper cleanup failed: " + ec.message());
}

// For failures before the swap, when the target is still the old file. A failed start is only
// logged, so the caller can return the error that stopped the update.
void RelaunchAndCleanUp(const std::string& path,
                        const std::vector<std::string>& args,
                        const ApplyHooks& hooks, ApplyLog& log) {
  if (auto st = Relaunch(path, args, hooks); !st) {
    log.Line("relaunch failed: " + st.error().message());
  }
  RemoveHelper(log);
}

// Makes a rename in the folder survive a power cut.
void SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

constexpr std::string_view kUsage =
    "Usage of apply-update:\n"
    "  -log string\n"
    "    \twhere to append apply logs\n"
    "  -staged string\n"
    "    \tthe staged, verified replacement .app\n"
    "  -target string\n"
    "    \tthe installed .app bundle to replace\n"
    "  -wait-pid int\n"
    "    \tpid of the app to wait for before swapping\n";

}  // namespace

base::Status CopyFile(const std::string& from, const std::string& to,
                      mode_t mode) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return base::Fail(IoError("open " + from + ": " + Errno(errno)));
  // The mode applies only to a file created here; an existing one keeps its own. RunApply
  // therefore unlinks its destinations first.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (out < 0) {
    // Saved because close may overwrite errno.
    int err = errno;
    ::close(in);
    return base::Fail(IoError("open " + to + ": " + Errno(err)));
  }
  base::Status result = base::Ok();
  char buf[1 << 16];
  while (result) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = base::Fail(IoError("read " + from + ": " + Errno(errno)));
      break;
    }
    if (n == 0) break;
    // A write may take only part of the buffer: after 40000 of 65536 bytes, the next one starts at
    // offset 40000 with 25536 left. A failure leaves this loop, and the failed `result` ends the
    // outer one.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        result = base::Fail(IoError("write " + to + ": " + Errno(errno)));
        break;
      }
      done += w;
    }
  }
  // Without this, a power cut after the rename could leave the new name on a file whose data never
  // reached the disk.
  if (result && ::fsync(out) != 0) {
    result = base::Fail(IoError("sync " + to + ": " + Errno(errno)));
  }
  // Close can report a late write error, but it must not replace an earlier one.
  if (::close(out) != 0 && result) {
    result = base::Fail(IoError("close " + to + ": " + Errno(errno)));
  }
  ::close(in);
  return result;
}

bool WaitForExit(pid_t pid, std::chrono::milliseconds limit,
                 std::chrono::milliseconds poll) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Signal 0 delivers nothing and only tests for the process. Errors other than ESRCH, such as a
    // lack of permission, do not count as ended.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    // An ended process its parent has not reaped yet still takes signals.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (std::getline(stat, line)) {
      // The program name stands in parentheses and may itself hold ")" or blanks, so the last ")"
      // is the one to trust. In "42 (a) b) Z 1" the state letter is two places after it.
      auto close = line.rfind(')');
      if (close != std::string::npos && close + 2 < line.size() &&
          (line[close + 2] == 'Z' || line[close + 2] == 'X')) {
        return true;
      }
    }
    // Tested after the look at the process, so a limit of zero still checks once.
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(poll);
  }
}

base::Status RunApply(const ApplyArgs& args, const ApplyHooks& hooks) {
  ApplyLog log(args.log);
  log.Line("apply start target=" + args.target + " staged=" + args.staged +
           " pid=" + std::to_string(args.wait_pid));
  if (args.target.empty() || args.staged.empty()) {
    log.Line("missing target/staged; aborting");
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "apply: missing target/staged");
  }
  // Zero and negative numbers address process groups in kill, so they mean no wait here. The
  // result is ignored: the swap goes ahead after a timeout too.
  if (args.wait_pid > 0) {
    WaitForExit(static_cast<pid_t>(args.wait_pid), hooks.wait_limit,
                hooks.wait_poll);
  }
  At(hooks, ApplyStep::kWaited);

  // Used when nothing is installed yet; otherwise the new file takes over the target's permission
  // bits, so 0100750 becomes 0750.
  mode_t mode = 0755;
  if (struct stat st{}; ::stat(args.target.c_str(), &st) == 0) {
    mode = st.st_mode & 0777;
  }
  const std::filesystem::path target(args.target);
  // A bare file name has an empty parent path, which open and the name below could not use as a
  // folder.
  const std::string dir = target.parent_path().empty()
                              ? std::string(".")
                              : target.parent_path().string();
  // It sits in the target's own folder because rename cannot cross file systems.
  const std::string fresh =
      dir + "/.orvaneforms-update-" + std::to_string(args.wait_pid);
  ::unlink(fresh.c_str());
  if (auto st = CopyFile(args.staged, fresh, mode); !st) {
    log.Line("stage replacement failed: " + st.error().message());
    ::unlink(fresh.c_str());
    RelaunchAndCleanUp(args.target, args.relaunch_args, hooks, log);
    return st;
  }
  At(hooks, ApplyStep::kNewFileWritten);

  const std::string backup = args.target + ".bak-update";
  ::unlink(backup.c_str());
  // Copied rather than renamed, so the target path is never vacant. Failure is tolerated, as when
  // nothing was installed, but then there is nothing to restore.
  const bool backed_up = static_cast<bool>(CopyFile(args.target, backup, mode));
  At(hooks, ApplyStep::kBackupMade);

  if (::rename(fresh.c_str(), args.target.c_str()) != 0) {
    auto err =
        IoError("rename " + fresh + " " + args.target + ": " + Errno(errno));
    log.Line("swap failed: " + err.message());
    ::unlink(fresh.c_str());
    RelaunchAndCleanUp(args.target, args.relaunch_args, hooks, log);
    return base::Fail(std::move(err));
  }
  SyncDir(dir);
  At(hooks, ApplyStep::kSwapped);

  log.Line("swap complete; relaunching");
  auto started = Relaunch(args.target, args.relaunch_args, hooks);
  if (started) {
    At(hooks, ApplyStep::kRelaunched);
    ::unlink(backup.c_str());
    RemoveHelper(log);
    return base::Ok();
  }
  log.Line("relaunch of the new build failed: " + started.error().message());
  if (backed_up) {
    // The rename both restores the old build and uses up the backup, so no unlink is needed.
    if (::rename(backup.c_str(), args.target.c_str()) != 0) {
      log.Line("restore failed: " + Errno(errno));
    } else {
      SyncDir(dir);
      log.Line("restored the previous build");
      if (auto st = Relaunch(args.target, args.relaunch_args, hooks); !st) {
        log.Line("relaunch of the restored build failed: " +
                 st.error().message());
      }
    }
  }
  RemoveHelper(log);
  // Still the new build's error, even when the old one was restored and started: the update did
  // not take.
  return started;
}

ApplyArgs ParseApplyArgs(const std::vector<std::string>& args) {
  ApplyArgs out;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "--") {
      // Everything after "--" is copied unread, so a "-target" among the program's own arguments
      // cannot change the swap.
      out.relaunch_args.assign(args.begin() + static_cast<long>(i) + 1,
                               args.end());
      break;
    }
    auto bad = [&](std::string message) {
      std::fprintf(stderr, "%s\n%.*s", message.c_str(),
                   static_cast<int>(kUsage.size()), kUsage.data());
    };
    if (!a.starts_with('-') || a == "-") {
      bad("apply-update: unexpected argument " + std::string(a));
      break;
    }
    std::string_view name = a.substr(a.starts_with("--") ? 2 : 1);
    std::optional<std::string> value;
    // Only the first "=" splits: "log=/a=b" gives the name "log" and the value "/a=b".
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    }
    // Stays null for "wait-pid", the one flag that needs a number.
    std::string* text = nullptr;
    if (name == "target") text = &out.target;
    if (name == "staged") text = &out.staged;
    if (name == "log") text = &out.log;
    if (!text && name != "wait-pid") {
      bad("flag provided but not defined: -" + std::string(name));
      break;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        bad("flag needs an argument: -" + std::string(name));
        break;
      }
      // The next argument is taken whatever it looks like, even with a leading dash, and the loop
      // then skips it.
      value = args[++i];
    }
    if (text) {
      *text = *value;
      continue;
    }
    int64_t pid = 0;
    auto [end, ec] =
        std::from_chars(value->data(), value->data() + value->size(), pid);
    // from_chars stops quietly at the first odd character, so "42x" is caught only by the end
    // check.
    if (ec != std::errc() || end != value->data() + value->size()) {
      bad("invalid value \"" + *value + "\" for flag -wait-pid: parse error");
      break;
    }
    out.wait_pid = pid;
  }
  return out;
}

bool RunApplyModeFromArgs(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--apply-update" && args[i] != "-apply-update") continue;
    // This process only swaps files; a broken pipe or a closed terminal must
    // not end it half-way.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    const std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1,
                                        args.end());
    (void)RunApply(ParseApplyArgs(rest));
    // True even when the update failed, so the caller does not carry on as the normal program.
    return true;
  }
  return false;
}

}  // namespace orvane::selfupdate
