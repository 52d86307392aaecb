// JSON answers and request decoding shared by every local endpoint: one shape
// for error answers ({"error": sentence} plus keys the page branches on), one
// mapping from store and runtime errors to statuses, and one way to read a
// JSON body.
#ifndef ORVANE_RUNTIME_HTTP_RESPOND_H_
#define ORVANE_RUNTIME_HTTP_RESPOND_H_

#include <cstddef>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "runtime/http/http.h"

namespace orvane::runtime {

// The largest request body decodeBody reads.
inline constexpr size_t kMaxJSONBody = 32 << 20;
// The cap of the small endpoints' bodies (a name, a few settings).
inline constexpr size_t kMaxSmallBody = 64 << 10;
// Decoding a body may take this many times its size in memory (at least this
// many times kDecodeMemoryFloor): a body whose values would take more (tiny
// values cost tens of bytes each) is refused as too large.
inline constexpr size_t kDecodeMemoryFactor = 8;
inline constexpr size_t kDecodeMemoryFloor = 128 << 10;

// Encodes `value` (the keys of every object in lexical order; "<", ">", "&",
// U+2028 and U+2029 escaped) with a trailing line feed, then sends `status`
// with Content-Type "application/json; charset=utf-8" and the bytes. The value
// is encoded before anything is sent, so a value that cannot be encoded gives
// 500, never a success status with an empty body.
base::Status WriteJSON(ResponseWriter& w, int status, const json::Value& value);
// The same for a value that is no longer needed: it is freed once encoded,
// before the bytes go out, so a large answer is not held twice meanwhile.
base::Status WriteJSON(ResponseWriter& w, int status, json::Value&& value);

// Sends the JSON that `encode` appends to an empty text, as WriteJSON sends a
// value's bytes: for an answer written straight from a record instead of from
// a value built first. `encode` must write what WriteJSON would (keys in
// lexical order, the same escapes).
template <typename Encode>
base::Status WriteJSONWith(ResponseWriter& w, int status, Encode&& encode);

// {"error": message}.
void WriteError(ResponseWriter& w, int status, std::string_view message);

// The query parameter `name`, or empty when the request has none.
std::string QueryText(const Request& r, std::string_view name);

// {"error": message} plus every extra key; the keys come out in lexical order.
void WriteJSONError(ResponseWriter& w, int status, std::string_view message,
                    const json::Object& extra);

// The status of an error of the record store or the runtime: 409 stale base
// revision, document deleted or no local copy; 403 forbidden; 404 not found
// (document, revision, application); 422 validation failed; 503 briefly
// unavailable (an account switch under way); 500 otherwise.
int PipelineStatus(const base::Error& err);

// {"error": the error's full text} with PipelineStatus.
void WritePipelineError(ResponseWriter& w, const base::Error& err);

// Reads the body (at most `max_bytes`) and parses its first JSON value with
// numbers kept exact. Errors: "invalid JSON body: EOF" for an empty body,
// "invalid JSON body: ..." for malformed JSON (kInvalidArgument), and kTooLarge
// for a body over the cap or one whose values would take more memory than
// kDecodeMemoryFactor times its size.
base::Result<json::Value> DecodeBody(Request& req,
                                     size_t max_bytes = kMaxJSONBody);

// DecodeBody for handlers whose body is required: on failure answers 400 (413
// for a body over the cap) with the error text and gives nullopt.
std::optional<json::Value> DecodeBodyOrAnswer(ResponseWriter& w, Request& req,
                                              size_t max_bytes = kMaxJSONBody);

// The shape a handler reads a JSON body into: the keys it uses, each with the
// type its value must have and where the value goes. A key is matched exactly,
// else without regard to letter case; keys the shape does not name are ignored;
// a key that is absent or null leaves its target as it was; a value of another
// type fails the whole decoding with "%s: expected %s, got %s" (the key's path,
// the type wanted, the type found), so a wrong value is refused, never quietly
// dropped.
//
//   std::string name;
//   bool seed = false;
//   if (!DecodeBodyOrAnswer(w, r, BodyShape().Text("name", &name)
//                                       .Bool("seedSample", &seed),
//                           kMaxSmallBody)) return;
class BodyShape {
 public:
  BodyShape& Text(std::string key, std::string* out);
  BodyShape& Bool(std::string key, bool* out);
  BodyShape& List(std::string key, json::Array* out);
  BodyShape& Object(std::string key, json::Object* out);
  // An object whose values are all texts; the target is set (possibly to an
  // empty map) only when the key holds an object.
  BodyShape& TextMap(std::string key,
                     std::optional<std::map<std::string, std::string>>* out);

  // Checks the types of `value` (an object, or null for nothing) without
  // writing any target; `path` names it in errors ("" for the body itself,
  // "operations[2]" for an element).
  base::Status Check(const json::Value& value,
                     std::string_view path = "") const;
  // Check, then moves each value into its target; a failed check writes
  // nothing.
  base::Status Decode(json::Value value, std::string_view path = "") const;

 private:
  enum class Kind { kText, kBool, kList, kObject, kTextMap };
  struct Slot {
    std::string key;
    Kind kind;
    void* out;
  };
  std::vector<Slot> slots_;
};

// Reads and parses the body as DecodeBody does, then decodes it into `shape`.
// Errors: DecodeBody's, and "invalid JSON body: ..." (kInvalidArgument) for a
// body that is not an object or null or holds a value of the wrong type.
base::Status DecodeBodyInto(Request& req, const BodyShape& shape,
                            size_t max_bytes = kMaxJSONBody);

// DecodeBodyInto for handlers whose body is required: on failure answers 400
// (413 for a body over its cap) with the error text and gives false.
bool DecodeBodyOrAnswer(ResponseWriter& w, Request& req, const BodyShape& shape,
                        size_t max_bytes = kMaxJSONBody);

namespace respond_internal {
// 500 for an answer whose encoding threw, and the error to return.
base::Status FailEncoding(ResponseWriter& w, const std::exception& e);
base::Status SendEncoded(ResponseWriter& w, int status, std::string& body);
}  // namespace respond_internal

template <typename Encode>
base::Status WriteJSONWith(ResponseWriter& w, int status, Encode&& encode) {
  std::string body;
  try {
    encode(body);
  } catch (const std::exception& e) {
    return respond_internal::FailEncoding(w, e);
  }
  return respond_internal::SendEncoded(w, status, body);
}

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_HTTP_RESPOND_H_
