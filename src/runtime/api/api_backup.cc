// Snapshots of an app, putting one back, and the two exports (a ZIP of the
// records and files, a plain database copy) delivered into Downloads.
//
// A restore holds the app from just before it is closed until it is open
// again (ProfileHost::HoldApp): requests for it are told to retry, so none
// opens the old file in between, and the state taken as the undo point is read
// after the app was closed, so no write acknowledged before the restore is
// missing from it. Every step that moves files is undone when a later one
// fails, so the app is never left without its file.
#include "runtime/api/api_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "appdb/appdb.h"
#include "backup/backup.h"
#include "base/log.h"
#include "runtime/app/markers.h"
#include "runtime/http/respond.h"

namespace orvane::runtime {
namespace {

namespace fs = std::filesystem;
using base::ErrorKind;

base::Error ErrnoError(std::string_view what, int err) {
  return base::Error(ErrorKind::kIo,
                     std::string(what) + ": " + std::strerror(err));
}

base::Status RemoveWithRetry(const std::string& path) {
  int err = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return base::Ok();
    err = errno;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return base::Fail(ErrnoError("remove " + path, err));
}

void RemoveDBFiles(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    (void)RemoveWithRetry(path + suffix);
  }
}

// Up to 20 attempts 25 ms apart; a missing source ends at once.
base::Status RenameWithRetry(const std::string& from, const std::string& to) {
  int err = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (::rename(from.c_str(), to.c_str()) == 0) return base::Ok();
    err = errno;
    if (err == ENOENT) break;
  }
  return base::Fail(ErrnoError("rename " + from + " to " + to, err));
}

// Copies `from` to a new or truncated `to` (mode 0600) and syncs it.
base::Status CopyFile(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return base::Fail(ErrnoError("open " + from, errno));
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return base::Fail(ErrnoError("create " + to, err));
  }
  (void)::fchmod(out, 0600);
  base::Status st = base::Ok();
  std::string buf(1 << 20, '\0');
  while (st) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      st = base::Fail(ErrnoError("read " + from, errno));
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w =
          ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        st = base::Fail(ErrnoError("write " + to, errno));
        break;
      }
      done += w;
    }
  }
  if (st && ::fsync(out) != 0) st = base::Fail(ErrnoError("sync " + to, errno));
  if (::close(out) != 0 && st) {
    st = base::Fail(ErrnoError("close " + to, errno));
  }
  ::close(in);
  return st;
}

base::Status Fault(const RestoreFault& fault, std::string_view step) {
  return fault ? fault(step) : base::Ok();
}

base::Result<std::string> AppKey(ProfileHost& local,
                                 const profile::AppReg& reg) {
  if (reg.encryption_mode == appdb::kEncryptionNone) return std::string();
  return local.KeyStore().Get("dbkey-" + reg.app_uuid);
}

// A snapshot of the closed app's file, read through a connection of its own.
base::Result<std::string> SnapshotFile(const std::string& db_path,
                                       const std::string& key,
                                       const std::string& folder) {
  ORVANE_ASSIGN_OR_RETURN(auto db, appdb::Open(db_path, key));
  auto path = backup::Snapshot(db.get(), folder);
  (void)db->Close();
  return path;
}

std::string Base(const std::string& path) {
  return fs::path(path).filename().string();
}

std::string Parent(const std::string& path) {
  return fs::path(path).parent_path().string();
}

// ---- Handlers. ----

void HandleSnapshotApp(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  const std::string folder = SnapshotFolder(s.Local(), app->uuid);
  auto path = backup::Snapshot(app->db.get(), folder);
  if (!path) return WritePipelineError(w, path.error());
  (void)backup::Retention(folder, kKeepSnapshots);
  (void)WriteJSON(w, 200,
                  json::Object{{"path", *path}, {"keep", kKeepSnapshots}});
}

void HandleListSnapshots(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto list = backup::List(SnapshotFolder(s.Local(), app->uuid));
  if (!list) return WritePipelineError(w, list.error());
  json::Array out;
  for (const backup::SnapshotInfo& info : *list) {
    out.push_back(json::Object{{"name", info.name},
                               {"size", info.size},
                               {"modifiedAt", info.modified_at}});
  }
  (void)WriteJSON(
      w, 200,
      json::Object{{"snapshots", std::move(out)}, {"keep", kKeepSnapshots}});
}

