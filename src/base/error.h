// Errors as values. Every fallible function returns Result<T>; callers test an error's kind,
// never its text. Each layer adds its own lower-case context ("open app %s: ...") with Wrap,
// which keeps the kind and any typed payload.
#ifndef ORVANE_BASE_ERROR_H_
#define ORVANE_BASE_ERROR_H_

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

namespace orvane::base {

// The kinds that callers branch on. The first group are the record store's sentinels; their
// bare message is the text given beside them.
enum class ErrorKind {
  kInternal,          // anything without a more specific kind
  kNotFound,          // "document not found"
  kStaleBase,         // "stale base revision"
  kForbidden,         // "forbidden"
  kValidation,        // "validation failed"
  kDeleted,           // "document is deleted"
  kRevisionNotFound,  // "revision not found"
  kSecretNotFound,    // "crypto: secret not found"
  kInvalidArgument,   // a caller's input was malformed (bad JSON, bad parameter)
  kTooLarge,          // a body or value went over its cap
  kIo,                // the file system or the network failed
  kCancelled,         // a cancellation token fired
  kDeadline,          // a time limit ran out
  kInUse,             // "database in use by this transaction"
  kClosed,            // the resource was already closed
  kKeyVerification,   // an encrypted file did not open with the key given
  kUnsupported,       // the input needs something this build does not do
  kProfileNotFound,   // "profile: not found"
  kAlreadyBound,      // "profile: already bound to a different account"
  kProfileInUse,      // another program (or runtime) holds the profile folder
  kAppNotFound,       // "runtime: application not found"
  kNoLocalCopy,       // "runtime: this app has no local copy on this device"
  kAttachmentIntegrity,   // "attachment integrity check failed": a hash or size does not match
  kAttachmentIncomplete,  // "attachment incomplete": the file's content is not all there
  kUnavailable,           // briefly unavailable; the same request may succeed in a moment
};

// The bare text of a sentinel kind ("document not found"), or "" for kinds without one.
std::string_view SentinelText(ErrorKind kind);

class Error {
 public:
  // An error of the given kind whose message is the kind's sentinel text, or "error".
  explicit Error(ErrorKind kind);
  Error(ErrorKind kind, std::string message);

  ErrorKind kind() const { return kind_; }
  bool Is(ErrorKind kind) const { return kind_ == kind; }
  const std::string& message() const { return message_; }

  // Returns the error with "context: " put in front of its message. Kind and payload stay.
  Error Wrap(std::string_view context) const&;
  Error Wrap(std::string_view context) &&;

  // Attaches a typed payload (for example the records of a stale design change) that callers
  // find again with Payload<T>() however often the error was wrapped.
  template <typename T>
  Error WithPayload(T value) && {
    payload_ = std::make_shared<const T>(std::move(value));
    payload_type_ = &typeid(T);
    return std::move(*this);
  }
  template <typename T>
  const T* Payload() const {
    if (payload_ == nullptr || *payload_type_ != typeid(T)) return nullptr;
    return static_cast<const T*>(payload_.get());
  }

 private:
  ErrorKind kind_;
  std::string message_;
  std::shared_ptr<const void> payload_;
  const std::type_info* payload_type_ = nullptr;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(ErrorKind kind) { return std::unexpected(Error(kind)); }
inline std::unexpected<Error> Fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error(kind, std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }

// A successful Status.
inline Status Ok() { return {}; }

// The message of an error, for log lines and answers.
inline const std::string& ErrorText(const Error& e) { return e.message(); }

}  // namespace orvane::base

// Returns the error of a Status or Result expression from the enclosing function, optionally
// wrapped with a context: ORVANE_RETURN_IF_ERROR(db.Exec(sql)); or
// ORVANE_RETURN_IF_ERROR(db.Exec(sql), "migrate").
#define ORVANE_RETURN_IF_ERROR(expr, ...)                                  \
  do {                                                                     \
    if (auto orvane_status_ = (expr); !orvane_status_.has_value()) {       \
      return ::std::unexpected(                                            \
          ::orvane::base::internal::MaybeWrap(std::move(orvane_status_).error() \
                                                  __VA_OPT__(, ) __VA_ARGS__)); \
    }                                                                      \
  } while (false)

// Declares `lhs` from the value of a Result expression, or returns its error (optionally
// wrapped): ORVANE_ASSIGN_OR_RETURN(auto db, Open(path, key), "open");
#define ORVANE_ASSIGN_OR_RETURN(lhs, expr, ...)                                 \
  ORVANE_ASSIGN_OR_RETURN_IMPL_(ORVANE_CONCAT_(orvane_result_, __LINE__), lhs, \
                                expr __VA_OPT__(, ) __VA_ARGS__)
#define ORVANE_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr, ...)                 \
  auto tmp = (expr);                                                       \
  if (!tmp.has_value()) {                                                  \
    return ::std::unexpected(::orvane::base::internal::MaybeWrap(          \
        std::move(tmp).error() __VA_OPT__(, ) __VA_ARGS__));               \
  }                                                                        \
  lhs = std::move(tmp).value()
#define ORVANE_CONCAT_(a, b) ORVANE_CONCAT_INNER_(a, b)
#define ORVANE_CONCAT_INNER_(a, b) a##b

namespace orvane::base::internal {
inline Error MaybeWrap(Error e) { return e; }
inline Error MaybeWrap(Error e, std::string_view context) { return std::move(e).Wrap(context); }
}  // namespace orvane::base::internal

#endif  // ORVANE_BASE_ERROR_H_
