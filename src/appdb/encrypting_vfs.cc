#include "appdb/encrypting_vfs.h"

#include <argon2.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appdb/adiantum.h"
#include "appdb/vfs_shim.h"

// On-disk layout
// --------------
// A file is cut into 4096-byte blocks at offsets 0, 4096, 8192, ...; block i is
// enciphered on its own with Adiantum, tweaked by its byte offset (the tweak is
// the offset as 8 bytes little-endian followed by 24 zero bytes). Adiantum
// preserves length, so the enciphered file has exactly the length of the plain
// one and needs no header or trailer: the length of the last block is simply
// the file length minus its offset. A last block shorter than Adiantum's
// 16-byte minimum is XORed with the XChaCha12 stream of the nonce (offset as 8
// bytes little-endian, 8 zero bytes, 2, 7 zero bytes); its first byte 16
// differs from every nonce the construction uses itself (1 inside Adiantum, 0
// for the key derivation).
//
// Writes that do not cover whole blocks are done by reading, deciphering,
// patching and re-enciphering the blocks they touch; a block whose length grows
// is enciphered again at its new length. Holes are never left: a write past the
// end first fills the gap with enciphered zeros.
//
// Crash safety
// ------------
// A torn write can scramble the whole 4096-byte block it hit, even bytes the
// write did not change. That is exactly SQLite's model of a disk whose sector
// is 4096 bytes and that lacks "power-safe overwrite", so the layer reports
// just that (sector size 4096; no POWERSAFE_OVERWRITE, no atomic-write or
// safe-append claims) and SQLite arranges its writes for it: with
// synchronous=FULL the write-ahead log pads every commit up to a sector
// boundary by repeating the commit frame and syncs there, so whatever a later
// transaction appends can only damage blocks past that boundary, which hold at
// most a redundant copy of the commit frame; the rollback journal covers every
// page of a sector that it changes. WAL frames (page + 24 bytes) therefore need
// no special alignment here. The one thing SQLite cannot cover is a main
// database page smaller than a block, as a checkpoint writes single pages:
// writing a database header with a page size below 4096 is refused. The crash
// test proves this with a layer that tears writes below the cipher; claiming
// power-safe overwrite makes it lose committed rows.
//
// Concurrency: appending to the log rewrites the block that holds the end of
// the last commit (frames do not end on block boundaries, not even after the
// padding of a synced commit). A reader in another connection that read that
// block in the same instant could see it half old, half new, and decipher
// garbage: a checkpoint would copy it into the database. The connections of
// this process to one log therefore share a lock: reads of the log take it
// shared, writes to it exclusive. Connections in another process are not
// covered; the program never opens an app's file from two processes.
//
// A block that is all zeros in the file reads as zeros (no block's ciphertext
// is, in practice). A log may be given zeros ahead of its end
// (ExtendLogAhead, from another thread between write transactions), written
// that way without the cipher; a commit whose frames end inside a block of
// them reads that block back as before, but finds zeros and deciphers
// nothing. What the file holds decides, so frames that a connection in
// another process wrote there are never taken for zeros.
//
// Shrinking a file to a length inside a block re-enciphers that block at its
// new length before cutting; SQLite shrinks like that only to drop log or
// journal content it no longer needs.
//
// Which files: the main database, its write-ahead log and its rollback journal
// use the database's key; temporary files (sort spills, statement journals,
// temporary databases) use a random key of their own, as nobody reads them
// after they are closed; the super-journal holds only file names and stays
// plain; the -shm index is shared memory that the layer below maps itself,
// never read through xRead, and stays plain. Memory-mapped I/O is not offered.

namespace orvane::appdb {
namespace {

constexpr int64_t kBlockBytes = 4096;
constexpr int kSectorBytes = 4096;

// Text keys are stretched with Argon2id: 3 passes over 64 MiB, one lane,
// 32-byte output, with a fixed application salt (a per-file salt would need a
// plain header; the pass phrase is the secret, the salt only separates this use
// from others).
constexpr uint32_t kArgonPasses = 3;
constexpr uint32_t kArgonMemoryKiB = 64 * 1024;
constexpr uint32_t kArgonLanes = 1;
constexpr std::string_view kArgonSalt = "orvaneforms-appdb-v1";

// Device capabilities that a block-enciphering layer cannot honour.
constexpr int kUnsafeCaps =
    SQLITE_IOCAP_ATOMIC | SQLITE_IOCAP_ATOMIC512 | SQLITE_IOCAP_ATOMIC1K |
    SQLITE_IOCAP_ATOMIC2K | SQLITE_IOCAP_ATOMIC4K | SQLITE_IOCAP_ATOMIC8K |
    SQLITE_IOCAP_ATOMIC16K | SQLITE_IOCAP_ATOMIC32K | SQLITE_IOCAP_ATOMIC64K |
    SQLITE_IOCAP_SAFE_APPEND | SQLITE_IOCAP_POWERSAFE_OVERWRITE |
    SQLITE_IOCAP_BATCH_ATOMIC;

struct SecretKey {
  uint8_t bytes[Adiantum::kKeyBytes];
  ~SecretKey() { OPENSSL_cleanse(bytes, sizeof(bytes)); }
};
using SecretPtr = std::shared_ptr<const SecretKey>;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Error texts here never carry the key.
base::Result<SecretPtr> DeriveKey(const CipherKey& key) {
  auto secret = std::make_shared<SecretKey>();
  switch (key.kind) {
    case CipherKey::Kind::kNone:
      return base::Fail(base::ErrorKind::kInvalidArgument, "no key given");
    case CipherKey::Kind::kHex:
      if (key.value.size() != 2 * Adiantum::kKeyBytes) {
        return base::Fail(base::ErrorKind::kInvalidArgument,
                          "hexkey must be 64 hexadecimal digits");
      }
      for (size_t i = 0; i < Adiantum::kKeyBytes; ++i) {
        int hi = HexValue(key.value[2 * i]),
            lo = HexValue(key.value[2 * i + 1]);
        if (hi < 0 || lo < 0) {
          return base::Fail(base::ErrorKind::kInvalidArgument,
                            "hexkey must be 64 hexadecimal digits");
        }
        secret->bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
      }
      return secret;
    case CipherKey::Kind::kText: {
      if (key.value.empty()) {
        return base::Fail(base::ErrorKind::kInvalidArgument,
                          "textkey is empty");
      }
      int rc = argon2id_hash_raw(kArgonPasses, kArgonMemoryKiB, kArgonLanes,
                                 key.value.data(), key.value.size(),
                                 kArgonSalt.data(), kArgonSalt.size(),
                                 secret->bytes, sizeof(secret->bytes));
      if (rc != ARGON2_OK) {
        return base::Fail(
            base::ErrorKind::kInternal,
            std::string("stretch textkey: ") + argon2_error_message(rc));
      }
      return secret;
    }
  }
  return base::Fail(base::ErrorKind::kInternal, "unknown key kind");
}

void CryptBlock(Adiantum& cipher, int64_t offset, uint8_t* data, size_t len,
                bool encrypt) {
  if (len >= Adiantum::kMinMessageBytes) {
    uint8_t tweak[Adiantum::kTweakBytes] = {};
    for (int i = 0; i < 8; ++i)
      tweak[i] = static_cast<uint8_t>(offset >> (8 * i));
    if (encrypt) {
      cipher.Encrypt(tweak, data, len);
    } else {
      cipher.Decrypt(tweak, data, len);
    }
    return;
  }
  uint8_t nonce[kXChaChaNonceBytes] = {};
  for (int i = 0; i < 8; ++i)
    nonce[i] = static_cast<uint8_t>(offset >> (8 * i));
  nonce[16] = 2;
  cipher.StreamXor(nonce, data, len);
}

constexpr uint8_t kDatabaseMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e',
                                        ' ', 'f', 'o', 'r', 'm', 'a',
                                        't', ' ', '3', '\0'};

uint32_t HeaderPageSize(const uint8_t* p) {
  uint32_t size = uint32_t{p[16]} << 8 | p[17];
  return size == 1 ? 65536 : size;
}

// A database header: magic, a valid page size, known format versions and the
// fixed payload fractions. Deciphering with a wrong key passes this with
// negligible probability.
bool IsDatabaseHeader(const uint8_t* p, size_t len) {
  if (len < 100 || std::memcmp(p, kDatabaseMagic, sizeof(kDatabaseMagic)) != 0)
    return false;
  uint32_t page = HeaderPageSize(p);
  if (page < 512 || page > 65536 || (page & (page - 1)) != 0) return false;
  if (p[18] < 1 || p[18] > 2 || p[19] < 1 || p[19] > 2) return false;
  return p[21] == 64 && p[22] == 32 && p[23] == 32;
}

bool IsWalHeader(const uint8_t* p, size_t len) {
  if (len < 32) return false;
  uint32_t magic =
      uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  uint32_t version =
      uint32_t{p[4]} << 24 | uint32_t{p[5]} << 16 | uint32_t{p[6]} << 8 | p[7];
  return (magic == 0x377f0682 || magic == 0x377f0683) && version == 3007000;
}

constexpr uint8_t kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9,
                                      0x20, 0xa1, 0x63, 0xd7};

