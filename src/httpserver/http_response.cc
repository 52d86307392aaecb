/*
 * Records an answer in memory; Write and Flush settle the status first.
 */
#include "httpserver/http_response.h"

namespace orvane::httpserver {

void ResponseRecorder::WriteHeader(int status) {
  if (wrote_header()) return;
  status_ = status;
  // A copy, so later changes to headers_ leave it alone.
  sent_ = headers_;
}

base::Status ResponseRecorder::Write(std::string_view data) {
  WriteHeader(200);
  body_.append(data);
  return base::Ok();
}

base::Status ResponseRecorder::Flush() {
  WriteHeader(200);
  ++flushes_;
  return base::Ok();
}

}  // namespace orvane::httpserver
