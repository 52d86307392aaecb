/*
 * Converts between the JSON of the sync protocol and the wire structs: PushBody writes the
 * request, and the FromJson functions read the server's answers. Each answer is checked to be an
 * object and read member by member through a Reader, which tolerates absent members and rejects
 * wrong types. Errors gain a prefix at each level on the way out, so a bad sequence number in a
 * pulled page reads "changes: seq: expected integer, got ...". One bad item fails the whole
 * answer, so a caller does not receive part of a page.
 */
#include "sync/wire.h"

#include <fmt/format.h>

#include "model/json_codec.h"

namespace orvane::sync {
namespace {

using base::ErrorKind;

// Names the type that was found and not the value, so record content stays out of the message.
base::Error WrongType(std::string_view key, std::string_view want,
                      const json::Value& got) {
  return base::Error(ErrorKind::kInvalidArgument,
                     fmt::format("{}: expected {}, got {}", key, want,
                                 json::TypeName(got.type())));
}

// Reads members of one answer object; a missing or null member leaves the
// field as it is.
class Reader {
 public:
  // Keeps a reference and copies nothing, so the object must outlive the reader.
  explicit Reader(const json::Object& o) : o_(o) {}

  // Folds an explicit null into "absent", which gives the readers below one case to handle. Code
  // that must tell the two apart has to look in the object itself.
  const json::Value* Get(std::string_view key) const {
    const json::Value* v = o_.Find(key);
    return v == nullptr || v->is_null() ? nullptr : v;
  }
  base::Status Text(std::string_view key, std::string& out) const {
    const json::Value* v = Get(key);
    if (v == nullptr) return base::Ok();
    if (!v->is_string()) return base::Fail(WrongType(key, "string", *v));
    out = v->as_string();
    return base::Ok();
  }
  base::Status Int(std::string_view key, int64_t& out) const {
    const json::Value* v = Get(key);
    if (v == nullptr) return base::Ok();
    // A number that GetInt64 cannot give as an int64 gets the same "expected integer" error as a
    // value of another type.
    auto n = v->GetInt64();
    if (!n) return base::Fail(WrongType(key, "integer", *v));
    out = *n;
    return base::Ok();
  }
  base::Status Bool(std::string_view key, bool& out) const {
    const json::Value* v = Get(key);
    if (v == nullptr) return base::Ok();
    if (!v->is_bool()) return base::Fail(WrongType(key, "boolean", *v));
    out = v->as_bool();
    return base::Ok();
  }
  // A list of texts; absent or null leaves `out` without a list.
  base::Status Texts(std::string_view key,
                     std::optional<std::vector<std::string>>& out) const {
    const json::Value* v = Get(key);
    if (v == nullptr) return base::Ok();
    if (!v->is_array()) return base::Fail(WrongType(key, "array", *v));
    // Collected in a local list first, so a bad item halfway through leaves `out` untouched. An
    // empty array does set `out`, to an empty list; Session::PersistIdentities relies on that
    // difference between no list and an empty one.
    std::vector<std::string> list;
    list.reserve(v->as_array().size());
    for (const json::Value& item : v->as_array()) {
      if (!item.is_string())
        return base::Fail(WrongType(key, "array of strings", item));
      list.push_back(item.as_string());
    }
    out = std::move(list);
    return base::Ok();
  }
  base::Status Texts(std::string_view key,
                     std::vector<std::string>& out) const {
    std::optional<std::vector<std::string>> list;
    // The type of `list` selects the optional overload above. An absent member leaves the caller's
    // vector as it was and does not clear it.
    ORVANE_RETURN_IF_ERROR(Texts(key, list));
    if (list) out = std::move(*list);
    return base::Ok();
  }
  // The array under `key`, or null when absent.
  base::Result<const json::Array*> Array(std::string_view key) const {
    const json::Value* v = Get(key);
    if (v == nullptr) return nullptr;
    if (!v->is_array()) return base::Fail(WrongType(key, "array", *v));
    // Points into the parsed value and owns nothing, so it is valid while that value lives and is
    // not changed.
    return &v->as_array();
  }

