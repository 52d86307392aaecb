/*
 * Gives a run its clock and carries an outside action to JSON and back. What ToJSON writes under
 * its four keys is what ExternalActionFromJSON reads, so the two must change together.
 */
#include "workflows/env.h"

#include <chrono>

namespace orvane::workflows {

int64_t Env::Now() const {
  // An injected clock must count Unix milliseconds too, as the fallback does.
  if (now) return now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

json::Value ExternalAction::ToJSON() const {
  json::Object o;
  o.Set("uuid", json::Value(uuid));
  o.Set("kind", json::Value(kind));
  o.Set("payload", json::Value(payload));
  o.Set("idempotencyKey", json::Value(idempotency_key));
  return json::Value(std::move(o));
}

base::Result<ExternalAction> ExternalActionFromJSON(const json::Value& v) {
  if (!v.is_object()) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "external action: not an object");
  }
  ExternalAction a;
  auto text = [&](std::string_view key, std::string& out) -> base::Status {
    const json::Value* x = v.Find(key);
    // Absent and null both leave the field empty: {"kind":"send_email"} parses with an empty uuid,
    // while a number under "uuid" is an error that names the key.
    if (x == nullptr || x->is_null()) return base::Ok();
    if (!x->is_string()) {
      return base::Fail(
          base::ErrorKind::kInvalidArgument,
          "external action: " + std::string(key) + ": expected string");
    }
    out = x->as_string();
    return base::Ok();
  };
  ORVANE_RETURN_IF_ERROR(text("uuid", a.uuid));
  ORVANE_RETURN_IF_ERROR(text("kind", a.kind));
  ORVANE_RETURN_IF_ERROR(text("idempotencyKey", a.idempotency_key));
  // The payload follows the same rule, but must be an object.
  if (const json::Value* p = v.Find("payload"); p != nullptr && !p->is_null()) {
    if (!p->is_object()) {
      return base::Fail(base::ErrorKind::kInvalidArgument,
                        "external action: payload: expected object");
    }
    a.payload = p->as_object();
  }
  return a;
}

}  // namespace orvane::workflows
