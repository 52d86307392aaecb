#include "appdb/fault_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "appdb/vfs_shim.h"

namespace orvane::appdb {
namespace {

std::atomic<bool> armed{false};
std::atomic<bool> tripped{false};
std::atomic<uint64_t> writes_left{0};
std::atomic<uint64_t> cut_seed{0};

// The space left on the simulated disk; -1 while there is no limit.
std::mutex space_mu;
int64_t space_left = -1;
constexpr int64_t kFsBlock = 4096;

// A write under the space limit: what fits goes through and the rest fails
// as a full disk does. Called with space_mu held.
int WriteWithinSpace(sqlite3_file* real, const void* data, int n,
                     sqlite3_int64 off) {
  sqlite3_int64 size = 0;
  if (int rc = real->pMethods->xFileSize(real, &size); rc != SQLITE_OK)
    return rc;
  const int64_t end = off + n;
  const int64_t growth = std::max<int64_t>(0, end - size);
  if (growth <= space_left) {
    int rc = real->pMethods->xWrite(real, data, n, off);
    if (rc == SQLITE_OK) space_left -= growth;
    return rc;
  }
  // Up to the last whole block the space left reaches.
  const int64_t limit = (size + space_left) / kFsBlock * kFsBlock;
  const int64_t kept = std::clamp<int64_t>(limit - off, 0, n);
  if (kept > 0 && real->pMethods->xWrite(real, data, static_cast<int>(kept),
                                         off) == SQLITE_OK) {
    space_left = std::max<int64_t>(
        0, space_left - std::max<int64_t>(0, off + kept - size));
  }
  return SQLITE_FULL;
}

// The power cut: what each file (by name, as every handle of a file shares
// the disk's copy) has been written since its last sync, to be undone.
struct Undo {
  int64_t offset = 0;
  std::string old_bytes;  // what the write covered of the file before
};
struct Unsynced {
  int64_t synced_size = -1;  // -1: not known yet (taken at the first write)
  std::vector<Undo> undo;
};
std::atomic<bool> lose_unsynced{false};
std::atomic<bool> fail_log_syncs{false};
std::atomic<uint64_t> log_syncs{0};
std::atomic<uint64_t> log_read_bytes{0};
// Serialises writes, syncs and the cut, so that a sync either completed
// before the power went (its writes stay) or fails.
std::mutex io_mu;
std::map<std::string, Unsynced>& UnsyncedFiles() {
  static auto* files = new std::map<std::string, Unsynced>;
  return *files;
}

struct FaultFile {
  sqlite3_file base;
  sqlite3_file* real;
  const char* name;  // null for files without a name
  bool log;
};

constexpr int kFaultRealOffset = (sizeof(FaultFile) + 15) / 16 * 16;

sqlite3_file* RealOf(sqlite3_file* f) {
  return reinterpret_cast<FaultFile*>(f)->real;
}
const sqlite3_io_methods* M(sqlite3_file* f) { return RealOf(f)->pMethods; }
std::vector<sqlite3_file*>& OpenFiles();

int Close(sqlite3_file* f) {
  {
    std::lock_guard io(io_mu);
    auto& open = OpenFiles();
    open.erase(std::remove(open.begin(), open.end(), f), open.end());
  }
  return M(f)->xClose(RealOf(f));
}
FaultFile* F(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f); }

int Read(sqlite3_file* f, void* out, int n, sqlite3_int64 off) {
  if (F(f)->log) log_read_bytes += static_cast<uint64_t>(n);
  return M(f)->xRead(RealOf(f), out, n, off);
}

// Notes what a write is about to cover, for the power cut. io_mu held.
void RememberOld(sqlite3_file* f, int n, sqlite3_int64 off) {
  if (!lose_unsynced || F(f)->name == nullptr) return;
  Unsynced& u = UnsyncedFiles()[F(f)->name];
  sqlite3_int64 size = 0;
  if (M(f)->xFileSize(RealOf(f), &size) != SQLITE_OK) return;
  if (u.synced_size < 0) u.synced_size = size;
  Undo undo;
  undo.offset = off;
  const int64_t have = std::clamp<int64_t>(size - off, 0, n);
  undo.old_bytes.resize(static_cast<size_t>(have));
  if (have > 0) {
    (void)M(f)->xRead(RealOf(f), undo.old_bytes.data(), static_cast<int>(have),
                      off);
  }
  u.undo.push_back(std::move(undo));
}

// The power goes: every file loses what it was written since its last sync,
// newest first, back to its synced length. io_mu held.
void LoseUnsynced(sqlite3_file* f) {
  if (!lose_unsynced || F(f)->name == nullptr) return;
  auto it = UnsyncedFiles().find(F(f)->name);
  if (it == UnsyncedFiles().end()) return;
  Unsynced& u = it->second;
  for (auto undo = u.undo.rbegin(); undo != u.undo.rend(); ++undo) {
    if (!undo->old_bytes.empty()) {
      (void)M(f)->xWrite(RealOf(f), undo->old_bytes.data(),
                         static_cast<int>(undo->old_bytes.size()),
                         undo->offset);
    }
  }
  if (u.synced_size >= 0) (void)M(f)->xTruncate(RealOf(f), u.synced_size);
  u.undo.clear();
}

// Every open file of the layer, for the power cut to reach them all.
std::vector<sqlite3_file*>& OpenFiles() {
  static auto* files = new std::vector<sqlite3_file*>;
  return *files;
}

int Write(sqlite3_file* f, const void* data, int n, sqlite3_int64 off) {
  std::lock_guard io(io_mu);
  if (tripped) return SQLITE_IOERR_WRITE;
  if (armed && writes_left.fetch_sub(1) == 0) {
    tripped = true;
    if (lose_unsynced) {
      for (sqlite3_file* open : OpenFiles()) LoseUnsynced(open);
    }
    // splitmix64 of the seed picks how much of this write reaches the disk.
    uint64_t z = cut_seed + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    int kept = n > 1 ? static_cast<int>(z % static_cast<uint64_t>(n)) : 0;
    if (kept > 0) M(f)->xWrite(RealOf(f), data, kept, off);
    return SQLITE_IOERR_WRITE;
  }
  RememberOld(f, n, off);
  std::lock_guard lock(space_mu);
  if (space_left >= 0) return WriteWithinSpace(RealOf(f), data, n, off);
  return M(f)->xWrite(RealOf(f), data, n, off);
}

// A cut of a file's length counts as done at once (the file system's own
// journal keeps it): what the file held past it is not brought back.
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  std::lock_guard io(io_mu);
  if (tripped) return SQLITE_IOERR_TRUNCATE;
  if (lose_unsynced && F(f)->name != nullptr) {
    Unsynced& u = UnsyncedFiles()[F(f)->name];
    if (u.synced_size > size) u.synced_size = size;
  }
  std::lock_guard lock(space_mu);
  sqlite3_int64 before = 0;
  if (space_left >= 0 && M(f)->xFileSize(RealOf(f), &before) == SQLITE_OK &&
      before > size) {
    space_left += before - size;
  }
  return M(f)->xTruncate(RealOf(f), size);
}
int Sync(sqlite3_file* f, int flags) {
  std::lock_guard io(io_mu);
  if (tripped || (F(f)->log && fail_log_syncs)) return SQLITE_IOERR_FSYNC;
  int rc = M(f)->xSync(RealOf(f), flags);
  if (rc != SQLITE_OK) return rc;
  if (F(f)->log) ++log_syncs;
  if (F(f)->name != nullptr) {
    auto it = UnsyncedFiles().find(F(f)->name);
    if (it != UnsyncedFiles().end()) {
      sqlite3_int64 size = 0;
      it->second.undo.clear();
      it->second.synced_size =
          M(f)->xFileSize(RealOf(f), &size) == SQLITE_OK ? size : -1;
    }
  }
  return SQLITE_OK;
}
int FileSize(sqlite3_file* f, sqlite3_int64* out) {
  return M(f)->xFileSize(RealOf(f), out);
}
int Lock(sqlite3_file* f, int level) { return M(f)->xLock(RealOf(f), level); }
int Unlock(sqlite3_file* f, int level) {
  return M(f)->xUnlock(RealOf(f), level);
}
int CheckReservedLock(sqlite3_file* f, int* out) {
  return M(f)->xCheckReservedLock(RealOf(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
  return M(f)->xFileControl(RealOf(f), op, arg);
}
int SectorSize(sqlite3_file* f) { return M(f)->xSectorSize(RealOf(f)); }
int DeviceCharacteristics(sqlite3_file* f) {
  return M(f)->xDeviceCharacteristics(RealOf(f));
}
int ShmMap(sqlite3_file* f, int pg, int sz, int extend, void volatile** out) {
  return M(f)->xShmMap(RealOf(f), pg, sz, extend, out);
}
int ShmLock(sqlite3_file* f, int off, int n, int flags) {
  return M(f)->xShmLock(RealOf(f), off, n, flags);
}
void ShmBarrier(sqlite3_file* f) { M(f)->xShmBarrier(RealOf(f)); }
int ShmUnmap(sqlite3_file* f, int del) {
  return M(f)->xShmUnmap(RealOf(f), del);
}

constexpr sqlite3_io_methods kMethods = {2,
                                         Close,
                                         Read,
                                         Write,
                                         Truncate,
                                         Sync,
                                         FileSize,
                                         Lock,
                                         Unlock,
                                         CheckReservedLock,
                                         FileControl,
                                         SectorSize,
                                         DeviceCharacteristics,
                                         ShmMap,
                                         ShmLock,
                                         ShmBarrier,
                                         ShmUnmap,
                                         nullptr,
                                         nullptr};

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
         int* out_flags) {
  auto* f = reinterpret_cast<FaultFile*>(file);
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) +
                                            kFaultRealOffset);
  f->real->pMethods = nullptr;
  f->name = name;
  f->log = (flags & SQLITE_OPEN_WAL) != 0;
  int rc = BaseVfs(vfs)->xOpen(BaseVfs(vfs), name, f->real, flags, out_flags);
  if (rc == SQLITE_OK) {
    f->base.pMethods = &kMethods;
    std::lock_guard io(io_mu);
    OpenFiles().push_back(file);
  }
  return rc;
}

