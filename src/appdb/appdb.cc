#include "appdb/appdb.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "appdb/checkpointer.h"
#include "appdb/encrypting_vfs.h"
#include "appdb/head_payload.h"

namespace orvane::appdb {
namespace {

using base::ErrorKind;

base::Error ErrnoError(std::string_view op, const std::string& path, int err) {
  return base::Error(ErrorKind::kIo,
                     fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

CipherKey CipherKeyFor(std::string_view key) {
  CipherKey k;
  if (key.empty()) return k;
  k.kind = IsHexKey(key) ? CipherKey::Kind::kHex : CipherKey::Kind::kText;
  k.value = std::string(key);
  return k;
}

// mkdir -p, each new folder owner-only. Existing folders are left as they are.
base::Status MakeParents(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return base::Ok();
  std::string dir = path.substr(0, slash);
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return base::Fail(ErrnoError("mkdir", part, errno));
    }
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0)
    return base::Fail(ErrnoError("stat", dir, errno));
  if (!S_ISDIR(st.st_mode))
    return base::Fail(ErrnoError("mkdir", dir, ENOTDIR));
  return base::Ok();
}

void RemoveWithCompanions(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::string p = path + suffix;
    ::unlink(p.c_str());
  }
}

// "open app db: key verification failed: <cause>", whatever the cause said
// first.
base::Error KeyVerificationError(const base::Error& cause) {
  constexpr std::string_view kPrefix = "key verification failed: ";
  std::string_view msg = cause.message();
  if (msg.starts_with(kPrefix)) msg.remove_prefix(kPrefix.size());
  return base::Error(ErrorKind::kKeyVerification,
                     fmt::format("open app db: {}{}", kPrefix, msg));
}

void CloseQuietly(DB& db) { (void)db.Close(); }

// The open sequence shared by Open and Create. `existing` (Open) requires the
// file to be an app database already: an empty file or another SQLite file
// would otherwise be migrated into a blank app that accepts writes.
base::Result<std::shared_ptr<DB>> OpenSequence(const std::string& path,
                                               const std::string& key,
                                               bool existing) {
  if (!key.empty()) {
    ORVANE_RETURN_IF_ERROR(RegisterEncryptingVfs(), "open app db");
  }
  // Proven before SQLite sees the file, so a wrong key can never make SQLite
  // act on (for instance checkpoint or delete) what it cannot read.
  if (base::Status st = VerifyKey(path, CipherKeyFor(key)); !st) {
    return base::Fail(KeyVerificationError(st.error()));
  }
  ORVANE_ASSIGN_OR_RETURN(
      std::shared_ptr<DB> db,
      OpenDatabase(path, ConnectionParams(key), /*create=*/false),
      "open app db");
  // The first read of the file's schema: it fails for a wrong key or a damaged
  // file.
  if (auto r = db->QueryRow("SELECT count(*) FROM sqlite_master"); !r) {
    CloseQuietly(*db);
    return base::Fail(KeyVerificationError(
        WithoutSecrets(std::move(r).error(), db->KeyParams())));
  }
  // A batch of a thousand records dirties a few MB of pages; with SQLite's
  // default 2 MB cache they spilled into the log mid-transaction and were
  // written again at commit (and, encrypted, enciphered twice). The cache
  // grows only as pages are used.
  const std::string tuning = fmt::format(
      "PRAGMA cache_size=-{}; PRAGMA wal_autocheckpoint=0; "
      "PRAGMA journal_size_limit=0",
      kPageCacheKiB);
  if (auto r = db->ExecScript(tuning); !r) {
    CloseQuietly(*db);
    return base::Fail(WithoutSecrets(std::move(r).error(), db->KeyParams())
                          .Wrap("open app db"));
  }
  // With SQLite's default of a checkpoint every 1,000 log pages, each batch
  // was checkpointed on its own: the pages every batch touches (index
  // interiors, the search index's structure) were copied into the database
  // once per batch, and the log started over each time, so that every frame
  // was written over an old one (encrypted: read and deciphered first); hence
  // kCheckpointPages. The copying itself runs on a thread of its own, not in
  // the commit of whoever wrote last, and the writer only starts the log over
  // (cut back to what one cycle fills, so that it does not keep a larger size
  // a lagging checkpoint left on disk) once a checkpoint has emptied it.
  // Installed before the migrations, which may rewrite much of a file.
  if (base::Status st = UseAppLog(*db, !key.empty()); !st) {
    CloseQuietly(*db);
    return base::Fail(WithoutSecrets(std::move(st).error(), db->KeyParams())
                          .Wrap("open app db"));
  }
  if (base::Status st = AddHeadPayloadFunction(*db); !st) {
    CloseQuietly(*db);
    return base::Fail(std::move(st).error().Wrap("open app db"));
  }
  if (existing) {
    auto r = db->QueryRow(
        "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = "
        "'app_manifest'");
    if (!r || !*r || (*r)->Int64(0) == 0) {
      CloseQuietly(*db);
      if (!r) {
        return base::Fail(WithoutSecrets(std::move(r).error(), db->KeyParams())
                              .Wrap("open app db"));
      }
      return base::Fail(ErrorKind::kInvalidArgument,
                        "open app db: not an app database (it has no "
                        "manifest): " +
                            path);
    }
  }
  if (base::Status st = Migrate(*db); !st) {
    CloseQuietly(*db);
    return base::Fail(std::move(st).error().Wrap("open app db: migrate"));
  }
  return db;
}

}  // namespace

