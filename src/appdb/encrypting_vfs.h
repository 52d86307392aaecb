// The encrypting file layer under SQLite. Registered as the VFS "adiantum"; a
// database opened with the URI parameters vfs=adiantum and hexkey=<64 hex
// digits> or textkey=<pass phrase> is enciphered whole (main file, WAL and
// journals) in 4096-byte blocks with the Adiantum construction, each block
// tweaked by its byte offset. The -shm file stays plain.
#ifndef ORVANE_APPDB_ENCRYPTING_VFS_H_
#define ORVANE_APPDB_ENCRYPTING_VFS_H_

#include <cstdint>
#include <string>

#include "base/error.h"

struct sqlite3_file;

namespace orvane::appdb {

// The name the layer is registered under, as given in the vfs= URI parameter.
inline constexpr char kEncryptingVfsName[] = "adiantum";

// The file control (xFileControl, no argument) that a log of this layer
// answers SQLITE_OK: its zeros ahead may be written from another thread, by
// ExtendLogAhead, instead of in the commit. Other files, and files of other
// layers, answer SQLITE_NOTFOUND.
inline constexpr int kZerosAsideControl = 0x4f520002;

// Writes zeros past the end of the log named `wal_name` (its name as SQLite
// opens it, see sqlite3_filename_wal) up to `end` bytes, from a thread that
// does not write the log otherwise, and syncs them. The zeros are written
// only between this process's write transactions on the log, a step at a
// time: it stops as soon as one begins, or when the log is not open in this
// process, is shorter than `min_size` (it was cut back since), reaches `end`,
// or does not end on a block boundary; what it wrote stays. For logs that
// answer kZerosAsideControl, in shared-memory (not exclusive) locking mode.
base::Status ExtendLogAhead(const std::string& wal_name, int64_t end,
                            int64_t min_size);

// A key as the URI carries it.
struct CipherKey {
  enum class Kind { kNone, kHex, kText };
  Kind kind = Kind::kNone;
  std::string value;  // 64 hex digits for kHex, the pass phrase for kText
};

// Text keys are stretched with Argon2id (3 passes, 64 MiB, 1 lane) and a fixed
// salt.
//
// Registers the layer with SQLite (not as the default VFS), and "os" as another
// name of the plain unix file layer, for copies written without the key. Safe
// to call from any thread and any number of times; later calls do nothing.
base::Status RegisterEncryptingVfs();

// Registers the same layer under `name` on top of the VFS `base_vfs` instead of
// the default one; tests put a fault-injecting layer underneath this way. Later
// calls with a name that is already registered do nothing.
base::Status RegisterEncryptingVfsOver(const char* name, const char* base_vfs);

// Proves that `key` opens the database file at `path` before SQLite touches the
// file (so a failed open can never checkpoint or delete a left-over -wal):
// reads the first block, deciphers it with the key (or reads it plain for
// kNone) and checks the SQLite header. When that block is not a header (a crash
// may have torn it), a -wal or -journal header that deciphers proves the key
// instead. An empty or missing file without a log passes. Fails with
// kKeyVerification and a message that never contains the key (kInvalidArgument
// for a hexkey that is not 64 hexadecimal digits). The layer runs the same
// check itself when it opens a main database, and refuses the open with
// SQLITE_NOTADB.
base::Status VerifyKey(const std::string& path, const CipherKey& key);

// Group commit over an encrypted log. While one lives on a thread, the layer's
// sync of `log` (the write-ahead log of the connection that thread commits
// through) writes out the frames it holds back but leaves the disk flush to
// the owner of the scope, who must sync the log itself (its xSync, outside
// any scope) before it reports a commit made inside as saved. SQLite still
// runs the commit as a fully synced one, padding it to the end of a block, so
// that what the next commit appends never rewrites a block of this one. Other
// files, and the log on other threads, sync as always. Scopes do not nest: a
// scope for null defers nothing (a checkpoint inside a commit syncs for
// real).
class DeferLogSync {
 public:
  explicit DeferLogSync(sqlite3_file* log);
  ~DeferLogSync();
  DeferLogSync(const DeferLogSync&) = delete;
  DeferLogSync& operator=(const DeferLogSync&) = delete;

 private:
  sqlite3_file* previous_;
};

}  // namespace orvane::appdb

#endif  // ORVANE_APPDB_ENCRYPTING_VFS_H_
