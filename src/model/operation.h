// The kind of a record write. It is passed to every stamper, validator and
// projector of a write and stored in the revision's "op". It is held as text
// because revisions from other devices may carry any text; Valid tells whether
// it is one of the eight kinds.
#ifndef ORVANE_MODEL_OPERATION_H_
#define ORVANE_MODEL_OPERATION_H_

#include <string>
#include <string_view>

namespace orvane::model {

inline constexpr std::string_view kOpCreate = "create";
inline constexpr std::string_view kOpUpdate = "update";
inline constexpr std::string_view kOpDelete =
    "delete";  // moves the record to the trash
inline constexpr std::string_view kOpRestore =
    "restore";  // takes it out of the trash
// Arrives from the hosted server only; the write pipeline runs no stampers for
// it.
inline constexpr std::string_view kOpSystemRepair = "system_repair";
inline constexpr std::string_view kOpSecurityChange = "security_change";
inline constexpr std::string_view kOpResolveConflict = "resolve_conflict";
inline constexpr std::string_view kOpRestoreRevision = "restore_revision";

class Operation {
 public:
  Operation() = default;
  // Implicit on purpose: an operation is its text (Operation op = kOpUpdate;).
  Operation(std::string_view text) : text_(text) {}

  const std::string& text() const { return text_; }
  // True for exactly the eight kinds above (case-sensitive).
  bool Valid() const;

  friend bool operator==(const Operation&, const Operation&) = default;
  friend bool operator==(const Operation& op, std::string_view text) {
    return op.text_ == text;
  }

 private:
  std::string text_;
};

}  // namespace orvane::model

#endif  // ORVANE_MODEL_OPERATION_H_
