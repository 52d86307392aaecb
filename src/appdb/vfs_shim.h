// Helpers for SQLite file layers that sit on top of another VFS: the VFS-level
// methods that such a layer does not change are handed on to the layer below.
#ifndef ORVANE_APPDB_VFS_SHIM_H_
#define ORVANE_APPDB_VFS_SHIM_H_

#include <sqlite3.h>

namespace orvane::appdb {

// Fills every method of `vfs` with one that calls the same method of `base`
// (kept in pAppData), and copies the sizes and version from `base`. The caller
// then replaces xOpen (and szOsFile) with its own and sets zName.
void FillForwardingVfs(sqlite3_vfs* vfs, sqlite3_vfs* base);

// The VFS below a layer filled by FillForwardingVfs.
inline sqlite3_vfs* BaseVfs(sqlite3_vfs* vfs) {
  return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

}  // namespace orvane::appdb

#endif  // ORVANE_APPDB_VFS_SHIM_H_
