/*
 * Launches the helper for the replacing: a copy of the running executable, placed in a fresh
 * folder and started with --apply-update. Swap finds its own file, gets a folder from
 * MakeHelperDir, copies itself there and spawns the copy with the arguments from ApplyCommandLine.
 * An Ok says that the helper was started, not that the target was replaced.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "selfupdate/apply.h"
#include "selfupdate/spawn.h"

namespace orvane::selfupdate {
namespace {

base::Error SwapError(std::string step, const base::Error& err) {
  return base::Error(err.kind(), "swap: " + step + ": " + err.message());
}

// mkdtemp of `dir`/`prefix`XXXXXX with mode 0700.
base::Result<std::string> MakeDir(const std::string& dir,
                                  const std::string& prefix) {
  std::string tmpl = dir + "/" + prefix + "XXXXXX";
  // mkdtemp fills in the X's in place, so `tmpl` is the real folder name afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    return base::Fail(base::ErrorKind::kIo,
                      "mkdir " + tmpl + ": " + std::strerror(errno));
  }
  return tmpl;
}

}  // namespace

bool MountedNoexec(const std::string& dir) {
  struct statvfs vfs {};
  // An unknown answer counts as not noexec, so the folder is still used.
  if (::statvfs(dir.c_str(), &vfs) != 0) return false;
  return (vfs.f_flag & ST_NOEXEC) != 0;
}

base::Result<std::string> MakeHelperDir(
    const std::string& tmp_root, const std::string& target,
    const std::function<bool(const std::string&)>& noexec) {
  auto in_tmp = MakeDir(tmp_root, "orvane-apply-");
  if (in_tmp) {
    // A helper could not be started from a noexec mount; the folder is dropped and one beside the
    // target is tried.
    if (!noexec || !noexec(*in_tmp)) return *in_tmp;
    std::error_code ec;
    std::filesystem::remove_all(*in_tmp, ec);
  }
  std::string beside = std::filesystem::path(target).parent_path().string();
  if (beside.empty()) beside = ".";
  auto there = MakeDir(beside, ".orvane-apply-");
  if (there) return *there;
  // When the temporary folder was made but is noexec, the second failure is the one to report;
  // otherwise the first is.
  return std::unexpected(in_tmp ? there.error() : in_tmp.error());
}

std::vector<std::string> ApplyCommandLine(const SwapRequest& r) {
  // For target /a/app and pid 42 the list holds "-target", "/a/app" and "-wait-pid", "42"; what
  // follows "--" is meant for the program started again.
  std::vector<std::string> args = {"--apply-update",
                                   "-target",
                                   r.target,
                                   "-staged",
                                   r.staged,
                                   "-wait-pid",
                                   std::to_string(r.pid),
                                   "-log",
                                   r.log,
                                   "--"};
  args.insert(args.end(), r.relaunch_args.begin(), r.relaunch_args.end());
  return args;
}

base::Status Swap(SwapRequest request) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return base::Fail(base::ErrorKind::kIo,
                      "swap: locate self: " + ec.message());
  }
  auto resolved = std::filesystem::canonical(self, ec);
  if (!ec) self = resolved;
  if (request.tmp_root.empty()) {
    const char* t = std::getenv("TMPDIR");
    request.tmp_root = (t && *t) ? t : "/tmp";
  }
  if (!request.noexec) request.noexec = MountedNoexec;
  auto dir = MakeHelperDir(request.tmp_root, request.target, request.noexec);
  if (!dir) return base::Fail(SwapError("stage helper dir", dir.error()));
  const std::string helper = *dir + "/orvane-update-helper";
  if (auto st = CopyFile(self.string(), helper, 0700); !st) {
    // On failure the folder goes again; after a successful launch it must stay, as the helper runs
    // from it.
    std::filesystem::remove_all(*dir, ec);
    return base::Fail(SwapError("copy helper", st.error()));
  }
  auto pid = SpawnDetached(helper, ApplyCommandLine(request));
  if (!pid) {
    std::filesystem::remove_all(*dir, ec);
    return base::Fail(SwapError("launch helper", pid.error()));
  }
  return base::Ok();
}

}  // namespace orvane::selfupdate