bool IsJournalHeader(const uint8_t* p, size_t len) {
  return len >= 28 && std::memcmp(p, kJournalMagic, sizeof(kJournalMagic)) == 0;
}

enum class FileKind { kDatabase, kWal, kJournal };

bool IsHeader(FileKind kind, const uint8_t* p, size_t len) {
  switch (kind) {
    case FileKind::kDatabase:
      return IsDatabaseHeader(p, len);
    case FileKind::kWal:
      return IsWalHeader(p, len);
    case FileKind::kJournal:
      return IsJournalHeader(p, len);
  }
  return false;
}

enum class FirstBlock { kPlain, kEnciphered, kOther };

// Classifies the first block of a file: a plain header of its kind, a header
// enciphered under `cipher`, or neither. `data` is deciphered in place when a
// cipher is given.
FirstBlock ClassifyFirstBlock(uint8_t* data, size_t len, Adiantum* cipher,
                              FileKind kind) {
  if (IsHeader(kind, data, len)) return FirstBlock::kPlain;
  if (cipher == nullptr || len < Adiantum::kMinMessageBytes)
    return FirstBlock::kOther;
  CryptBlock(*cipher, 0, data, len, false);
  return IsHeader(kind, data, len) ? FirstBlock::kEnciphered
                                   : FirstBlock::kOther;
}

// Keys of the open main databases, by the database name pointer SQLite passed
// to xOpen, so that the log and journal of a database reuse its key instead of
// stretching a text key again.
std::mutex registry_mu;
std::map<const char*, SecretPtr>& Registry() {
  static auto* registry = new std::map<const char*, SecretPtr>();
  return *registry;
}

SecretPtr RegisteredKey(const char* db_name) {
  std::lock_guard lock(registry_mu);
  auto it = Registry().find(db_name);
  return it == Registry().end() ? nullptr : it->second;
}

struct EncFile;

// The open logs, by the name pointer of their database, so that the database's
// barrier can flush its log.
std::map<const char*, EncFile*>& Logs() {
  static auto* logs = new std::map<const char*, EncFile*>();
  return *logs;
}

SecretPtr KeyFromUri(const char* db_name) {
  const char* hex = sqlite3_uri_parameter(db_name, "hexkey");
  const char* text = sqlite3_uri_parameter(db_name, "textkey");
  if ((hex == nullptr) == (text == nullptr)) return nullptr;  // none, or both
  CipherKey key;
  key.kind = hex != nullptr ? CipherKey::Kind::kHex : CipherKey::Kind::kText;
  key.value = hex != nullptr ? hex : text;
  auto secret = DeriveKey(key);
  OPENSSL_cleanse(key.value.data(), key.value.size());
  return secret.has_value() ? *secret : nullptr;
}

SecretPtr RandomKey() {
  auto secret = std::make_shared<SecretKey>();
  if (RAND_bytes(secret->bytes, sizeof(secret->bytes)) != 1) return nullptr;
  return secret;
}

// The last block this file deciphered or enciphered, as ciphertext and
// plaintext. Log frames (page + 24 bytes) straddle blocks, so appending or
// reading them one by one meets each block twice; the second time the block's
// ciphertext is read again and, if it is byte for byte the one cached, the
// cached plaintext is used instead of deciphering. Comparing ciphertext makes
// this safe whatever other connections wrote in between: the same bytes at the
// same offset and length always decipher to the same plaintext.
struct BlockCache {
  int64_t start = -1;
  int64_t len = 0;
  uint8_t cipher[kBlockBytes];
  uint8_t plain[kBlockBytes];
};

