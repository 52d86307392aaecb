/*
 * Stores document attachments in the app database as hashed chunks plus one metadata row, and
 * turns their manifests into JSON and back. Put takes a whole upload, spools it, and writes it as
 * complete in one transaction. The piecewise path is SaveMeta, then PutChunk in any order, then
 * CompleteIfAllChunks, which proves the content and marks it complete. Open serves complete files
 * only, through the verifying reader. The state column joins both paths: a changed chunk, size or
 * hash puts a complete file back to pending.
 */
#include "attachments/store.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

#include "attachments/reader.h"
#include "attachments/spool.h"
#include "base/sha256.h"
#include "base/uuid.h"
#include "documents/head_walks.h"

namespace orvane::attachments {
namespace {

using base::ErrorKind;

// RowToAttachment reads these by position, with size at 5 and state at 9, so a column added or
// moved here must be matched there.
constexpr std::string_view kColumns =
    "attachment_uuid, app_uuid, doc_uuid, filename, mime_type, size, sha256, "
    "created_at, created_by, state";

base::Error NotFound() {
  return base::Error(ErrorKind::kNotFound, "attachment not found");
}

base::Error Integrity() { return base::Error(ErrorKind::kAttachmentIntegrity); }

std::unexpected<base::Error> Failed(base::Error e, const std::string& context) {
  return std::unexpected(std::move(e).Wrap(context));
}

model::Attachment RowToAttachment(const appdb::Row& r) {
  return model::Attachment{.uuid = r.Text(0),
                           .app_uuid = r.Text(1),
                           .doc_uuid = r.Text(2),
                           .filename = r.Text(3),
                           .mime_type = r.Text(4),
                           .size = r.Int64(5),
                           .sha256 = r.Text(6),
                           .created_at = r.Int64(7),
                           .created_by = r.Text(8),
                           .state = r.Text(9)};
}

base::Result<model::Attachment> GetRow(appdb::Querier& q,
                                       std::string_view uuid) {
  auto row = q.QueryRow(std::string("SELECT ") + std::string(kColumns) +
                            " FROM attachments WHERE attachment_uuid = ?",
                        uuid);
  // There are two layers to test: the outer result says whether the query ran, the inner optional
  // whether a row was found. Only the second becomes kNotFound.
  if (!row.has_value()) return Failed(row.error(), "get attachment");
  if (!row->has_value()) {
    return Failed(NotFound(), "attachment " + std::string(uuid));
  }
  return RowToAttachment(**row);
}

// The app UUID of the record, when the identity may read it. Only the readers
// list counts here (authors empty), as for every read.
base::Result<std::string> CheckRead(appdb::Querier& q,
                                    const security::Identity& identity,
                                    std::string_view doc_uuid) {
  auto head = documents::HeadReadersOf(q, doc_uuid);
  if (!head.has_value()) return Failed(head.error(), "load owning document");
  if (!head->has_value()) {
    return Failed(NotFound(), "owning document " + std::string(doc_uuid));
  }
  model::SecurityMeta security;
  const std::string& readers = (*head)->readers;
  // Empty text and JSON null both leave the default SecurityMeta for CanRead to judge. Anything
  // else must be a list of strings; a malformed value, or a single entry that is not text, is an
  // error and so refuses access instead of passing for an absent list.
  if (!readers.empty()) {
    auto parsed = json::Parse(readers);
    if (!parsed.has_value()) return Failed(parsed.error(), "decode readers");
    if (!parsed->is_null()) {
      if (!parsed->is_array()) {
        return Failed(
            base::Error(ErrorKind::kInvalidArgument, "readers is not a list"),
            "decode readers");
      }
      std::vector<std::string> list;
      for (const json::Value& v : parsed->as_array()) {
        if (!v.is_string()) {
          return Failed(base::Error(ErrorKind::kInvalidArgument,
                                    "readers holds a non-text entry"),
                        "decode readers");
        }
        list.push_back(v.as_string());
      }
      security.readers = std::move(list);
    }
  }
  if (!identity.CanRead(security)) {
    return Failed(base::Error(ErrorKind::kForbidden),
                  "document " + std::string(doc_uuid));
  }
  // Taken from the document itself, so that Put files the attachment under its owner's app and
  // needs no app UUID from the caller.
  return (*head)->app_uuid;
}

// Reads until `buf` is full or the source ends; how many bytes it holds.
base::Result<size_t> Fill(ContentSource& source, std::string& buf) {
  // A source may return fewer bytes than asked, so reads repeat until the buffer is full. Chunk
  // boundaries therefore fall at multiples of the buffer size, however the bytes trickle in, and a
  // result below buf.size() means that the source has ended.
  size_t have = 0;
  while (have < buf.size()) {
    ORVANE_ASSIGN_OR_RETURN(size_t n,
                            source.Read(buf.data() + have, buf.size() - have));
    if (n == 0) break;
    // A count above the room offered would push have past the end of the buffer, and the unsigned
    // subtraction in the next round would wrap.
    if (n > buf.size() - have) {
      return base::Fail(ErrorKind::kInternal, "source read past its buffer");
    }
    have += n;
  }
  return have;
}

// An upload read to its end: every chunk's size and hash, the content of all
// but the last chunk in the spool file and the last one in memory.
struct Received {
  std::vector<ChunkInfo> chunks;
  // Null when the upload had at most one chunk.
  std::unique_ptr<Spool> spool;
  std::string last;
  int64_t size = 0;
  std::string sha256;
};

// Cuts and hashes the upload in one pass, holding back the newest chunk. With a chunk size of C,
// an upload of 2C + 5 bytes becomes chunks of C, C and 5: the first two go to the spool and the 5
// bytes stay in last. An upload of at most C bytes creates no spool file.
base::Result<Received> Receive(ContentSource& content,
                               const std::string& spool_dir) {
  Received out;
  base::Sha256 whole;
  std::string buf(kChunkSize, '\0');
  bool holding = false;  // `out.last` holds a chunk not yet spooled
  while (true) {
    ORVANE_ASSIGN_OR_RETURN(size_t n, Fill(content, buf),
                            "read attachment content");
    // Reached when the source was empty or ended exactly on a chunk boundary. No empty chunk is
    // recorded, so an empty upload has no chunks, size 0 and the hash of no bytes.
    if (n == 0) break;
    std::string_view bytes(buf.data(), n);
    whole.Update(bytes);
    // The index is the number of chunks before this one, which gives 0, 1, 2 without gaps, as the
    // verifying reader requires.
    out.chunks.push_back(
        ChunkInfo{.index = static_cast<int64_t>(out.chunks.size()),
                  .size = static_cast<int64_t>(n),
                  .sha256 = base::Sha256Hex(bytes)});
    out.size += static_cast<int64_t>(n);
    if (holding) {
      // A second chunk came: the file is larger than memory should hold.
      if (out.spool == nullptr) {
        ORVANE_ASSIGN_OR_RETURN(out.spool, Spool::Create(spool_dir),
                                "spool attachment content");
      }
      ORVANE_RETURN_IF_ERROR(out.spool->Append(out.last),
                             "spool attachment content");
    }
    out.last.assign(bytes);
    holding = true;
    if (n < buf.size()) break;  // the source ended inside this chunk
  }
  out.sha256 = whole.FinishHex();
  return out;
}

}  // namespace

// The keys written here are the ones ManifestFromJson looks up, so a renamed key has to change in
// both.
json::Value ToJson(const Manifest& m) {
  json::Array chunks;
  chunks.reserve(m.chunks.size());
  for (const ChunkInfo& c : m.chunks) {
    chunks.push_back(json::Object{
        {"index", c.index}, {"size", c.size}, {"sha256", c.sha256}});
  }
  return json::Object{{"attachment", model::ToJson(m.attachment)},
                      {"chunkSize", m.chunk_size},
                      {"chunks", std::move(chunks)}};
}

// Lenient about absence and strict about type: a missing or null member keeps its starting value,
// while one of the wrong type fails. Unknown keys are ignored. Fields are not compared with each
// other, so chunk sizes need not add up to the attachment's size here.
base::Result<Manifest> ManifestFromJson(const json::Value& v) {
  auto bad = [](std::string what) {
    return base::Fail(ErrorKind::kInvalidArgument, "manifest: " + what);
  };
  if (!v.is_object()) return bad("expected object");
  Manifest m;
  // Set by hand so that an absent chunkSize reads as 0, whatever value a new Manifest starts with.
  m.chunk_size = 0;
  if (const json::Value* a = v.Find("attachment"); a && !a->is_null()) {
    ORVANE_ASSIGN_OR_RETURN(m.attachment, model::AttachmentFromJson(*a),
                            "manifest");
  }
  if (const json::Value* s = v.Find("chunkSize"); s && !s->is_null()) {
    auto n = s->GetInt64();
    if (!n) return bad("chunkSize: expected integer");
    m.chunk_size = *n;
  }
  if (const json::Value* list = v.Find("chunks"); list && !list->is_null()) {
    if (!list->is_array()) return bad("chunks: expected list");
    for (const json::Value& e : list->as_array()) {
      if (!e.is_object()) return bad("chunks: expected object");
      ChunkInfo c;
      const json::Value* index = e.Find("index");
      const json::Value* size = e.Find("size");
      const json::Value* sha = e.Find("sha256");
      if (index && !index->is_null()) {
        if (!index->GetInt64()) return bad("chunk index: expected integer");
        c.index = *index->GetInt64();
      }
      if (size && !size->is_null()) {
        if (!size->GetInt64()) return bad("chunk size: expected integer");
        c.size = *size->GetInt64();
      }
      if (sha && !sha->is_null()) {
        if (!sha->is_string()) return bad("chunk sha256: expected string");
        c.sha256 = sha->as_string();
      }
      // Chunks keep the order of the list; the index is the one stated in the entry, not its
      // position.
      m.chunks.push_back(std::move(c));
    }
  }
  return m;
}

LocalStore::LocalStore(std::shared_ptr<appdb::DB> db,
                       security::Identity identity, Clock clock)
    : db_(std::move(db)),
      identity_(std::move(identity)),
      clock_(std::move(clock)) {}

LocalStore NewLocalStore(std::shared_ptr<appdb::DB> db,
                         security::Identity identity) {
  // The clock counts milliseconds since the Unix epoch, which makes that the unit of created_at
  // for files stored by Put.
  return LocalStore(std::move(db), std::move(identity), [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  });
}

// Tries the configured folder, then the folder of the database file, and last returns an empty
// string, which Spool::Create takes as the system's temporary folder.
std::string LocalStore::SpoolDir() const {
  if (!spool_dir_.empty()) return spool_dir_;
  if (db_ != nullptr && !db_->Path().empty()) {
    std::filesystem::path dir =
        std::filesystem::path(db_->Path()).parent_path();
    std::error_code ec;
    // A bare name such as "app.db" has an empty parent path and falls through. With the error_code
    // form a failed lookup does not throw but counts as not being a folder.
    if (!dir.empty() && std::filesystem::is_directory(dir, ec)) {
      return dir.string();
    }
  }
  return "";
}

// Stores a whole file under a document and returns its metadata. Reading the upload, the slow
// part, lies between two access checks and outside the transaction; the chunks and the metadata
// row then become visible with the same commit.
base::Result<model::Attachment> LocalStore::Put(std::string_view doc_uuid,
                                                std::string_view filename,
                                                std::string_view mime_type,
                                                ContentSource& content,
                                                std::string_view created_by) {
  // Refuse early, before the upload is read at all.
  ORVANE_RETURN_IF_ERROR(CheckRead(*db_, identity_, doc_uuid));
  // The app UUID stays unset until the check inside the transaction supplies it, and size and hash
  // are filled in from the bytes received. The creation time is taken before the upload is read.
  model::Attachment att{.uuid = base::NewUUID(),
                        .doc_uuid = std::string(doc_uuid),
                        .filename = std::string(filename),
                        .mime_type = std::string(mime_type),
                        .created_at = clock_(),
                        .created_by = std::string(created_by),
                        .state = std::string(model::kAttachmentComplete)};

  // The content is read without the database: a slow client holds nothing.
  ORVANE_ASSIGN_OR_RETURN(Received received, Receive(content, SpoolDir()));
  att.size = received.size;
  att.sha256 = received.sha256;

  auto tx = db_->BeginImmediate();
  if (!tx.has_value()) return Failed(tx.error(), "begin attachment put");
  // The record may have gone, or its readers changed, while the upload ran.
  ORVANE_ASSIGN_OR_RETURN(att.app_uuid, CheckRead(*tx, identity_, doc_uuid));
  {
    // The block ends the life of the statement before the metadata row is inserted and the
    // transaction commits.
    auto stmt = tx->Prepare(
        "INSERT INTO attachment_chunks (attachment_uuid, chunk_index, data, "
        "sha256) VALUES (?, ?, ?, ?)");
    if (!stmt.has_value()) return Failed(stmt.error(), "insert chunk 0");
    std::string bytes;
    for (const ChunkInfo& chunk : received.chunks) {
      const std::string context = "insert chunk " + std::to_string(chunk.index);
      // Mirrors the split made in Receive: the last chunk comes from memory, the earlier ones from
      // the spool in the order they were appended. In a file of one chunk, index 0 is already the
      // last, so the null spool is not touched.
      const bool last =
          chunk.index + 1 == static_cast<int64_t>(received.chunks.size());
      if (last) {
        bytes.swap(received.last);
      } else {
        ORVANE_RETURN_IF_ERROR(
            received.spool->ReadNext(static_cast<size_t>(chunk.size), bytes),
            context);
      }
      // These are views into att, bytes and chunk, so bytes must not be refilled before Step has
      // run. The Reset readies the statement for the next round.
      const appdb::Arg args[] = {std::string_view(att.uuid), chunk.index,
                                 appdb::Blob{bytes},
                                 std::string_view(chunk.sha256)};
      ORVANE_RETURN_IF_ERROR(stmt->BindAll(args), context);
      ORVANE_RETURN_IF_ERROR(stmt->Step(), context);
      ORVANE_RETURN_IF_ERROR(stmt->Reset(), context);
    }
  }
  // An empty upload skips the loop above and still gets its row, with size 0.
  auto inserted = tx->Exec(
      "INSERT INTO attachments (attachment_uuid, app_uuid, doc_uuid, filename, "
      "mime_type, size, sha256, created_at, created_by, state) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      att.uuid, att.app_uuid, att.doc_uuid, att.filename, att.mime_type,
      att.size, att.sha256, att.created_at, att.created_by, att.state);
  if (!inserted.has_value()) {
    return Failed(inserted.error(), "insert attachment metadata");
  }
  if (auto s = tx->Commit(); !s.has_value()) {
    return Failed(s.error(), "commit attachment put");
  }
  return att;
}

// Loads the row first, because only it names the document whose readers decide. Access is tested
// before the state, so an identity that may not read the document is not told whether the file is
// complete. No chunk is loaded here; that happens as the returned content is read.
base::Result<OpenedAttachment> LocalStore::Open(std::string_view uuid) {
  ORVANE_ASSIGN_OR_RETURN(model::Attachment att, GetRow(*db_, uuid));
  ORVANE_RETURN_IF_ERROR(CheckRead(*db_, identity_, att.doc_uuid));
  if (att.state != model::kAttachmentComplete) {
    return Failed(base::Error(ErrorKind::kAttachmentIncomplete),
                  "attachment " + att.uuid);
  }
  auto count = db_->QueryRow(
      "SELECT count(*) FROM attachment_chunks WHERE attachment_uuid = ?",
      att.uuid);
  if (!count.has_value()) return Failed(count.error(), "count chunks");
  const int64_t chunks = count->has_value() ? (*count)->Int64(0) : 0;

  // The callback owns a reference to the database and a copy of the id, so the returned reader
  // does not depend on this store staying alive, nor on att, which is moved away below.
  std::shared_ptr<appdb::DB> db = db_;
  std::string id = att.uuid;
  // Each chunk is its own query, and no transaction spans the reads. A chunk replaced meanwhile by
  // other content with a matching hash of its own still fails the reader's whole-file check, since
  // the reader keeps the metadata from the time of opening.
  ChunkSource source = [db, id](int64_t index) -> base::Result<ChunkData> {
    auto row = db->QueryRow(
        "SELECT data, sha256 FROM attachment_chunks "
        "WHERE attachment_uuid = ? AND chunk_index = ?",
        id, index);
    if (!row.has_value()) {
      return Failed(row.error(), "load chunk " + std::to_string(index));
    }
    if (!row->has_value()) {
      // Reported as an integrity error, not kNotFound as in Chunk, because the count promised this
      // index. With stored indexes 0, 1 and 3 the count is 3, and the read fails at index 2.
      return Failed(Integrity(), "attachment " + id + " chunk " +
                                     std::to_string(index) + " missing");
    }
    return ChunkData{.bytes = (*row)->Blob(0), .sha256 = (*row)->Text(1)};
  };
  OpenedAttachment out;
  // The reader gets a copy of att, so this has to come before the move on the next line.
  out.content = NewVerifyingReader(att, chunks, std::move(source));
  out.attachment = std::move(att);
  return out;
}

base::Status LocalStore::Delete(std::string_view uuid) {
  ORVANE_ASSIGN_OR_RETURN(model::Attachment att, GetRow(*db_, uuid));
  ORVANE_RETURN_IF_ERROR(CheckRead(*db_, identity_, att.doc_uuid));
  // Chunks and metadata row go in one transaction, so neither is left without the other. The state
  // is not looked at, so a pending file can be deleted too.
  auto tx = db_->BeginImmediate();
  if (!tx.has_value()) return Failed(tx.error(), "begin attachment delete");
  if (auto r = tx->Exec(
          "DELETE FROM attachment_chunks WHERE attachment_uuid = ?", att.uuid);
      !r.has_value()) {
    return Failed(r.error(), "delete chunks");
  }
  if (auto r = tx->Exec("DELETE FROM attachments WHERE attachment_uuid = ?",
                        att.uuid);
      !r.has_value()) {
    return Failed(r.error(), "delete attachment");
  }
  if (auto s = tx->Commit(); !s.has_value()) {
    return Failed(s.error(), "commit attachment delete");
  }
  return base::Ok();
}

// Lists the chunks actually stored, for a pending file as well as a complete one, so a gap shows
// as a jump in the indexes. The sizes come from length(data), which spares handing the content
// over.
base::Result<Manifest> LocalStore::Manifest(std::string_view uuid) {
  ORVANE_ASSIGN_OR_RETURN(model::Attachment att, GetRow(*db_, uuid));
  ORVANE_RETURN_IF_ERROR(CheckRead(*db_, identity_, att.doc_uuid));
  auto rows = db_->Query(
      "SELECT chunk_index, length(data), sha256 FROM attachment_chunks "
      "WHERE attachment_uuid = ? ORDER BY chunk_index",
      att.uuid);
  if (!rows.has_value()) return Failed(rows.error(), "load chunk manifest");
  // The qualified name is needed because inside the class a plain Manifest means this method. Its
  // chunk_size keeps the value a new object starts with.
  attachments::Manifest m;
  m.attachment = std::move(att);
  m.chunks.reserve(rows->size());
  for (const appdb::Row& r : *rows) {
    m.chunks.push_back(ChunkInfo{
        .index = r.Int64(0), .size = r.Int64(1), .sha256 = r.Text(2)});
  }
  return m;
}

// Writes the metadata row alone; the manifest's chunk list and its state are not used. A new row
// starts as pending. On an existing row a new filename leaves a complete file complete, while a
// size going from 10 to 12 makes it pending. In the update, attachments.size and
// attachments.sha256 mean the old values even though the same statement sets them, and IS NOT
// treats a null on one side as a difference.
base::Status LocalStore::SaveMeta(const attachments::Manifest& manifest) {
  const model::Attachment& a = manifest.attachment;
  // A complete file whose size or hash changes is no longer proven: its
  // stored chunks belong to other content until it is completed again.
  auto r = db_->Exec(
      "INSERT INTO attachments (attachment_uuid, app_uuid, doc_uuid, filename, "
      "mime_type, size, sha256, created_at, created_by, state) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending') "
      "ON CONFLICT (attachment_uuid) DO UPDATE SET "
      "app_uuid = excluded.app_uuid, doc_uuid = excluded.doc_uuid, "
      "filename = excluded.filename, mime_type = excluded.mime_type, "
      "state = CASE WHEN attachments.size IS NOT excluded.size "
      "OR attachments.sha256 IS NOT excluded.sha256 THEN 'pending' "
      "ELSE attachments.state END, "
      "size = excluded.size, sha256 = excluded.sha256, "
      "created_at = excluded.created_at, created_by = excluded.created_by",
      a.uuid, a.app_uuid, a.doc_uuid, a.filename, a.mime_type, a.size, a.sha256,
      a.created_at, a.created_by);
  if (!r.has_value()) return Failed(r.error(), "save attachment metadata");
  return base::Ok();
}

// Stores or replaces one chunk, in any order. The hash is computed from the bytes and compared
// with the declared one before the database is touched. The metadata row must exist already, so
// SaveMeta comes first; otherwise GetRow ends the call with kNotFound.
base::Status LocalStore::PutChunk(std::string_view uuid, int64_t index,
                                  std::string_view bytes,
                                  std::string_view declared_sha256) {
  const std::string sha = base::Sha256Hex(bytes);
  if (sha != declared_sha256) {
    return Failed(Integrity(), "chunk " + std::to_string(index) + " of " +
                                   std::string(uuid) +
                                   ": data does not match declared hash");
  }
  const std::string context = "put chunk " + std::to_string(index);
  auto tx = db_->BeginImmediate();
  if (!tx.has_value()) return Failed(tx.error(), context);
  ORVANE_ASSIGN_OR_RETURN(model::Attachment att, GetRow(*tx, uuid));
  auto old = tx->QueryRow(
      "SELECT sha256 FROM attachment_chunks "
      "WHERE attachment_uuid = ? AND chunk_index = ?",
      att.uuid, index);
  if (!old.has_value()) return Failed(old.error(), context);
  // Sending the same content again writes nothing and leaves a complete file complete, so a
  // transfer can be repeated over a finished file.
  const bool same = old->has_value() && (*old)->Text(0) == sha;
  if (!same) {
    auto r = tx->Exec(
        "INSERT INTO attachment_chunks (attachment_uuid, chunk_index, data, "
        "sha256) VALUES (?, ?, ?, ?) ON CONFLICT (attachment_uuid, "
        "chunk_index) DO UPDATE SET data = excluded.data, "
        "sha256 = excluded.sha256",
        att.uuid, index, appdb::Blob{bytes}, sha);
    if (!r.has_value()) return Failed(r.error(), context);
    // New content under a complete file must be proven again before the file
    // can be opened.
    if (att.state == model::kAttachmentComplete) {
      auto p = tx->Exec(
          "UPDATE attachments SET state = 'pending' WHERE attachment_uuid = ?",
          att.uuid);
      if (!p.has_value()) return Failed(p.error(), context);
    }
  }
  if (auto s = tx->Commit(); !s.has_value()) return Failed(s.error(), context);
  return base::Ok();
}

// Proves a pending file from its stored chunks and marks it complete. False means that chunks are
// still missing and the call can be made again later; an integrity error means that enough bytes
// are there but they are not the ones the metadata describes.
base::Result<bool> LocalStore::CompleteIfAllChunks(std::string_view uuid) {
  // One transaction, so that no chunk or metadata changes between the proof
  // and the mark.
  auto tx = db_->Begin();
  if (!tx.has_value()) return Failed(tx.error(), "load chunks");
  ORVANE_ASSIGN_OR_RETURN(model::Attachment att, GetRow(*tx, uuid));
  // No need to read the content again: PutChunk and SaveMeta take the mark back when the content
  // or its declared size or hash changes.
  if (att.state == model::kAttachmentComplete) return true;

  base::Sha256 whole;
  int64_t total = 0;
  // The next index wanted. With 0, 1 and 3 stored, 0 and 1 are hashed, then 3 meets an expected 2
  // and sets gap.
  int64_t expected = 0;
  bool gap = false;
  // Streamed one chunk at a time, so a large file is never held whole.
  auto scanned = tx->QueryEach(
      "SELECT chunk_index, data FROM attachment_chunks "
      "WHERE attachment_uuid = ? ORDER BY chunk_index",
      [&](const appdb::Row& r) -> base::Status {
        // Rows after a gap are skipped with Ok, since a gap is an unfinished file and not a
        // failure of the scan.
        if (gap) return base::Ok();
        if (r.Int64(0) != expected) {
          gap = true;
          return base::Ok();
        }
        const std::string data = r.Blob(1);
        whole.Update(data);
        total += static_cast<int64_t>(data.size());
        ++expected;
        return base::Ok();
      },
      att.uuid);
  if (!scanned.has_value()) return Failed(scanned.error(), "load chunks");
  // The total reveals a missing tail, which leaves no gap: for a file of 25 bytes in chunks of 10,
  // 10 and 5, the first two alone give 20. An empty file passes with no chunks and goes on to the
  // hash comparison.
  if (gap || total < att.size) return false;
  // Too many bytes, or the right number with another hash, cannot be mended by waiting for more
  // chunks, hence an error and not false.
  if (total != att.size || whole.FinishHex() != att.sha256) {
    return Failed(Integrity(), "attachment " + att.uuid +
                                   " content does not match metadata");
  }
  auto r = tx->Exec(
      "UPDATE attachments SET state = 'complete' WHERE attachment_uuid = ?",
      att.uuid);
  if (!r.has_value()) return Failed(r.error(), "mark complete");
  if (auto s = tx->Commit(); !s.has_value()) {
    return Failed(s.error(), "mark complete");
  }
  return true;
}

// The metadata row is not consulted, so an unknown attachment gives an empty map and no error. The
// query needs no ordering because the map sorts by index.
base::Result<std::map<int64_t, std::string>> LocalStore::ChunkHashes(
    std::string_view uuid) {
  auto rows = db_->Query(
      "SELECT chunk_index, sha256 FROM attachment_chunks "
      "WHERE attachment_uuid = ?",
      uuid);
  if (!rows.has_value()) return Failed(rows.error(), "load chunk hashes");
  std::map<int64_t, std::string> out;
  for (const appdb::Row& r : *rows) out[r.Int64(0)] = r.Text(1);
  return out;
}

// Returns one chunk as stored, whatever the state of its file. The stored hash comes along for the
// caller to compare; no comparison happens here, unlike in the reader behind Open.
base::Result<ChunkData> LocalStore::Chunk(std::string_view uuid,
                                          int64_t index) {
  auto row = db_->QueryRow(
      "SELECT data, sha256 FROM attachment_chunks "
      "WHERE attachment_uuid = ? AND chunk_index = ?",
      uuid, index);
  if (!row.has_value()) return Failed(row.error(), "load chunk");
  if (!row->has_value()) {
    return Failed(NotFound(), "attachment " + std::string(uuid) + " chunk " +
                                  std::to_string(index));
  }
  return ChunkData{.bytes = (*row)->Blob(0), .sha256 = (*row)->Text(1)};
}

}  // namespace orvane::attachments
