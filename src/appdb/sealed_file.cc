/*
 * Writes and reads sealed files: a 32-byte header, then chunks of equal plain size (the last may
 * be shorter), each followed by its 16-byte tag, so chunk i starts at 32 + i * (chunk + 16). The
 * writer gathers plain bytes in a buffer, seals each full chunk, batches sealed chunks into larger
 * writes, and puts the header down only in Commit. The reader checks the header and the last chunk
 * in Open, then unseals chunks on demand and keeps the latest one. Both keep their state, with one
 * cipher context, behind a pointer and take no lock, so calls on one object must not overlap.
 */
#include "appdb/sealed_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/sha256.h"

namespace orvane::appdb {
namespace {

constexpr char kMagic[8] = {'O', 'R', 'V', 'S', 'E', 'A', 'L', '1'};
// Also the largest chunk size that Create and Open accept.
constexpr size_t kChunk = SealedWriter::kLargeChunks;
constexpr size_t kSmallestChunk = 4 * 1024;
// Chunks read at once when a reader goes through the file in order.
constexpr size_t kAheadBytes = 64 * 1024;
constexpr size_t kTag = 16;
// magic, nonce, chunk size, reserved, plain size
constexpr size_t kHeader = 8 + 8 + 4 + 4 + 8;
// What every chunk's seal covers besides its bytes: the header's first
// twenty bytes (magic, nonce, chunk size) and whether it is the last chunk.
constexpr size_t kBound = 20;

// The caller passes errno in, since building the strings here or at the call could change it.
base::Error IoError(std::string_view what, const std::string& path, int err) {
  return base::Error(base::ErrorKind::kIo, std::string(what) + " " + path +
                                               ": " + std::strerror(err));
}

base::Error Damaged(const std::string& path, std::string_view why) {
  return base::Error(base::ErrorKind::kInvalidArgument,
                     "sealed file " + path + ": " + std::string(why));
}

// Numbers are stored big-endian whatever the host's order: 4096 becomes 00 00 10 00.
void PutU32(unsigned char* p, uint32_t v) {
  for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}
void PutU64(unsigned char* p, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}
uint32_t GetU32(const unsigned char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | p[i];
  return v;
}
uint64_t GetU64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

// pwrite may take fewer bytes than asked, so the loop goes on from where it stopped. A result of
// zero counts as a failure, or the loop could spin forever.
bool PwriteAll(int fd, const void* data, size_t n, uint64_t off) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(off));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    off += static_cast<uint64_t>(w);
  }
  return true;
}

// Returns false both on an error and when the file ends before `n` bytes. pread sets errno only
// for the error.
bool PreadAll(int fd, void* data, size_t n, uint64_t off) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    ssize_t r = ::pread(fd, p, n, static_cast<off_t>(off));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
    off += static_cast<uint64_t>(r);
  }
  return true;
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  CipherCtx() = default;
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// GCM must not see the same nonce twice under one key. The file's eight bytes tell files apart and
// the last four tell chunks apart: chunk 5 ends in 00 00 00 05. The number is held in 32 bits.
void NonceOf(const unsigned char* file_nonce, uint64_t chunk,
             unsigned char out[12]) {
  std::memcpy(out, file_nonce, 8);
  PutU32(out + 8, static_cast<uint32_t>(chunk));
}

// Seals `n` bytes of `in` into `out` (n bytes) and `tag`.
bool Seal(CipherCtx& c, const SealKey& key, const unsigned char* header,
          uint64_t chunk, bool last, const unsigned char* in, size_t n,
          unsigned char* out, unsigned char* tag) {
  unsigned char iv[12];
  NonceOf(header + 8, chunk, iv);
  int len = 0;
  const unsigned char flag = last ? 1 : 0;
  // Each call sets key and nonce anew, so one context serves chunk after chunk. An update with a
  // null output feeds bytes that are authenticated but not encrypted: first the header's part,
  // then the flag. The plain size at header offset 24 lies outside that part because it is known
  // only at Commit, after earlier chunks have been sealed. With n == 0 the tag alone stands for
  // the chunk. GCM adds no padding, so `out` needs exactly n bytes.
  return EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.bytes.data(),
                            iv) == 1 &&
         EVP_EncryptUpdate(c.ctx, nullptr, &len, header, kBound) == 1 &&
         EVP_EncryptUpdate(c.ctx, nullptr, &len, &flag, 1) == 1 &&
         (n == 0 ||
          EVP_EncryptUpdate(c.ctx, out, &len, in, static_cast<int>(n)) == 1) &&
         EVP_EncryptFinal_ex(c.ctx, out + n, &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTag, tag) == 1;
}