void HandleRestoreSnapshot(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  if (!app->standalone) {
    return WriteError(w, 409,
                      "this app is kept on the server, so a backup cannot put "
                      "it back; a record's History can");
  }
  const std::string uuid = app->uuid;
  // The restore closes the app; this request keeps no hold on it.
  app.reset();
  const std::string name(r.PathValue("name"));
  const std::string folder = SnapshotFolder(s.Local(), uuid);
  auto list = backup::List(folder);
  if (!list) return WritePipelineError(w, list.error());
  // Only a listed name reaches the file system, so no path can be named.
  bool listed = false;
  for (const backup::SnapshotInfo& info : *list) listed |= info.name == name;
  if (!listed) {
    return WriteError(w, 404, "that backup is no longer on this device");
  }
  auto saved =
      RestoreSnapshot(s.Local(), uuid, (fs::path(folder) / name).string());
  if (!saved) {
    if (IsSnapshotCannotBeRestored(saved.error())) {
      return WriteError(w, 422,
                        "that backup cannot be read, so nothing was changed");
    }
    return WritePipelineError(w, saved.error());
  }
  (void)WriteJSON(w, 200,
                  json::Object{{"restored", name}, {"savedAs", *saved}});
}

// What the exports being made in the profile's "exports" folder end in.
constexpr std::string_view kExportPart = ".part";

// Hands a finished export to the user: into Downloads, or under the "ios"
// shell into the profile's "exports" folder. The source file is gone
// afterwards whatever the outcome.
base::Result<std::string> DeliverExport(ApiHost& s, const std::string& path,
                                        const std::string& name) {
  if (s.settings().shell_kind == "ios") {
    const std::string dest =
        (fs::path(s.Local().Dir()) / "exports" / name).string();
    if (::rename(path.c_str(), dest.c_str()) != 0) {
      int err = errno;
      (void)::unlink(path.c_str());
      return base::Fail(ErrnoError("finish export", err));
    }
    return dest;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    (void)::unlink(path.c_str());
    return base::Fail(ErrnoError("open export", err));
  }
  struct FdSource : attachments::ContentSource {
    int fd;
    explicit FdSource(int f) : fd(f) {}
    base::Result<size_t> Read(char* buf, size_t n) override {
      while (true) {
        ssize_t got = ::read(fd, buf, n);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) return base::Fail(ErrnoError("read export", errno));
      }
    }
  } source(fd);
  auto saved = SaveToDownloads(name, source);
  ::close(fd);
  (void)::unlink(path.c_str());
  return saved;
}

void HandleExportApp(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  std::string path, name;
  int64_t not_included = 0;
  if (r.Query("format").value_or("") == "zip") {
    auto zip = ExportZipToProfile(s.Local(), *app);
    if (!zip) return WritePipelineError(w, zip.error());
    std::tie(path, not_included) = *zip;
    name = appexport::Filename(app->Name(), ".zip");
  } else {
    std::string slug = Slugify(app->Name());
    if (slug.empty()) slug = "app";
    name = slug + "-" + backup::StampUTC(s.Local().Now()) + ".db";
    // Named as a part until it is delivered: a copy an ended process left
    // is known for one at the next start (SweepExportLeftovers).
    path = (fs::path(s.Local().Dir()) / "exports" /
            (name + std::string(kExportPart)))
               .string();
    if (auto st = backup::Export(app->db.get(), path); !st) {
      return WritePipelineError(w, st.error());
    }
  }
  auto saved = DeliverExport(s, path, name);
  if (!saved) return WritePipelineError(w, saved.error());
  (void)WriteJSON(w, 200,
                  json::Object{{"path", *saved},
                               {"dir", Parent(*saved)},
                               {"notIncluded", not_included}});
}

}  // namespace

bool IsSnapshotCannotBeRestored(const base::Error& err) {
  return err.Payload<SnapshotCannotBeRestored>() != nullptr;
}

std::string SnapshotFolder(const ProfileHost& local,
                           std::string_view app_uuid) {
  return (fs::path(local.Dir()) / "backups" / std::string(app_uuid)).string();
}

std::string Slugify(std::string_view text) {
  std::string out;
  bool gap = false;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z') u = static_cast<unsigned char>(u - 'A' + 'a');
    if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
      if (gap && !out.empty()) out.push_back('-');
      gap = false;
      out.push_back(static_cast<char>(u));
    } else {
      gap = true;
    }
  }
  return out;
}

