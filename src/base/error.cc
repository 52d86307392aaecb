/*
 * Supplies the fixed texts of error kinds and builds and wraps Error values. An error made from a
 * kind alone takes its message from the text table. Wrapping rewrites only the message, so kind
 * and payload pass unchanged through any number of layers.
 */
#include "base/error.h"

namespace orvane::base {

std::string_view SentinelText(ErrorKind kind) {
  // Kinds without a text, such as kIo, reach the default. The empty result matters: the
  // one-argument constructor tests for it and uses "error" instead.
  switch (kind) {
    case ErrorKind::kNotFound:
      return "document not found";
    case ErrorKind::kStaleBase:
      return "stale base revision";
    case ErrorKind::kForbidden:
      return "forbidden";
    case ErrorKind::kValidation:
      return "validation failed";
    case ErrorKind::kDeleted:
      return "document is deleted";
    case ErrorKind::kRevisionNotFound:
      return "revision not found";
    case ErrorKind::kSecretNotFound:
      return "crypto: secret not found";
    case ErrorKind::kInUse:
      return "database in use by this transaction";
    case ErrorKind::kCancelled:
      return "context canceled";
    case ErrorKind::kDeadline:
      return "context deadline exceeded";
    case ErrorKind::kClosed:
      return "database is closed";
    case ErrorKind::kProfileNotFound:
      return "profile: not found";
    case ErrorKind::kAlreadyBound:
      return "profile: already bound to a different account";
    case ErrorKind::kAppNotFound:
      return "runtime: application not found";
    case ErrorKind::kNoLocalCopy:
      return "runtime: this app has no local copy on this device";
    case ErrorKind::kAttachmentIntegrity:
      return "attachment integrity check failed";
    case ErrorKind::kAttachmentIncomplete:
      return "attachment incomplete";
    default:
      return "";
  }
}

Error::Error(ErrorKind kind) : kind_(kind), message_(SentinelText(kind)) {
  if (message_.empty()) message_ = "error";
}

Error::Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

// Leaves this error as it was. The copy shares the payload through its shared_ptr, so the payload
// itself is not duplicated.
Error Error::Wrap(std::string_view context) const& {
  Error copy = *this;
  return std::move(copy).Wrap(context);
}

Error Error::Wrap(std::string_view context) && {
  // message_ is replaced only once m is complete, so context may even be a view into this error's
  // own message.
  std::string m;
  m.reserve(context.size() + 2 + message_.size());
  m.append(context).append(": ").append(message_);
  message_ = std::move(m);
  return std::move(*this);
}

}  // namespace orvane::base
