// A stand-in for the hosted account server, serving on a loopback port, for
// tests and for trying the program by hand. It requires the bearer token it
// was given, counts requests per kind and can be told to fail.
//
// Routes: GET /api/apps/{app} (app detail, a JSON object), GET
// /api/apps/{app}/events (an event stream that sends three frames and stays
// open), GET /api/apps/{app}/attachments/{att} (a body of the size set with
// SetLargeSize), GET /api/apps/{app}/search (a redirect), and every other path
// echoes the request back as JSON.
#ifndef ORVANE_TESTS_FAKES_HOSTED_FAKE_HOSTED_H_
#define ORVANE_TESTS_FAKES_HOSTED_FAKE_HOSTED_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "runtime/http_server.h"
#include "runtime/router.h"

namespace orvane::fakes {

class FakeHosted {
 public:
  static base::Result<std::unique_ptr<FakeHosted>> Start(std::string token,
                                                         uint16_t port = 0);
  ~FakeHosted();

  // "http://127.0.0.1:<port>".
  std::string Origin() const;
  // Requests seen per kind: "detail", "events", "large", "redirect", "echo",
  // "unauthorized".
  int Count(std::string_view kind) const;
  // The next `times` requests of `kind` answer `status` with
  // {"error":"scripted"}.
  void FailNext(std::string_view kind, int status, int times = 1);
  // The body of the app detail answer (a JSON text); a default object
  // otherwise.
  void SetDetailBody(std::string body);
  void SetLargeSize(size_t bytes);
  // Event streams open now.
  int OpenStreams() const;

 private:
  FakeHosted() = default;
  bool Begin(std::string_view kind, runtime::ResponseWriter& w,
             runtime::Request& req);

  std::string token_;
  runtime::Router router_;
  std::unique_ptr<runtime::HttpServer> http_;
  mutable std::mutex mu_;
  std::map<std::string, int, std::less<>> counts_;
  std::map<std::string, std::pair<int, int>, std::less<>>
      failures_;  // kind → status, times
  std::string detail_body_;
  size_t large_size_ = 1 << 20;
  int open_streams_ = 0;
};

}  // namespace orvane::fakes

#endif  // ORVANE_TESTS_FAKES_HOSTED_FAKE_HOSTED_H_
