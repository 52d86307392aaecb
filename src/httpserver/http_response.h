// The answer side of a request. A handler sets headers, then the status, then
// writes the body in any number of pieces; Flush sends what was written so far
// at once (event streams, relayed answers). An answer the handler never flushed
// goes out with its exact length when the handler returns.
#ifndef ORVANE_HTTPSERVER_HTTP_RESPONSE_H_
#define ORVANE_HTTPSERVER_HTTP_RESPONSE_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "net/http_headers.h"

namespace orvane::httpserver {

using net::HeaderMap;

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The headers to send; changes after WriteHeader have no effect.
  HeaderMap& headers() { return headers_; }

  // Sets the status. Only the first call counts; Write without it sends 200.
  virtual void WriteHeader(int status) = 0;
  // Writes part of the body. Fails once the client has gone away.
  virtual base::Status Write(std::string_view data) = 0;
  // Sends the status, headers and body written so far.
  virtual base::Status Flush() = 0;
  // Ends the connection without finishing the answer, so that a client never
  // takes a body cut short for a complete one (a relayed answer whose source
  // broke off).
  virtual void Abort() {}

  // The status set so far; 0 before WriteHeader or Write.
  int status() const { return status_; }
  bool wrote_header() const { return status_ != 0; }

 protected:
  HeaderMap headers_;
  int status_ = 0;
};

// Keeps the answer in memory, for tests and for internal calls.
class ResponseRecorder : public ResponseWriter {
 public:
  void WriteHeader(int status) override;
  base::Status Write(std::string_view data) override;
  base::Status Flush() override;

  // The status sent (200 when only the body was written).
  int code() const { return status_ == 0 ? 200 : status_; }
  // The headers as they were when the status was sent.
  const HeaderMap& sent_headers() const {
    return wrote_header() ? sent_ : headers_;
  }
  const std::string& body() const { return body_; }
  int flushes() const { return flushes_; }
  void Abort() override { aborted_ = true; }
  bool aborted() const { return aborted_; }

 private:
  HeaderMap sent_;
  std::string body_;
  int flushes_ = 0;
  bool aborted_ = false;
};

}  // namespace orvane::httpserver

#endif  // ORVANE_HTTPSERVER_HTTP_RESPONSE_H_
