/*
 * Builds a VFS whose methods pass their calls to the VFS beneath it. FillForwardingVfs keeps the
 * lower VFS in pAppData and the functions here fetch it back through BaseVfs on each call, so the
 * lower one must outlive the upper. They keep no state and hand back the lower layer's results
 * unchanged.
 */
#include "appdb/vfs_shim.h"

namespace orvane::appdb {
namespace {

// The lower VFS is also the first argument, because its method may read its own pAppData. The
// other forwarders do the same.
int Delete(sqlite3_vfs* v, const char* name, int sync_dir) {
  return BaseVfs(v)->xDelete(BaseVfs(v), name, sync_dir);
}
int Access(sqlite3_vfs* v, const char* name, int flags, int* out) {
  return BaseVfs(v)->xAccess(BaseVfs(v), name, flags, out);
}
int FullPathname(sqlite3_vfs* v, const char* name, int n, char* out) {
  return BaseVfs(v)->xFullPathname(BaseVfs(v), name, n, out);
}
void* DlOpen(sqlite3_vfs* v, const char* name) {
  return BaseVfs(v)->xDlOpen(BaseVfs(v), name);
}
void DlError(sqlite3_vfs* v, int n, char* out) {
  BaseVfs(v)->xDlError(BaseVfs(v), n, out);
}
void (*DlSym(sqlite3_vfs* v, void* h, const char* sym))(void) {
  return BaseVfs(v)->xDlSym(BaseVfs(v), h, sym);
}
void DlClose(sqlite3_vfs* v, void* h) { BaseVfs(v)->xDlClose(BaseVfs(v), h); }
int Randomness(sqlite3_vfs* v, int n, char* out) {
  return BaseVfs(v)->xRandomness(BaseVfs(v), n, out);
}
int Sleep(sqlite3_vfs* v, int us) { return BaseVfs(v)->xSleep(BaseVfs(v), us); }
int CurrentTime(sqlite3_vfs* v, double* out) {
  return BaseVfs(v)->xCurrentTime(BaseVfs(v), out);
}
int GetLastError(sqlite3_vfs* v, int n, char* out) {
  return BaseVfs(v)->xGetLastError(BaseVfs(v), n, out);
}
int CurrentTimeInt64(sqlite3_vfs* v, sqlite3_int64* out) {
  return BaseVfs(v)->xCurrentTimeInt64(BaseVfs(v), out);
}
int SetSystemCall(sqlite3_vfs* v, const char* name, sqlite3_syscall_ptr p) {
  return BaseVfs(v)->xSetSystemCall(BaseVfs(v), name, p);
}
sqlite3_syscall_ptr GetSystemCall(sqlite3_vfs* v, const char* name) {
  return BaseVfs(v)->xGetSystemCall(BaseVfs(v), name);
}
const char* NextSystemCall(sqlite3_vfs* v, const char* name) {
  return BaseVfs(v)->xNextSystemCall(BaseVfs(v), name);
}

}  // namespace

// Whatever *vfs held is wiped first, so xOpen and zName are null on return and have to be set
// afterwards.
void FillForwardingVfs(sqlite3_vfs* vfs, sqlite3_vfs* base) {
  *vfs = sqlite3_vfs{};
  // Capped at 3, the last version whose methods are filled in below: a base of version 4 gives 3,
  // one of version 1 stays 1.
  vfs->iVersion = base->iVersion < 3 ? base->iVersion : 3;
  vfs->szOsFile = base->szOsFile;
  vfs->mxPathname = base->mxPathname;
  vfs->pAppData = base;
  vfs->xDelete = Delete;
  vfs->xAccess = Access;
  vfs->xFullPathname = FullPathname;
  vfs->xDlOpen = DlOpen;
  vfs->xDlError = DlError;
  vfs->xDlSym = DlSym;
  vfs->xDlClose = DlClose;
  vfs->xRandomness = Randomness;
  vfs->xSleep = Sleep;
  vfs->xCurrentTime = CurrentTime;
  vfs->xGetLastError = GetLastError;
  // A base of version 1 need not have this member, so it is not offered.
  if (vfs->iVersion >= 2) vfs->xCurrentTimeInt64 = CurrentTimeInt64;
  if (vfs->iVersion >= 3) {
    vfs->xSetSystemCall = SetSystemCall;
    vfs->xGetSystemCall = GetSystemCall;
    vfs->xNextSystemCall = NextSystemCall;
  }
}

}  // namespace orvane::appdb
