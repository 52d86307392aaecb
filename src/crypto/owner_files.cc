/*
 * Reads, writes and removes files whole, and builds folders for the owner alone. Both writers
 * share one path: TempFile fills and syncs a file beside the target, then a rename replaces the
 * target or a hard link claims the name if it is free, and SyncDir() makes the new name durable.
 * If a step fails, TempFile's destructor unlinks the leftover. Errors carry the operation, a path
 * and the errno text.
 */
#include "crypto/owner_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace orvane::crypto::internal {
namespace {

base::Error IoError(std::string_view op, const std::string& path, int err) {
  return base::Error(base::ErrorKind::kIo,
                     fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

// Purely textual: "a/b" gives "a", "/x" gives "/", "x" gives ".", and a trailing slash counts, so
// "a/b/" gives "a/b".
std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes a rename or link durable; a failure here only weakens crash safety, so
// it is ignored.
void SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

class TempFile {
 public:
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // Creates a temporary file beside `target` holding `data`, mode 0600, synced.
  base::Status Write(const std::string& target, std::string_view data) {
    // mkostemp() writes the chosen name over the X's, so it needs a mutable buffer ending in NUL.
    // Staying beside the target keeps both names on one file system, which rename() and link()
    // require.
    std::vector<char> name(target.begin(), target.end());
    const char suffix[] = ".tmp-XXXXXX";
    name.insert(name.end(), suffix, suffix + sizeof(suffix));  // with the NUL
    int fd =
        ::mkostemp(name.data(), O_CLOEXEC);  // mkostemp creates the file 0600
    if (fd < 0) return std::unexpected(IoError("create", target, errno));
    path_.assign(name.data());
    const char* p = data.data();
    size_t left = data.size();
    // write() may take less than asked: of 10 bytes it may take 4, leaving 6 to go from p + 4.
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // close() can overwrite errno, so the cause is saved first.
        int err = errno;
        ::close(fd);
        return std::unexpected(IoError("write", path_, err));
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    // The data must reach the disk before the name does, or a crash could leave the target name on
    // an incomplete file.
    if (::fsync(fd) != 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(IoError("sync", path_, err));
    }
    if (::close(fd) != 0)
      return std::unexpected(IoError("close", path_, errno));
    return base::Ok();
  }
  const std::string& path() const { return path_; }
  // The file was moved into place: nothing left to remove.
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace

base::Status MakeOwnerDir(const std::string& dir) {
  if (dir.empty()) return base::Ok();
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return base::Ok();
    return std::unexpected(IoError("mkdir", dir, ENOTDIR));
  }
  std::string parent = ParentOf(dir);
  // The recursion stops at an existing folder, or at "/" and ".", which are their own parents.
  if (parent != dir) ORVANE_RETURN_IF_ERROR(MakeOwnerDir(parent));
  // EEXIST is accepted because another process may have made the folder since stat(), and because
  // "a/b/" is already there once its parent "a/b" was made.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(IoError("mkdir", dir, errno));
  }
  return base::Ok();
}

base::Result<std::optional<std::string>> ReadWholeFile(
    const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(IoError("open", path, errno));
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(IoError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

base::Status ReplaceFile(const std::string& path, std::string_view data) {
  TempFile tmp;
  ORVANE_RETURN_IF_ERROR(tmp.Write(path, data));
  if (::rename(tmp.path().c_str(), path.c_str()) != 0) {
    return std::unexpected(IoError("rename", path, errno));
  }
  tmp.Release();
  SyncDir(ParentOf(path));
  return base::Ok();
}

base::Result<bool> CreateFileOnce(const std::string& path,
                                  std::string_view data) {
  // Never released: link() adds a second name for the same file, so unlinking the temporary one
  // leaves the target intact.
  TempFile tmp;
  ORVANE_RETURN_IF_ERROR(tmp.Write(path, data));
  // link() never replaces an existing name, so of two racing writers exactly
  // one wins, and the name only ever points at a complete, synced file. The
  // temporary name goes away either way.
  if (::link(tmp.path().c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(IoError("link", path, errno));
  }
  SyncDir(ParentOf(path));
  return true;
}

base::Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(IoError("remove", path, errno));
  }
  return base::Ok();
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace orvane::crypto::internal
