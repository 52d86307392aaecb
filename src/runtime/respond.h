// JSON answers and request decoding shared by every local endpoint: one shape
// for error answers ({"error": sentence} plus keys the page branches on), one
// mapping from store and runtime errors to statuses, and one way to read a
// JSON body.
#ifndef ORVANE_RUNTIME_RESPOND_H_
#define ORVANE_RUNTIME_RESPOND_H_

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "runtime/http.h"

namespace orvane::runtime {

// The largest request body decodeBody reads.
inline constexpr size_t kMaxJSONBody = 32 << 20;

// Encodes `value` (the keys of every object in lexical order; "<", ">", "&",
// U+2028 and U+2029 escaped) with a trailing line feed, then sends `status`
// with Content-Type "application/json; charset=utf-8" and the bytes. The value
// is encoded before anything is sent, so a value that cannot be encoded gives
// 500, never a success status with an empty body.
base::Status WriteJSON(ResponseWriter& w, int status, const json::Value& value);

// {"error": message}.
void WriteError(ResponseWriter& w, int status, std::string_view message);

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
// for a body over the cap.
base::Result<json::Value> DecodeBody(Request& req,
                                     size_t max_bytes = kMaxJSONBody);

// DecodeBody for handlers whose body is required: on failure answers 400 (413
// for a body over the cap) with the error text and gives nullopt.
std::optional<json::Value> DecodeBodyOrAnswer(ResponseWriter& w, Request& req,
                                              size_t max_bytes = kMaxJSONBody);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_RESPOND_H_
