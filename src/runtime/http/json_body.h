// Typed reads of the members of a decoded JSON request body, for the record
// handlers: a member that is absent or null reads as nothing, one of the
// wrong type is a decode error the caller answers with 400, as a body that
// does not fit its expected shape is.
#ifndef ORVANE_RUNTIME_HTTP_JSON_BODY_H_
#define ORVANE_RUNTIME_HTTP_JSON_BODY_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace orvane::runtime {

class JsonBody {
 public:
  // The body must be a JSON object ("invalid JSON body: expected an object").
  static base::Result<JsonBody> Of(const json::Value& body);

  // Present and not null.
  bool Has(std::string_view key) const;
  base::Result<std::optional<std::string>> Text(std::string_view key) const;
  base::Result<std::optional<json::Object>> Object(std::string_view key) const;
  // As Object, moving the member out of `body` (an object) instead of copying
  // it: for a member that may be large, such as a record's payload.
  static base::Result<std::optional<json::Object>> TakeObject(
      json::Value& body, std::string_view key);

 private:
  explicit JsonBody(const json::Object* o) : o_(o) {}
  const json::Object* o_;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_HTTP_JSON_BODY_H_