// The log is written a frame at a time, a 24-byte header and then the page,
// so that each of its blocks used to be read back, patched and enciphered
// three times over as it grew. A log gathers what it is given in `tail`
// instead (plaintext of the bytes from the block-aligned `tail_start` on) and
// enciphers and writes each block once: when the tail grows long, before it
// is synced, read, cut or closed, when a write lands outside it, and when the
// database publishes a commit to other connections (its shared-memory
// barrier), so that a commit reaches the file before anyone can see it even
// without a sync. Bytes that SQLite has not synced may be lost in a crash
// anyway, so holding them back changes nothing that it relies on. (In
// exclusive locking mode there is no publishing step: there a commit reaches
// the file at its sync, which the app databases' synchronous=FULL makes.)
constexpr int64_t kTailFlushBytes = 64 * kBlockBytes;

// What this process's connections to one log share.
struct SharedLog {
  // Taken around each write of the log, shared around each read (see
  // "Concurrency" above).
  std::shared_mutex io;
  // Zeros written ahead of the log from another thread (ExtendLogAhead) wait
  // for its write transactions to end: a transaction decides by the log's
  // length whether a block it writes is enciphered whole or at a shorter
  // length, and must not see the log grow under it. Held only for a step of
  // the zeros, or to set `writing`.
  std::mutex aside_mu;
  // A connection of this process holds the log's write lock.
  bool writing = false;
  // The log's cipher, for ExtendLogAhead's use (under aside_mu): the last
  // block of a log, when shorter than a block, is enciphered again whole
  // before zeros follow it.
  std::unique_ptr<Adiantum> cipher;
};

struct FileState {
  std::unique_ptr<Adiantum> cipher;
  const char* registered_name = nullptr;
  bool main_db = false;
  // The log's database name in the registry of logs, when this is a log.
  const char* wal_of = nullptr;
  uint8_t scratch[kBlockBytes];
  uint8_t io[kBlockBytes];
  BlockCache cache;
  int64_t tail_start = -1;  // -1: nothing held back
  int64_t real_size = 0;    // the file's length below, while a tail is held
  std::vector<uint8_t> tail;
  // A tail that could not be written fails every later use of the log, so
  // that a lost frame is never mistaken for a written one, until the
  // transaction that wrote it has ended (ForgetFailedTail): its frames were
  // never committed, so nothing lost is ever read.
  int tail_error = SQLITE_OK;
  // The failed tail held a commit already published to other connections
  // (possible only without full syncs): that loss is kept for good.
  bool tail_error_published = false;
  // Logs only: the header was written and has not been synced since.
  bool header_unsynced = false;
  // Logs only: shared by this process's connections to the same log.
  std::shared_ptr<SharedLog> log;
  // Logs only, while a tail is held: the tail ends inside a block the file
  // already has, and the file's bytes from the tail's end up to here are
  // still to be read into it (see HoldWrite); -1: none.
  int64_t tail_fill_end = -1;

  ~FileState() {
    OPENSSL_cleanse(scratch, sizeof(scratch));
    OPENSSL_cleanse(cache.plain, sizeof(cache.plain));
    if (!tail.empty()) OPENSSL_cleanse(tail.data(), tail.size());
  }
};

struct EncFile {
  sqlite3_file base;
  sqlite3_file* real;
  FileState* state;
};

constexpr int kRealOffset = (sizeof(EncFile) + 15) / 16 * 16;

EncFile* Enc(sqlite3_file* file) { return reinterpret_cast<EncFile*>(file); }
sqlite3_file* Real(sqlite3_file* file) { return Enc(file)->real; }
const sqlite3_io_methods* RealMethods(sqlite3_file* file) {
  return Real(file)->pMethods;
}

// Held around a write to a log (no lock for other files).
std::unique_lock<std::shared_mutex> LockForWrite(const FileState* st) {
  return st->log != nullptr ? std::unique_lock<std::shared_mutex>(st->log->io)
                            : std::unique_lock<std::shared_mutex>();
}

// Held around a read of a log, shared with the other readers.
std::shared_lock<std::shared_mutex> LockForRead(const FileState* st) {
  return st->log != nullptr ? std::shared_lock<std::shared_mutex>(st->log->io)
                            : std::shared_lock<std::shared_mutex>();
}

// The shared state of the log at `wal_name`, made on first use with the key
// `make`; null when no connection has it open and `make` is null.
std::mutex shared_logs_mu;
std::shared_ptr<SharedLog> SharedLogOf(const std::string& wal_name,
                                       const SecretKey* make) {
  static auto* logs = new std::map<std::string, std::weak_ptr<SharedLog>>();
  std::lock_guard lock(shared_logs_mu);
  for (auto it = logs->begin(); it != logs->end();) {
    it = it->second.expired() ? logs->erase(it) : std::next(it);
  }
  std::shared_ptr<SharedLog> found;
  if (auto it = logs->find(wal_name); it != logs->end())
    found = it->second.lock();
  if (found == nullptr && make != nullptr) {
    found = std::make_shared<SharedLog>();
    found->cipher = Adiantum::Create(make->bytes);
    (*logs)[wal_name] = found;
  }
  return found;
}

int RealSize(EncFile* f, int64_t* size) {
  sqlite3_int64 s = 0;
  int rc = f->real->pMethods->xFileSize(f->real, &s);
  *size = s;
  return rc;
}

// A block whose bytes in the file are all zeros holds zeros: no block's
// ciphertext is all zeros (one in 2^32768), so zeros ahead of a log are
// written as they are, without the cipher.
bool IsZeros(const uint8_t* p, int64_t len) {
  static const uint8_t kZeroBlock[kBlockBytes] = {};
  return len > 0 && std::memcmp(p, kZeroBlock, len) == 0;
}

// Deciphers the `len` bytes of ciphertext in `cipher_text` (the block at
// `block_start`) into `plain`, from the cache when it holds exactly this
// ciphertext.
void Decipher(FileState* st, int64_t block_start, const uint8_t* cipher_text,
              int64_t len, uint8_t* plain) {
  if (IsZeros(cipher_text, len)) {
    std::memset(plain, 0, len);
    return;
  }
  BlockCache& c = st->cache;
  if (c.start == block_start && c.len == len &&
      std::memcmp(c.cipher, cipher_text, len) == 0) {
    std::memcpy(plain, c.plain, len);
    return;
  }
  std::memcpy(c.cipher, cipher_text, len);
  std::memcpy(plain, cipher_text, len);
  CryptBlock(*st->cipher, block_start, plain, len, false);
  std::memcpy(c.plain, plain, len);
  c.start = block_start;
  c.len = len;
}