 private:
  const json::Object& o_;
};

// `what` becomes the start of the message, as in "answer: expected object, got ...". The pointer
// returned refers into `v`.
base::Result<const json::Object*> AsObject(std::string_view what,
                                           const json::Value& v) {
  if (!v.is_object()) return base::Fail(WrongType(what, "object", v));
  return &v.as_object();
}

base::Result<WireRevision> RevisionFromJson(const json::Value& v) {
  ORVANE_ASSIGN_OR_RETURN(const json::Object* o, AsObject("revision", v));
  Reader r(*o);
  WireRevision rev;
  ORVANE_RETURN_IF_ERROR(r.Text("uuid", rev.uuid), "revision");
  ORVANE_RETURN_IF_ERROR(r.Text("appUuid", rev.app_uuid), "revision");
  ORVANE_RETURN_IF_ERROR(r.Text("docUuid", rev.doc_uuid), "revision");
  ORVANE_RETURN_IF_ERROR(r.Texts("parentIds", rev.parent_ids), "revision");
  // Looked up in the object and not through the reader, so a snapshot sent as null is stored as a
  // JSON null like another value. The revision's other members treat null as absent.
  if (const json::Value* snap = o->Find("snapshot")) rev.snapshot = *snap;
  ORVANE_RETURN_IF_ERROR(r.Text("snapshotHash", rev.snapshot_hash), "revision");
  ORVANE_RETURN_IF_ERROR(r.Text("author", rev.author), "revision");
  ORVANE_RETURN_IF_ERROR(r.Text("device", rev.device), "revision");
  ORVANE_RETURN_IF_ERROR(r.Text("op", rev.op), "revision");
  ORVANE_RETURN_IF_ERROR(r.Int("clientTime", rev.client_time), "revision");
  ORVANE_RETURN_IF_ERROR(r.Int("serverTime", rev.server_time), "revision");
  ORVANE_RETURN_IF_ERROR(r.Int("serverSeq", rev.server_seq), "revision");
  return rev;
}

base::Result<std::vector<WireChange>> ChangesFromJson(std::string_view key,
                                                      const Reader& r) {
  ORVANE_ASSIGN_OR_RETURN(const json::Array* list, r.Array(key));
  std::vector<WireChange> out;
  // An absent list means no changes and is not an error.
  if (list == nullptr) return out;
  out.reserve(list->size());
  for (const json::Value& item : *list) {
    // The conversion of the single change adds no prefix of its own to its plain members; the key
    // given here, "changes" or "documents", says which list the item was in.
    ORVANE_ASSIGN_OR_RETURN(WireChange c, WireChangeFromJson(item), key);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

// Writes the body as text in a fixed member order. Strings go through AppendQuoted, which adds the
// quotes and escapes, and numbers are written bare. No changes give "changes":[], still a complete
// body.
std::string PushBody(std::string_view device_uuid,
                     const std::vector<WirePushChange>& changes) {
  std::string out = "{\"deviceUuid\":";
  json::AppendQuoted(out, device_uuid);
  out += ",\"changes\":[";
  bool first = true;
  for (const WirePushChange& c : changes) {
    if (!first) out += ',';
    first = false;
    out += "{\"changeUuid\":";
    json::AppendQuoted(out, c.change_uuid);
    out += ",\"baseRevision\":";
    json::AppendQuoted(out, c.base_revision);
    out += ",\"op\":";
    json::AppendQuoted(out, c.op);
    out += ",\"clientTime\":";
    out += std::to_string(c.client_time);
    out += ",\"snapshotHash\":";
    json::AppendQuoted(out, c.snapshot_hash);
    // The parents are sent just for a resolved conflict that has some; otherwise the member is
    // left out and not sent as an empty list.
    if (c.op == "resolve_conflict" && !c.parents.empty()) {
      out += ",\"parents\":[";
      for (size_t i = 0; i < c.parents.size(); ++i) {
        if (i > 0) out += ',';
        json::AppendQuoted(out, c.parents[i]);
      }
      out += ']';
    }
    out += ",\"doc\":";
    // Appended as it stands, without quoting or parsing, so it must already be one complete JSON
    // value. An empty string here would leave "doc": without a value and spoil the whole body.
    out += c.doc;
    out += '}';
  }
  out += "]}";
  return out;
}

base::Result<std::vector<WirePushResult>> PushResultsFromJson(
    const json::Value& v) {
  ORVANE_ASSIGN_OR_RETURN(const json::Object* o, AsObject("answer", v));
  // The reader is a temporary, but the array it points to belongs to `v` and outlives it.
  ORVANE_ASSIGN_OR_RETURN(const json::Array* list, Reader(*o).Array("results"));
  std::vector<WirePushResult> out;
  if (list == nullptr) return out;
  out.reserve(list->size());
  for (const json::Value& item : *list) {
    ORVANE_ASSIGN_OR_RETURN(const json::Object* ro, AsObject("results", item));
    Reader r(*ro);
    WirePushResult res;
    ORVANE_RETURN_IF_ERROR(r.Text("changeUuid", res.change_uuid), "results");
    ORVANE_RETURN_IF_ERROR(r.Text("status", res.status), "results");
    ORVANE_RETURN_IF_ERROR(r.Text("reason", res.reason), "results");
    ORVANE_RETURN_IF_ERROR(r.Text("revisionUuid", res.revision_uuid),
                           "results");
    ORVANE_RETURN_IF_ERROR(r.Int("serverSeq", res.server_seq), "results");
    ORVANE_RETURN_IF_ERROR(r.Int("serverTime", res.server_time), "results");
    ORVANE_RETURN_IF_ERROR(r.Text("conflictUuid", res.conflict_uuid),
                           "results");
    ORVANE_RETURN_IF_ERROR(r.Text("provisionalHead", res.provisional_head),
                           "results");
    ORVANE_RETURN_IF_ERROR(r.Text("serverRevision", res.server_revision),
                           "results");
    // Results keep the order of the answer, which matters because HandlePushResults settles them
    // in order.
    out.push_back(std::move(res));
  }
  return out;
}

// Fills one flat struct whatever the kind, so members that a kind does not carry keep their
// defaults. The kind is not checked here; an unknown one passes through to the code that applies
// the change.
base::Result<WireChange> WireChangeFromJson(const json::Value& v) {
  ORVANE_ASSIGN_OR_RETURN(const json::Object* o, AsObject("change", v));
  Reader r(*o);
  WireChange c;
  ORVANE_RETURN_IF_ERROR(r.Text("kind", c.kind));
  ORVANE_RETURN_IF_ERROR(r.Int("seq", c.seq));
  ORVANE_RETURN_IF_ERROR(r.Text("docUuid", c.doc_uuid));
  ORVANE_RETURN_IF_ERROR(r.Text("revisionUuid", c.revision_uuid));
  ORVANE_RETURN_IF_ERROR(r.Int("bytes", c.bytes));
  ORVANE_RETURN_IF_ERROR(r.Text("title", c.title));
  // An absent or null revision leaves the field unset. When one is present, its errors carry
  // "revision: " in front, as those of a conflict carry "conflict: ".
  if (const json::Value* rev = r.Get("revision")) {
    ORVANE_ASSIGN_OR_RETURN(c.revision, RevisionFromJson(*rev));
  }
  if (const json::Value* conflict = r.Get("conflict")) {
    ORVANE_ASSIGN_OR_RETURN(c.conflict, model::ConflictFromJson(*conflict),
                            "conflict");
  }
  return c;
}

base::Result<PullResponse> PullResponseFromJson(const json::Value& v) {
  ORVANE_ASSIGN_OR_RETURN(const json::Object* o, AsObject("answer", v));
  Reader r(*o);
  PullResponse p;
  // Converted before the cursor is read, and a failure in either returns no response, so a caller
  // cannot store a cursor for changes it did not get.
  ORVANE_ASSIGN_OR_RETURN(p.changes, ChangesFromJson("changes", r));
  ORVANE_RETURN_IF_ERROR(r.Int("cursor", p.cursor));
  ORVANE_RETURN_IF_ERROR(r.Int("accessVersion", p.access_version));
  ORVANE_RETURN_IF_ERROR(r.Text("role", p.role));
  ORVANE_RETURN_IF_ERROR(r.Texts("identities", p.identities));
  return p;
}

base::Result<BootstrapResponse> BootstrapResponseFromJson(
    const json::Value& v) {
  ORVANE_ASSIGN_OR_RETURN(const json::Object* o, AsObject("answer", v));
  Reader r(*o);
  BootstrapResponse b;
  // The documents of a bootstrap page have the same shape as pulled changes and go through the
  // same conversion.
  ORVANE_ASSIGN_OR_RETURN(b.documents, ChangesFromJson("documents", r));
  ORVANE_RETURN_IF_ERROR(r.Int("cursor", b.cursor));
  ORVANE_RETURN_IF_ERROR(r.Bool("done", b.done));
  // Kept apart from "cursor" above; the two are separate numbers and must not be swapped.
  ORVANE_RETURN_IF_ERROR(r.Int("syncCursor", b.sync_cursor));
  ORVANE_RETURN_IF_ERROR(r.Int("accessVersion", b.access_version));
  ORVANE_RETURN_IF_ERROR(r.Text("role", b.role));
  ORVANE_RETURN_IF_ERROR(r.Texts("identities", b.identities));
  return b;
}

base::Result<DigestResult> DigestResultFromJson(const json::Value& v) {
  ORVANE_ASSIGN_OR_RETURN(const json::Object* o, AsObject("answer", v));
  Reader r(*o);
  DigestResult d;
  ORVANE_RETURN_IF_ERROR(r.Int("documents", d.documents));
  // Kept as the text the server sent. Session::Verify compares it as a string, so even a
  // difference in letter case counts as a mismatch.
  ORVANE_RETURN_IF_ERROR(r.Text("digest", d.digest));
  return d;
}

}  // namespace orvane::sync
