/*
 * Converts stored file rows to and from JSON, and reads, edits and displays the list of file
 * references in a record's meta. Each edit takes the same path: decode the list into AttachmentRef
 * entries, find the one that covers a UUID, change the vector, then write it into a copy of the
 * meta. Views follow the same decoding but join each file with its row through a caller's lookup.
 * Decoding references is lenient and drops what it cannot read, while decoding a file row refuses
 * a key of the wrong type.
 */
#include "model/attachment.h"

#include <string>
#include <utility>

#include "base/uuid.h"

namespace orvane::model {
namespace {

constexpr std::string_view kAttachmentsKey = "attachments";

// A missing key and a value of the wrong type both read as empty, so a bad field costs only itself
// and not the whole entry.
std::string TextOrEmpty(const json::Object& obj, std::string_view key) {
  const json::Value* v = obj.Find(key);
  if (v == nullptr || !v->is_string()) return "";
  return v->as_string();
}

// Sizes and times: numbers are held as their exact text, so only integral text
// that fits 64 bits gives a value; a fraction, an exponent or any other kind
// gives 0 (which is then not written back).
int64_t IntOrZero(const json::Object& obj, std::string_view key) {
  const json::Value* v = obj.Find(key);
  if (v == nullptr || !v->is_number()) return 0;
  return v->GetInt64().value_or(0);
}

// One element of a stored list, or nullopt when it does not decode.
std::optional<AttachmentRef> DecodeRef(const json::Value& v, bool top_level) {
  // The short form, a bare UUID text. An edit writes it back as an object with "uuid", since
  // ToJson has no short form.
  if (v.is_string()) {
    if (!base::ValidUUID(v.as_string())) return std::nullopt;
    AttachmentRef ref;
    ref.uuid = v.as_string();
    return ref;
  }
  if (!v.is_object()) return std::nullopt;
  const json::Object& obj = v.as_object();
  const json::Value* id = obj.Find("uuid");
  // The UUID is the one field an entry cannot do without, because Covers and the lookup both go by
  // it.
  if (id == nullptr || !id->is_string() || !base::ValidUUID(id->as_string())) {
    return std::nullopt;
  }
  AttachmentRef ref;
  ref.uuid = id->as_string();
  ref.filename = TextOrEmpty(obj, "filename");
  ref.size = IntOrZero(obj, "size");
  ref.sha256 = TextOrEmpty(obj, "sha256");
  ref.note = TextOrEmpty(obj, "note");
  ref.at = IntOrZero(obj, "at");
  ref.by = TextOrEmpty(obj, "by");
  // Versions are decoded with top_level false and so never reach this block. The recursion stops
  // after one step however deeply the stored JSON is nested.
  if (top_level) {
    const json::Value* versions = obj.Find("versions");
    if (versions != nullptr && versions->is_array()) {
      for (const json::Value& e : versions->as_array()) {
        // History is one level deep: a version's own versions are dropped.
        if (auto version = DecodeRef(e, /*top_level=*/false)) {
          ref.versions.push_back(std::move(*version));
        }
      }
    }
  }
  return ref;
}

// Leaves the versions out, so that ToJson can use it both for an entry and for each of its
// versions.
json::Object RefFields(const AttachmentRef& ref) {
  json::Object out;
  out.Set("uuid", ref.uuid);
  if (!ref.filename.empty()) out.Set("filename", ref.filename);
  // Tests for above zero, not for nonzero: a negative size that was decoded from the meta is
  // dropped on the next write. The time below follows the same rule.
  if (ref.size > 0) out.Set("size", ref.size);
  if (!ref.sha256.empty()) out.Set("sha256", ref.sha256);
  if (!ref.note.empty()) out.Set("note", ref.note);
  if (ref.at > 0) out.Set("at", ref.at);
  if (!ref.by.empty()) out.Set("by", ref.by);
  return out;
}

// The entry without its versions.
AttachmentRef Current(const AttachmentRef& ref) {
  AttachmentRef out = ref;
  // Only the copy is cleared. WithNewAttachmentVersion still needs the entry's own versions after
  // calling this.
  out.versions.clear();
  return out;
}

// Copies the meta's keys (values shared by copy, never changed) and stores the
// entries under "attachments", or removes the key when `drop_when_empty` and no
// entry is left.
json::Object WithList(const json::Object* meta,
                      const std::vector<AttachmentRef>& refs,
                      bool drop_when_empty) {
  // An absent meta acts as an empty object, so the first attachment can be added to a record that
  // has none.
  json::Object out = meta == nullptr ? json::Object() : *meta;
  // Matters for removal only: both functions that add an entry pass at least one, so their list is
  // never empty here.
  if (refs.empty() && drop_when_empty) {
    out.Erase(kAttachmentsKey);
    return out;
  }
  json::Array list;
  list.reserve(refs.size());
  for (const AttachmentRef& ref : refs) list.push_back(ToJson(ref));
  out.Set(std::string(kAttachmentsKey), std::move(list));
  return out;
}

// Fills in one file and leaves the view's versions empty; AttachmentViews adds those.
AttachmentView ViewOf(const AttachmentRef& ref,
                      const AttachmentLookup& lookup) {
  AttachmentView view;
  view.uuid = ref.uuid;
  view.filename = ref.filename;
  view.size = ref.size;
  view.sha256 = ref.sha256;
  // The state to show when there is no lookup or no row; a row that is found replaces it below.
  view.state = std::string(kAttachmentMissing);
  view.note = ref.note;
  view.at = ref.at;
  view.by = ref.by;
  // Calling an empty std::function throws, so a caller without a lookup is handled here.
  if (lookup) {
    if (auto row = lookup(ref.uuid)) {
      // Only the type and the state come from the row. Name, size and hash stay those of the
      // reference.
      view.mime = row->mime;
      view.state = row->state;
    }
  }
  return view;
}

}  // namespace

json::Value ToJson(const Attachment& a) {
  return json::Object{{"uuid", a.uuid},
                      {"appUuid", a.app_uuid},
                      {"docUuid", a.doc_uuid},
                      {"filename", a.filename},
                      {"mimeType", a.mime_type},
                      {"size", a.size},
                      {"sha256", a.sha256},
                      {"createdAt", a.created_at},
                      {"createdBy", a.created_by},
                      {"state", a.state}};
}

base::Result<Attachment> AttachmentFromJson(const json::Value& v) {
  if (!v.is_object()) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      std::string("attachment: expected object, got ") +
                          std::string(json::TypeName(v.type())));
  }
  const json::Object& obj = v.as_object();
  Attachment a;
  // Leaves `out` at its default when the key is missing or null. The error names the key and the
  // type found.
  auto text = [&](std::string_view key, std::string& out) -> base::Status {
    const json::Value* f = obj.Find(key);
    if (f == nullptr || f->is_null()) return base::Ok();
    if (!f->is_string()) {
      return base::Fail(base::ErrorKind::kInvalidArgument,
                        "attachment: " + std::string(key) +
                            ": expected string, got " +
                            std::string(json::TypeName(f->type())));
    }
    out = f->as_string();
    return base::Ok();
  };
  // Stricter than IntOrZero: a present value that is not a 64-bit integer, such as 1.5, is an
  // error here and not 0.
  auto integer = [&](std::string_view key, int64_t& out) -> base::Status {
    const json::Value* f = obj.Find(key);
    if (f == nullptr || f->is_null()) return base::Ok();
    std::optional<int64_t> n = f->GetInt64();
    if (!n.has_value()) {
      return base::Fail(
          base::ErrorKind::kInvalidArgument,
          "attachment: " + std::string(key) + ": expected 64-bit integer");
    }
    out = *n;
    return base::Ok();
  };
  ORVANE_RETURN_IF_ERROR(text("uuid", a.uuid));
  ORVANE_RETURN_IF_ERROR(text("appUuid", a.app_uuid));
  ORVANE_RETURN_IF_ERROR(text("docUuid", a.doc_uuid));
  ORVANE_RETURN_IF_ERROR(text("filename", a.filename));
  ORVANE_RETURN_IF_ERROR(text("mimeType", a.mime_type));
  ORVANE_RETURN_IF_ERROR(integer("size", a.size));
  ORVANE_RETURN_IF_ERROR(text("sha256", a.sha256));
  ORVANE_RETURN_IF_ERROR(integer("createdAt", a.created_at));
  ORVANE_RETURN_IF_ERROR(text("createdBy", a.created_by));
  ORVANE_RETURN_IF_ERROR(text("state", a.state));
  return a;
}