// Reads and deciphers the `len` bytes of the block at `block_start` into `buf`.
int ReadBlock(EncFile* f, int64_t block_start, uint8_t* buf, int64_t len) {
  int rc = f->real->pMethods->xRead(f->real, f->state->io,
                                    static_cast<int>(len), block_start);
  if (rc == SQLITE_IOERR_SHORT_READ)
    return SQLITE_IOERR_READ;  // the file shrank under us
  if (rc != SQLITE_OK) return rc;
  Decipher(f->state, block_start, f->state->io, len, buf);
  return SQLITE_OK;
}

// Enciphers the plaintext block in `buf` in place, remembering both forms.
void Encipher(FileState* st, int64_t block_start, uint8_t* buf, int64_t len) {
  BlockCache& c = st->cache;
  std::memcpy(c.plain, buf, len);
  CryptBlock(*st->cipher, block_start, buf, len, true);
  std::memcpy(c.cipher, buf, len);
  c.start = block_start;
  c.len = len;
}

// Enciphers and writes the first `n` bytes of the tail (whole blocks, or all
// of it) and keeps the rest. The layer below takes at most 128 KiB a write.
int WriteTail(EncFile* f, int64_t n) {
  constexpr int64_t kMaxWrite = 16 * kBlockBytes;
  FileState* st = f->state;
  for (int64_t at = 0; at < n; at += kBlockBytes) {
    Encipher(st, st->tail_start + at, st->tail.data() + at,
             std::min(kBlockBytes, n - at));
  }
  int rc = SQLITE_OK;
  for (int64_t at = 0; at < n && rc == SQLITE_OK; at += kMaxWrite) {
    auto lock = LockForWrite(st);
    rc = f->real->pMethods->xWrite(
        f->real, st->tail.data() + at,
        static_cast<int>(std::min(kMaxWrite, n - at)), st->tail_start + at);
  }
  st->real_size = std::max(st->real_size, st->tail_start + n);
  st->tail.erase(st->tail.begin(), st->tail.begin() + n);
  st->tail_start += n;
  return rc;
}

int64_t TailEnd(const FileState* st) {
  return st->tail_start + static_cast<int64_t>(st->tail.size());
}

// Appends the file's own bytes of the block at `start` (a block boundary at
// the tail's end) to the tail. While a transaction writes the log nobody else
// does, so the file's length taken when the tail began still holds.
int LoadIntoTail(EncFile* f, int64_t start) {
  FileState* st = f->state;
  const int64_t len = std::min(kBlockBytes, st->real_size - start);
  if (int rc = ReadBlock(f, start, st->scratch, len); rc != SQLITE_OK)
    return rc;
  st->tail.insert(st->tail.end(), st->scratch, st->scratch + len);
  return SQLITE_OK;
}

// Reads the file's bytes from the tail's end to `tail_fill_end` into the
// tail, completing its last block.
int FillTail(EncFile* f) {
  FileState* st = f->state;
  const int64_t have = TailEnd(st);
  const int64_t block_start = have - have % kBlockBytes;
  if (int rc = ReadBlock(f, block_start, st->scratch,
                         st->tail_fill_end - block_start);
      rc != SQLITE_OK) {
    return rc;
  }
  st->tail.insert(st->tail.end(), st->scratch + (have - block_start),
                  st->scratch + (st->tail_fill_end - block_start));
  st->tail_fill_end = -1;
  return SQLITE_OK;
}

// Lets go of the tail's bytes (plaintext, wiped) and of what it was to read.
void DropTail(FileState* st) {
  if (!st->tail.empty()) OPENSSL_cleanse(st->tail.data(), st->tail.size());
  st->tail.clear();
  st->tail_start = -1;
  st->tail_fill_end = -1;
}

// Writes out everything held back.
int FlushTail(EncFile* f) {
  FileState* st = f->state;
  if (st->tail_error != SQLITE_OK) return st->tail_error;
  if (st->tail_start < 0) return SQLITE_OK;
  int rc = st->tail_fill_end >= 0 ? FillTail(f) : SQLITE_OK;
  if (rc == SQLITE_OK) rc = WriteTail(f, static_cast<int64_t>(st->tail.size()));
  DropTail(st);
  st->tail_error = rc;
  return rc;
}

constexpr int kNotHeld = -1;

// Takes a write into a log's tail; kNotHeld when it must go to the file now
// (it would leave a gap past the end).
int HoldWrite(EncFile* f, const uint8_t* src, int64_t amount, int64_t offset) {
  FileState* st = f->state;
  if (st->tail_error != SQLITE_OK) return st->tail_error;
  if (st->tail_fill_end >= 0 && offset > TailEnd(st) &&
      offset <= st->tail_fill_end) {
    // A write past the tail's end but inside the block it left open.
    if (int rc = FillTail(f); rc != SQLITE_OK) return rc;
  }
  if (st->tail_start >= 0 &&
      (offset < st->tail_start || offset > TailEnd(st))) {
    if (int rc = FlushTail(f); rc != SQLITE_OK) return rc;
  }
  if (st->tail_start < 0) {
    int64_t size = 0;
    if (int rc = RealSize(f, &size); rc != SQLITE_OK) return rc;
    if (offset > size) return kNotHeld;
    st->tail_start = offset - offset % kBlockBytes;
    st->real_size = size;
  }
  const int64_t end = offset + amount;
  for (;;) {
    const int64_t have = TailEnd(st);
    if (have >= end) break;
    if (st->tail_fill_end >= 0) {
      // The tail ends inside a block the file has; this write (from at most
      // the tail's end) covers more of it.
      if (end < st->tail_fill_end) {
        st->tail.resize(end - st->tail_start);
        break;
      }
      st->tail.resize(st->tail_fill_end - st->tail_start);
      st->tail_fill_end = -1;
      continue;
    }
    // A block the file already has keeps the bytes this write does not cover
    // (a log that starts over writes across its old frames; frames reach the
    // zeros kept ahead of the log). Bytes ahead of the write (only where the
    // tail begins) are read now. Bytes after it are read only when the tail
    // is written out, as the writes that follow usually cover them: a
    // commit's frames run on through every block they reach but the last, so
    // reading each block as they entered it read and deciphered every block
    // of the commit for the last one's sake.
    const int64_t old_end = std::min(have + kBlockBytes, st->real_size);
    if (have % kBlockBytes == 0 && have < st->real_size &&
        !(offset <= have && end >= old_end)) {
      if (offset > have) {
        if (int rc = LoadIntoTail(f, have); rc != SQLITE_OK) return rc;
        continue;
      }
      st->tail_fill_end = old_end;
      st->tail.resize(end - st->tail_start);
      break;
    }
    const int64_t block_end = have - have % kBlockBytes + kBlockBytes;
    st->tail.resize(std::min(end, block_end) - st->tail_start);
  }
  std::memcpy(st->tail.data() + (offset - st->tail_start), src, amount);
  if (static_cast<int64_t>(st->tail.size()) >= kTailFlushBytes) {
    st->tail_error = WriteTail(
        f, static_cast<int64_t>(st->tail.size()) / kBlockBytes * kBlockBytes);
    return st->tail_error;
  }
  return SQLITE_OK;
}

