#include "profile/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "profile/paths.h"

namespace orvane::profile {

DirLock::DirLock(DirLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

DirLock& DirLock::operator=(DirLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void DirLock::Release() {
  // Closing the descriptor drops the lock; it is the only descriptor of this
  // open file (close-on-exec keeps it out of started programs, which would
  // otherwise hold the lock past our end).
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

base::Result<DirLock> LockDir(const std::string& dir) {
  ORVANE_RETURN_IF_ERROR(internal::MakeDirs(dir), "create profile dir");
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return base::Fail(base::ErrorKind::kIo,
                      "lock profile dir " + dir + ": " + std::strerror(errno));
  }
  // A lock of the open file description: a second LockDir in this process
  // conflicts as well, and the system drops it when the process ends.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      return base::Fail(
          base::ErrorKind::kProfileInUse,
          "Orvane Forms is already running with this profile (" + dir + ")");
    }
    return base::Fail(base::ErrorKind::kUnsupported,
                      "lock profile dir " + dir + ": " + std::strerror(err));
  }
  return DirLock(fd);
}

}  // namespace orvane::profile
