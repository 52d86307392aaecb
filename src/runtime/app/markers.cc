/*
 * Keeps marker files with plain POSIX calls. A write syncs the file's content first and then the
 * folder that holds its name; a removal syncs the folder once the name is gone.
 */
#include "runtime/app/markers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace orvane::runtime {

std::string MarkerPath(const std::string& dir, std::string_view uuid,
                       std::string_view kind) {
  return (std::filesystem::path(dir) / "apps" /
          (std::string(uuid) + std::string(kind)))
      .string();
}

void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

base::Status WriteMarker(const std::string& path, std::string_view content) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  // Makes the last folder only, so its parent must exist; a folder already there counts as
  // success.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::Fail(base::ErrorKind::kIo,
                      "mkdir " + folder + ": " + std::strerror(errno));
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return base::Fail(base::ErrorKind::kIo,
                      "write " + path + ": " + std::strerror(errno));
  }
  bool ok = ::write(fd, content.data(), content.size()) ==
                static_cast<ssize_t>(content.size()) &&
            ::fsync(fd) == 0;
  // Kept before close, which may overwrite errno.
  int err = errno;
  ::close(fd);
  // A marker written in part is removed, so that no later read takes it for a whole one.
  if (!ok) {
    ::unlink(path.c_str());
    return base::Fail(base::ErrorKind::kIo,
                      "write " + path + ": " + std::strerror(err));
  }
  SyncFolder(folder);
  return base::Ok();
}

void RemoveMarker(const std::string& path) {
  if (::unlink(path.c_str()) == 0)
    SyncFolder(std::filesystem::path(path).parent_path().string());
}

std::string ReadMarker(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A stream that failed to open yields no characters, so a missing marker reads like an empty
  // one.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace orvane::runtime