int EncClose(sqlite3_file* file) {
  EncFile* f = Enc(file);
  int flushed = f->real->pMethods != nullptr ? FlushTail(f) : SQLITE_OK;
  int rc = f->real->pMethods != nullptr ? f->real->pMethods->xClose(f->real)
                                        : SQLITE_OK;
  if (rc == SQLITE_OK) rc = flushed;
  if (f->state->registered_name != nullptr) {
    std::lock_guard lock(registry_mu);
    Registry().erase(f->state->registered_name);
  }
  if (f->state->wal_of != nullptr) {
    std::lock_guard lock(registry_mu);
    auto it = Logs().find(f->state->wal_of);
    if (it != Logs().end() && it->second == f) Logs().erase(it);
  }
  delete f->state;
  f->state = nullptr;
  return rc;
}

int EncRead(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  EncFile* f = Enc(file);
  if (int rc = FlushTail(f); rc != SQLITE_OK) return rc;
  auto log_lock = LockForRead(f->state);
  uint8_t* dst = static_cast<uint8_t*>(out);
  bool short_read = false;
  int64_t file_size = -1;
  const int64_t end = offset + amount;
  for (int64_t pos = offset; pos < end;) {
    const int64_t block_start = pos - pos % kBlockBytes;
    const int64_t in_block = pos - block_start;
    const int64_t n = std::min(end - pos, kBlockBytes - in_block);
    uint8_t* target = dst + (pos - offset);
    // A whole aligned block is deciphered in the caller's buffer, anything else
    // in scratch.
    const bool direct = in_block == 0 && n == kBlockBytes;
    uint8_t* buf = direct ? target : f->state->io;
    int rc = f->real->pMethods->xRead(f->real, buf, kBlockBytes, block_start);
    int64_t len = kBlockBytes;
    if (rc == SQLITE_IOERR_SHORT_READ) {
      if (file_size < 0 && (rc = RealSize(f, &file_size)) != SQLITE_OK)
        return rc;
      len = std::clamp<int64_t>(file_size - block_start, 0, kBlockBytes);
    } else if (rc != SQLITE_OK) {
      return rc;
    }
    if (len > 0 && direct) {
      if (!IsZeros(buf, len))
        CryptBlock(*f->state->cipher, block_start, buf, len, false);
    } else if (len > 0) {
      Decipher(f->state, block_start, buf, len, f->state->scratch);
      buf = f->state->scratch;
    }
    const int64_t have = std::clamp<int64_t>(len - in_block, 0, n);
    if (!direct) std::memcpy(target, buf + in_block, have);
    if (have < n) {
      std::memset(target + have, 0, n - have);
      short_read = true;
    }
    pos += n;
  }
  return short_read ? SQLITE_IOERR_SHORT_READ : SQLITE_OK;
}

// Writes `amount` bytes of `src` (zeros when null) at `offset` into a file now
// `size` long, with `offset` <= `size`.
int WriteRange(EncFile* f, const uint8_t* src, int64_t amount, int64_t offset,
               int64_t size) {
  const int64_t end = offset + amount;
  const int64_t new_size = std::max(size, end);
  uint8_t* buf = f->state->scratch;
  for (int64_t pos = offset; pos < end;) {
    const int64_t block_start = pos - pos % kBlockBytes;
    const int64_t in_block = pos - block_start;
    const int64_t n = std::min(end - pos, kBlockBytes - in_block);
    const int64_t new_len = std::min(kBlockBytes, new_size - block_start);
    const int64_t old_len =
        std::clamp<int64_t>(size - block_start, 0, kBlockBytes);
    if (in_block != 0 || n < new_len) {
      // Keep the bytes of the block that this write does not cover.
      if (old_len > 0) {
        if (int rc = ReadBlock(f, block_start, buf, old_len); rc != SQLITE_OK)
          return rc;
      }
      if (new_len > old_len) std::memset(buf + old_len, 0, new_len - old_len);
    }
    if (src != nullptr) {
      std::memcpy(buf + in_block, src + (pos - offset), n);
    } else {
      std::memset(buf + in_block, 0, n);
    }
    if (f->state->main_db && block_start == 0 && new_len >= 18 &&
        std::memcmp(buf, kDatabaseMagic, sizeof(kDatabaseMagic)) == 0 &&
        HeaderPageSize(buf) < kBlockBytes) {
      return SQLITE_IOERR_WRITE;  // pages smaller than a block are not
                                  // crash-safe here
    }
    Encipher(f->state, block_start, buf, new_len);
    auto lock = LockForWrite(f->state);
    int rc = f->real->pMethods->xWrite(f->real, buf, static_cast<int>(new_len),
                                       block_start);
    if (rc != SQLITE_OK) return rc;
    pos += n;
  }
  return SQLITE_OK;
}

int EncWrite(sqlite3_file* file, const void* data, int amount,
             sqlite3_int64 offset) {
  EncFile* f = Enc(file);
  if (f->state->wal_of != nullptr) {
    // The log's header: written when the log starts (over), and synced on its
    // own before any frame that carries its new salt (see EncSync).
    if (offset == 0) f->state->header_unsynced = true;
    int rc = HoldWrite(f, static_cast<const uint8_t*>(data), amount, offset);
    if (rc != kNotHeld) return rc;
  }
  int64_t size = 0;
  if (int rc = RealSize(f, &size); rc != SQLITE_OK) return rc;
  if (offset > size) {
    if (int rc = WriteRange(f, nullptr, offset - size, size, size);
        rc != SQLITE_OK)
      return rc;
    size = offset;
  }
  return WriteRange(f, static_cast<const uint8_t*>(data), amount, offset, size);
}

