// Form uploads: a "multipart/form-data" body read whole (within a cap) and
// cut into its parts, each with its field name, the file name the browser
// sent and its bytes.
#ifndef ORVANE_HTTPSERVER_MULTIPART_H_
#define ORVANE_HTTPSERVER_MULTIPART_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "httpserver/http_request.h"

namespace orvane::httpserver {

struct FormPart {
  std::string name;
  std::string filename;  // empty for a plain value
  std::string content_type;
  std::string body;
};

struct FormData {
  std::vector<FormPart> parts;

  // The first part of that name that carries a file name, or null.
  const FormPart* File(std::string_view name) const;
  // The first part of that name, as text; nullopt when absent.
  std::optional<std::string> Value(std::string_view name) const;
};

// Cuts a body into parts by the boundary its Content-Type names. Errors
// (kInvalidArgument): not a multipart type, no boundary, a part without its
// headers or a body that ends before its closing boundary.
base::Result<FormData> ParseMultipart(std::string_view content_type,
                                      std::string_view body);

// Reads the request's body (at most `max_bytes`; kTooLarge beyond) and parses
// it.
base::Result<FormData> ReadMultipart(Request& req, size_t max_bytes);

}  // namespace orvane::httpserver

#endif  // ORVANE_HTTPSERVER_MULTIPART_H_
