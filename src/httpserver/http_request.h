// One HTTP request as a handler sees it: method, target split into its escaped
// path and raw query, headers, the path values of the route that matched, a
// body read in pieces and a cancellation token that fires when the client goes
// away or the server is closed.
#ifndef ORVANE_HTTPSERVER_HTTP_REQUEST_H_
#define ORVANE_HTTPSERVER_HTTP_REQUEST_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "net/body.h"
#include "net/http_headers.h"
#include "net/percent.h"

namespace orvane::httpserver {

using net::BodySource;
using net::CanonicalHeaderName;
using net::EqualFold;
using net::HeaderMap;
using net::PercentDecode;
using net::StringBody;

class Request {
 public:
  // `body` is not owned and may be null (an empty body).
  Request(std::string method, std::string target, HeaderMap headers,
          BodySource* body);
  // A request whose body is held in memory (tests, internal calls).
  Request(std::string method, std::string target, HeaderMap headers = {},
          std::string body = "");
  Request(Request&&) = default;
  Request& operator=(Request&&) = default;

  const std::string& method() const { return method_; }
  // The request target as sent ("/api/apps?x=1").
  const std::string& target() const { return target_; }
  // The path in its escaped form, as sent.
  std::string_view path() const { return path_; }
  // The query without its "?", as sent; empty when there is none.
  std::string_view raw_query() const { return raw_query_; }
  // The first value of a query parameter, decoded; nullopt when absent.
  std::optional<std::string> Query(std::string_view name) const;

  const HeaderMap& headers() const { return headers_; }
  HeaderMap& headers() { return headers_; }

  // Values of the `{name}` segments of the matched pattern, decoded.
  std::string_view PathValue(std::string_view name) const;
  void SetPathValue(std::string_view name, std::string value);

  // The declared body length, when the request gave one.
  std::optional<uint64_t> content_length() const { return content_length_; }
  void set_content_length(std::optional<uint64_t> n) { content_length_ = n; }

  base::Result<size_t> ReadBody(char* buf, size_t n);
  // The whole body; more than `cap` bytes fail with kTooLarge (nothing is cut).
  base::Result<std::string> ReadAll(size_t cap);

  // The client's IP address as text ("127.0.0.1", "::1"); empty for a
  // request that did not come over a connection.
  const std::string& remote_address() const { return remote_address_; }
  void set_remote_address(std::string a) { remote_address_ = std::move(a); }

  const base::CancelToken& cancel() const { return cancel_; }
  void set_cancel(base::CancelToken token) { cancel_ = std::move(token); }

 private:
  std::string method_;
  std::string target_;
  std::string path_;
  std::string raw_query_;
  HeaderMap headers_;
  std::map<std::string, std::string, std::less<>> path_values_;
  std::optional<uint64_t> content_length_;
  std::unique_ptr<BodySource> owned_body_;
  BodySource* body_ = nullptr;
  std::string remote_address_;
  base::CancelToken cancel_;
};

}  // namespace orvane::httpserver

#endif  // ORVANE_HTTPSERVER_HTTP_REQUEST_H_
