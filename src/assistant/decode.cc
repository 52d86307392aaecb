/*
 * Copies members of a parsed JSON object into typed variables, one reader per shape. Each reader
 * looks its key up through Member, checks the kind, and assigns the output only once the whole
 * value has been accepted; mismatches are worded by WrongKind. The list and map readers collect
 * into a local first, so a failure halfway leaves the caller's value untouched. Nothing is shared
 * between calls, so members can be read in any order.
 */
#include "assistant/decode.h"

#include <fmt/format.h>

namespace orvane::assistant::decode {

base::Error WrongKind(std::string_view key, std::string_view want,
                      const json::Value& got) {
  return base::Error(base::ErrorKind::kInvalidArgument,
                     fmt::format("{}: expected {}, got {}", key, want,
                                 json::TypeName(got.type())));
}

// The result points into the object, so it is valid only while that object lives unchanged.
const json::Value* Member(const json::Object& o, std::string_view key) {
  const json::Value* v = o.Find(key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

// Success does not tell whether the key was there, so callers set their default in the output
// beforehand.
base::Status Text(const json::Object& o, std::string_view key,
                  std::string& out) {
  const json::Value* v = Member(o, key);
  if (v == nullptr) return base::Ok();
  if (!v->is_string()) return base::Fail(WrongKind(key, "string", *v));
  out = v->as_string();
  return base::Ok();
}

base::Status Bool(const json::Object& o, std::string_view key, bool& out) {
  const json::Value* v = Member(o, key);
  if (v == nullptr) return base::Ok();
  if (!v->is_bool()) return base::Fail(WrongKind(key, "bool", *v));
  out = v->as_bool();
  return base::Ok();
}

base::Status Int(const json::Object& o, std::string_view key, int64_t& out) {
  const json::Value* v = Member(o, key);
  if (v == nullptr) return base::Ok();
  if (!v->is_number()) return base::Fail(WrongKind(key, "integer", *v));
  auto i = v->GetInt64();
  // A number can still be unreadable as an integer, such as 2.5; the error then quotes its text as
  // written.
  if (!i) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      fmt::format("{}: cannot read number {} as an integer",
                                  key, v->number_text()));
  }
  out = *i;
  return base::Ok();
}

base::Status TextList(const json::Object& o, std::string_view key,
                      std::vector<std::string>& out) {
  const json::Value* v = Member(o, key);
  if (v == nullptr) return base::Ok();
  if (!v->is_array()) return base::Fail(WrongKind(key, "list", *v));
  std::vector<std::string> list;
  for (const json::Value& e : v->as_array()) {
    if (e.is_null()) {
      // A null element becomes an empty text and keeps its place: ["a", null, "b"] gives three
      // entries.
      list.emplace_back();
      continue;
    }
    if (!e.is_string()) return base::Fail(WrongKind(key, "string", e));
    list.push_back(e.as_string());
  }
  // Replaces the earlier contents instead of appending, so an empty array clears the list.
  out = std::move(list);
  return base::Ok();
}

base::Status Object(const json::Object& o, std::string_view key,
                    json::Object& out) {
  const json::Value* v = Member(o, key);
  if (v == nullptr) return base::Ok();
  if (!v->is_object()) return base::Fail(WrongKind(key, "object", *v));
  out = v->as_object();
  return base::Ok();
}

base::Status ObjectList(const json::Object& o, std::string_view key,
                        std::vector<json::Object>& out) {
  const json::Value* v = Member(o, key);
  if (v == nullptr) return base::Ok();
  if (!v->is_array()) return base::Fail(WrongKind(key, "list", *v));
  std::vector<json::Object> list;
  for (const json::Value& e : v->as_array()) {
    if (e.is_null()) {
      // A null element counts as an empty object, which keeps later positions unshifted.
      list.emplace_back();
      continue;
    }
    if (!e.is_object()) return base::Fail(WrongKind(key, "object", e));
    list.push_back(e.as_object());
  }
  out = std::move(list);
  return base::Ok();
}

base::Status TextMap(const json::Object& o, std::string_view key,
                     std::map<std::string, std::string>& out) {
  const json::Value* v = Member(o, key);
  if (v == nullptr) return base::Ok();
  if (!v->is_object()) return base::Fail(WrongKind(key, "object", *v));
  std::map<std::string, std::string> m;
  for (const auto& [k, e] : v->as_object()) {
    if (e.is_null()) {
      // Indexing alone creates the entry with an empty text, so a key whose value is null is not
      // lost.
      m[k];
      continue;
    }
    // Names the inner key, not the map's own, so the message points at the offending entry.
    if (!e.is_string()) return base::Fail(WrongKind(k, "string", e));
    m[k] = e.as_string();
  }
  out = std::move(m);
  return base::Ok();
}

}  // namespace orvane::assistant::decode
