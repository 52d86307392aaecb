/*
 * Unpacks a gzip-compressed tar held in memory into a staging folder and returns the path of the
 * one file in it that is the app. StagePackage drives the work: it writes each executable regular
 * file under its bare name, then lets PickStagedExecutable choose among the written paths and
 * CheckELF look at the chosen one. The errors these three make themselves begin with "stage: ".
 * Files written before a failure stay in the folder.
 */
#include "selfupdate/package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

namespace orvane::selfupdate {
namespace {

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

base::Error Stage(std::string message) {
  return base::Error(base::ErrorKind::kIo, "stage: " + std::move(message));
}

std::string ErrnoText(int err) { return std::strerror(err); }

std::string ArchiveError(archive* a) {
  // libarchive returns null when it has recorded no error text, and a std::string must not be
  // built from null.
  const char* msg = archive_error_string(a);
  return msg ? msg : "unknown error";
}

// The last element of a path inside the archive ("bin/orvaneforms" →
// "orvaneforms"); "" for one that names no file.
std::string LastElement(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  // Dropping the folders puts every file directly into the staging folder: "a/b/tool" becomes
  // "tool". What is left may still be "." or "..", which name folders and so count as no name.
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) {
    path.remove_prefix(slash + 1);
  }
  if (path == "." || path == "..") return "";
  return std::string(path);
}

// Owns a descriptor and closes it on every way out of a scope. A negative value, as from a failed
// open, is left alone, so callers can test get() after construction.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Gives up ownership, for a caller that closes the descriptor itself and wants to see the
  // result.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// One write may take fewer bytes than asked, so the loop moves on by what was taken until nothing
// is left. An interrupted call took nothing and is repeated as it was.
base::Status WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::ErrorKind::kIo, ErrnoText(errno));
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return base::Ok();
}

// Names the machine number of an ELF header for the error text; a number not listed is shown as it
// is.
std::string MachineName(uint16_t machine) {
  switch (machine) {
    case 3:
      return "EM_386";
    case 8:
      return "EM_MIPS";
    case 20:
      return "EM_PPC";
    case 21:
      return "EM_PPC64";
    case 22:
      return "EM_S390";
    case 40:
      return "EM_ARM";
    case 62:
      return "EM_X86_64";
    case 183:
      return "EM_AARCH64";
    case 243:
      return "EM_RISCV";
    case 258:
      return "EM_LOONGARCH";
    default:
      return std::to_string(machine);
  }
}

}  // namespace

// Chooses by name, in falling order of certainty: a sole file whatever its name, then the first
// called "orvaneforms", then a sole ".AppImage". Two AppImages and no "orvaneforms" is an error
// listing the names, not a guess.
base::Result<std::string> PickStagedExecutable(
    const std::vector<std::string>& paths) {
  if (paths.empty()) {
    return base::Fail(Stage("no executable found in the update archive"));
  }
  if (paths.size() == 1) return paths[0];
  auto name = [](const std::string& p) {
    return std::filesystem::path(p).filename().string();
  };
  for (const std::string& p : paths) {
    if (name(p) == "orvaneforms") return p;
  }
  const std::string* appimage = nullptr;
  int appimages = 0;
  for (const std::string& p : paths) {
    if (name(p).ends_with(".AppImage")) {
      ++appimages;
      appimage = &p;
    }
  }
  if (appimages == 1) return *appimage;
  std::string names;
  for (const std::string& p : paths) {
    if (!names.empty()) names += ", ";
    names += name(p);
  }
  return base::Fail(
      Stage("cannot tell which file is the app; the archive holds " + names +
            " and none is named \"orvaneforms\""));
}

