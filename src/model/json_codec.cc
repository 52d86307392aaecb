/*
 * Turns model records into JSON and back. On the way out, the emitters of record_fields.h push a
 * record's fields into a sink: JsonSink builds a json::Value, while SortedSink gathers a
 * document's fields and writes them as sorted text. On the way in, a FieldReader first checks that
 * the value is an object, then fetches the keys one at a time, and the first bad key ends the
 * conversion with its error. Each call makes its own sink or reader, so calls share no state, but
 * SortedSink and FieldReader borrow from their input, which must outlive them.
 */
#include "model/json_codec.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "model/record_fields.h"

namespace orvane::model {
namespace {

// Builds a json::Object in the order fields are emitted.
class JsonSink {
 public:
  void Text(std::string_view key, std::string_view value) {
    obj_.Set(std::string(key), json::Value(value));
  }
  void Int(std::string_view key, int64_t value) {
    obj_.Set(std::string(key), json::Value(value));
  }
  void List(std::string_view key,
            const std::optional<std::vector<std::string>>& list) {
    // An absent list becomes null while an empty one becomes [], so that reading the value back
    // can tell the two apart.
    if (!list.has_value()) {
      obj_.Set(std::string(key), json::Value());
      return;
    }
    json::Array a;
    a.reserve(list->size());
    for (const auto& s : *list) a.emplace_back(s);
    obj_.Set(std::string(key), json::Value(std::move(a)));
  }
  void Bytes(std::string_view key, std::string_view bytes) {
    obj_.Set(std::string(key), json::Value(base::Base64Encode(bytes)));
  }
  void Table(std::string_view key, const std::optional<json::Object>& table) {
    obj_.Set(std::string(key),
             table.has_value() ? json::Value(*table) : json::Value());
  }
  template <typename F>
  void Record(std::string_view key, F&& emit) {
    // The emitter's callback takes a sink of the outer sink's own type, so the nested record is
    // built in a second JsonSink and stored as one value.
    JsonSink inner;
    emit(inner);
    obj_.Set(std::string(key), std::move(inner).Take());
  }

  // Moves the object out, so it can be called only on a sink that is being given up, as Build does
  // with std::move.
  json::Value Take() && { return json::Value(std::move(obj_)); }

 private:
  json::Object obj_;
};

// Collects a record's fields as they are emitted and writes them with their
// keys in byte order, as the canonical writer orders a built object's: the
// keys are the emitters' literals and every value is borrowed from the
// record, so nothing is copied before it is written.
class SortedSink {
 public:
  void Text(std::string_view key, std::string_view value) {
    // A fresh slot already has kind kText, so only the text needs setting.
    Add(key).text = value;
  }
  void Int(std::string_view key, int64_t value) {
    Field& f = Add(key);
    f.kind = Kind::kInt;
    f.number = value;
  }
  void List(std::string_view key,
            const std::optional<std::vector<std::string>>& list) {
    Field& f = Add(key);
    f.kind = Kind::kList;
    // Keeps the address of the optional itself, not of the vector, so that Write can still tell an
    // absent list from an empty one. The record must stay alive and unchanged until Write has run.
    f.list = &list;
  }
  void Table(std::string_view key, const std::optional<json::Object>& table) {
    Field& f = Add(key);
    f.kind = Kind::kTable;
    f.table = &table;
  }
  // Written at once into its own bytes: a nested record (the access lists)
  // is small.
  template <typename F>
  void Record(std::string_view key, F&& emit) {
    // The slot is taken from this sink before the inner one runs. The reference stays valid
    // because the fields live in a fixed array that never reallocates.
    Field& f = Add(key);
    f.kind = Kind::kRaw;
    SortedSink inner;
    emit(inner);
    inner.Write(f.raw);
  }

