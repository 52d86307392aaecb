/*
 * Reads members of a decoded JSON object by key, with one error text for a member of the wrong
 * type. Of checks once that the body is an object and keeps a pointer into it, so the body must
 * outlive the JsonBody, and the reading methods need not check again.
 */
#include "runtime/http/json_body.h"

namespace orvane::runtime {
namespace {

base::Error Mismatch(std::string_view key, std::string_view want,
                     const json::Value& got) {
  return base::Error(base::ErrorKind::kInvalidArgument,
                     "invalid JSON body: " + std::string(key) + ": expected " +
                         std::string(want) + ", got " +
                         std::string(json::TypeName(got.type())));
}

}  // namespace

base::Result<JsonBody> JsonBody::Of(const json::Value& body) {
  if (!body.is_object()) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "invalid JSON body: expected an object, got " +
                          std::string(json::TypeName(body.type())));
  }
  return JsonBody(&body.as_object());
}

bool JsonBody::Has(std::string_view key) const {
  const json::Value* v = o_->Find(key);
  return v != nullptr && !v->is_null();
}

base::Result<std::optional<std::string>> JsonBody::Text(
    std::string_view key) const {
  const json::Value* v = o_->Find(key);
  // Absent and null are a success holding an empty optional, so a caller must test the result
  // first and the optional second.
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return base::Fail(Mismatch(key, "text", *v));
  return std::optional<std::string>(v->as_string());
}

base::Result<std::optional<json::Object>> JsonBody::Object(
    std::string_view key) const {
  const json::Value* v = o_->Find(key);
  if (v == nullptr || v->is_null()) return std::optional<json::Object>();
  if (!v->is_object()) return base::Fail(Mismatch(key, "an object", *v));
  return std::optional<json::Object>(v->as_object());
}

base::Result<std::optional<json::Object>> JsonBody::TakeObject(
    json::Value& body, std::string_view key) {
  // A body that is not an object counts as having no member here, where Of would give an error.
  if (!body.is_object()) return std::optional<json::Object>();
  json::Value* v = body.as_object().Find(key);
  if (v == nullptr || v->is_null()) return std::optional<json::Object>();
  if (!v->is_object()) return base::Fail(Mismatch(key, "an object", *v));
  // The member is set to null after the move, so later reads of this key find nothing instead of a
  // moved-from object.
  std::optional<json::Object> out(std::move(v->as_object()));
  *v = json::Value();
  return out;
}

}  // namespace orvane::runtime
