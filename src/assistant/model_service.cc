/*
 * Frames a model backend's HTTP call on both sides: it prepares the POST beforehand and afterwards
 * turns the answer's members and failures into plain values and errors. The readers give an empty
 * or zero value for a null pointer or a wrong type, so a caller can pass on a failed lookup
 * unchecked.
 */
#include "assistant/model_service.h"

#include <utility>

#include "assistant/errors.h"
#include "assistant/settings.h"
#include "base/quote.h"

namespace orvane::assistant {

base::Error PlainError(std::string text) {
  return base::Error(base::ErrorKind::kInternal, std::move(text));
}

base::Error ServiceError(int status, std::string_view type,
                         std::string_view message, std::string text) {
  // `text` is moved on one path only, so an answer that is no refusal still keeps its full text.
  if (std::optional<Refusal> r = RefusalOf(status, type, message))
    return MakeRefusalError(*r, std::move(text));
  return PlainError(std::move(text));
}

std::string_view TextOf(const json::Value* v) {
  if (v == nullptr || !v->is_string()) return {};
  return v->as_string();
}

int64_t CountOf(const json::Value* v) {
  if (v == nullptr) return 0;
  // The integer form is tried first, so a large count is not rounded through a double; 12.9 gives
  // 12.
  if (auto i = v->GetInt64()) return *i;
  if (auto d = v->GetDouble()) return static_cast<int64_t>(*d);
  return 0;
}

base::Result<net::ClientRequest> ServicePost(std::string_view who,
                                             std::string_view base,
                                             std::string_view path,
                                             const base::CancelToken& cancel) {
  net::ClientRequest req;
  req.method = "POST";
  req.url = JoinURL(base, path);
  if (!req.url.starts_with("http://") && !req.url.starts_with("https://")) {
    return base::Fail(PlainError(std::string(who) +
                                 ": build request: unsupported address " +
                                 base::Quote(base)));
  }
  req.headers.Set("Content-Type", "application/json");
  req.cancel = cancel;
  return req;
}

}  // namespace orvane::assistant