bool AttachmentRef::Covers(std::string_view id) const {
  if (uuid == id) return true;
  // One level is enough, since decoded versions hold no versions of their own.
  for (const AttachmentRef& v : versions) {
    if (v.uuid == id) return true;
  }
  return false;
}

json::Value ToJson(const AttachmentRef& ref) {
  json::Object out = RefFields(ref);
  if (!ref.versions.empty()) {
    json::Array versions;
    versions.reserve(ref.versions.size());
    for (const AttachmentRef& v : ref.versions) {
      // Uses RefFields and not ToJson, so versions nested deeper in an entry built by a caller are
      // not written.
      versions.push_back(RefFields(v));
    }
    out.Set("versions", std::move(versions));
  }
  return out;
}

json::Value ToJson(const AttachmentView& view) {
  json::Object out;
  out.Set("uuid", view.uuid);
  // The name and the size are written even when empty or 0, unlike in the stored form of a
  // reference.
  out.Set("filename", view.filename);
  out.Set("size", view.size);
  if (!view.sha256.empty()) out.Set("sha256", view.sha256);
  if (!view.mime.empty()) out.Set("mime", view.mime);
  out.Set("state", view.state);
  if (!view.note.empty()) out.Set("note", view.note);
  if (view.at != 0) out.Set("at", view.at);
  if (!view.by.empty()) out.Set("by", view.by);
  if (!view.versions.empty()) {
    json::Array versions;
    versions.reserve(view.versions.size());
    // Calls itself for each version, so a version has the same keys as its entry. The views built
    // by AttachmentViews end after one level.
    for (const AttachmentView& v : view.versions) versions.push_back(ToJson(v));
    out.Set("versions", std::move(versions));
  }
  return out;
}

