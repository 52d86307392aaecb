// Files of records: uploading a file or a new version of one, downloading,
// removing a file from its record, and the record list of one type that the
// page's reference pickers read. An upload is read from the request in
// pieces into the attachment store's spool, never whole into memory, and a
// file over the cap is refused before anything is stored.
#include <algorithm>
#include <chrono>
#include <map>
#include <queue>
#include <utility>

#include "attachments/filename_header.h"
#include "attachments/store.h"
#include "base/ascii.h"
#include "base/log.h"
#include "base/quote.h"
#include "design/values.h"
#include "documents/head_lists.h"
#include "documents/head_rows.h"
#include "model/attachment.h"
#include "model/record_type.h"
#include "runtime/api/api_records.h"
#include "runtime/http/respond.h"

namespace orvane::runtime {
namespace {

// The request body as attachment content, refused once it runs over `cap`.
class UploadBody final : public attachments::ContentSource {
 public:
  UploadBody(Request& r, int64_t cap) : r_(r), cap_(cap) {}

  base::Result<size_t> Read(char* buf, size_t n) override {
    ORVANE_RETURN_IF_ERROR(r_.cancel().Check(), "read upload");
    ORVANE_ASSIGN_OR_RETURN(size_t got, r_.ReadBody(buf, n), "read upload");
    read_ += static_cast<int64_t>(got);
    if (read_ > cap_) return base::Fail(TooLarge(cap_));
    return got;
  }

  static base::Error TooLarge(int64_t cap) {
    return base::Error(base::ErrorKind::kTooLarge,
                       "upload: the file is larger than the limit of " +
                           std::to_string(cap >> 20) + " MiB");
  }