  // Appends one object to out and leaves what is already there, which lets Record and
  // AppendCanonicalJson write into a caller's string. There is no Bytes method in this class, so
  // an emitter that calls it, such as EmitRevision, does not compile with this sink.
  void Write(std::string& out) {
    // Sorts only the slots in use; the unused ones have empty keys and would otherwise come first.
    // For example, uuid, appUuid, type are emitted in that order and written as appUuid, type,
    // uuid. Two fields with the same key would both be written, so an emitter must not repeat one.
    std::sort(fields_.begin(), fields_.begin() + size_,
              [](const Field& a, const Field& b) { return a.key < b.key; });
    out.push_back('{');
    for (size_t i = 0; i < size_; ++i) {
      const Field& f = fields_[i];
      if (i > 0) out.push_back(',');
      json::AppendQuoted(out, f.key);
      out.push_back(':');
      switch (f.kind) {
        case Kind::kText:
          json::AppendQuoted(out, f.text);
          break;
        case Kind::kInt:
          out.append(std::to_string(f.number));
          break;
        case Kind::kList:
          if (f.list->has_value()) {
            json::AppendQuotedList(out, **f.list);
          } else {
            out.append("null");
          }
          break;
        case Kind::kTable:
          if (f.table->has_value()) {
            json::AppendCanonical(out, **f.table);
          } else {
            out.append("null");
          }
          break;
        case Kind::kRaw:
          // Already finished JSON from the inner sink, so it goes in without quoting.
          out.append(f.raw);
          break;
      }
    }
    out.push_back('}');
  }

 private:
  // Tells Write which one of the value members of a Field is set; the others keep their defaults.
  enum class Kind { kText, kInt, kList, kTable, kRaw };
  struct Field {
    std::string_view key;
    Kind kind = Kind::kText;
    std::string_view text;
    int64_t number = 0;
    const std::optional<std::vector<std::string>>* list = nullptr;
    const std::optional<json::Object>* table = nullptr;
    std::string raw;
  };
  // A document emits seventeen fields at the most.
  static constexpr size_t kMaxFields = 24;

  // Hands out the next unused slot with its key set. The key is a view, so it must outlive the
  // sink, as the emitters' string literals do.
  Field& Add(std::string_view key) {
    // Checked before the slot is taken: 24 fields fit, and the 25th throws instead of writing past
    // the array.
    if (size_ == kMaxFields) throw std::length_error("too many record fields");
    Field& f = fields_[size_++];
    f.key = key;
    return f;
  }

  std::array<Field, kMaxFields> fields_;
  size_t size_ = 0;
};

// Runs one emitter over a fresh JsonSink and takes the result. The callers name the JsonSink
// instance of the emitter template, because a bare template name could not be deduced as Emit.
template <typename T, typename Emit>
json::Value Build(const T& record, Emit emit) {
  JsonSink sink;
  emit(record, sink);
  return std::move(sink).Take();
}

// Reads the fields of one record object. A missing or null key leaves the field
// as it is (its zero value); a key of another type is an error naming the
// record and the key.
class FieldReader {
 public:
  FieldReader(std::string_view record, const json::Object& obj)
      : record_(record), obj_(obj) {}

  // The way in for the readers: it refuses anything but an object, null included, so as_object is
  // called only on an object. The result refers to v's object and must not outlive v.
  static base::Result<FieldReader> Open(std::string_view record,
                                        const json::Value& v) {
    if (!v.is_object()) {
      return base::Fail(base::ErrorKind::kInvalidArgument,
                        std::string(record) + ": expected object, got " +
                            std::string(json::TypeName(v.type())));
    }
    return FieldReader(record, v.as_object());
  }