base::Status UseAppLog(DB& db, bool encrypted, int checkpoint_pages) {
  // The checkpointer's copies always sync fully: the log before, the database
  // after.
  Checkpointer::Options options;
  options.pages = checkpoint_pages;
  options.fallback_pages = 4 * checkpoint_pages;
  // A pass copies at least an eighth of a cycle's frames and syncs twice; a
  // wake per commit past the mark ran one every few commits.
  options.step_pages = std::max(1, checkpoint_pages / 8);
  options.synchronous = 2;
  options.log_reserve = kLogReserveBytes;
  ORVANE_RETURN_IF_ERROR(db.UseCheckpointer(
      std::make_unique<Checkpointer>(db.Path(), db.KeyParams(), options)));
  // A plain log needs no padding (the plain file layer overwrites safely),
  // so its commits simply leave the flush to the DB. An encrypted log needs
  // SQLite's full-sync commits for their layout: a commit is padded to the
  // end of a 4096-byte block, so that the next one never rewrites (and, torn,
  // garbles) a block of a commit already on disk; only the flush itself is
  // deferred (see DeferLogSync). Either log is cut back, when it starts over,
  // to what one checkpoint cycle fills (the checkpointer sets the limit).
  ORVANE_RETURN_IF_ERROR(db.ExecScript(
      fmt::format("PRAGMA synchronous={}", encrypted ? "FULL" : "NORMAL")));
  db.EnableGroupCommit();
  return base::Ok();
}

bool IsHexKey(std::string_view key) {
  if (key.size() != 64) return false;
  for (char c : key) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
               (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

sqliteuri::Params KeyParams(std::string_view key) {
  if (key.empty()) return {};
  return {{"vfs", {kEncryptingVfsName}},
          {IsHexKey(key) ? "hexkey" : "textkey", {std::string(key)}}};
}

sqliteuri::Params ConnectionParams(std::string_view key) {
  sqliteuri::Params p = KeyParams(key);
  p["_pragma"] = {std::begin(kConnectionPragmas), std::end(kConnectionPragmas)};
  return p;
}

base::Result<std::shared_ptr<DB>> Open(const std::string& path,
                                       const std::string& key) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return base::Fail(ErrnoError("stat", path, errno).Wrap("open app db"));
  }
  // SQLite takes an empty file for a new database and would write one at
  // once (the encryption header, the switch to WAL).
  if (st.st_size == 0) {
    return base::Fail(
        ErrorKind::kInvalidArgument,
        "open app db: not an app database (the file is empty): " + path);
  }
  return OpenSequence(path, key, /*existing=*/true);
}

base::Result<std::shared_ptr<DB>> Create(const std::string& path,
                                         const std::string& key,
                                         Manifest manifest) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    return base::Fail(ErrorKind::kInvalidArgument,
                      "create app db: file already exists: " + path);
  }
  if (errno != ENOENT) {
    return base::Fail(
        ErrnoError("stat", path, errno).Wrap("create app db: stat"));
  }
  ORVANE_RETURN_IF_ERROR(MakeParents(path), "create app db: mkdir");

  // Made exclusively: two creators of one path cannot both get past here.
  int fd = ::open(path.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == EEXIST) {
      return base::Fail(ErrorKind::kInvalidArgument,
                        "create app db: file already exists: " + path);
    }
    return base::Fail(ErrnoError("open", path, errno).Wrap("open app db"));
  }
  ::close(fd);

  auto opened = OpenSequence(path, key, /*existing=*/false);
  if (!opened) {
    // The file is ours and useless: leave nothing that a retry would trip over.
    RemoveWithCompanions(path);
    return opened;
  }
  std::shared_ptr<DB> db = std::move(opened).value();
  if (manifest.encryption_mode.empty()) {
    manifest.encryption_mode =
        key.empty() ? kEncryptionNone : kEncryptionAdiantum;
  }
  if (base::Status w = SetManifest(*db, manifest); !w) {
    CloseQuietly(*db);
    RemoveWithCompanions(path);
    return base::Fail(
        std::move(w).error().Wrap("create app db: write manifest"));
  }
  return db;
}

base::Status VacuumInto(DB& db, const std::string& path, bool keep_key) {
  sqliteuri::Params params =
      keep_key ? db.KeyParams() : sqliteuri::Params{{"vfs", {"os"}}};
  std::string uri = sqliteuri::SqliteURI(path, SqliteParams(params));
  if (auto r = db.Exec("VACUUM INTO ?", uri); !r) {
    // SQLite names the target by the URI it was given; name it by its path.
    std::string msg = r.error().message();
    for (size_t at; (at = msg.find(uri)) != std::string::npos;) {
      msg.replace(at, uri.size(), path);
    }
    base::Error err(r.error().kind(), std::move(msg));
    return base::Fail(
        WithoutSecrets(std::move(err), db.KeyParams()).Wrap("vacuum into"));
  }
  return base::Ok();
}

base::Status Check(Querier& db) {
  ORVANE_ASSIGN_OR_RETURN(auto row, db.QueryRow("PRAGMA integrity_check"),
                          "integrity check");
  std::string report = row ? row->Text(0) : "";
  if (report != "ok") {
    return base::Fail(ErrorKind::kInternal,
                      "integrity check failed: " + report);
  }
  ORVANE_RETURN_IF_ERROR(db.QueryRow("SELECT count(*) FROM docs_fts"),
                         "fts sanity check");
  return base::Ok();
}

}  // namespace orvane::appdb
