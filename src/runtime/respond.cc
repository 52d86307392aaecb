/*
 * Turns values and errors into JSON answers and request bodies into JSON values. The error writers
 * all end in WriteJSON, which encodes the whole body before it sends a status. On the way in,
 * DecodeBody returns an error that keeps its kind, and DecodeBodyOrAnswer uses that kind to choose
 * the status.
 */
#include "runtime/respond.h"

#include <string>

#include "base/log.h"

namespace orvane::runtime {

base::Status WriteJSON(ResponseWriter& w, int status,
                       const json::Value& value) {
  // Encoding first: the writer cannot fail on a value it was given, but should
  // it throw (memory), the client gets 500 rather than a bare status. The
  // canonical form writes every object's keys in lexical order, so an answer
  // reads the same whatever order a handler built it in.
  std::string body;
  try {
    json::AppendCanonical(body, value);
  } catch (const std::exception& e) {
    w.headers().Set("Content-Type", "application/json; charset=utf-8");
    w.WriteHeader(500);
    (void)w.Write("{\"error\":\"encode answer\"}\n");
    return base::Fail(base::ErrorKind::kInternal,
                      std::string("encode answer: ") + e.what());
  }
  body.push_back('\n');
  w.headers().Set("Content-Type", "application/json; charset=utf-8");
  w.WriteHeader(status);
  return w.Write(body);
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
    // The answer carries only the error's text, so a missing local copy, a stale base and a
    // deleted document, all 409, differ there by their words alone.
    case ErrorKind::kNoLocalCopy:
      return 409;
    case ErrorKind::kValidation:
      return 422;
    case ErrorKind::kUnavailable:
      return 503;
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
  // Parsing stops after the first value, so {"a":1} followed by other text still gives {"a":1}.
  auto parsed = json::ParseFirstValue(*body, opts);
  if (!parsed) {
    // A body of nothing but blanks is reported like an empty one: two spaces and a line feed give
    // "invalid JSON body: EOF", whatever the parser said.
    std::string_view text =
        body->find_first_not_of(" \t\r\n") == std::string::npos
            ? std::string_view("EOF")
            : std::string_view(parsed.error().message());
    // The new text keeps the parser's kind, since DecodeBodyOrAnswer tests the kind and not the
    // words.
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
  // A caller that gets nullopt must not write again, as the answer has already been sent here.
  WriteError(w, v.error().Is(base::ErrorKind::kTooLarge) ? 413 : 400,
             v.error().message());
  return std::nullopt;
}

}  // namespace orvane::runtime
