// The hold of one process on a profile directory. Two programs on one profile
// would each keep their own copy of every open app's design and overwrite each
// other's saved changes, so the runtime takes this exclusive lock before it
// opens anything in the directory and keeps it for its whole life.
#ifndef ORVANE_PROFILE_LOCK_H_
#define ORVANE_PROFILE_LOCK_H_

#include <string>

#include "base/error.h"

namespace orvane::profile {

// An exclusive lock on a directory, released when the object is destroyed or
// Release is called (and by the system when the process ends, however it
// ends). Move-only.
class DirLock {
 public:
  DirLock() = default;
  ~DirLock() { Release(); }
  DirLock(DirLock&& other) noexcept;
  DirLock& operator=(DirLock&& other) noexcept;
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

  bool held() const { return fd_ >= 0; }
  void Release();

 private:
  friend base::Result<DirLock> LockDir(const std::string& dir);
  explicit DirLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Creates the directory as Open does (mode 0700; "create profile dir: ..."),
// then locks it. kProfileInUse ("Orvane Forms is already running with this
// profile (<dir>)") while another holder has it, in this process or another.
// kUnsupported when the file system offers no locks; the caller may go on
// without one.
base::Result<DirLock> LockDir(const std::string& dir);

}  // namespace orvane::profile

#endif  // ORVANE_PROFILE_LOCK_H_
