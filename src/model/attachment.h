// Files attached to records. A stored file (Attachment) is one row of the app
// database's attachments table and never changes; a record names the files it
// shows through references kept in its meta under "attachments", each with the
// file's earlier versions one level deep. The functions here read and edit that
// list; they are pure and never touch the database or the meta they are given.
#ifndef ORVANE_MODEL_ATTACHMENT_H_
#define ORVANE_MODEL_ATTACHMENT_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace orvane::model {

inline constexpr std::string_view kAttachmentPending = "pending";
inline constexpr std::string_view kAttachmentComplete = "complete";
inline constexpr std::string_view kAttachmentMissing = "missing";

// One stored file. Times are milliseconds since the Unix epoch.
struct Attachment {
  std::string uuid{};        // "uuid"
  std::string app_uuid{};    // "appUuid"
  std::string doc_uuid{};    // "docUuid": the record it was attached to
  std::string filename{};    // "filename": as the uploader gave it
  std::string mime_type{};   // "mimeType": may be empty
  int64_t size = 0;          // "size": bytes
  std::string sha256{};      // "sha256": lower-case hex of the whole file
  int64_t created_at = 0;    // "createdAt"
  std::string created_by{};  // "createdBy": user UUID
  std::string state{};       // "state": "pending" or "complete"

  friend bool operator==(const Attachment&, const Attachment&) = default;
};

// Every key is written.
json::Value ToJson(const Attachment& a);
// Missing or null keys read as zero values; a key of the wrong type is refused
// (kInvalidArgument).
base::Result<Attachment> AttachmentFromJson(const json::Value& v);

// One entry of a record's attachment list: the file that is current for it and
// its earlier versions, the most recently superseded first. Versions never hold
// versions of their own.
struct AttachmentRef {
  std::string uuid{};
  std::string filename{};
  int64_t size = 0;
  std::string sha256{};
  std::string note{};  // given when this version was added
  int64_t at = 0;      // when this version was added
  std::string by{};    // user UUID of whoever added it
  std::vector<AttachmentRef> versions{};

  // True when `id` is this entry's file or one of its earlier versions, so that
  // naming any version names the whole entry.
  bool Covers(std::string_view id) const;

  friend bool operator==(const AttachmentRef&, const AttachmentRef&) = default;
};

// The entry as JSON: "uuid" always, every other key only when not empty or
// zero (sizes and times only when above zero), "versions" without versions of
// their own. This is also the form stored in meta.
json::Value ToJson(const AttachmentRef& ref);

// An entry as the API shows it, joined with the stored row of its file.
struct AttachmentView {
  std::string uuid{};
  std::string filename{};
  int64_t size = 0;
  std::string sha256{};
  std::string mime{};
  std::string state{};  // "pending", "complete" or "missing"
  std::string note{};
  int64_t at = 0;
  std::string by{};
  std::vector<AttachmentView> versions{};

  friend bool operator==(const AttachmentView&,
                         const AttachmentView&) = default;
};

// "uuid", "filename", "size" and "state" always; the others when not empty or
// zero.
json::Value ToJson(const AttachmentView& view);

// What a lookup knows of a stored file.
struct AttachmentRowInfo {
  std::string mime{};
  std::string state{};
};
// Finds the stored row of a file by UUID; nullopt when there is none.
using AttachmentLookup =
    std::function<std::optional<AttachmentRowInfo>(std::string_view uuid)>;

// The entries of meta["attachments"] in stored order. Whatever does not decode
// is skipped: a UUID text gives an entry with only its UUID; an object needs a
// valid "uuid"; other elements are dropped. Sizes and times that are not
// integers read as 0. Empty when the meta is absent or holds no list.
std::vector<AttachmentRef> AttachmentRefList(const json::Object* meta);

// Every UUID the list names: each entry's own, then its versions', in order.
std::vector<std::string> AttachmentRefs(const json::Object* meta);

// A copy of the meta whose entry covering ref.uuid takes ref's fields (keeping
// the entry's versions and place), or with ref appended when no entry covers
// it. The list is rewritten in its stored form.
json::Object WithAttachmentRef(const json::Object* meta,
                               const AttachmentRef& ref);

// A copy of the meta in which the entry covering `old_uuid` becomes `next`,
// with the entry's current file put first among its versions; `next`'s own
// versions are ignored. When nothing covers `old_uuid`, `next` is appended
// without versions.
json::Object WithNewAttachmentVersion(const json::Object* meta,
                                      std::string_view old_uuid,
                                      const AttachmentRef& next);

// A copy of the meta without every entry covering `id` (with all its
// versions); the key "attachments" goes when no entry is left.
json::Object WithoutAttachmentRef(const json::Object* meta,
                                  std::string_view id);

// The entries as views in stored order, each version looked up by its own
// UUID. Without a lookup, or when it finds nothing, a view reads "missing".
std::vector<AttachmentView> AttachmentViews(const json::Object* meta,
                                            const AttachmentLookup& lookup);

}  // namespace orvane::model

#endif  // ORVANE_MODEL_ATTACHMENT_H_