std::vector<AttachmentRef> AttachmentRefList(const json::Object* meta) {
  std::vector<AttachmentRef> out;
  if (meta == nullptr) return out;
  const json::Value* list = meta->Find(kAttachmentsKey);
  if (list == nullptr || !list->is_array()) return out;
  // Every edit starts from this list, so an element skipped here is also missing from the meta the
  // edit returns. For example, a list of one valid UUID and the number 7 comes back with one
  // entry.
  for (const json::Value& e : list->as_array()) {
    if (auto ref = DecodeRef(e, /*top_level=*/true)) {
      out.push_back(std::move(*ref));
    }
  }
  return out;
}

std::vector<std::string> AttachmentRefs(const json::Object* meta) {
  std::vector<std::string> out;
  // The returned vector is a temporary, but the loop keeps it alive to its end. UUIDs are not
  // deduplicated, so a file named by two entries appears twice.
  for (const AttachmentRef& ref : AttachmentRefList(meta)) {
    out.push_back(ref.uuid);
    for (const AttachmentRef& v : ref.versions) out.push_back(v.uuid);
  }
  return out;
}

json::Object WithAttachmentRef(const json::Object* meta,
                               const AttachmentRef& ref) {
  std::vector<AttachmentRef> refs = AttachmentRefList(meta);
  bool replaced = false;
  for (AttachmentRef& entry : refs) {
    if (!entry.Covers(ref.uuid)) continue;
    // Any versions that `ref` brings along are dropped here; the entry's own are carried over
    // instead.
    AttachmentRef next = Current(ref);
    // Attaching one of the entry's earlier versions makes it current again; it
    // leaves the versions so that no UUID is listed twice.
    for (AttachmentRef& v : entry.versions) {
      if (v.uuid != ref.uuid) next.versions.push_back(std::move(v));
    }
    // Assigning in place keeps the entry's position. Only the first covering entry is changed, as
    // the loop ends here.
    entry = std::move(next);
    replaced = true;
    break;
  }
  // A new entry goes to the end with the versions given in `ref`, unlike in
  // WithNewAttachmentVersion, which strips them.
  if (!replaced) refs.push_back(ref);
  return WithList(meta, refs, /*drop_when_empty=*/false);
}

json::Object WithNewAttachmentVersion(const json::Object* meta,
                                      std::string_view old_uuid,
                                      const AttachmentRef& next) {
  std::vector<AttachmentRef> refs = AttachmentRefList(meta);
  bool replaced = false;
  for (AttachmentRef& entry : refs) {
    // `old_uuid` may name any version of the entry. With A current and B its earlier version,
    // adding C gives C with versions A, B whether A or B is named.
    if (!entry.Covers(old_uuid)) continue;
    AttachmentRef updated = Current(next);
    updated.versions.reserve(entry.versions.size() + 1);
    // Goes first to keep the newest superseded file at the front, and must be copied before
    // `entry` is overwritten below.
    updated.versions.push_back(Current(entry));
    for (AttachmentRef& v : entry.versions) {
      updated.versions.push_back(std::move(v));
    }
    entry = std::move(updated);
    replaced = true;
    break;
  }
  if (!replaced) refs.push_back(Current(next));
  return WithList(meta, refs, /*drop_when_empty=*/false);
}

json::Object WithoutAttachmentRef(const json::Object* meta,
                                  std::string_view id) {
  std::vector<AttachmentRef> kept;
  for (AttachmentRef& entry : AttachmentRefList(meta)) {
    // Looks at every entry instead of stopping at the first match. Naming an earlier version
    // removes the whole entry: with A current and B its version, removing B takes A away too.
    if (!entry.Covers(id)) kept.push_back(std::move(entry));
  }
  return WithList(meta, kept, /*drop_when_empty=*/true);
}

std::vector<AttachmentView> AttachmentViews(const json::Object* meta,
                                            const AttachmentLookup& lookup) {
  std::vector<AttachmentView> out;
  for (const AttachmentRef& ref : AttachmentRefList(meta)) {
    // The lookup runs once for each file, so an entry with two versions causes three calls. A
    // version can therefore be missing while its entry is complete.
    AttachmentView view = ViewOf(ref, lookup);
    for (const AttachmentRef& v : ref.versions) {
      view.versions.push_back(ViewOf(v, lookup));
    }
    out.push_back(std::move(view));
  }
  return out;
}

}  // namespace orvane::model