base::Status ProveSnapshot(const std::string& path, const std::string& key,
                           std::string_view app_uuid) {
  ORVANE_ASSIGN_OR_RETURN(auto db, appdb::Open(path, key));
  struct Closer {
    appdb::DB& db;
    ~Closer() { (void)db.Close(); }
  } closer{*db};
  ORVANE_RETURN_IF_ERROR(appdb::Check(*db));
  ORVANE_ASSIGN_OR_RETURN(auto manifest, appdb::GetManifest(*db));
  if (manifest.application_uuid != app_uuid) {
    return base::Fail(ErrorKind::kValidation,
                      "backup belongs to app " + manifest.application_uuid);
  }
  return base::Ok();
}

base::Status MoveDBFiles(const std::string& from, const std::string& to,
                         const RestoreFault& fault, std::string_view step) {
  ORVANE_RETURN_IF_ERROR(Fault(fault, step));
  ORVANE_RETURN_IF_ERROR(RenameWithRetry(from, to));
  std::vector<std::string> moved = {""};
  auto undo = [&] {
    for (const std::string& suffix : moved) {
      if (auto st = RenameWithRetry(to + suffix, from + suffix); !st) {
        base::LogStepFailed("runtime", "moving " + to + suffix + " back",
                            st.error());
      }
    }
  };
  for (const char* suffix : {"-wal", "-shm"}) {
    base::Status st = Fault(fault, std::string(step) + suffix);
    if (st) {
      if (::access((from + suffix).c_str(), F_OK) != 0 && errno == ENOENT) {
        continue;  // no such companion
      }
      st = RenameWithRetry(from + suffix, to + suffix);
    }
    if (!st) {
      undo();
      return st;
    }
    moved.push_back(suffix);
  }
  return base::Ok();
}

base::Result<std::string> RestoreSnapshot(ProfileHost& local,
                                          std::string_view app_uuid,
                                          const std::string& snapshot_path,
                                          const RestoreFault& fault) {
  ORVANE_ASSIGN_OR_RETURN(profile::AppReg reg, local.Profile().App(app_uuid));
  ORVANE_ASSIGN_OR_RETURN(std::string key, AppKey(local, reg),
                          "restore: database key");
  const std::string db_path = reg.path;
  const std::string proving = db_path + ".restoring";
  const std::string before = db_path + ".before-restore";
  const std::string folder = SnapshotFolder(local, reg.app_uuid);
  struct DropProving {
    const std::string& path;
    ~DropProving() { RemoveDBFiles(path); }
  } drop{proving};

  base::Status st = Fault(fault, "copy");
  if (st) st = CopyFile(snapshot_path, proving);
  ORVANE_RETURN_IF_ERROR(st, "restore");
  st = Fault(fault, "prove");
  if (st) st = ProveSnapshot(proving, key, reg.app_uuid);
  if (!st) {
    return base::Fail(
        base::Error(st.error().kind(),
                    "snapshot cannot be restored: " + st.error().message())
            .WithPayload(SnapshotCannotBeRestored{}));
  }

  ORVANE_ASSIGN_OR_RETURN(auto hold, local.HoldApp(reg.app_uuid), "restore");
  st = Fault(fault, "close");
  if (st) st = hold->Close();
  if (!st) {
    (void)hold->Open();
    return base::Fail(std::move(st).error().Wrap("restore"));
  }
  // The undo point: the file as the last acknowledged write left it.
  base::Result<std::string> saved = std::string();
  if (st = Fault(fault, "save-current"); st) {
    saved = SnapshotFile(db_path, key, folder);
  } else {
    saved = base::Fail(std::move(st).error());
  }
  if (!saved) {
    (void)hold->Open();
    return base::Fail(
        std::move(saved).error().Wrap("restore: save current version"));
  }
  // From here the app's file is moved: the marker tells the next start,
  // should this process end before the last step, which way to put the
  // files right (RecoverRestoreFiles).
  const std::string marker =
      MarkerPath(local.Dir(), reg.app_uuid, kRestoringMarker);
  st = Fault(fault, "mark");
  if (st) st = WriteMarker(marker, kRestoreForward);
  if (!st) {
    (void)hold->Open();
    return base::Fail(std::move(st).error().Wrap("restore"));
  }
  if (st = MoveDBFiles(db_path, before, fault, "set-aside"); !st) {
    RemoveMarker(marker);
    (void)hold->Open();
    return base::Fail(std::move(st).error().Wrap("restore"));
  }
  st = Fault(fault, "move-into-place");
  if (st) st = RenameWithRetry(proving, db_path);
  std::shared_ptr<App> reopened;
  if (st) {
    st = Fault(fault, "reopen");
    if (st) {
      auto app = hold->Open();
      if (app) {
        reopened = *app;
      } else {
        st = base::Fail(std::move(app).error());
      }
    }
  }
  if (!st) {
    (void)hold->Close();
    // Past this point the file in place is the copy being thrown away.
    if (auto marked = WriteMarker(marker, kRestoreBack); !marked) {
      base::LogStepFailed("runtime", "marking the restore's way back",
                          marked.error());
    }
    RemoveDBFiles(db_path);
    base::Status back = MoveDBFiles(before, db_path, fault, "put-back");
    if (!back) {
      // The marker stays: the next start puts the former files back.
      return base::Fail(
          base::Error(back.error().kind(),
                      "restore: " + st.error().message() +
                          "; putting the app back: " + back.error().message()));
    }
    RemoveMarker(marker);
    (void)hold->Open();
    return base::Fail(std::move(st).error().Wrap("restore"));
  }
  if (auto done = Fault(fault, "finish"); !done) {
    base::LogStepFailed("runtime", "finishing the restore", done.error());
  }
  RemoveDBFiles(before);
  RemoveMarker(marker);

  appdb::Manifest m = reopened->ManifestCopy();
  if (m.name != reg.name || m.description != reg.description) {
    profile::AppReg updated = reopened->Reg();
    updated.name = m.name;
    updated.description = m.description;
    ORVANE_RETURN_IF_ERROR(local.Profile().RegisterApp(updated), "restore");
  }
  (void)backup::Retention(folder, kKeepSnapshots);
  return Base(*saved);
}