 private:
  Request& r_;
  int64_t cap_;
  int64_t read_ = 0;
};

attachments::LocalStore FilesOf(App& app) {
  return attachments::NewLocalStore(app.db, app.CurrentIdentity());
}

std::string UploadFilename(const Request& r) {
  auto header = r.headers().Get("X-Filename");
  return std::string(design::TrimSpace(
      attachments::DecodeFilenameHeader(header ? *header : "")));
}

std::string AttachmentNote(const Request& r) {
  auto header = r.headers().Get("X-Note");
  if (!header) return "";
  auto decoded = PercentDecode(*header, /*plus_as_space=*/true);
  return std::string(
      design::TrimSpace(decoded ? *decoded : std::string(*header)));
}

model::AttachmentRef RefOf(const model::Attachment& a, std::string note) {
  model::AttachmentRef ref;
  ref.uuid = a.uuid;
  ref.filename = a.filename;
  ref.size = a.size;
  ref.sha256 = a.sha256;
  ref.note = std::move(note);
  ref.at = a.created_at;
  ref.by = a.created_by;
  return ref;
}

// How long a refused upload's remaining body is read and dropped.
constexpr auto kDiscardFor = std::chrono::seconds(5);

// Reads and drops what is left of a refused upload for a short while, so the
// client reads the refusal instead of a connection reset under its feet. A
// client that asked to continue first has sent nothing yet and gets nothing
// to wait for.
void DiscardRest(Request& r) {
  if (auto expect = r.headers().Get("Expect");
      expect && EqualFold(*expect, "100-continue")) {
    return;
  }
  const auto until = std::chrono::steady_clock::now() + kDiscardFor;
  char scratch[64 * 1024];
  while (std::chrono::steady_clock::now() < until && !r.cancel().Cancelled()) {
    auto n = r.ReadBody(scratch, sizeof scratch);
    if (!n || *n == 0) return;
  }
}

// Answers 413 at once, then drops the rest of the body.
void RefuseTooLarge(ResponseWriter& w, Request& r, const base::Error& err) {
  WriteAttachmentError(w, err);
  (void)w.Flush();
  DiscardRest(r);
}

// Stores the request body as a new file of `doc_uuid`; on failure the answer
// is written and nullopt given.
std::optional<model::Attachment> StoreUpload(ResponseWriter& w, Request& r,
                                             App& app,
                                             std::string_view doc_uuid,
                                             const std::string& filename,
                                             int64_t cap) {
  if (auto declared = r.content_length();
      declared && *declared > static_cast<uint64_t>(cap)) {
    RefuseTooLarge(w, r, UploadBody::TooLarge(cap));
    return std::nullopt;
  }
  auto mime = r.headers().Get("X-Mime");
  UploadBody body(r, cap);
  security::Identity who = app.CurrentIdentity();
  attachments::LocalStore files = attachments::NewLocalStore(app.db, who);
  auto att =
      files.Put(doc_uuid, filename, mime ? *mime : "", body, who.user_uuid);
  if (!att) {
    if (att.error().Is(base::ErrorKind::kTooLarge)) {
      RefuseTooLarge(w, r, att.error());
    } else {
      WriteAttachmentError(w, att.error());
    }
    return std::nullopt;
  }
  return std::move(*att);
}

// After the file is referenced by its record: the hosted server is offered
// the file, the workflows run and the answer is sent.
void FinishUpload(ApiHost& s, ResponseWriter& w, Request& r, App& app,
                  const model::Attachment& att) {
  std::shared_ptr<Syncer> syncer = s.Account().CurrentSyncer();
  if (syncer->TalksToHostedServer()) {
    syncer->UploadAttachmentBestEffort(r.cancel(), app, att.uuid);
  }
  app.RunWorkflows(r.cancel());
  (void)WriteJSON(w, 201, model::ToJson(att));
}

void Upload(ApiHost& s, ResponseWriter& w, Request& r, int64_t cap) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  const std::string doc_uuid(r.PathValue("uuid"));
  const std::string filename = UploadFilename(r);
  if (filename.empty()) {
    WriteError(w, 422, "X-Filename header is required");
    return;
  }
  auto att = StoreUpload(w, r, *app, doc_uuid, filename, cap);
  if (!att) return;
  model::AttachmentRef ref = RefOf(*att, "");
  if (auto st = MutateDocMeta(*app, doc_uuid,
                              [&](const json::Object* meta) {
                                return model::WithAttachmentRef(meta, ref);
                              });
      !st) {
    (void)FilesOf(*app).Delete(att->uuid);
    return WritePipelineError(w, st.error());
  }
  FinishUpload(s, w, r, *app, *att);
}

void UploadVersion(ApiHost& s, ResponseWriter& w, Request& r, int64_t cap) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  const std::string replaced(r.PathValue("att"));
  const std::string filename = UploadFilename(r);
  if (filename.empty()) {
    WriteError(w, 422, "X-Filename header is required");
    return;
  }
  auto manifest = FilesOf(*app).Manifest(replaced);
  if (!manifest) return WriteAttachmentError(w, manifest.error());
  const std::string doc_uuid = manifest->attachment.doc_uuid;
  auto att = StoreUpload(w, r, *app, doc_uuid, filename, cap);
  if (!att) return;
  model::AttachmentRef ref = RefOf(*att, AttachmentNote(r));
  if (auto st = MutateDocMeta(*app, doc_uuid,
                              [&](const json::Object* meta) {
                                return model::WithNewAttachmentVersion(
                                    meta, replaced, ref);
                              });
      !st) {
    (void)FilesOf(*app).Delete(att->uuid);
    return WritePipelineError(w, st.error());
  }
  FinishUpload(s, w, r, *app, *att);
}

// The file name inside double quotes, with backslash escapes for quotes,
// backslashes and characters that are not printable (so no line break can
// reach the header).
std::string ContentDisposition(std::string_view filename) {
  return "attachment; filename=" + base::Quote(filename);
}

// The type a stored file is served with: the uploader's type when it is one
// a browser shows as a picture, a document or a sound and never runs or
// renders as a page, else "application/octet-stream". An uploaded file with
// a script's type would run as a script of this server's own origin.
std::string ServedType(std::string_view sent) {
  static constexpr std::string_view kSafe[] = {
      "application/gzip",
      "application/msword",
      "application/pdf",
      "application/vnd.ms-excel",
      "application/vnd.ms-powerpoint",
      "application/vnd.oasis.opendocument.presentation",
      "application/vnd.oasis.opendocument.spreadsheet",
      "application/vnd.oasis.opendocument.text",
      "application/vnd.openxmlformats-officedocument.presentationml."
      "presentation",
      "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
      "application/vnd.openxmlformats-officedocument.wordprocessingml."
      "document",
      "application/zip",
      "audio/mp4",
      "audio/mpeg",
      "audio/ogg",
      "audio/wav",
      "audio/webm",
      "image/avif",
      "image/bmp",
      "image/gif",
      "image/heic",
      "image/jpeg",
      "image/png",
      "image/tiff",
      "image/webp",
      "text/csv",
      "text/plain",
      "video/mp4",
      "video/ogg",
      "video/quicktime",
      "video/webm",
  };
  std::string essence(sent.substr(0, sent.find(';')));
  essence = std::string(base::TrimAsciiSpace(essence));
  for (char& c : essence) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  for (std::string_view safe : kSafe) {
    if (essence == safe) return essence;
  }
  return "application/octet-stream";
}

