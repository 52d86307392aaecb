// What the two network backends share: their plain errors, the members read
// from a service's JSON answers, and the POST that carries one request.
#ifndef ORVANE_ASSISTANT_MODEL_SERVICE_H_
#define ORVANE_ASSISTANT_MODEL_SERVICE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "base/json.h"
#include "net/http_client.h"

namespace orvane::assistant {

// An internal error whose text is the whole message.
base::Error PlainError(std::string text);

// The error of a service's error answer (status, its error's type and
// message, each may be empty): the refusal it stands for rides with `text`.
base::Error ServiceError(int status, std::string_view type,
                         std::string_view message, std::string text);

// A member's text, or "" when it is absent or not text.
std::string_view TextOf(const json::Value* v);

// A member's whole number (a fraction cut off), or 0 when it is not a number.
int64_t CountOf(const json::Value* v);

// A POST of a JSON body to `base` + `path`, with the body and any key still
// to be set. An address that is neither http nor https is refused in the
// words of `who` ("claude backend").
base::Result<net::ClientRequest> ServicePost(std::string_view who,
                                             std::string_view base,
                                             std::string_view path,
                                             const base::CancelToken& cancel);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_MODEL_SERVICE_H_