  base::Status Text(std::string_view key, std::string& out) const {
    const json::Value* v = Get(key);
    if (v == nullptr) return base::Ok();
    if (!v->is_string()) return WrongType(key, "string", *v);
    out = v->as_string();
    return base::Ok();
  }
  base::Status Text(std::string_view key,
                    std::optional<std::string>& out) const {
    const json::Value* v = Get(key);
    if (v == nullptr) return base::Ok();
    if (!v->is_string()) return WrongType(key, "string", *v);
    // A present empty string gives an optional holding "", which is different from the absent
    // value that a missing key leaves.
    out = v->as_string();
    return base::Ok();
  }
  base::Status Int(std::string_view key, int64_t& out) const {
    const json::Value* v = Get(key);
    if (v == nullptr) return base::Ok();
    // Being a number is not enough: 1.5, 1e3 and values beyond 64 bits give no integer here and
    // are refused as a wrong type.
    auto n = v->GetInt64();
    if (!n.has_value()) return WrongType(key, "integer", *v);
    out = *n;
    return base::Ok();
  }
  base::Status Int(std::string_view key, std::optional<int64_t>& out) const {
    int64_t n = 0;
    // Must come before the plain Int call, which also returns Ok for a missing key. Without it, a
    // null deletedAt would be read as a present 0 instead of absent.
    if (Get(key) == nullptr) return base::Ok();
    ORVANE_RETURN_IF_ERROR(Int(key, n));
    out = n;
    return base::Ok();
  }
  base::Status List(std::string_view key,
                    std::optional<std::vector<std::string>>& out) const {
    const json::Value* v = Get(key);
    if (v == nullptr) return base::Ok();
    if (!v->is_array()) return WrongType(key, "array of strings", *v);
    // Filled on the side, so a bad element halfway through leaves out untouched.
    std::vector<std::string> list;
    list.reserve(v->as_array().size());
    for (const json::Value& e : v->as_array()) {
      // Passes the element rather than the array, so for ["a",1] the message gives the type of the
      // 1.
      if (!e.is_string()) return WrongType(key, "array of strings", e);
      list.push_back(e.as_string());
    }
    out = std::move(list);
    return base::Ok();
  }
  base::Status Table(std::string_view key,
                     std::optional<json::Object>& out) const {
    const json::Value* v = Get(key);
    if (v == nullptr) return base::Ok();
    if (!v->is_object()) return WrongType(key, "object", *v);
    out = v->as_object();
    return base::Ok();
  }
  // Reads the key as text and decodes it. Unlike in the other readers, a missing key does not
  // return early: text stays empty and still goes through the decoder.
  base::Status Bytes(std::string_view key, std::string& out) const {
    std::string text;
    ORVANE_RETURN_IF_ERROR(Text(key, text));
    auto bytes = base::Base64Decode(text);
    if (!bytes.has_value()) {
      // Keeps the decoder's error and puts the record and key in front, as WrongType does for its
      // own messages.
      return base::Fail(std::move(bytes).error().Wrap(std::string(record_) +
                                                      ": " + std::string(key)));
    }
    out = std::move(*bytes);
    return base::Ok();
  }
  const json::Value* Get(std::string_view key) const {
    const json::Value* v = obj_.Find(key);
    // Folding null into missing here is what gives every reader the same treatment of both.
    return (v == nullptr || v->is_null()) ? nullptr : v;
  }
  std::string_view record() const { return record_; }

 private:
  base::Status WrongType(std::string_view key, std::string_view want,
                         const json::Value& got) const {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      std::string(record_) + ": " + std::string(key) +
                          ": expected " + std::string(want) + ", got " +
                          std::string(json::TypeName(got.type())));
  }

  std::string_view record_;
  const json::Object& obj_;
};

// Shared by the standalone and the nested form; the record name held by r makes the error say
// which one was being read.
base::Status ReadSecurity(const FieldReader& r, SecurityMeta& s) {
  ORVANE_RETURN_IF_ERROR(r.List("readers", s.readers));
  ORVANE_RETURN_IF_ERROR(r.List("authors", s.authors));
  return base::Ok();
}

}  // namespace