void HandleDownloadAttachment(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto opened = FilesOf(*app).Open(r.PathValue("att"));
  if (!opened) return WriteAttachmentError(w, opened.error());
  const model::Attachment& a = opened->attachment;
  w.headers().Set("Content-Type", ServedType(a.mime_type));
  // Opened as a page by any means, it could still do nothing.
  w.headers().Set("Content-Security-Policy", "sandbox");
  w.headers().Set("Content-Length", std::to_string(a.size));
  w.headers().Set("X-SHA256", a.sha256);
  w.headers().Set("Content-Disposition", ContentDisposition(a.filename));
  w.WriteHeader(200);
  if (r.method() == "HEAD") return;  // the headers say it all
  std::string buf(static_cast<size_t>(attachments::kChunkSize), '\0');
  while (!r.cancel().Cancelled()) {
    auto n = opened->content->Read(buf.data(), buf.size());
    if (!n) {
      // The status is out already: ending the connection is the only way
      // left to tell the client the file is not whole.
      base::Logf("attachments", "download {}: {}", a.uuid, n.error().message());
      w.Abort();
      return;
    }
    if (*n == 0) return;
    if (!w.Write(std::string_view(buf.data(), *n))) return;
  }
}

void HandleDeleteAttachment(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  const std::string att(r.PathValue("att"));
  auto manifest = FilesOf(*app).Manifest(att);
  if (!manifest) return WriteAttachmentError(w, manifest.error());
  if (auto st = MutateDocMeta(*app, manifest->attachment.doc_uuid,
                              [&](const json::Object* meta) {
                                return model::WithoutAttachmentRef(meta, att);
                              });
      !st) {
    return WritePipelineError(w, st.error());
  }
  app->RunWorkflows(r.cancel());
  (void)WriteJSON(w, 200, json::Object{{"deleted", json::Value(true)}});
}

// The picker's page size: 20 unless a positive integer is given, at most
// 1000.
int64_t DocListLimit(const Request& r) {
  int64_t n = IntQueryParam(r.Query("limit"), 0);
  if (n <= 0) return 20;
  return std::min<int64_t>(n, 1000);
}

// The UUIDs of one page of the picker: the type's live records the caller
// may read whose lower-cased title holds `query`, newest change first (or,
// with `by_uuid`, in UUID order), skipping `offset` of them. The records are
// walked by key and title only and the walk stops once the page is known, so
// a type of a million records never sits in memory for one keystroke.
base::Result<std::vector<std::string>> PickerPage(App& app,
                                                  std::string_view type,
                                                  const std::string& query,
                                                  bool by_uuid, int64_t offset,
                                                  int64_t limit) {
  const security::Identity who = app.CurrentIdentity();
  const bool private_type = model::IsPrivateSystemType(type);
  const std::string self = std::string(security::kUserPrefix) + who.user_uuid;
  std::map<std::string, bool, std::less<>> readable;  // by readers text
  const size_t want = static_cast<size_t>(offset + limit);
  std::vector<std::string> newest;  // matches in listing order, up to `want`
  std::priority_queue<std::string> smallest;  // the `want` smallest UUIDs
  auto st = documents::EachLiveHeadNewestFirst(
      *app.db, type,
      [&](const documents::HeadListing& head) -> base::Result<bool> {
        auto known = readable.find(head.readers);
        if (known == readable.end()) {
          auto list = documents::DecodeIdentityList(head.readers);
          if (!list) return base::Fail(list.error().Wrap("list documents"));
          model::SecurityMeta meta;
          meta.readers = std::move(*list);
          // A conversation with the assistant is listed for its author
          // alone, whatever another member's role lets them read.
          const bool ok =
              private_type
                  ? meta.readers.has_value() &&
                        std::find(meta.readers->begin(), meta.readers->end(),
                                  self) != meta.readers->end()
                  : who.CanRead(meta);
          known = readable.emplace(head.readers, ok).first;
        }
        if (!known->second) return true;
        if (!query.empty() &&
            design::LowerText(head.title).find(query) == std::string::npos) {
          return true;
        }
        if (!by_uuid) {
          newest.push_back(head.uuid);
          return newest.size() < want;  // the page is complete
        }
        smallest.push(head.uuid);
        if (smallest.size() > want) smallest.pop();
        return true;
      });
  if (!st) return base::Fail(st.error());
  std::vector<std::string> ordered = std::move(newest);
  if (by_uuid) {
    while (!smallest.empty()) {
      ordered.push_back(smallest.top());
      smallest.pop();
    }
    std::reverse(ordered.begin(), ordered.end());
  }
  if (static_cast<size_t>(offset) >= ordered.size())
    return std::vector<std::string>();
  ordered.erase(ordered.begin(), ordered.begin() + offset);
  return ordered;
}

