/*
 * Splits the target once, at construction, and scans the raw query afresh at each lookup. Body
 * reads go through one pointer, whether the source is the caller's or the in-memory one owned
 * here. ReadAll repeats ReadBody until it reports zero bytes.
 */
#include "httpserver/http_request.h"

#include <cstring>

namespace orvane::httpserver {
Request::Request(std::string method, std::string target, HeaderMap headers,
                 BodySource* body)
    : method_(std::move(method)),
      target_(std::move(target)),
      headers_(std::move(headers)),
      body_(body) {
  // Read from the member, since the parameter has been moved from. "/api/apps?x=1" gives
  // "/api/apps" and "x=1"; without a "?" the path is the whole target.
  std::string_view t = target_;
  size_t q = t.find('?');
  path_ = std::string(t.substr(0, q));
  if (q != std::string_view::npos) raw_query_ = std::string(t.substr(q + 1));
}

Request::Request(std::string method, std::string target, HeaderMap headers,
                 std::string body)
    : Request(std::move(method), std::move(target), std::move(headers),
              nullptr) {
  // The size is taken before the move below, which may leave the string empty.
  content_length_ = body.size();
  owned_body_ = std::make_unique<StringBody>(std::move(body));
  // Points at the heap object, so it stays valid when the Request is moved.
  body_ = owned_body_.get();
}

std::optional<std::string> Request::Query(std::string_view name) const {
  std::string_view rest = raw_query_;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view()
                                         : rest.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto key = PercentDecode(pair.substr(0, eq), true);
    if (!key || *key != name) continue;
    // A bare "x" without "=" is present with an empty value, unlike a missing name.
    if (eq == std::string_view::npos) return std::string();
    auto value = PercentDecode(pair.substr(eq + 1), true);
    if (!value) continue;  // a malformed pair is skipped, as if absent
    return value;
  }
  return std::nullopt;
}

std::string_view Request::PathValue(std::string_view name) const {
  auto it = path_values_.find(name);
  return it == path_values_.end() ? std::string_view()
                                  : std::string_view(it->second);
}

void Request::SetPathValue(std::string_view name, std::string value) {
  path_values_[std::string(name)] = std::move(value);
}

base::Result<size_t> Request::ReadBody(char* buf, size_t n) {
  if (body_ == nullptr) return size_t{0};
  return body_->Read(buf, n);
}

base::Result<std::string> Request::ReadAll(size_t cap) {
  std::string out;
  if (content_length_ && *content_length_ > cap) {
    return base::Fail(
        base::ErrorKind::kTooLarge,
        "request body larger than " + std::to_string(cap) + " bytes");
  }
  // A declared length is allocated once: growing by doubling would hold up to
  // twice the body, and three times while a copy is made.
  if (content_length_) out.reserve(static_cast<size_t>(*content_length_));
  char buf[16384];
  for (;;) {
    ORVANE_ASSIGN_OR_RETURN(size_t n, ReadBody(buf, sizeof buf));
    if (n == 0) return out;
    // Still needed when no length was declared, and tested before appending: with a cap of 10 and
    // 8 bytes held, 3 more fail while 2 pass.
    if (out.size() + n > cap) {
      return base::Fail(
          base::ErrorKind::kTooLarge,
          "request body larger than " + std::to_string(cap) + " bytes");
    }
    out.append(buf, n);
  }
}

}  // namespace orvane::httpserver