json::Value ToJson(const Document& doc) {
  return Build(doc, internal::EmitDocument<JsonSink>);
}
// Takes the two free-form objects out first, converts the rest through the const overload, then
// puts them into the result. Afterwards doc has no payload and no meta, and its other fields are
// unchanged.
json::Value ToJson(Document&& doc) {
  std::optional<json::Object> payload = std::move(doc.payload);
  std::optional<json::Object> meta = std::move(doc.meta);
  // A moved-from optional still holds a value, so without these resets the emitter would take the
  // emptied objects for present ones.
  doc.payload.reset();
  doc.meta.reset();
  json::Value out = ToJson(static_cast<const Document&>(doc));
  // With no payload, the null that the emitter wrote stays in place.
  if (payload.has_value()) {
    out.as_object().Set("payload", json::Value(std::move(*payload)));
  }
  if (meta.has_value() && !meta->empty()) {
    out.as_object().Set("meta", json::Value(std::move(*meta)));
  }
  return out;
}
// The sink holds views into doc, which is safe to do because Write finishes before this call
// returns.
void AppendCanonicalJson(std::string& out, const Document& doc) {
  SortedSink sink;
  internal::EmitDocument(doc, sink);
  sink.Write(out);
}

json::Value ToJson(const SecurityMeta& security) {
  return Build(security, internal::EmitSecurity<JsonSink>);
}
json::Value ToJson(const Revision& rev) {
  return Build(rev, internal::EmitRevision<JsonSink>);
}
json::Value ToJson(const PendingChange& change) {
  return Build(change, internal::EmitPendingChange<JsonSink>);
}
json::Value ToJson(const Conflict& conflict) {
  return Build(conflict, internal::EmitConflict<JsonSink>);
}

base::Result<SecurityMeta> SecurityMetaFromJson(const json::Value& v) {
  ORVANE_ASSIGN_OR_RETURN(FieldReader r, FieldReader::Open("security", v));
  SecurityMeta s;
  ORVANE_RETURN_IF_ERROR(ReadSecurity(r, s));
  return s;
}

base::Result<Document> DocumentFromJson(const json::Value& v) {
  ORVANE_ASSIGN_OR_RETURN(FieldReader r, FieldReader::Open("document", v));
  Document d;
  ORVANE_RETURN_IF_ERROR(r.Text("uuid", d.uuid));
  ORVANE_RETURN_IF_ERROR(r.Text("appUuid", d.app_uuid));
  ORVANE_RETURN_IF_ERROR(r.Text("type", d.type));
  ORVANE_RETURN_IF_ERROR(r.Text("parentUuid", d.parent_uuid));
  ORVANE_RETURN_IF_ERROR(r.Text("title", d.title));
  ORVANE_RETURN_IF_ERROR(r.Int("createdAt", d.created_at));
  ORVANE_RETURN_IF_ERROR(r.Text("createdBy", d.created_by));
  ORVANE_RETURN_IF_ERROR(r.Text("createdDevice", d.created_device));
  ORVANE_RETURN_IF_ERROR(r.Int("updatedAt", d.updated_at));
  ORVANE_RETURN_IF_ERROR(r.Text("updatedBy", d.updated_by));
  ORVANE_RETURN_IF_ERROR(r.Text("updatedDevice", d.updated_device));
  ORVANE_RETURN_IF_ERROR(r.Int("deletedAt", d.deleted_at));
  ORVANE_RETURN_IF_ERROR(r.Text("revisionId", d.revision_id));
  ORVANE_RETURN_IF_ERROR(r.Text("conflictState", d.conflict_state));
  ORVANE_RETURN_IF_ERROR(r.Table("payload", d.payload));
  ORVANE_RETURN_IF_ERROR(r.Table("meta", d.meta));
  // A missing or null security skips the block and leaves both lists absent; Open would refuse the
  // null.
  if (const json::Value* sec = r.Get("security")) {
    // The longer record name gives messages such as "document: security: readers: expected array
    // of strings, got number".
    ORVANE_ASSIGN_OR_RETURN(FieldReader sr,
                            FieldReader::Open("document: security", *sec));
    ORVANE_RETURN_IF_ERROR(ReadSecurity(sr, d.security));
  }
  return d;
}

