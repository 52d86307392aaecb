/*
 * Turns JSON values into the structs of a proposal's record work and those structs back into JSON.
 * A reader first checks that its value is an object, then fills a fresh struct key by key and
 * returns at the first error, so a caller gets a whole struct or a failure, not a half-filled one.
 * DataChange hands each step under "adjust" to the Adjustment pair, in both directions.
 */
#include "assistant/records.h"

#include "assistant/decode.h"

namespace orvane::assistant {
namespace {

// Reports success and leaves `out` empty when Member finds no value, so a caller can tell a
// missing number from a present 0. A value of another kind fails, and so does a number that
// GetDouble can't give as a double.
base::Status ReadNumber(const json::Object& o, std::string_view key,
                        std::optional<double>& out) {
  const json::Value* v = decode::Member(o, key);
  if (v == nullptr) return base::Ok();
  if (!v->is_number()) return base::Fail(decode::WrongKind(key, "number", *v));
  out = v->GetDouble();
  if (!out) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      std::string(key) + ": number out of range");
  }
  return base::Ok();
}

// FromDouble may give no value; the fallback is then a default-constructed Value, and
// AdjustmentToJson still sets the key.
json::Value Number(double d) {
  auto v = json::Value::FromDouble(d);
  return v ? std::move(*v) : json::Value();
}

}  // namespace

base::Result<Adjustment> AdjustmentFromJson(const json::Value& v) {
  if (!v.is_object()) {
    return base::Fail(decode::WrongKind("adjust", "object", v));
  }
  const json::Object& o = v.as_object();
  Adjustment a;
  ORVANE_RETURN_IF_ERROR(ReadNumber(o, "multiply", a.multiply));
  ORVANE_RETURN_IF_ERROR(ReadNumber(o, "add", a.add));
  // decode::Int fills a plain int64_t, so presence is tested first and the optional is set from a
  // local. {"addDays":0} gives a present 0; without the key the member stays empty.
  if (decode::Member(o, "addDays") != nullptr) {
    int64_t days = 0;
    ORVANE_RETURN_IF_ERROR(decode::Int(o, "addDays", days));
    a.add_days = days;
  }
  return a;
}

// The tests ask whether a member is present, not what it holds, so an `add` of 0 still gets its
// key.
json::Value AdjustmentToJson(const Adjustment& a) {
  json::Object o;
  if (a.multiply) o.Set("multiply", Number(*a.multiply));
  if (a.add) o.Set("add", Number(*a.add));
  if (a.add_days) o.Set("addDays", json::Value(*a.add_days));
  return o;
}

base::Result<DataChange> DataChangeFromJson(const json::Value& v) {
  if (!v.is_object()) {
    return base::Fail(decode::WrongKind("dataChanges", "object", v));
  }
  const json::Object& o = v.as_object();
  DataChange c;
  ORVANE_RETURN_IF_ERROR(decode::Text(o, "documentType", c.document_type));
  if (const json::Value* f = decode::Member(o, "filter")) {
    ORVANE_ASSIGN_OR_RETURN(c.filter, design::FilterFromJson(*f), "filter");
  }
  ORVANE_RETURN_IF_ERROR(decode::Object(o, "set", c.set));
  ORVANE_RETURN_IF_ERROR(decode::Bool(o, "delete", c.del));
  ORVANE_RETURN_IF_ERROR(decode::TextMap(o, "append", c.append));
  if (const json::Value* adj = decode::Member(o, "adjust")) {
    if (!adj->is_object()) {
      return base::Fail(decode::WrongKind("adjust", "object", *adj));
    }
    for (const auto& [field, step] : adj->as_object()) {
      // A null step is skipped before c.adjust[field] can create an entry.
      // {"due":null,"n":{"add":1}} leaves one entry, for n. Another step that is no object fails
      // the whole read.
      if (step.is_null()) continue;
      ORVANE_ASSIGN_OR_RETURN(c.adjust[field], AdjustmentFromJson(step));
    }
  }
  ORVANE_RETURN_IF_ERROR(decode::TextMap(o, "compose", c.compose));
  return c;
}

json::Value DataChangeToJson(const DataChange& c) {
  json::Object o;
  if (!c.document_type.empty())
    o.Set("documentType", json::Value(c.document_type));
  if (c.filter) o.Set("filter", design::FilterToJson(c.filter));
  if (!c.set.empty()) o.Set("set", json::Value(c.set));
  // False is the struct's default, so only true needs a key.
  if (c.del) o.Set("delete", json::Value(true));
  auto text_map = [](const std::map<std::string, std::string>& m) {
    json::Object out;
    for (const auto& [k, s] : m) out.Set(k, json::Value(s));
    return out;
  };
  if (!c.append.empty()) o.Set("append", text_map(c.append));
  // Only the map as a whole is tested for emptiness: a field whose Adjustment has no member set is
  // still written, with an empty object.
  if (!c.adjust.empty()) {
    json::Object adj;
    for (const auto& [k, a] : c.adjust) adj.Set(k, AdjustmentToJson(a));
    o.Set("adjust", std::move(adj));
  }
  if (!c.compose.empty()) o.Set("compose", text_map(c.compose));
  return o;
}

base::Result<DataUpdate> DataUpdateFromJson(const json::Value& v) {
  if (!v.is_object()) {
    return base::Fail(decode::WrongKind("dataUpdates", "object", v));
  }
  const json::Object& o = v.as_object();
  DataUpdate u;
  ORVANE_RETURN_IF_ERROR(decode::Text(o, "docUuid", u.doc_uuid));
  ORVANE_RETURN_IF_ERROR(decode::Text(o, "type", u.type));
  ORVANE_RETURN_IF_ERROR(decode::Text(o, "title", u.title));
  ORVANE_RETURN_IF_ERROR(decode::Object(o, "payload", u.payload));
  return u;
}

json::Value DataUpdateToJson(const DataUpdate& u) {
  json::Object o;
  if (!u.doc_uuid.empty()) o.Set("docUuid", json::Value(u.doc_uuid));
  if (!u.type.empty()) o.Set("type", json::Value(u.type));
  if (!u.title.empty()) o.Set("title", json::Value(u.title));
  if (!u.payload.empty()) o.Set("payload", json::Value(u.payload));
  return o;
}

base::Result<SampleDoc> SampleDocFromJson(const json::Value& v) {
  if (!v.is_object()) {
    return base::Fail(decode::WrongKind("sampleDocs", "object", v));
  }
  const json::Object& o = v.as_object();
  SampleDoc d;
  ORVANE_RETURN_IF_ERROR(decode::Text(o, "type", d.type));
  ORVANE_RETURN_IF_ERROR(decode::Text(o, "title", d.title));
  ORVANE_RETURN_IF_ERROR(decode::Object(o, "payload", d.payload));
  return d;
}

json::Value SampleDocToJson(const SampleDoc& d) {
  json::Object o;
  // The type key is set without a test, even for an empty string, while title and payload appear
  // only when they hold something.
  o.Set("type", json::Value(d.type));
  if (!d.title.empty()) o.Set("title", json::Value(d.title));
  if (!d.payload.empty()) o.Set("payload", json::Value(d.payload));
  return o;
}

}  // namespace orvane::assistant