base::Result<bool> RecoverRestoreFiles(const std::string& db_path,
                                       RestoreMark mark) {
  const std::string proving = db_path + ".restoring";
  const std::string before = db_path + ".before-restore";
  auto exists = [](const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
  };
  const bool in_place = exists(db_path);
  const bool set_aside = exists(before);
  bool restored = false;
  base::Status st = base::Ok();
  if (mark == RestoreMark::kForward && in_place && !exists(proving)) {
    // The copy was renamed into place: what is left is removing the former
    // files.
    restored = true;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      if (st) st = RemoveWithRetry(before + suffix);
    }
  } else if (in_place && set_aside && mark != RestoreMark::kBack) {
    // A file in place beside former files and no word of how they came
    // there: neither is thrown away.
    base::Logf("runtime", "restore left {} beside {}; both kept", before,
               db_path);
  } else {
    // Putting the former files back. Those in place belong to the copy when
    // the put-back had begun and the former main file is still aside.
    if (mark == RestoreMark::kBack && set_aside) {
      for (const char* suffix : {"", "-wal", "-shm"}) {
        if (st) st = RemoveWithRetry(db_path + suffix);
      }
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
      if (!st) break;
      if (!exists(before + suffix)) continue;
      st = RenameWithRetry(before + suffix, db_path + suffix);
    }
  }
  ORVANE_RETURN_IF_ERROR(st, "recover restore of " + db_path);
  RemoveDBFiles(proving);
  SyncFolder(Parent(db_path));
  return restored;
}

void SweepExportLeftovers(const std::string& profile_dir) {
  std::error_code ec;
  const fs::path exports = fs::path(profile_dir) / "exports";
  for (const auto& e : fs::directory_iterator(exports, ec)) {
    const std::string name = e.path().filename().string();
    // A copy being made, and the journal or log its database may have had.
    bool part = name.ends_with(kExportPart);
    for (std::string_view companion : {"-journal", "-wal", "-shm"}) {
      part = part ||
             name.ends_with(std::string(kExportPart) + std::string(companion));
    }
    std::error_code type_ec;
    if (part && e.is_regular_file(type_ec)) {
      if (::unlink(e.path().c_str()) == 0) {
        base::Logf("runtime", "removed an export an ended run left: {}", name);
      }
    }
  }
  if (auto downloads = DownloadsDir()) SweepPartFiles(*downloads);
}

void RegisterBackupHandlers(HandlerTable& handlers) {
  handlers[HandlerId::kSnapshotApp] = HandleSnapshotApp;
  handlers[HandlerId::kListSnapshots] = HandleListSnapshots;
  handlers[HandlerId::kRestoreSnapshot] = HandleRestoreSnapshot;
  handlers[HandlerId::kExportApp] = HandleExportApp;
}

}  // namespace orvane::runtime