std::mutex mu;

}  // namespace

base::Status RegisterFaultVfs(const char* name, const char* base_vfs) {
  std::lock_guard lock(mu);
  if (sqlite3_vfs_find(name) != nullptr) return base::Ok();
  sqlite3_vfs* base = sqlite3_vfs_find(base_vfs);
  if (base == nullptr)
    return base::Fail(base::ErrorKind::kInternal, "fault vfs: no base vfs");
  auto* vfs = new sqlite3_vfs;
  FillForwardingVfs(vfs, base);
  vfs->zName = (new std::string(name))->c_str();
  vfs->szOsFile = kFaultRealOffset + base->szOsFile;
  vfs->xOpen = Open;
  if (sqlite3_vfs_register(vfs, 0) != SQLITE_OK) {
    return base::Fail(base::ErrorKind::kInternal, "fault vfs: register failed");
  }
  return base::Ok();
}

void ArmFaultVfs(uint64_t writes_before_cut, uint64_t seed) {
  std::lock_guard io(io_mu);
  lose_unsynced = false;
  tripped = false;
  writes_left = writes_before_cut;
  cut_seed = seed;
  armed = true;
}

void ArmFaultVfsPowerCut(uint64_t writes_before_cut, uint64_t seed) {
  ArmFaultVfs(writes_before_cut, seed);
  std::lock_guard io(io_mu);
  UnsyncedFiles().clear();
  lose_unsynced = true;
}

bool FaultVfsTripped() { return tripped; }

void FailFaultVfsLogSyncs(bool fail) { fail_log_syncs = fail; }

uint64_t FaultVfsLogSyncs() { return log_syncs; }

uint64_t FaultVfsLogReadBytes() { return log_read_bytes; }

void SetFaultVfsSpace(int64_t bytes) {
  std::lock_guard lock(space_mu);
  space_left = bytes < 0 ? -1 : bytes;
}

}  // namespace orvane::appdb