int EncTruncate(sqlite3_file* file, sqlite3_int64 new_size) {
  EncFile* f = Enc(file);
  if (int rc = FlushTail(f); rc != SQLITE_OK) return rc;
  int64_t size = 0;
  if (int rc = RealSize(f, &size); rc != SQLITE_OK) return rc;
  if (new_size >= size) {
    return new_size == size
               ? SQLITE_OK
               : WriteRange(f, nullptr, new_size - size, size, size);
  }
  if (const int64_t rest = new_size % kBlockBytes; rest != 0) {
    // The block that becomes the last one is enciphered again at its shorter
    // length.
    const int64_t block_start = new_size - rest;
    const int64_t old_len = std::min(kBlockBytes, size - block_start);
    uint8_t* buf = f->state->scratch;
    if (int rc = ReadBlock(f, block_start, buf, old_len); rc != SQLITE_OK)
      return rc;
    Encipher(f->state, block_start, buf, rest);
    auto lock = LockForWrite(f->state);
    int rc = f->real->pMethods->xWrite(f->real, buf, static_cast<int>(rest),
                                       block_start);
    if (rc != SQLITE_OK) return rc;
  }
  auto lock = LockForWrite(f->state);
  return RealMethods(file)->xTruncate(Real(file), new_size);
}

// The log whose syncs this thread's group commit flushes itself.
thread_local sqlite3_file* deferred_log = nullptr;

// A deferred sync only writes out what is held back. The sync of a log's new
// header is never deferred: SQLite makes it before the frames of a log that
// starts over overwrite the old ones, so that a crash can never leave the old
// header in front of a cut-back log whose first frames are old ones again
// (they would be read as committed, over newer pages in the database).
int EncSync(sqlite3_file* file, int flags) {
  FileState* st = Enc(file)->state;
  if (int rc = FlushTail(Enc(file)); rc != SQLITE_OK) return rc;
  if (file == deferred_log && !st->header_unsynced) return SQLITE_OK;
  int rc = RealMethods(file)->xSync(Real(file), flags);
  if (rc == SQLITE_OK) st->header_unsynced = false;
  return rc;
}

int EncFileSize(sqlite3_file* file, sqlite3_int64* size) {
  const FileState* st = Enc(file)->state;
  if (st->tail_start >= 0) {
    *size = std::max<int64_t>(
        st->real_size, st->tail_start + static_cast<int64_t>(st->tail.size()));
    return SQLITE_OK;
  }
  return RealMethods(file)->xFileSize(Real(file), size);
}

int EncLock(sqlite3_file* file, int level) {
  return RealMethods(file)->xLock(Real(file), level);
}

int EncUnlock(sqlite3_file* file, int level) {
  return RealMethods(file)->xUnlock(Real(file), level);
}

int EncCheckReservedLock(sqlite3_file* file, int* out) {
  return RealMethods(file)->xCheckReservedLock(Real(file), out);
}

int EncFileControl(sqlite3_file* file, int op, void* arg) {
  switch (op) {
    case kZerosAsideControl:
      return Enc(file)->state->wal_of != nullptr &&
                     Enc(file)->state->log != nullptr
                 ? SQLITE_OK
                 : SQLITE_NOTFOUND;
    case SQLITE_FCNTL_SIZE_HINT:
    case SQLITE_FCNTL_CHUNK_SIZE:
      // Growing the file ahead of time would put bytes on disk that were never
      // enciphered.
      return SQLITE_OK;
    case SQLITE_FCNTL_VFSNAME: {
      int rc = RealMethods(file)->xFileControl(Real(file), op, arg);
      char** name = static_cast<char**>(arg);
      *name = rc == SQLITE_OK && *name != nullptr
                  ? sqlite3_mprintf("adiantum/%z", *name)
                  : sqlite3_mprintf("adiantum");
      return SQLITE_OK;
    }
    default:
      return RealMethods(file)->xFileControl(Real(file), op, arg);
  }
}

int EncSectorSize(sqlite3_file*) { return kSectorBytes; }

int EncDeviceCharacteristics(sqlite3_file* file) {
  return RealMethods(file)->xDeviceCharacteristics(Real(file)) & ~kUnsafeCaps;
}

int EncShmMap(sqlite3_file* file, int page, int page_size, int extend,
              void volatile** out) {
  return RealMethods(file)->xShmMap(Real(file), page, page_size, extend, out);
}

// The log this connection's main database writes through; null for other
// files and before the log is open. Called with registry_mu held.
EncFile* LogOf(sqlite3_file* db_file) {
  const char* name = Enc(db_file)->state->registered_name;
  if (name == nullptr) return nullptr;
  auto it = Logs().find(name);
  return it != Logs().end() ? it->second : nullptr;
}

// Drops the frames a failed write held back and clears its error, once the
// transaction that wrote them has ended: SQLite wrote them for that
// transaction only and never counts them as committed, so the log is sound
// without them and the next transaction writes over their place. This is
// what lets a connection work again once a full disk has room.
void ForgetFailedTail(EncFile* log) {
  FileState* st = log->state;
  if (st->tail_error == SQLITE_OK || st->tail_error_published) return;
  DropTail(st);
  st->tail_error = SQLITE_OK;
}

int EncShmLock(sqlite3_file* file, int offset, int n, int flags) {
  // The log's write lock (the first lock byte) is let go when a write
  // transaction ends, committed or rolled back. What the transaction held
  // back is written out first (a commit's frames are out already), so that
  // zeros written ahead of the log from now on (see SharedLog) meet a log
  // that is all in the file.
  const bool write_lock = offset == 0 && n == 1;
  if (write_lock && flags == (SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE)) {
    std::lock_guard lock(registry_mu);
    if (EncFile* log = LogOf(file)) {
      ForgetFailedTail(log);
      (void)FlushTail(log);  // a failure stays with the log (tail_error)
      if (log->state->log != nullptr) {
        std::lock_guard aside(log->state->log->aside_mu);
        log->state->log->writing = false;
      }
    }
  }
  const int rc = RealMethods(file)->xShmLock(Real(file), offset, n, flags);
  if (rc == SQLITE_OK && write_lock &&
      flags == (SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE)) {
    std::lock_guard lock(registry_mu);
    if (EncFile* log = LogOf(file); log != nullptr && log->state->log) {
      // Waits for at most one step of zeros under way.
      std::lock_guard aside(log->state->log->aside_mu);
      log->state->log->writing = true;
    }
  }
  return rc;
}

