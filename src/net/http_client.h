// The one HTTP client of the program, over libcurl: streamed request and
// answer bodies, cancellation through the request's token (checked from
// libcurl's progress callback), time-outs, and a cap on every body read whole.
// Connections are kept and reused across requests and threads.
#ifndef ORVANE_NET_HTTP_CLIENT_H_
#define ORVANE_NET_HTTP_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "net/body.h"
#include "net/http_headers.h"

namespace orvane::net {

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  HeaderMap headers;
  // The body, read while sending; null for none.
  BodySource* body = nullptr;
  // The body's length when known; unknown lengths are sent chunked.
  std::optional<uint64_t> content_length;
  base::CancelToken cancel;
  // The certificates this request trusts (a PEM file) in place of the
  // system's; empty: the system's.
  std::string ca_file;
  // "host:port" that every connection of this request is made to in place of
  // the address's own host and port (names and certificates are still checked
  // against the address); empty: the address's.
  std::string connect_to;
  // Schemes this request may use; empty: any libcurl takes.
  std::string protocols;
};

struct ClientResponse {
  int status = 0;
  HeaderMap headers;
};

class HttpClient {
 public:
  struct Options {
    std::chrono::milliseconds connect_timeout{15'000};
    std::chrono::milliseconds timeout{0};  // whole request; 0: none
    // A transfer that moves no byte for this long fails (kDeadline, "http
    // client: nothing received for %d ms"), however long it may take as a
    // whole; 0: none.
    std::chrono::milliseconds stall_timeout{0};
    bool follow_redirects = false;
    long keepalive_interval_seconds = 30;
    long max_idle_connections = 4;
    std::chrono::milliseconds expect_continue_timeout{1'000};
  };

  HttpClient();
  explicit HttpClient(Options options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and hands over the answer as it arrives: `on_head` once
  // with the status and headers (never for 1xx answers), then `on_data` for
  // each piece of the body. Returning false from either stops the transfer
  // (kCancelled). Errors: kCancelled when the token fired, kDeadline on a
  // time-out, kIo when the server could not be reached or the transfer broke.
  base::Status Stream(const ClientRequest& req,
                      const std::function<bool(const ClientResponse&)>& on_head,
                      const std::function<bool(std::string_view)>& on_data);

  // The whole answer; a body over `max_body` bytes fails with kTooLarge and is
  // never cut.
  base::Result<std::pair<ClientResponse, std::string>> Fetch(
      const ClientRequest& req, size_t max_body);

  struct Shared;

 private:
  Options options_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace orvane::net

#endif  // ORVANE_NET_HTTP_CLIENT_H_
