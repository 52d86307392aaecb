/*
 * Decides which file an install may put a new one in place of. CurrentBundleSource gathers the two
 * candidates, BundlePath picks between them, and CanReplace has the last word on either by looking
 * at the file and trying its folder.
 */
#include "selfupdate/replace.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace orvane::selfupdate {

bool CanReplace(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != ::geteuid()) return false;
  // The owner's own "do not touch" is respected even where the folder would
  // let a rename through (and whoever runs it, the superuser included).
  if ((st.st_mode & S_IWUSR) == 0) return false;
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (dir.empty()) dir = ".";
  std::string probe = dir + "/.orvane-write-probe-XXXXXX";
  // Making a real file tells more than the folder's mode would: a read-only mount fails here as
  // well.
  int fd = ::mkstemp(probe.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

BundleSource CurrentBundleSource() {
  BundleSource s;
  if (const char* v = std::getenv("APPIMAGE")) s.appimage = v;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) s.exe = exe.string();
  return s;
}

std::optional<std::string> BundlePath(const BundleSource& source) {
  std::error_code ec;
  if (!source.appimage.empty()) {
    auto abs = std::filesystem::absolute(source.appimage, ec);
    if (ec) return std::nullopt;
    // No fall back to `exe` here: a named AppImage that cannot be replaced ends the search.
    if (!CanReplace(abs.string())) return std::nullopt;
    return abs.string();
  }
  if (source.exe.empty()) return std::nullopt;
  std::string exe = source.exe;
  auto resolved = std::filesystem::canonical(exe, ec);
  if (!ec) exe = resolved.string();
  // Compared after links are resolved, so a link in a home folder to /usr/bin/env is caught by
  // "/usr/".
  for (std::string_view prefix : kSystemPrefixes) {
    if (exe.starts_with(prefix)) return std::nullopt;
  }
  if (!CanReplace(exe)) return std::nullopt;
  return exe;
}

}  // namespace orvane::selfupdate
