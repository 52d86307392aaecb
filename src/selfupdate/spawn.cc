/*
 * Starts other programs through posix_spawn and, for a probe, waits for the result. SpawnSetup
 * prepares signals, session and descriptors and performs the spawn; SpawnDetached returns the pid
 * at once, while ProbeStarts polls the child until it ends or its time is up. Both build a
 * SpawnSetup for a single start and drop it when Run has returned.
 */
#include "selfupdate/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace orvane::selfupdate {
namespace {

// Owns the two posix_spawn objects: the constructor initialises them, Run uses them, the
// destructor frees them.
class SpawnSetup {
 public:
  // With `quiet` the child's output goes to /dev/null as well.
  explicit SpawnSetup(bool quiet) {
    posix_spawnattr_init(&attr_);
    // A blocked signal stays blocked across exec, so the child is given an empty mask.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    // The program ignores SIGPIPE and blocks SIGINT and SIGTERM for its own
    // wait; a started program must have neither.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    // The mask and the default set take effect through these flags; without them posix_spawn
    // ignores both. The new session keeps the child clear of a hangup of this process's terminal.
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK |
                                         POSIX_SPAWN_SETSIGDEF |
                                         POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_init(&fa_);
    posix_spawn_file_actions_addopen(&fa_, 0, "/dev/null", O_RDONLY, 0);
    if (quiet) {
      // File actions run in the order they are added: 1 is opened first, then copied to 2.
      posix_spawn_file_actions_addopen(&fa_, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(&fa_, 1, 2);
    }
    // The listening socket and the profile's lock must not live on in the
    // update process, or the new build could neither listen nor open the
    // profile.
    posix_spawn_file_actions_addclosefrom_np(&fa_, 3);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&fa_);
    posix_spawnattr_destroy(&attr_);
  }

  base::Result<pid_t> Run(const std::string& path,
                          const std::vector<std::string>& args) {
    std::vector<std::string> argv_s = {path};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // Pointers are taken once argv_s is complete, because growing it could move the strings.
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc =
        posix_spawn(&pid, path.c_str(), &fa_, &attr_, argv.data(), environ);
    // posix_spawn returns the error number itself and need not set errno.
    if (rc != 0) {
      return base::Fail(base::ErrorKind::kIo,
                        "fork/exec " + path + ": " + std::strerror(rc));
    }
    return pid;
  }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t fa_;
};

}  // namespace

base::Result<pid_t> SpawnDetached(const std::string& path,
                                  const std::vector<std::string>& args) {
  return SpawnSetup(false).Run(path, args);
}

base::Status ProbeStarts(const std::string& path,
                         std::chrono::milliseconds limit) {
  auto pid = SpawnSetup(true).Run(path, {"--version"});
  if (!pid) return std::unexpected(pid.error());
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (true) {
    // Gives 0 while the child still runs. Looking before the clock is checked means that a child
    // that has just ended counts even when the limit has passed.
    pid_t r = ::waitpid(*pid, &status, WNOHANG);
    if (r == *pid) break;
    if (r < 0 && errno != EINTR) {
      return base::Fail(base::ErrorKind::kIo,
                        std::string("wait: ") + std::strerror(errno));
    }
    // The killed child is then waited for without WNOHANG, so that it does not stay as a zombie.
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(*pid, SIGKILL);
      ::waitpid(*pid, &status, 0);
      return base::Fail(base::ErrorKind::kDeadline,
                        path + " did not answer --version in time");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return base::Ok();
  // WEXITSTATUS has meaning for a normal exit, so the signal case is sorted out first.
  if (WIFSIGNALED(status)) {
    return base::Fail(
        base::ErrorKind::kIo,
        path + " ended by signal " + std::to_string(WTERMSIG(status)));
  }
  return base::Fail(
      base::ErrorKind::kIo,
      path + " exited with status " + std::to_string(WEXITSTATUS(status)));
}

}  // namespace orvane::selfupdate