void EncShmBarrier(sqlite3_file* file) {
  // A commit is published to other connections between two barriers: its
  // frames must be in the file by then. A failed write here fails the log's
  // next sync, read or write, for good.
  {
    std::lock_guard lock(registry_mu);
    EncFile* log = LogOf(file);
    if (log != nullptr && log->state->tail_error == SQLITE_OK &&
        FlushTail(log) != SQLITE_OK) {
      log->state->tail_error_published = true;
    }
  }
  RealMethods(file)->xShmBarrier(Real(file));
}

int EncShmUnmap(sqlite3_file* file, int delete_flag) {
  return RealMethods(file)->xShmUnmap(Real(file), delete_flag);
}

// Version 2: shared memory for the WAL index, but no xFetch, so SQLite never
// maps the file.
constexpr sqlite3_io_methods kEncMethods = {2,
                                            EncClose,
                                            EncRead,
                                            EncWrite,
                                            EncTruncate,
                                            EncSync,
                                            EncFileSize,
                                            EncLock,
                                            EncUnlock,
                                            EncCheckReservedLock,
                                            EncFileControl,
                                            EncSectorSize,
                                            EncDeviceCharacteristics,
                                            EncShmMap,
                                            EncShmLock,
                                            EncShmBarrier,
                                            EncShmUnmap,
                                            nullptr,
                                            nullptr};

// Reads up to one block from the start of `path`: nullopt when the file does
// not exist.
base::Result<std::optional<std::vector<uint8_t>>> ReadFirstBlock(
    const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return base::Fail(base::ErrorKind::kIo,
                      std::string("open: ") + std::strerror(errno));
  }
  std::vector<uint8_t> data(kBlockBytes);
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::pread(fd, data.data() + got, data.size() - got,
                        static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return base::Fail(base::ErrorKind::kIo,
                        std::string("read: ") + std::strerror(err));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  data.resize(got);
  return data;
}

enum class KeyCheck { kOpens, kNotEncrypted, kEncrypted, kWrongKey };

// Decides whether `cipher` (null: no key) opens the database at `path` from the
// first blocks of the file, its log and its journal, without changing any of
// them. The database header decides when it is intact; a crash may have torn it
// while the log or the journal still holds the page, so a log or journal header
// that deciphers is proof of the key too. A file that does not exist or is
// empty, with no companion, is a new database and opens.
base::Result<KeyCheck> CheckKey(const std::string& path, Adiantum* cipher) {
  bool seen = false;
  for (FileKind kind :
       {FileKind::kDatabase, FileKind::kWal, FileKind::kJournal}) {
    std::string name = path + (kind == FileKind::kWal       ? "-wal"
                               : kind == FileKind::kJournal ? "-journal"
                                                            : "");
    ORVANE_ASSIGN_OR_RETURN(auto block, ReadFirstBlock(name));
    if (!block.has_value() || block->empty()) continue;
    seen = seen || kind == FileKind::kDatabase || kind == FileKind::kWal;
    FirstBlock found =
        ClassifyFirstBlock(block->data(), block->size(), cipher, kind);
    OPENSSL_cleanse(block->data(), block->size());
    if (found == FirstBlock::kPlain) {
      return cipher == nullptr ? KeyCheck::kOpens : KeyCheck::kNotEncrypted;
    }
    if (found == FirstBlock::kEnciphered) return KeyCheck::kOpens;
  }
  if (!seen) return KeyCheck::kOpens;
  return cipher == nullptr ? KeyCheck::kEncrypted : KeyCheck::kWrongKey;
}

int EncOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file,
            int flags, int* out_flags) {
  sqlite3_vfs* base = BaseVfs(vfs);
  if ((flags & SQLITE_OPEN_SUPER_JOURNAL) != 0) {
    return base->xOpen(base, name, file, flags, out_flags);  // file names only
  }
  EncFile* f = Enc(file);
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) +
                                            kRealOffset);
  f->real->pMethods = nullptr;
  f->state = nullptr;

  const bool main_db = (flags & SQLITE_OPEN_MAIN_DB) != 0 && name != nullptr;
  const bool keyed = name != nullptr &&
                     (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL |
                               SQLITE_OPEN_WAL)) != 0;
  SecretPtr key;
  if (keyed) {
    const char* db_name = main_db ? name : sqlite3_filename_database(name);
    if (!main_db) key = RegisteredKey(db_name);
    if (key == nullptr) key = KeyFromUri(db_name);
    if (key == nullptr)
      return SQLITE_CANTOPEN;  // never fall back to a plain file
  } else {
    key = RandomKey();
    if (key == nullptr) return SQLITE_CANTOPEN;
  }
  auto state = std::make_unique<FileState>();
  state->cipher = Adiantum::Create(key->bytes);
  state->main_db = main_db;
  if (state->cipher == nullptr) return SQLITE_CANTOPEN;

  int rc = base->xOpen(base, name, f->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    if (f->real->pMethods != nullptr) f->real->pMethods->xClose(f->real);
    return rc;
  }
  f->state = state.release();
  // A wrong key (or a plain file) is refused before SQLite reads, replays or
  // resets anything.
  if (main_db &&
      CheckKey(name, f->state->cipher.get()).value_or(KeyCheck::kWrongKey) !=
          KeyCheck::kOpens) {
    f->real->pMethods->xClose(f->real);
    delete f->state;
    f->state = nullptr;
    return SQLITE_NOTADB;
  }
  if (main_db) {
    std::lock_guard lock(registry_mu);
    Registry()[name] = key;
    f->state->registered_name = name;
  }
  if ((flags & SQLITE_OPEN_WAL) != 0 && name != nullptr) {
    f->state->log = SharedLogOf(name, key.get());
    std::lock_guard lock(registry_mu);
    f->state->wal_of = sqlite3_filename_database(name);
    Logs()[f->state->wal_of] = f;
  }
  f->base.pMethods = &kEncMethods;
  return SQLITE_OK;
}

std::mutex register_mu;

base::Status RegisterOver(const char* name, const char* base_name) {
  std::lock_guard lock(register_mu);
  if (sqlite3_vfs_find(name) != nullptr) return base::Ok();
  sqlite3_vfs* base = sqlite3_vfs_find(base_name);
  if (base == nullptr) {
    return base::Fail(base::ErrorKind::kInternal,
                      std::string("register encrypting vfs: no vfs named ") +
                          (base_name != nullptr ? base_name : "(default)"));
  }
  // Registered VFS objects live as long as the process.
  auto* vfs = new sqlite3_vfs;
  FillForwardingVfs(vfs, base);
  vfs->zName = (new std::string(name))->c_str();
  vfs->szOsFile = kRealOffset + base->szOsFile;
  vfs->xOpen = EncOpen;
  if (int rc = sqlite3_vfs_register(vfs, 0); rc != SQLITE_OK) {
    return base::Fail(
        base::ErrorKind::kInternal,
        std::string("register encrypting vfs: ") + sqlite3_errstr(rc));
  }
  return base::Ok();
}

