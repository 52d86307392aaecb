// A test-only SQLite file layer that simulates a power cut at a write: once
// armed, it lets a given number of writes through, then writes only a leading
// part of the next one and fails it, and fails every write, sync and truncate
// after that. Put under the encrypting layer it shows what a torn block does to
// committed data. It can also play a small disk that fills up and is freed
// again. Nothing registers it outside tests.
#ifndef ORVANE_APPDB_FAULT_VFS_H_
#define ORVANE_APPDB_FAULT_VFS_H_

#include <cstdint>

#include "base/error.h"

namespace orvane::appdb {

// Registers the layer as `name` over the VFS `base_vfs` (the default one when
// null).
base::Status RegisterFaultVfs(const char* name, const char* base_vfs);

// Process-wide: after `writes_before_cut` successful writes the next write is
// cut to a length chosen from `seed` (between 0 and its length minus one).
// Arming again resets the layer.
void ArmFaultVfs(uint64_t writes_before_cut, uint64_t seed);

// As ArmFaultVfs, and at the cut the power goes: every file the layer has
// open loses what it was written since its last sync (its cut of the length
// is kept) before the torn part of the write lands. A commit reported as
// saved must have been synced to survive that.
void ArmFaultVfsPowerCut(uint64_t writes_before_cut, uint64_t seed);

// Process-wide: while set, a sync of a write-ahead log fails (and nothing
// else does).
void FailFaultVfsLogSyncs(bool fail);

// Process-wide: the syncs of write-ahead logs that went through.
uint64_t FaultVfsLogSyncs();

// Process-wide: the bytes asked of write-ahead logs by reads.
uint64_t FaultVfsLogReadBytes();

// True once the cut has happened.
bool FaultVfsTripped();

// Process-wide: the disk has `bytes` left for files to grow into (negative:
// no limit, the start). A write that would grow a file past that writes what
// fits, in whole 4096-byte blocks of the file as a file system does, and
// fails with SQLITE_FULL; writes within a file's length always go through,
// and cutting a file gives its space back.
void SetFaultVfsSpace(int64_t bytes);

}  // namespace orvane::appdb

#endif  // ORVANE_APPDB_FAULT_VFS_H_