base::Result<Revision> RevisionFromJson(const json::Value& v) {
  ORVANE_ASSIGN_OR_RETURN(FieldReader r, FieldReader::Open("revision", v));
  Revision rev;
  // Operation gives no way to write its text in place, so the text is read into a local first.
  std::string op;
  ORVANE_RETURN_IF_ERROR(r.Text("uuid", rev.uuid));
  ORVANE_RETURN_IF_ERROR(r.Text("appUuid", rev.app_uuid));
  ORVANE_RETURN_IF_ERROR(r.Text("docUuid", rev.doc_uuid));
  ORVANE_RETURN_IF_ERROR(r.List("parentIds", rev.parent_ids));
  ORVANE_RETURN_IF_ERROR(r.Bytes("snapshot", rev.snapshot));
  ORVANE_RETURN_IF_ERROR(r.Text("snapshotHash", rev.snapshot_hash));
  ORVANE_RETURN_IF_ERROR(r.Text("author", rev.author));
  ORVANE_RETURN_IF_ERROR(r.Text("device", rev.device));
  ORVANE_RETURN_IF_ERROR(r.Text("op", op));
  // Valid is not asked here: an unknown text is kept, so a revision that carries one can be
  // written out again unchanged.
  rev.op = Operation(op);
  ORVANE_RETURN_IF_ERROR(r.Int("clientTime", rev.client_time));
  // EmitRevision leaves out serverTime and serverSeq when they are 0, so these keys are missing
  // from such a revision and the members keep their defaults.
  ORVANE_RETURN_IF_ERROR(r.Int("serverTime", rev.server_time));
  ORVANE_RETURN_IF_ERROR(r.Int("serverSeq", rev.server_seq));
  return rev;
}

base::Result<PendingChange> PendingChangeFromJson(const json::Value& v) {
  ORVANE_ASSIGN_OR_RETURN(FieldReader r,
                          FieldReader::Open("pending change", v));
  PendingChange c;
  ORVANE_RETURN_IF_ERROR(r.Text("changeUuid", c.change_uuid));
  ORVANE_RETURN_IF_ERROR(r.Text("appUuid", c.app_uuid));
  ORVANE_RETURN_IF_ERROR(r.Text("docUuid", c.doc_uuid));
  ORVANE_RETURN_IF_ERROR(r.Text("revisionUuid", c.revision_uuid));
  // Left out by the emitter when empty, as is lastError, so a missing key and "" both read back as
  // an empty string.
  ORVANE_RETURN_IF_ERROR(r.Text("baseRevision", c.base_revision));
  ORVANE_RETURN_IF_ERROR(r.Int("queuedAt", c.queued_at));
  ORVANE_RETURN_IF_ERROR(r.Int("attempts", c.attempts));
  ORVANE_RETURN_IF_ERROR(r.Text("lastError", c.last_error));
  return c;
}

base::Result<Conflict> ConflictFromJson(const json::Value& v) {
  ORVANE_ASSIGN_OR_RETURN(FieldReader r, FieldReader::Open("conflict", v));
  Conflict c;
  ORVANE_RETURN_IF_ERROR(r.Text("uuid", c.uuid));
  ORVANE_RETURN_IF_ERROR(r.Text("appUuid", c.app_uuid));
  ORVANE_RETURN_IF_ERROR(r.Text("docUuid", c.doc_uuid));
  ORVANE_RETURN_IF_ERROR(r.Text("baseRevision", c.base_revision));
  ORVANE_RETURN_IF_ERROR(r.List("branchRevisions", c.branch_revisions));
  ORVANE_RETURN_IF_ERROR(r.Text("provisionalHead", c.provisional_head));
  ORVANE_RETURN_IF_ERROR(r.Int("createdAt", c.created_at));
  // Fills an optional, so an unresolved conflict stays without a value rather than getting the
  // time 0.
  ORVANE_RETURN_IF_ERROR(r.Int("resolvedAt", c.resolved_at));
  ORVANE_RETURN_IF_ERROR(r.Text("resolvedBy", c.resolved_by));
  return c;
}

}  // namespace orvane::model