void HandleDocTypeDocs(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  const std::string query =
      design::LowerText(design::TrimSpace(r.Query("q").value_or("")));
  const std::string full_text = r.Query("full").value_or("");
  const bool full = full_text == "1" || full_text == "true";
  const int64_t limit = DocListLimit(r);
  const int64_t offset = IntQueryParam(r.Query("offset"), 0);
  auto page = PickerPage(*app, r.PathValue("type"), query, full, offset, limit);
  if (!page) return WritePipelineError(w, page.error());
  json::Array rows;
  for (const std::string& uuid : *page) {
    auto d = app->store->Get(uuid);
    if (!d) continue;  // changed since the walk; the page is still answered
    json::Object row{{"uuid", json::Value(d->uuid)},
                     {"title", json::Value(d->title)},
                     {"updatedAt", json::Value(d->updated_at)}};
    if (full)
      row.Set("fields", json::Value(d->payload.value_or(json::Object())));
    rows.push_back(json::Value(std::move(row)));
  }
  (void)WriteJSON(w, 200, json::Object{{"docs", json::Value(std::move(rows))}});
}

}  // namespace

base::Status MutateDocMeta(
    App& app, std::string_view doc_uuid,
    const std::function<json::Object(const json::Object* meta)>& change) {
  base::Error last(base::ErrorKind::kStaleBase);
  for (int attempt = 0; attempt < 3; ++attempt) {
    ORVANE_ASSIGN_OR_RETURN(model::Document doc, app.store->Get(doc_uuid));
    const std::string base = doc.revision_id;
    json::Object meta = change(doc.meta ? &*doc.meta : nullptr);
    if (meta.empty()) {
      doc.meta.reset();
    } else {
      doc.meta = std::move(meta);
    }
    auto rev = app.store->Update(doc, base);
    if (rev) return base::Ok();
    if (!rev.error().Is(base::ErrorKind::kStaleBase)) {
      return base::Fail(rev.error());
    }
    last = rev.error();
  }
  return base::Fail(std::move(last));
}

void WriteAttachmentError(ResponseWriter& w, const base::Error& err) {
  switch (err.kind()) {
    case base::ErrorKind::kAttachmentIntegrity:
      return WriteError(w, 422, err.message());
    case base::ErrorKind::kAttachmentIncomplete:
      return WriteError(w, 409, err.message());
    case base::ErrorKind::kTooLarge:
      return WriteError(w, 413, err.message());
    default:
      return WritePipelineError(w, err);
  }
}

void RegisterAttachmentHandlers(HandlerTable& handlers,
                                int64_t max_upload_bytes) {
  handlers[HandlerId::kUploadAttachment] =
      [max_upload_bytes](ApiHost& s, ResponseWriter& w, Request& r) {
        Upload(s, w, r, max_upload_bytes);
      };
  handlers[HandlerId::kUploadAttachmentVersion] =
      [max_upload_bytes](ApiHost& s, ResponseWriter& w, Request& r) {
        UploadVersion(s, w, r, max_upload_bytes);
      };
  handlers[HandlerId::kDownloadAttachment] = HandleDownloadAttachment;
  handlers[HandlerId::kDeleteAttachment] = HandleDeleteAttachment;
  handlers[HandlerId::kDocTypeDocs] = HandleDocTypeDocs;
}

}  // namespace orvane::runtime