// Must feed the same header bytes, flag and nonce as Seal, in the same order, or the tag does not
// match. `out` is filled before the tag is compared in the final call, so on false its contents
// must not be used.
bool Unseal(CipherCtx& c, const SealKey& key, const unsigned char* header,
            uint64_t chunk, bool last, const unsigned char* in, size_t n,
            const unsigned char* tag, unsigned char* out) {
  unsigned char iv[12];
  NonceOf(header + 8, chunk, iv);
  int len = 0;
  const unsigned char flag = last ? 1 : 0;
  // The control call takes a pointer to non-const data, hence the copy.
  unsigned char tag_copy[kTag];
  std::memcpy(tag_copy, tag, kTag);
  return EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.bytes.data(),
                            iv) == 1 &&
         EVP_DecryptUpdate(c.ctx, nullptr, &len, header, kBound) == 1 &&
         EVP_DecryptUpdate(c.ctx, nullptr, &len, &flag, 1) == 1 &&
         (n == 0 ||
          EVP_DecryptUpdate(c.ctx, out, &len, in, static_cast<int>(n)) == 1) &&
         EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTag, tag_copy) ==
             1 &&
         EVP_DecryptFinal_ex(c.ctx, out + n, &len) == 1;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs at least 64 valid hex digits, as a SHA-256 digest in hex has; HexDigit's -1 is not checked
// here. The digits "a3" give the byte 0xa3.
SealKey KeyFromDigest(std::string_view hex_digest) {
  SealKey k;
  for (size_t i = 0; i < k.bytes.size(); ++i) {
    k.bytes[i] = static_cast<unsigned char>(HexDigit(hex_digest[2 * i]) << 4 |
                                            HexDigit(hex_digest[2 * i + 1]));
  }
  return k;
}

}  // namespace

