#include "appdb/fault_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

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

struct FaultFile {
  sqlite3_file base;
  sqlite3_file* real;
};

constexpr int kRealOffset = (sizeof(FaultFile) + 15) / 16 * 16;

sqlite3_file* Real(sqlite3_file* f) {
  return reinterpret_cast<FaultFile*>(f)->real;
}
const sqlite3_io_methods* M(sqlite3_file* f) { return Real(f)->pMethods; }

int Close(sqlite3_file* f) { return M(f)->xClose(Real(f)); }
int Read(sqlite3_file* f, void* out, int n, sqlite3_int64 off) {
  return M(f)->xRead(Real(f), out, n, off);
}

int Write(sqlite3_file* f, const void* data, int n, sqlite3_int64 off) {
  if (tripped) return SQLITE_IOERR_WRITE;
  if (armed && writes_left.fetch_sub(1) == 0) {
    tripped = true;
    // splitmix64 of the seed picks how much of this write reaches the disk.
    uint64_t z = cut_seed + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    int kept = n > 1 ? static_cast<int>(z % static_cast<uint64_t>(n)) : 0;
    if (kept > 0) M(f)->xWrite(Real(f), data, kept, off);
    return SQLITE_IOERR_WRITE;
  }
  std::lock_guard lock(space_mu);
  if (space_left >= 0) return WriteWithinSpace(Real(f), data, n, off);
  return M(f)->xWrite(Real(f), data, n, off);
}

int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (tripped) return SQLITE_IOERR_TRUNCATE;
  std::lock_guard lock(space_mu);
  sqlite3_int64 before = 0;
  if (space_left >= 0 && M(f)->xFileSize(Real(f), &before) == SQLITE_OK &&
      before > size) {
    space_left += before - size;
  }
  return M(f)->xTruncate(Real(f), size);
}
int Sync(sqlite3_file* f, int flags) {
  return tripped ? SQLITE_IOERR_FSYNC : M(f)->xSync(Real(f), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* out) {
  return M(f)->xFileSize(Real(f), out);
}
int Lock(sqlite3_file* f, int level) { return M(f)->xLock(Real(f), level); }
int Unlock(sqlite3_file* f, int level) { return M(f)->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) {
  return M(f)->xCheckReservedLock(Real(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
  return M(f)->xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file* f) { return M(f)->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) {
  return M(f)->xDeviceCharacteristics(Real(f));
}
int ShmMap(sqlite3_file* f, int pg, int sz, int extend, void volatile** out) {
  return M(f)->xShmMap(Real(f), pg, sz, extend, out);
}
int ShmLock(sqlite3_file* f, int off, int n, int flags) {
  return M(f)->xShmLock(Real(f), off, n, flags);
}
void ShmBarrier(sqlite3_file* f) { M(f)->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int del) { return M(f)->xShmUnmap(Real(f), del); }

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
                                            kRealOffset);
  f->real->pMethods = nullptr;
  int rc = BaseVfs(vfs)->xOpen(BaseVfs(vfs), name, f->real, flags, out_flags);
  if (rc == SQLITE_OK) f->base.pMethods = &kMethods;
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
  vfs->szOsFile = kRealOffset + base->szOsFile;
  vfs->xOpen = Open;
  if (sqlite3_vfs_register(vfs, 0) != SQLITE_OK) {
    return base::Fail(base::ErrorKind::kInternal, "fault vfs: register failed");
  }
  return base::Ok();
}

void ArmFaultVfs(uint64_t writes_before_cut, uint64_t seed) {
  tripped = false;
  writes_left = writes_before_cut;
  cut_seed = seed;
  armed = true;
}

bool FaultVfsTripped() { return tripped; }

void SetFaultVfsSpace(int64_t bytes) {
  std::lock_guard lock(space_mu);
  space_left = bytes < 0 ? -1 : bytes;
}

}  // namespace orvane::appdb
