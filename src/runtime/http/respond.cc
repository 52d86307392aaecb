/*
 * Turns values and errors into JSON answers, and request bodies into typed values. The error
 * writers all go through WriteJSON, which encodes the whole answer before the status is sent. In
 * the other direction DecodeBody reads and parses, and BodyShape checks the members and moves them
 * into a handler's variables. Both DecodeBodyOrAnswer overloads send the error answer themselves,
 * so a handler that gets nullopt or false must return without writing again.
 */
#include "runtime/http/respond.h"

#include <algorithm>
#include <string>

#include "base/ascii.h"
#include "base/log.h"

namespace orvane::runtime {

namespace respond_internal {

// The answer is a fixed text because encoding has just failed. The error is still returned, so the
// caller learns that the client got 500 and not the status it asked for.
base::Status FailEncoding(ResponseWriter& w, const std::exception& e) {
  w.headers().Set("Content-Type", "application/json; charset=utf-8");
  w.WriteHeader(500);
  (void)w.Write("{\"error\":\"encode answer\"}\n");
  return base::Fail(base::ErrorKind::kInternal,
                    std::string("encode answer: ") + e.what());
}

base::Status SendEncoded(ResponseWriter& w, int status, std::string& body) {
  // The line feed is added to the caller's text in place, which avoids a second copy of a large
  // answer.
  body.push_back('\n');
  w.headers().Set("Content-Type", "application/json; charset=utf-8");
  w.WriteHeader(status);
  return w.Write(body);
}

}  // namespace respond_internal

// The canonical form writes every object's keys in lexical order, so an
// answer reads the same whatever order a handler built it in. Encoding comes
// before anything is sent: the writer cannot fail on a value it was given, but
// should it throw (memory), the client gets 500 rather than a bare status.
base::Status WriteJSON(ResponseWriter& w, int status,
                       const json::Value& value) {
  return WriteJSONWith(
      w, status, [&](std::string& out) { json::AppendCanonical(out, value); });
}

base::Status WriteJSON(ResponseWriter& w, int status, json::Value&& value) {
  return WriteJSONWith(w, status, [&](std::string& out) {
    json::AppendCanonical(out, value);
    // `value` is only a reference to the caller's object, so it is moved into a local that dies
    // when this function returns. That happens before SendEncoded runs, so only the encoded bytes
    // are held during the write.
    json::Value done = std::move(value);
  });
}

std::string QueryText(const Request& r, std::string_view name) {
  return r.Query(name).value_or("");
}

void WriteError(ResponseWriter& w, int status, std::string_view message) {
  (void)WriteJSON(w, status, json::Object{{"error", json::Value(message)}});
}

void WriteJSONError(ResponseWriter& w, int status, std::string_view message,
                    const json::Object& extra) {
  json::Object obj{{"error", json::Value(message)}};
  for (const auto& [k, v] : extra) obj.Set(k, v);
  (void)WriteJSON(w, status, obj);
}

int PipelineStatus(const base::Error& err) {
  using base::ErrorKind;
  switch (err.kind()) {
    case ErrorKind::kStaleBase:
    case ErrorKind::kDeleted:
      return 409;
    case ErrorKind::kForbidden:
      return 403;
    case ErrorKind::kNotFound:
    case ErrorKind::kRevisionNotFound:
    case ErrorKind::kAppNotFound:
      return 404;
    case ErrorKind::kNoLocalCopy:
      return 409;
    case ErrorKind::kValidation:
      return 422;
    case ErrorKind::kUnavailable:
      return 503;
    // Kinds not listed, such as kInvalidArgument and kTooLarge, give 500 here; failures in reading
    // a body get their 400 or 413 from DecodeBodyOrAnswer instead.
    default:
      return 500;
  }
}

void WritePipelineError(ResponseWriter& w, const base::Error& err) {
  WriteError(w, PipelineStatus(err), err.message());
}

base::Result<json::Value> DecodeBody(Request& req, size_t max_bytes) {
  auto body = req.ReadAll(max_bytes);
  if (!body)
    return base::Fail(std::move(body).error().Wrap("invalid JSON body"));
  json::ParseOptions opts;
  opts.max_bytes = max_bytes;
  // A 1 MiB body may use 8 MiB. A 10-byte body is counted as 128 KiB and may use 1 MiB, so small
  // bodies are not refused for the fixed cost of their values.
  opts.max_memory =
      kDecodeMemoryFactor * std::max(body->size(), kDecodeMemoryFloor);
  auto parsed = json::ParseFirstValue(*body, opts);
  if (!parsed) {
    // A body of nothing but spaces and line breaks is reported as "EOF", like an empty one. `text`
    // may point into the parser's error, which has to live until the new message is built.
    std::string_view text =
        body->find_first_not_of(" \t\r\n") == std::string::npos
            ? std::string_view("EOF")
            : std::string_view(parsed.error().message());
    // The parser's error kind is kept, because the callers choose between 413 and 400 by it.
    base::Error e(parsed.error().kind(),
                  std::string("invalid JSON body: ") + std::string(text));
    return base::Fail(std::move(e));
  }
  return std::move(parsed->value);
}

std::optional<json::Value> DecodeBodyOrAnswer(ResponseWriter& w, Request& req,
                                              size_t max_bytes) {
  auto v = DecodeBody(req, max_bytes);
  if (v) return std::move(*v);
  WriteError(w, v.error().Is(base::ErrorKind::kTooLarge) ? 413 : 400,
             v.error().message());
  return std::nullopt;
}

namespace {

// The type of a value in the words of an error answer.
std::string_view TypeWords(const json::Value& v) {
  switch (v.type()) {
    case json::Type::kNull:
      return "null";
    case json::Type::kBool:
      return "true or false";
    case json::Type::kNumber:
      return "a number";
    case json::Type::kString:
      return "text";
    case json::Type::kArray:
      return "a list";
    case json::Type::kObject:
      return "an object";
  }
  return "a value";
}

// With path "operations[2].name" this reads "operations[2].name: expected text, got a number";
// with an empty path, the body itself, it starts at "expected".
base::Error WrongType(std::string_view path, std::string_view want,
                      const json::Value& got) {
  std::string text(path);
  if (!text.empty()) text += ": ";
  text += "expected ";
  text += want;
  text += ", got ";
  text += TypeWords(got);
  return base::Error(base::ErrorKind::kInvalidArgument, std::move(text));
}

// The member a key names: the one spelled exactly so, else the first whose
// name differs only in letter case (clients written against other tools send
// "Name" for "name").
template <typename Obj>  // json::Object, const or not
auto FindKey(Obj& o, std::string_view key) -> decltype(o.Find(key)) {
  // An exact match wins wherever it stands: for key "name", {"Name":1,"name":2} gives 2. The
  // result is const or not as the object is, so Check can only read through it while Decode can
  // move the value out.
  if (auto* v = o.Find(key)) return v;
  for (auto& [k, v] : o) {
    if (base::EqualsIgnoringAsciiCase(k, key)) return &v;
  }
  return nullptr;
}

std::string Join(std::string_view path, std::string_view key) {
  return path.empty() ? std::string(key)
                      : std::string(path) + "." + std::string(key);
}

}  // namespace

// Each of these methods stores a bare pointer with the kind that matches its type, and Decode
// casts the pointer back by that kind alone. The two must stay in step, and the target must live
// until Decode has run.
BodyShape& BodyShape::Text(std::string key, std::string* out) {
  slots_.push_back({std::move(key), Kind::kText, out});
  return *this;
}

BodyShape& BodyShape::Bool(std::string key, bool* out) {
  slots_.push_back({std::move(key), Kind::kBool, out});
  return *this;
}

BodyShape& BodyShape::List(std::string key, json::Array* out) {
  slots_.push_back({std::move(key), Kind::kList, out});
  return *this;
}

BodyShape& BodyShape::Object(std::string key, json::Object* out) {
  slots_.push_back({std::move(key), Kind::kObject, out});
  return *this;
}

BodyShape& BodyShape::TextMap(
    std::string key, std::optional<std::map<std::string, std::string>>* out) {
  slots_.push_back({std::move(key), Kind::kTextMap, out});
  return *this;
}

base::Status BodyShape::Check(const json::Value& value,
                              std::string_view path) const {
  if (value.is_null()) return base::Ok();
  if (!value.is_object()) {
    return base::Fail(WrongType(path, "an object", value));
  }
  // The loop goes over the shape's keys, not the body's, which is why keys the shape does not name
  // pass unnoticed.
  for (const Slot& slot : slots_) {
    const json::Value* v = FindKey(value.as_object(), slot.key);
    if (v == nullptr || v->is_null()) continue;
    const std::string at = Join(path, slot.key);
    switch (slot.kind) {
      case Kind::kText:
        if (!v->is_string()) return base::Fail(WrongType(at, "text", *v));
        break;
      case Kind::kBool:
        if (!v->is_bool())
          return base::Fail(WrongType(at, "true or false", *v));
        break;
      case Kind::kList:
        if (!v->is_array()) return base::Fail(WrongType(at, "a list", *v));
        break;
      case Kind::kObject:
        if (!v->is_object()) return base::Fail(WrongType(at, "an object", *v));
        break;
      case Kind::kTextMap:
        if (!v->is_object()) return base::Fail(WrongType(at, "an object", *v));
        for (const auto& [k, item] : v->as_object()) {
          // A null inside the map is refused, unlike a null member, which counts as absent. The
          // error names the entry, as in "labels.a: expected text, got null".
          if (!item.is_string())
            return base::Fail(WrongType(Join(at, k), "text", item));
        }
        break;
    }
  }
  return base::Ok();
}

base::Status BodyShape::Decode(json::Value value, std::string_view path) const {
  // Every key is checked before any target is written, so a refused body
  // leaves the handler's defaults as they were.
  ORVANE_RETURN_IF_ERROR(Check(value, path));
  if (value.is_null()) return base::Ok();
  json::Object& obj = value.as_object();
  // Moved members stay in `obj` with their contents gone, so two slots of a shape must not match
  // the same member.
  for (const Slot& slot : slots_) {
    json::Value* v = FindKey(obj, slot.key);
    if (v == nullptr || v->is_null()) continue;
    switch (slot.kind) {
      case Kind::kText:
        *static_cast<std::string*>(slot.out) = std::move(v->as_string());
        break;
      case Kind::kBool:
        *static_cast<bool*>(slot.out) = v->as_bool();
        break;
      case Kind::kList:
        *static_cast<json::Array*>(slot.out) = std::move(v->as_array());
        break;
      case Kind::kObject:
        *static_cast<json::Object*>(slot.out) = std::move(v->as_object());
        break;
      case Kind::kTextMap: {
        auto& out =
            *static_cast<std::optional<std::map<std::string, std::string>>*>(
                slot.out);
        // Starts from a new map, dropping whatever the target held, so an empty object gives an
        // empty map and not nullopt.
        out.emplace();
        for (const auto& [k, item] : v->as_object())
          (*out)[k] = item.as_string();
        break;
      }
    }
  }
  return base::Ok();
}

base::Status DecodeBodyInto(Request& req, const BodyShape& shape,
                            size_t max_bytes) {
  ORVANE_ASSIGN_OR_RETURN(json::Value body, DecodeBody(req, max_bytes));
  // Only the shape's errors get the prefix here; those from DecodeBody already carry it.
  ORVANE_RETURN_IF_ERROR(shape.Decode(std::move(body)), "invalid JSON body");
  return base::Ok();
}

bool DecodeBodyOrAnswer(ResponseWriter& w, Request& req, const BodyShape& shape,
                        size_t max_bytes) {
  auto st = DecodeBodyInto(req, shape, max_bytes);
  if (st) return true;
  WriteError(w, st.error().Is(base::ErrorKind::kTooLarge) ? 413 : 400,
             st.error().message());
  return false;
}

}  // namespace orvane::runtime
