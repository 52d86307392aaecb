#include "backup/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "appdb/appdb.h"
#include "base/log.h"
#include "documents/copies.h"
#include "fmt/format.h"

namespace orvane::backup {
namespace {

namespace fs = std::filesystem;
using base::ErrorKind;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

base::Error Errno(std::string_view what, int err) {
  ErrorKind kind = err == EEXIST ? ErrorKind::kValidation : ErrorKind::kIo;
  return base::Error(kind, fmt::format("{}: {}", what, std::strerror(err)));
}

// Makes the folder and its parents with mode 0700.
base::Status MakeFolder(const std::string& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return base::Fail(ErrorKind::kIo, ec.message());
  // create_directories leaves the mode to the umask; the folders hold copies of
  // private data.
  (void)::chmod(folder.c_str(), 0700);
  return base::Ok();
}

// Claims `path` by creating it empty, exclusively, mode 0600. SQLite's VACUUM
// INTO then writes into the empty file.
base::Status Claim(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail(Errno("create " + path, errno));
  ::close(fd);
  return base::Ok();
}

void RemoveCopy(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    (void)::unlink((path + suffix).c_str());
  }
}

// Copies the database into the claimed `path` through a connection of its own
// (see the header), removing the file again on failure.
base::Status CopyInto(appdb::DB& db, const std::string& path, bool keep_key) {
  // A closed app's file may be about to be replaced: copy only what is open.
  if (db.IsClosed()) {
    RemoveCopy(path);
    return base::Fail(ErrorKind::kClosed, "database is closed");
  }
  sqliteuri::Params params = db.KeyParams();
  params["_pragma"] = {std::begin(appdb::kConnectionPragmas),
                       std::end(appdb::kConnectionPragmas)};
  auto reader = appdb::OpenDatabase(db.Path(), params, /*create=*/false);
  if (!reader) {
    RemoveCopy(path);
    return base::Fail(appdb::WithoutSecrets(std::move(reader).error(), params)
                          .Wrap("open copy source"));
  }
  base::Status st = appdb::VacuumInto(**reader, path, keep_key);
  (void)(*reader)->Close();
  if (!st) {
    RemoveCopy(path);
    return st;
  }
  return base::Ok();
}

// Makes the plain copy at `path` readable by database tools: each head row's
// content back in its payload column, each revision's snapshot unpacked.
base::Status FillForTools(const std::string& path) {
  ORVANE_ASSIGN_OR_RETURN(std::shared_ptr<appdb::DB> copy,
                          appdb::Open(path, ""), "fill payloads");
  base::Status filled = documents::FillCopyForTools(*copy);
  base::Status closed = copy->Close();
  ORVANE_RETURN_IF_ERROR(filled);
  ORVANE_RETURN_IF_ERROR(closed, "fill payloads");
  return base::Ok();
}

bool IsSnapshotName(std::string_view name) {
  return name.starts_with("snapshot-") && name.ends_with(".db");
}

}  // namespace

std::string StampUTC(int64_t now_ms) {
  std::time_t secs = static_cast<std::time_t>(now_ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec);
}

std::string SnapshotName(int64_t now_ms) {
  return fmt::format("snapshot-{}-{}.db", StampUTC(now_ms), now_ms);
}

base::Result<std::string> Snapshot(appdb::DB* db, const std::string& folder,
                                   int64_t now_ms) {
  if (db == nullptr) {
    return base::Fail(ErrorKind::kInvalidArgument, "snapshot: nil database");
  }
  ORVANE_RETURN_IF_ERROR(MakeFolder(folder), "snapshot: mkdir");
  const std::string path =
      (fs::path(folder) / SnapshotName(now_ms == 0 ? NowMs() : now_ms))
          .string();
  if (auto st = Claim(path); !st) {
    if (st.error().Is(ErrorKind::kValidation)) {
      return base::Fail(ErrorKind::kValidation,
                        "snapshot: file already exists: " + path);
    }
    return base::Fail(std::move(st).error().Wrap("snapshot"));
  }
  ORVANE_RETURN_IF_ERROR(CopyInto(*db, path, /*keep_key=*/true), "snapshot");
  return path;
}

base::Result<std::vector<SnapshotInfo>> List(const std::string& folder) {
  std::vector<SnapshotInfo> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return out;
  if (ec) return base::Fail(ErrorKind::kIo, "list snapshots: " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      return base::Fail(ErrorKind::kIo, "list snapshots: " + ec.message());
    }
    const std::string name = it->path().filename().string();
    if (name.size() <= 8 || !IsSnapshotName(name)) continue;
    struct stat st;
    if (::stat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    out.push_back({name, static_cast<int64_t>(st.st_size),
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 +
                       st.st_mtim.tv_nsec / 1'000'000});
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.name > b.name; });
  return out;
}

base::Status Retention(const std::string& folder, int keep) {
  if (keep < 0) {
    return base::Fail(
        ErrorKind::kInvalidArgument,
        fmt::format("retention: keep must be >= 0, got {}", keep));
  }
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec)
    return base::Fail(ErrorKind::kIo, "retention: read dir: " + ec.message());
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      return base::Fail(ErrorKind::kIo, "retention: read dir: " + ec.message());
    }
    const std::string name = it->path().filename().string();
    if (IsSnapshotName(name) && !it->is_directory(ec)) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), std::greater<>());
  for (size_t i = static_cast<size_t>(keep); i < names.size(); ++i) {
    const std::string path = (fs::path(folder) / names[i]).string();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return base::Fail(ErrorKind::kIo,
                        fmt::format("retention: remove {}: {}", names[i],
                                    std::strerror(errno)));
    }
  }
  return base::Ok();
}

base::Status Export(appdb::DB* db, const std::string& path) {
  if (db == nullptr) {
    return base::Fail(ErrorKind::kInvalidArgument, "export: nil database");
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    return base::Fail(ErrorKind::kValidation,
                      "export: file already exists: " + path);
  }
  if (errno != ENOENT) {
    return base::Fail(Errno("export: stat destination", errno));
  }
  ORVANE_RETURN_IF_ERROR(MakeFolder(fs::path(path).parent_path().string()),
                         "export: mkdir");
  if (auto c = Claim(path); !c) {
    if (c.error().Is(ErrorKind::kValidation)) {
      return base::Fail(ErrorKind::kValidation,
                        "export: file already exists: " + path);
    }
    return base::Fail(std::move(c).error().Wrap("export"));
  }
  ORVANE_RETURN_IF_ERROR(CopyInto(*db, path, /*keep_key=*/false), "export");
  // Database tools read a record's content from its head row, where the
  // program keeps it only in the head revision, and read revisions as the
  // record's canonical bytes, which the program keeps packed: the copy gets
  // both back in their plain form.
  base::Status filled = FillForTools(path);
  if (!filled) {
    RemoveCopy(path);
    return base::Fail(std::move(filled).error().Wrap("export"));
  }
  return base::Ok();
}

}  // namespace orvane::backup
