// The files attached to an app's records, stored inside the app database: one
// row per file in `attachments` and its content cut into 512 KiB chunks in
// `attachment_chunks`, each chunk with its own SHA-256. A stored file never
// changes; a new version is a new file.
//
//   LocalStore store = NewLocalStore(db, identity);
//   ORVANE_ASSIGN_OR_RETURN(model::Attachment att,
//       store.Put(doc_uuid, "scan.pdf", "application/pdf", body, user_uuid));
//   ORVANE_ASSIGN_OR_RETURN(OpenedAttachment file, store.Open(att.uuid));
//   ... file.content->Read(buf, n) until it answers 0 ...
//
// Put, Open, Delete and Manifest act for a person and need read permission on
// the record the file belongs to; SaveMeta, PutChunk, CompleteIfAllChunks,
// ChunkHashes and Chunk serve sync and app copies, which act for the device.
//
// Errors callers branch on, by kind: kNotFound ("attachment not found": no
// row, no such chunk, or no owning record), kForbidden ("forbidden"),
// kAttachmentIntegrity ("attachment integrity check failed": a hash or size
// does not match) and kAttachmentIncomplete ("attachment incomplete"). Each is
// wrapped with a lower-case context.
//
// The store keeps no state and takes no lock: its statements go through the
// app database's one connection. A Put reads its content before it takes the
// connection, so a slow upload never holds up the app's other requests.
#ifndef ORVANE_ATTACHMENTS_STORE_H_
#define ORVANE_ATTACHMENTS_STORE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appdb/sqlite.h"
#include "base/error.h"
#include "base/json.h"
#include "model/attachment.h"
#include "security/identity.h"

namespace orvane::attachments {

// Chunk 0 holds the first 524288 bytes, chunk 1 the next, and so on; only the
// last chunk may be shorter, and an empty file has no chunks.
inline constexpr int64_t kChunkSize = 524288;

struct ChunkInfo {
  int64_t index = 0;
  int64_t size = 0;      // bytes
  std::string sha256{};  // lower-case hex of the chunk's bytes

  friend bool operator==(const ChunkInfo&, const ChunkInfo&) = default;
};

// A stored file as it is described to the hosted server and back.
struct Manifest {
  model::Attachment attachment{};
  int64_t chunk_size = kChunkSize;
  std::vector<ChunkInfo> chunks{};  // in index order

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// {"attachment", "chunkSize", "chunks": [{"index", "size", "sha256"}]}.
json::Value ToJson(const Manifest& manifest);
base::Result<Manifest> ManifestFromJson(const json::Value& v);

// A stream of bytes. Read fills up to `n` bytes of `buf` and answers how many;
// 0 means the stream has ended.
class ContentSource {
 public:
  virtual ~ContentSource() = default;
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
};

// An opened file. Every chunk's bytes are checked against the chunk's stored
// hash before any of them are handed out, and the end of the stream checks
// the file's size and whole-file hash; the first error comes back on every
// later read.
struct OpenedAttachment {
  std::unique_ptr<ContentSource> content{};
  model::Attachment attachment{};
};

struct ChunkData {
  std::string bytes{};
  std::string sha256{};
};

// Milliseconds since the Unix epoch.
using Clock = std::function<int64_t()>;

class LocalStore {
 public:
  LocalStore(std::shared_ptr<appdb::DB> db, security::Identity identity,
             Clock clock);

  // Where Put keeps an upload while it is read: by default the folder of the
  // database file (same disk, private to the user), else the system's
  // temporary folder.
  void SetSpoolDir(std::string dir) { spool_dir_ = std::move(dir); }

  // Stores a new file for the record (state "complete"). The content is read
  // to its end first, without holding the database; then the chunks and the
  // row are written in one transaction. A content error, a failed write or a
  // record that went away leaves nothing behind.
  base::Result<model::Attachment> Put(std::string_view doc_uuid,
                                      std::string_view filename,
                                      std::string_view mime_type,
                                      ContentSource& content,
                                      std::string_view created_by);

  // Opens a complete file for reading ("attachment <uuid>: attachment
  // incomplete" otherwise). Chunks are read lazily, one statement at a time.
  base::Result<OpenedAttachment> Open(std::string_view uuid);

  // Removes a file and its chunks in one transaction (used to undo a Put whose
  // reference could not be saved). References in records are not touched.
  base::Status Delete(std::string_view uuid);

  // The row (any state) and its chunks' sizes and hashes, without chunk data.
  base::Result<attachments::Manifest> Manifest(std::string_view uuid);

  // Stores received metadata: a new row is "pending"; an existing row takes
  // the new metadata and keeps its state, unless it was complete and its size
  // or hash changed, which makes it "pending" again until its content is
  // proven against the new metadata.
  base::Status SaveMeta(const attachments::Manifest& manifest);

  // Stores one received chunk after checking it against `declared_sha256`
  // (nothing is read or written when it does not match). Replacing a chunk of
  // a complete file with different content makes the file "pending" again.
  base::Status PutChunk(std::string_view uuid, int64_t index,
                        std::string_view bytes,
                        std::string_view declared_sha256);

  // Marks a pending file complete once chunks 0..n-1 are all stored and their
  // total size and whole-file hash match the row. A gap or too few bytes
  // answer false without error; too many bytes or another hash fail with
  // kAttachmentIntegrity.
  base::Result<bool> CompleteIfAllChunks(std::string_view uuid);

  // Every stored chunk's index and hash.
  base::Result<std::map<int64_t, std::string>> ChunkHashes(
      std::string_view uuid);

  // One chunk's bytes and stored hash.
  base::Result<ChunkData> Chunk(std::string_view uuid, int64_t index);

 private:
  std::string SpoolDir() const;

  std::shared_ptr<appdb::DB> db_;
  security::Identity identity_;
  Clock clock_;
  std::string spool_dir_{};
};

// A store acting for `identity`, with the wall clock.
LocalStore NewLocalStore(std::shared_ptr<appdb::DB> db,
                         security::Identity identity);

}  // namespace orvane::attachments

#endif  // ORVANE_ATTACHMENTS_STORE_H_