// Reads just the first 20 bytes, which end with the machine number at offsets 18 and 19. The class
// is at offset 4 and the byte order at 5.
base::Status CheckELF(const std::string& path) {
  auto not_elf = [](std::string why) {
    return base::Fail(Stage("the update is not a Linux executable: " + why));
  };
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return not_elf("open " + path + ": " + ErrnoText(errno));
  unsigned char head[20];
  size_t got = 0;
  while (got < sizeof head) {
    ssize_t r = ::read(fd.get(), head + got, sizeof head - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return not_elf("read " + path + ": " + ErrnoText(errno));
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
  // the \x7f escape.
  if (got < 4 || std::memcmp(head,
                             "\x7f"
                             "ELF",
                             4) != 0) {
    // Shows up to four bytes in decimal: a script starting with "#!/b" gives [35 33 47 98], an
    // empty file [].
    std::string bytes;
    for (size_t i = 0; i < std::min<size_t>(got, 4); ++i) {
      bytes += (i ? " " : "") + std::to_string(head[i]);
    }
    return not_elf("bad magic number [" + bytes + "] in record at byte 0x0");
  }
  if (got < sizeof head) return not_elf("unexpected EOF");
  if (head[4] != 1 && head[4] != 2) {
    return not_elf("unknown ELF class " + std::to_string(head[4]));
  }
  uint16_t machine = 0;
  // The file's own byte order decides how the two bytes join: 62 is stored as 62, 0 in
  // little-endian and as 0, 62 in big-endian.
  if (head[5] == 1) {
    machine = static_cast<uint16_t>(head[18] | (head[19] << 8));
  } else if (head[5] == 2) {
    machine = static_cast<uint16_t>((head[18] << 8) | head[19]);
  } else {
    return not_elf("unknown ELF data encoding " + std::to_string(head[5]));
  }
  if (machine != 62) {
    return base::Fail(Stage("the update is built for " + MachineName(machine) +
                            ", but this machine is amd64"));
  }
  return base::Ok();
}

base::Result<std::string> StagePackage(std::string_view bytes,
                                       const std::string& staged_dir,
                                       const base::CancelToken& cancel) {
  std::error_code ec;
  // A folder that already exists is no error and keeps its mode, so the mode is set separately
  // afterwards.
  std::filesystem::create_directories(staged_dir, ec);
  if (ec) return base::Fail(Stage(ec.message()));
  ::chmod(staged_dir.c_str(), 0700);

  // Only gzip is taken: a bare tar would open too, through the format's own
  // detection.
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0x1f ||
      static_cast<unsigned char>(bytes[1]) != 0x8b) {
    return base::Fail(
        Stage("the update is not a gzip archive: gzip: invalid header"));
  }
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) return base::Fail(Stage("open archive: out of memory"));
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  // libarchive reads `bytes` in place, so the memory must stay valid until the last entry is read.
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) !=
      ARCHIVE_OK) {
    return base::Fail(
        Stage("the update is not a gzip archive: " + ArchiveError(a.get())));
  }
  std::vector<std::string> taken;
  archive_entry* entry = nullptr;
  while (true) {
    if (auto st = cancel.Check(); !st) {
      return base::Fail(st.error().Wrap("stage"));
    }
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings are let through, as the entry is still usable; only results below ARCHIVE_WARN end
    // the run.
    if (r < ARCHIVE_WARN) {
      return base::Fail(Stage("read archive: " + ArchiveError(a.get())));
    }
    // A hard link can appear as a regular file though its content belongs to another entry, so it
    // is tested for separately. Any one of the three execute bits is enough to keep a file.
    if (archive_entry_filetype(entry) != AE_IFREG ||
        archive_entry_hardlink(entry) != nullptr ||
        (archive_entry_perm(entry) & 0111) == 0) {
      continue;
    }
    const char* raw_path = archive_entry_pathname(entry);
    const std::string name = LastElement(raw_path ? raw_path : "");
    if (name.empty()) continue;
    const std::string out = staged_dir + "/" + name;
    // Two entries with the same bare name share one path, and O_TRUNC lets the later replace the
    // earlier. O_NOFOLLOW makes the open fail if a symbolic link already has that name.
    Fd fd(::open(out.c_str(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0700));
    if (fd.get() < 0) {
      return base::Fail(Stage("write " + name + ": " + ErrnoText(errno)));
    }
    int64_t written = 0;
    char buf[64 * 1024];
    while (true) {
      la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
      if (n < 0) {
        return base::Fail(
            Stage("extract " + name + ": " + ArchiveError(a.get())));
      }
      if (n == 0) break;
      // Caps what one entry may write. With 10 bytes left and a block of 100, 10 are kept; for
      // later blocks `keep` is 0 and they are read but not written.
      int64_t keep = std::min<int64_t>(n, kMaxEntryBytes - written);
      if (keep > 0) {
        if (auto st = WriteAll(fd.get(), buf, static_cast<size_t>(keep)); !st) {
          return base::Fail(
              Stage("extract " + name + ": " + st.error().message()));
        }
        written += keep;
      }
      if (auto st = cancel.Check(); !st) {
        return base::Fail(st.error().Wrap("stage"));
      }
    }
    // Closed by hand because a delayed write error may only show here; release() keeps the
    // destructor from closing the number a second time.
    if (::close(fd.release()) != 0) {
      return base::Fail(Stage("close " + name + ": " + ErrnoText(errno)));
    }
    taken.push_back(out);
  }
  // An archive without executables leaves `taken` empty, which is refused here. Only the chosen
  // file is checked as ELF, so helper scripts beside it do no harm.
  auto chosen = PickStagedExecutable(taken);
  if (!chosen) return std::unexpected(chosen.error());
  if (auto st = CheckELF(*chosen); !st) return std::unexpected(st.error());
  return *chosen;
}

}  // namespace orvane::selfupdate
