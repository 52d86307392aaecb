// The ZIP export of an app: "records.json" with every record the current
// identity may read, a note naming the files that could not be included, and
// the stored files themselves, each streamed from the attachment store into
// the archive (Deflate) without ever being held whole.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "attachments/store.h"
#include "base/uuid.h"
#include "documents/head_lists.h"
#include "model/attachment.h"
#include "runtime/api/api_backup.h"

namespace orvane::runtime {
namespace {

namespace fs = std::filesystem;
using base::ErrorKind;

// A payload or meta text as an object; anything that is not one is empty.
json::Object DecodeExportJSON(std::string_view text) {
  // Text that does not parse and valid JSON of another kind, such as an array, both come back as
  // an empty object, so one damaged payload or meta does not stop the export.
  auto v = json::Parse(text);
  if (!v || !v->is_object()) return {};
  return std::move(v->as_object());
}

// The value with every object's keys in byte order, at every depth.
json::Value Sorted(const json::Value& v) {
  // Array elements keep their places, because order means something there; only the objects inside
  // them are reordered.
  if (v.is_array()) {
    json::Array out;
    out.reserve(v.as_array().size());
    for (const json::Value& e : v.as_array()) out.push_back(Sorted(e));
    return out;
  }
  if (!v.is_object()) return v;
  // Pointers are sorted rather than members, so no value is copied just to find the order.
  // {"b":1,"a":{"d":2,"c":3}} comes out as {"a":{"c":3,"d":2},"b":1}.
  std::vector<const json::Object::Member*> members;
  for (const auto& m : v.as_object()) members.push_back(&m);
  std::sort(members.begin(), members.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  json::Object out;
  out.reserve(members.size());
  for (const auto* m : members) out.Set(m->first, Sorted(m->second));
  return out;
}

// One attachments row. The record's uuid is kept beside `att` because att.doc_uuid is filled in
// only for files of deleted records.
struct ExportFile {
  appexport::Attachment att;
  std::string doc_uuid;
};

// Returns the rows in every state and for every record; BuildLocalExport drops those the identity
// may not read. The sort order decides how files are listed within a record and which one asks
// first for a path.
base::Result<std::vector<ExportFile>> LoadExportFiles(appdb::Querier& db) {
  std::vector<ExportFile> out;
  auto st = db.QueryEach(
      "SELECT attachment_uuid, doc_uuid, filename, mime_type, size, sha256, "
      "created_at, state FROM attachments ORDER BY doc_uuid, created_at",
      [&](const appdb::Row& row) -> base::Status {
        // The column numbers follow the SELECT list, so a change to one must be made in the other.
        ExportFile f;
        f.att.uuid = row.Text(0);
        f.doc_uuid = row.Text(1);
        f.att.filename = row.Text(2);
        f.att.mime_type = row.Text(3);
        f.att.size = row.Int64(4);
        f.att.sha256 = row.Text(5);
        f.att.created_at = row.Int64(6);
        f.att.state = row.Text(7);
        out.push_back(std::move(f));
        return base::Ok();
      });
  if (!st) return base::Fail(std::move(st).error().Wrap("query attachments"));
  return out;
}

// Copies a stored file's content to `sink` (which may be null to discard it),
// every chunk checked on the way.
base::Status ReadExportFile(
    attachments::LocalStore& files, std::string_view uuid,
    const std::function<base::Status(const char*, size_t)>& sink) {
  ORVANE_ASSIGN_OR_RETURN(attachments::OpenedAttachment opened,
                          files.Open(uuid));
  // One chunk buffer serves the whole file, so memory use does not grow with the file's size.
  std::string buf(attachments::kChunkSize, '\0');
  while (true) {
    ORVANE_ASSIGN_OR_RETURN(size_t n,
                            opened.content->Read(buf.data(), buf.size()));
    // A read of zero bytes is the end. An empty file therefore succeeds without the sink ever
    // being called.
    if (n == 0) return base::Ok();
    // With no sink the loop still reads to the end, which makes the call a test of whether the
    // file can be read. An error from the sink ends the copy.
    if (sink) ORVANE_RETURN_IF_ERROR(sink(buf.data(), n));
  }
}

// What the file pass needs to know of a readable record. For a deleted one `refs` stays empty and
// `index` stays 0 without pointing at anything, so check `deleted` first.
struct DocRow {
  bool deleted = false;
  std::vector<model::AttachmentRef> refs;
  size_t index = 0;  // into the export's documents (live records)
};

// The status of a file of a live record, from the record's attachment list.
std::string_view StatusOf(const std::vector<model::AttachmentRef>& refs,
                          std::string_view uuid) {
  // Current files are looked for across the whole list before any versions. If A lists B as a
  // version and B also has its own entry, B is current.
  for (const model::AttachmentRef& ref : refs) {
    if (ref.uuid == uuid) return appexport::kStatusCurrent;
  }
  for (const model::AttachmentRef& ref : refs) {
    for (const model::AttachmentRef& v : ref.versions) {
      if (v.uuid == uuid) return appexport::kStatusEarlierVersion;
    }
  }
  // The file still has a row, but the record's list no longer mentions it.
  return appexport::kStatusRemoved;
}

// Writes one archive in a fixed order: check Open, then Begin, Data as often as needed and End for
// each entry, then Close. The descriptor stays the caller's to close.
class ZipWriter {
 public:
  explicit ZipWriter(int fd) : a_(archive_write_new()) {
    archive_write_set_format_zip(a_);
    archive_write_set_options(a_, "zip:compression=deflate");
    // Keeps libarchive from padding the last block, so the output ends where the archive does.
    archive_write_set_bytes_in_last_block(a_, 1);
    // A constructor cannot return a status, so the result waits here for Open to report it.
    ok_ = archive_write_open_fd(a_, fd) == ARCHIVE_OK;
    mtime_ = std::time(nullptr);
  }
  ~ZipWriter() { archive_write_free(a_); }

  base::Status Open() const {
    if (!ok_) return Error("open archive");
    return base::Ok();
  }
  // The size goes into the entry's header, so it must be known before the first byte of content.
  base::Status Begin(std::string_view name, int64_t size) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname_utf8(e, std::string(name).c_str());
    archive_entry_set_size(e, size);
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_mtime(e, mtime_, 0);
    int rc = archive_write_header(a_, e);
    archive_entry_free(e);
    // Warnings count as failures too, since anything but ARCHIVE_OK stops the export. The entry is
    // already freed by now on both paths.
    if (rc != ARCHIVE_OK) return Error("write " + std::string(name));
    return base::Ok();
  }
  base::Status Data(const char* p, size_t n) {
    if (archive_write_data(a_, p, n) < 0) return Error("write data");
    return base::Ok();
  }
  base::Status End() {
    if (archive_write_finish_entry(a_) != ARCHIVE_OK) {
      return Error("finish entry");
    }
    return base::Ok();
  }
  base::Status Add(std::string_view name, std::string_view bytes) {
    ORVANE_RETURN_IF_ERROR(Begin(name, static_cast<int64_t>(bytes.size())));
    ORVANE_RETURN_IF_ERROR(Data(bytes.data(), bytes.size()));
    return End();
  }
  // Writes the ZIP's central directory, without which readers cannot list the entries. The
  // destructor would drop an error at this point, so success must be confirmed here.
  base::Status Close() {
    if (archive_write_close(a_) != ARCHIVE_OK) return Error("close archive");
    return base::Ok();
  }

 private:
  std::unexpected<base::Error> Error(const std::string& what) const {
    const char* msg = archive_error_string(a_);
    return base::Fail(ErrorKind::kIo,
                      what + ": " + (msg != nullptr ? msg : "archive error"));
  }

  archive* a_;
  bool ok_ = false;
  std::time_t mtime_ = 0;
};

}  // namespace

// Works in two passes, records and then files. Each complete file is read through here and again
// in WriteExportZip, because "records.json" and the note come first in the archive and must
// already say which files could be read.
base::Result<LocalExport> BuildLocalExport(App& app) {
  const security::Identity identity = app.CurrentIdentity();
  LocalExport out;
  out.record.app = {app.uuid, app.Name()};
  std::map<std::string, DocRow, std::less<>> readable;
  base::Status scan = base::Ok();
  auto st = documents::EachHeadForExport(
      *app.db, [&](const documents::ExportedHead& head) -> base::Status {
        model::SecurityMeta security;
        if (!head.readers.empty()) {
          auto parsed = json::Parse(head.readers);
          if (!parsed) {
            // Unlike a bad payload or meta, a readers text that does not parse fails the whole
            // export, since it decides who may see the record.
            return base::Fail(std::move(parsed).error().Wrap("decode readers"));
          }
          if (parsed->is_array()) {
            std::vector<std::string> list;
            for (const json::Value& v : parsed->as_array()) {
              if (v.is_string()) list.push_back(v.as_string());
            }
            security.readers = std::move(list);
          }
        }
        // A record skipped here never enters `readable`, and that also keeps its files out of the
        // second pass.
        if (!identity.CanRead(security)) return base::Ok();
        DocRow doc;
        doc.deleted = head.trashed;
        // A trashed record's fields are not exported; it is remembered only so that its files can
        // be listed.
        if (!doc.deleted) {
          json::Object meta = DecodeExportJSON(head.meta);
          doc.refs = model::AttachmentRefList(&meta);
          json::Object fields;  // in sorted key order
          fields.Set("createdAt", head.created_at);
          fields.Set("createdBy", head.created_by);
          if (!head.parent_uuid.empty())
            fields.Set("parentUuid", head.parent_uuid);
          fields.Set("payload", Sorted(DecodeExportJSON(head.payload)));
          fields.Set("title", head.title);
          fields.Set("type", head.type);
          fields.Set("updatedAt", head.updated_at);
          fields.Set("updatedBy", head.updated_by);
          fields.Set("uuid", head.uuid);
          // Taken before the push, so it is the place the record is about to get: with two
          // documents stored, the index is 2.
          doc.index = out.record.documents.size();
          out.record.documents.push_back({std::move(fields), {}});
        }
        readable.emplace(head.uuid, std::move(doc));
        return base::Ok();
      });
  if (!st) return base::Fail(std::move(st).error().Wrap("query documents"));

  ORVANE_ASSIGN_OR_RETURN(std::vector<ExportFile> files,
                          LoadExportFiles(*app.db));
  attachments::LocalStore store = attachments::NewLocalStore(app.db, identity);
  std::set<std::string> used;
  for (ExportFile& f : files) {
    auto it = readable.find(f.doc_uuid);
    // Files of records left out above are passed over without being counted.
    if (it == readable.end()) continue;
    const DocRow& doc = it->second;
    f.att.status = doc.deleted ? appexport::kStatusDeletedRecord
                               : StatusOf(doc.refs, f.att.uuid);
    if (f.att.state == "complete") {
      // A trial read with no sink. Only a file that passes gets a path and a place in `out.files`.
      if (ReadExportFile(store, f.att.uuid, nullptr)) {
        f.att.path =
            appexport::UniquePath(appexport::Folder(f.doc_uuid, f.att.status),
                                  f.att.filename, f.att.uuid, used);
        out.files.emplace_back(f.att.uuid, f.att.path);
      } else {
        f.att.state = appexport::kStateUnreadable;
      }
    }
    ++out.record.attachment_count;
    // An empty path marks a file left out. Of five files, three complete and one of those
    // unreadable, attachment_count is 5, two are written and not_included is 3.
    if (f.att.path.empty()) ++out.not_included;
    if (doc.deleted) {
      f.att.doc_uuid = f.doc_uuid;
      // `att` is moved away here and below, so its uuid, path and state must be used before this
      // point.
      out.record.deleted_record_files.push_back(std::move(f.att));
    } else {
      out.record.documents[doc.index].attachments.push_back(std::move(f.att));
    }
  }
  out.record.document_count = static_cast<int64_t>(out.record.documents.size());
  return out;
}

// Returns how many files were left out. `fd` must be open for writing and is not closed here.
base::Result<int64_t> WriteExportZip(App& app, int fd) {
  ORVANE_ASSIGN_OR_RETURN(LocalExport ex, BuildLocalExport(app));
  ZipWriter zip(fd);
  ORVANE_RETURN_IF_ERROR(zip.Open());
  ORVANE_RETURN_IF_ERROR(zip.Add("records.json", ex.record.RecordsJSON()));
  ORVANE_RETURN_IF_ERROR(appexport::WriteNotIncluded(
      ex.record, [&](std::string_view name, std::string_view bytes) {
        return zip.Add(name, bytes);
      }));
  attachments::LocalStore store =
      attachments::NewLocalStore(app.db, app.CurrentIdentity());
  for (const auto& [uuid, path] : ex.files) {
    ORVANE_ASSIGN_OR_RETURN(attachments::Manifest m, store.Manifest(uuid),
                            "read " + path);
    ORVANE_RETURN_IF_ERROR(zip.Begin(path, m.attachment.size));
    // A file that fails now ends the export: "records.json" is already written and lists it as
    // included.
    ORVANE_RETURN_IF_ERROR(
        ReadExportFile(store, uuid,
                       [&](const char* p, size_t n) { return zip.Data(p, n); }),
        "read " + path);
    ORVANE_RETURN_IF_ERROR(zip.End());
  }
  ORVANE_RETURN_IF_ERROR(zip.Close());
  return ex.not_included;
}

// On success the finished archive keeps its ".part" name, and the caller gets its path with the
// number of files left out.
base::Result<std::pair<std::string, int64_t>> ExportZipToProfile(
    ProfileHost& local, App& app) {
  const std::string folder = (fs::path(local.Dir()) / "exports").string();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    return base::Fail(ErrorKind::kIo, "create exports dir: " + ec.message());
  }
  (void)::chmod(folder.c_str(), 0700);
  const std::string path =
      (fs::path(folder) / ("export-" + base::NewUUID() + ".zip.part")).string();
  // O_EXCL refuses an existing name instead of overwriting it, and 0600 limits the file to its
  // owner.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return base::Fail(ErrorKind::kIo,
                      std::string("create export: ") + std::strerror(errno));
  }
  auto n = WriteExportZip(app, fd);
  // Closed whether or not the writing worked, and the result is kept because a late write error
  // can show up here.
  bool closed = ::close(fd) == 0;
  // Either failure removes the partial file, so a returned path names a completed archive.
  if (!n || !closed) {
    (void)::unlink(path.c_str());
    if (!n) return base::Fail(std::move(n).error());
    return base::Fail(ErrorKind::kIo,
                      std::string("close export: ") + std::strerror(errno));
  }
  return std::make_pair(path, *n);
}

}  // namespace orvane::runtime