// A pass phrase is looked for first, so it gives nullopt even when a hexkey is there too. A
// parameter with several values counts by its first.
std::optional<SealKey> SealKeyFor(const sqliteuri::Params& key_params) {
  auto one = [&](const char* name) -> const std::string* {
    auto it = key_params.find(name);
    if (it == key_params.end() || it->second.empty()) return nullptr;
    return &it->second.front();
  };
  if (one("textkey") != nullptr) return std::nullopt;
  const std::string* hex = one("hexkey");
  if (hex == nullptr) {
    return KeyFromDigest(base::Sha256Hex("orvane sealed files: no key"));
  }
  // The digits are decoded before hashing, so "AA" and "aa" lead to the same key. A character that
  // is not a hex digit gives nullopt.
  std::string raw;
  for (size_t i = 0; i + 1 < hex->size(); i += 2) {
    const int hi = HexDigit((*hex)[i]), lo = HexDigit((*hex)[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    raw.push_back(static_cast<char>(hi << 4 | lo));
  }
  // A key of its own for these files, never the database's.
  return KeyFromDigest(base::Sha256Hex("orvane sealed files: " + raw));
}

// ---- Writer ----

struct SealedWriter::State {
  // `part` is the file being written. While it is non-empty and `committed` is false, the
  // destructor removes that file.
  std::string path, part;
  SealKey key;
  int fd = -1;
  unsigned char header[kHeader] = {};
  // `buf` holds plain bytes not sealed yet, at most one chunk; `out` is room for one sealed chunk
  // and its tag, reused from call to call.
  std::vector<unsigned char> buf, out;
  // Sealed chunks not written yet, from chunk `first_out` on: small chunks
  // go to the file 64 KiB at a time, as large ones do.
  std::vector<unsigned char> pending;
  uint64_t first_out = 0;
  size_t chunk = kChunk;
  uint64_t chunks = 0;  // sealed so far
  uint64_t size = 0;
  bool committed = false;
  CipherCtx cipher;

  // Runs for a writer dropped early, for a failed Create or Commit, and for the old state when
  // another writer is moved in.
  ~State() {
    if (fd >= 0) ::close(fd);
    if (!committed && !part.empty()) ::unlink(part.c_str());
  }

  // Seals what is in `buf` as the next chunk. Unless `last` is set, `buf` must hold a full chunk,
  // since every offset is reckoned from chunks of equal size. The last one may have any length
  // from zero to a full chunk.
  base::Status Flush(bool last) {
    const size_t n = buf.size();
    out.resize(n + kTag);
    if (!Seal(cipher, key, header, chunks, last, buf.data(), n, out.data(),
              out.data() + n)) {
      return base::Fail(base::ErrorKind::kInternal, "seal " + part);
    }
    // Taken before `chunks` goes up, so it names the chunk just sealed.
    if (pending.empty()) first_out = chunks;
    pending.insert(pending.end(), out.begin(), out.end());
    ++chunks;
    buf.clear();
    // A 4 KiB chunk takes 4112 bytes sealed, so fifteen make 61680 and wait, and the sixteenth
    // brings 65792 and starts the write. A 64 KiB chunk passes the limit alone. The last chunk
    // leaves nothing waiting.
    if (last || pending.size() >= kAheadBytes) return WritePending();
    return base::Ok();
  }

  base::Status WritePending() {
    // With 4 KiB chunks the second batch begins at chunk 16, offset 32 + 16 * 4112 = 65824. The
    // first batch starts at 32 and leaves the header's place unwritten until Commit.
    const uint64_t at = kHeader + first_out * (chunk + kTag);
    if (!PwriteAll(fd, pending.data(), pending.size(), at)) {
      return base::Fail(IoError("write", part, errno));
    }
    pending.clear();
    return base::Ok();
  }
};

SealedWriter::SealedWriter(std::unique_ptr<State> s) : s_(std::move(s)) {}
SealedWriter::SealedWriter(SealedWriter&&) noexcept = default;
SealedWriter& SealedWriter::operator=(SealedWriter&&) noexcept = default;
SealedWriter::~SealedWriter() = default;

base::Result<SealedWriter> SealedWriter::Create(std::string path,
                                                const SealKey& key,
                                                size_t chunk) {
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0, but 5000 & 4999 is
  // 4992. Open applies the same test.
  if (chunk < kSmallestChunk || chunk > kChunk || (chunk & (chunk - 1)) != 0) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "sealed file: chunk size " + std::to_string(chunk));
  }
  auto s = std::make_unique<State>();
  s->chunk = chunk;
  s->path = std::move(path);
  s->part = s->path + ".part";
  s->key = key;
  s->fd =
      ::open(s->part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (s->fd < 0) {
    // Saved first, because the calls that follow may change errno.
    const int err = errno;
    s->part.clear();  // nothing of ours to remove
    return base::Fail(IoError("create", s->path + ".part", err));
  }
  // The first twenty header bytes must be final before any chunk is sealed, as each seal covers
  // them. From here on a failure leaves the part file to the destructor.
  std::memcpy(s->header, kMagic, 8);
  if (RAND_bytes(s->header + 8, 8) != 1) {
    return base::Fail(base::ErrorKind::kInternal, "sealed file: random nonce");
  }
  PutU32(s->header + 16, static_cast<uint32_t>(chunk));
  s->buf.reserve(chunk);
  return SealedWriter(std::move(s));
}

// Bytes are counted as they are taken into the buffer, so after a failure size() may include part
// of `bytes`.
base::Status SealedWriter::Append(std::string_view bytes) {
  State& s = *s_;
  while (!bytes.empty()) {
    // A full chunk waits for the next byte: the last chunk is sealed as the
    // last one, even when it is full.
    if (s.buf.size() == s.chunk) ORVANE_RETURN_IF_ERROR(s.Flush(false));
    const size_t take = std::min(bytes.size(), s.chunk - s.buf.size());
    s.buf.insert(s.buf.end(), bytes.begin(), bytes.begin() + take);
    bytes.remove_prefix(take);
    s.size += take;
  }
  return base::Ok();
}

uint64_t SealedWriter::size() const { return s_->size; }

// Flush runs even with an empty buffer, which happens only when nothing was appended: an empty
// file still has one chunk, of zero bytes, marked as the last.
base::Status SealedWriter::Commit() {
  State& s = *s_;
  ORVANE_RETURN_IF_ERROR(s.Flush(true));
  PutU64(s.header + 24, s.size);
  // The header goes in after all chunks, and the sync comes before the rename, so the final name
  // is not given to contents still waiting to reach the disk.
  if (!PwriteAll(s.fd, s.header, kHeader, 0) || ::fsync(s.fd) != 0) {
    return base::Fail(IoError("write", s.part, errno));
  }
  ::close(s.fd);
  // Keeps the destructor from closing the descriptor a second time.
  s.fd = -1;
  if (::rename(s.part.c_str(), s.path.c_str()) != 0) {
    return base::Fail(IoError("rename", s.part, errno));
  }
  // Set only after the rename: if that fails, the destructor still removes the part file.
  s.committed = true;
  return base::Ok();
}

// ---- Reader ----

struct SealedReader::State {
  std::string path;
  SealKey key;
  int fd = -1;
  unsigned char header[kHeader] = {};
  uint64_t size = 0;
  size_t chunk = kChunk;
  uint64_t chunks = 0;
  // The last chunk unsealed.
  uint64_t cached = UINT64_MAX;
  std::vector<unsigned char> plain;
  // Sealed chunks [first_read, first_read + read_count) as read from the
  // file: a reader going through the file in order reads several at once.
  std::vector<unsigned char> sealed;
  uint64_t first_read = 0;
  uint64_t read_count = 0;
  CipherCtx cipher;

  ~State() {
    if (fd >= 0) ::close(fd);
  }

  // Needs i < chunks. The last chunk gets what is left: a size of 3 * chunk + 5 leaves 5 for chunk
  // 3, a size of 2 * chunk leaves a full chunk for chunk 1, and an empty file gives 0.
  size_t ChunkBytes(uint64_t i) const {
    return i + 1 < chunks ? chunk : static_cast<size_t>(size - i * chunk);
  }

  // Leaves chunk `i` unsealed in `plain`, reading the file only if `sealed` does not hold it
  // already. Needs i < chunks.
  base::Status Load(uint64_t i) {
    if (cached == i) return base::Ok();
    if (i < first_read || i >= first_read + read_count) {
      // Small chunks are there for reads here and there; read in order,
      // they come a few at a time, as large ones would.
      const uint64_t ahead =
          cached != UINT64_MAX && i == cached + 1 ? kAheadBytes / chunk : 1;
      // For 4 KiB chunks and a size of 40 * 4096 + 3 there are 41 chunks. After Open, which leaves
      // chunk 40 in `plain`, reading in order fetches chunk 0 alone, then 1 to 16, 17 to 32, and
      // 33 to 40. That last fetch is 7 * 4112 + 3 + 16 = 28803 bytes. Without the UINT64_MAX test
      // above, adding one would wrap to 0 and make chunk 0 look like the next in order.
      const uint64_t count = std::min<uint64_t>(ahead, chunks - i);
      const uint64_t bytes =
          (count - 1) * (chunk + kTag) + ChunkBytes(i + count - 1) + kTag;
      sealed.resize(bytes);
      // The old sealed bytes are about to be overwritten, so a failed read must leave the range
      // empty.
      read_count = 0;
      if (!PreadAll(fd, sealed.data(), bytes, kHeader + i * (chunk + kTag))) {
        return base::Fail(errno != 0 ? IoError("read", path, errno)
                                     : Damaged(path, "cut short"));
      }
      first_read = i;
      read_count = count;
    }
    const size_t n = ChunkBytes(i);
    const unsigned char* in = sealed.data() + (i - first_read) * (chunk + kTag);
    plain.resize(n);
    if (!Unseal(cipher, key, header, i, i + 1 == chunks, in, n, in + n,
                plain.data())) {
      // `plain` was overwritten with bytes that failed the check, so no later call may take them
      // for a loaded chunk.
      cached = UINT64_MAX;
      return base::Fail(Damaged(path, "a chunk does not unseal"));
    }
    cached = i;
    return base::Ok();
  }
};

SealedReader::SealedReader(std::unique_ptr<State> s) : s_(std::move(s)) {}
SealedReader::SealedReader(SealedReader&&) noexcept = default;
SealedReader& SealedReader::operator=(SealedReader&&) noexcept = default;
SealedReader::~SealedReader() = default;

base::Result<SealedReader> SealedReader::Open(const std::string& path,
                                              const SealKey& key) {
  auto s = std::make_unique<State>();
  s->path = path;
  s->key = key;
  s->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (s->fd < 0) {
    const int err = errno;
    if (err == ENOENT) {
      return base::Fail(base::ErrorKind::kNotFound,
                        "sealed file " + path + ": no such file");
    }
    return base::Fail(IoError("open", path, err));
  }
  struct stat st;
  if (::fstat(s->fd, &st) != 0) return base::Fail(IoError("stat", path, errno));
  errno = 0;
  if (static_cast<uint64_t>(st.st_size) < kHeader ||
      !PreadAll(s->fd, s->header, kHeader, 0) ||
      std::memcmp(s->header, kMagic, 8) != 0) {
    return base::Fail(Damaged(path, "not a sealed file"));
  }
  // This comes from the file before any seal is checked. The range test must precede the divisions
  // by it below, which a zero would break.
  s->chunk = GetU32(s->header + 16);
  if (s->chunk < kSmallestChunk || s->chunk > kChunk ||
      (s->chunk & (s->chunk - 1)) != 0) {
    return base::Fail(Damaged(path, "not a sealed file"));
  }
  s->size = GetU64(s->header + 24);
  // Rounds up: 65541 bytes in 64 KiB chunks make 2 chunks and a file of 32 + 65541 + 32 = 65605
  // bytes. An empty file counts one chunk.
  s->chunks = s->size == 0 ? 1 : (s->size + s->chunk - 1) / s->chunk;
  // The size limit is tested first. A huge size could wrap the rounding above or the sum below,
  // and the limit refuses it before that sum is compared.
  if (s->size > (uint64_t{1} << 46) ||
      static_cast<uint64_t>(st.st_size) !=
          kHeader + s->size + s->chunks * kTag) {
    return base::Fail(Damaged(path, "cut short"));
  }
  // The last chunk unseals only as the last one: the file is whole.
  ORVANE_RETURN_IF_ERROR(s->Load(s->chunks - 1));
  return SealedReader(std::move(s));
}

uint64_t SealedReader::size() const { return s_->size; }

base::Status SealedReader::Read(uint64_t offset, size_t n, char* out) {
  State& s = *s_;
  // Compared by subtraction, since offset + n could wrap. Reading zero bytes exactly at the end is
  // allowed.
  if (offset > s.size || n > s.size - offset) {
    return base::Fail(Damaged(s.path, "read past the end"));
  }
  // With 64 KiB chunks, 20 bytes from offset 65530 come as 6 from chunk 0 and 14 from chunk 1. If
  // a later chunk fails, `out` already holds the earlier part.
  while (n > 0) {
    const uint64_t i = offset / s.chunk;
    ORVANE_RETURN_IF_ERROR(s.Load(i));
    const size_t within = static_cast<size_t>(offset - i * s.chunk);
    const size_t take = std::min(n, s.plain.size() - within);
    std::memcpy(out, s.plain.data() + within, take);
    out += take;
    n -= take;
    offset += take;
  }
  return base::Ok();
}

}  // namespace orvane::appdb