// "os" names the plain file layer in URIs (a copy written without the key asks
// for it), so that it can be chosen explicitly even where another VFS is the
// default.
base::Status RegisterPlainAlias() {
  std::lock_guard lock(register_mu);
  if (sqlite3_vfs_find("os") != nullptr) return base::Ok();
  sqlite3_vfs* plain = sqlite3_vfs_find("unix");
  if (plain == nullptr)
    return base::Fail(base::ErrorKind::kInternal, "no unix vfs");
  auto* alias = new sqlite3_vfs(*plain);
  alias->zName = "os";
  alias->pNext = nullptr;
  if (int rc = sqlite3_vfs_register(alias, 0); rc != SQLITE_OK) {
    return base::Fail(base::ErrorKind::kInternal,
                      std::string("register vfs os: ") + sqlite3_errstr(rc));
  }
  return base::Ok();
}

}  // namespace

DeferLogSync::DeferLogSync(sqlite3_file* log)
    : previous_(std::exchange(deferred_log, log)) {}

DeferLogSync::~DeferLogSync() { deferred_log = previous_; }

base::Status RegisterEncryptingVfsOver(const char* name, const char* base_vfs) {
  return RegisterOver(name, base_vfs);
}

base::Status RegisterEncryptingVfs() {
  static std::once_flag once;
  static base::Status* status = nullptr;
  std::call_once(once, [] {
    auto result = RegisterOver(kEncryptingVfsName, nullptr);
    if (result.has_value()) result = RegisterPlainAlias();
    status = new base::Status(std::move(result));
  });
  return *status;
}

base::Status ExtendLogAhead(const std::string& wal_name, int64_t end,
                            int64_t min_size) {
  std::shared_ptr<SharedLog> log = SharedLogOf(wal_name, nullptr);
  if (log == nullptr) return base::Ok();  // nobody has it open
  const int fd = ::open(wal_name.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return base::Ok();
    return base::Fail(base::ErrorKind::kIo,
                      std::string("open log: ") + std::strerror(errno));
  }
  constexpr int64_t kRun = 16 * kBlockBytes;
  static const std::vector<uint8_t> kZeroRun(kRun, 0);
  base::Status st = base::Ok();
  bool wrote = false;
  for (;;) {
    // One step at a time, so that a transaction that begins waits for one
    // write of zeros at most.
    std::lock_guard aside(log->aside_mu);
    if (log->writing) break;  // the next commit asks again
    struct stat info;
    if (::fstat(fd, &info) != 0) {
      st = base::Fail(base::ErrorKind::kIo,
                      std::string("stat log: ") + std::strerror(errno));
      break;
    }
    const int64_t size = info.st_size;
    // Cut back since it was asked for, or done.
    if (size < min_size || size >= end) break;
    std::unique_lock io(log->io);
    if (const int64_t rest = size % kBlockBytes; rest != 0) {
      // A last block shorter than a block is enciphered at its length (a
      // commit's padding ends inside one): enciphered again whole, zeros
      // after its bytes, before zeros follow it. Torn, it loses only the
      // end of the last padding frame, as its commit's sync came before.
      if (log->cipher == nullptr) break;
      uint8_t block[kBlockBytes] = {};
      const off_t at = static_cast<off_t>(size - rest);
      ssize_t got = ::pread(fd, block, static_cast<size_t>(rest), at);
      if (got < 0 && errno == EINTR) continue;
      if (got != rest) {
        st = base::Fail(base::ErrorKind::kIo,
                        got < 0
                            ? std::string("read log: ") + std::strerror(errno)
                            : std::string("read log: short read"));
        break;
      }
      if (!IsZeros(block, rest)) {
        CryptBlock(*log->cipher, at, block, rest, false);
        CryptBlock(*log->cipher, at, block, kBlockBytes, true);
      }
      ssize_t put = ::pwrite(fd, block, kBlockBytes, at);
      OPENSSL_cleanse(block, sizeof(block));
      if (put < 0 && errno == EINTR) continue;
      if (put != kBlockBytes) {
        st = base::Fail(base::ErrorKind::kIo,
                        std::string("write log: ") + std::strerror(errno));
        break;
      }
      wrote = true;
      continue;
    }
    const int64_t n = std::min(kRun, end - size);
    ssize_t put = ::pwrite(fd, kZeroRun.data(), static_cast<size_t>(n),
                           static_cast<off_t>(size));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      st = base::Fail(base::ErrorKind::kIo,
                      std::string("write log: ") + std::strerror(errno));
      break;
    }
    wrote = true;
  }
  // On disk here, rather than in the flush of the next commit.
  if (st && wrote && ::fdatasync(fd) != 0) {
    st = base::Fail(base::ErrorKind::kIo,
                    std::string("sync log: ") + std::strerror(errno));
  }
  ::close(fd);
  return st;
}

base::Status VerifyKey(const std::string& path, const CipherKey& key) {
  std::unique_ptr<Adiantum> cipher;
  if (key.kind != CipherKey::Kind::kNone) {
    ORVANE_ASSIGN_OR_RETURN(SecretPtr secret, DeriveKey(key),
                            "key verification failed");
    cipher = Adiantum::Create(secret->bytes);
    if (cipher == nullptr) {
      return base::Fail(base::ErrorKind::kInternal,
                        "key verification failed: cipher setup");
    }
  }
  ORVANE_ASSIGN_OR_RETURN(KeyCheck check, CheckKey(path, cipher.get()),
                          "verify key");
  switch (check) {
    case KeyCheck::kOpens:
      return base::Ok();
    case KeyCheck::kNotEncrypted:
      return base::Fail(base::ErrorKind::kKeyVerification,
                        "key verification failed: the file is not encrypted");
    case KeyCheck::kEncrypted:
      return base::Fail(base::ErrorKind::kKeyVerification,
                        "key verification failed: the file is encrypted or is "
                        "not a database");
    case KeyCheck::kWrongKey:
      break;
  }
  return base::Fail(base::ErrorKind::kKeyVerification,
                    "key verification failed: the file does not open with this "
                    "key (wrong key "
                    "or damaged file)");
}

}  // namespace orvane::appdb
