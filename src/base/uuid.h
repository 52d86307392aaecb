// Record, revision and app identifiers: UUID text in the 36-character
// lower-case form
// ("0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f").
#ifndef ORVANE_BASE_UUID_H_
#define ORVANE_BASE_UUID_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::base {

// A new time-ordered (version 7) identifier: the Unix time in milliseconds
// first, then random bits. Identifiers made by one process sort in the order
// they were made, even within one millisecond. If the system's random source
// fails the process stops: an identifier that might repeat is worse than no
// identifier.
std::string NewUUID();

// The name-based (version 5, SHA-1) identifier of `name`'s bytes in the
// program's fixed namespace, so that every device derives the same identifier
// from the same name.
std::string DeterministicUUID(std::string_view name);

// A name-based identifier of one of a run of records (version 8): 66 bits of
// the SHA-1 of `name` as DeterministicUUID takes it, then `index` (below
// 2^56) in the last seven bytes. Every device derives the same identifier
// from the same name and index, and the identifiers of one name sort as their
// indexes do, so writing a run of them in order appends to a table's key
// instead of touching a page of it for each record.
std::string DeterministicSequenceUUID(std::string_view name, uint64_t index);

// DeterministicSequenceUUID of one name for many indexes: the name's digest
// is taken once, not for every record of a run.
class UUIDSequence {
 public:
  explicit UUIDSequence(std::string_view name);
  std::string At(uint64_t index) const;

 private:
  std::array<uint8_t, 16> prefix_;
};

// True for the four usual text forms, hexadecimal digits of either case:
//   xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx, the same behind "urn:uuid:", the same
//   between braces, and 32 digits without hyphens.
bool ValidUUID(std::string_view text);

// Any of the forms ValidUUID accepts, as the 36-character lower-case form;
// nullopt for anything else.
std::optional<std::string> NormalizeUUID(std::string_view text);

// An identifier as it comes in (a request, a filter, a parent), in the form
// it is stored in: the 36-character lower-case form when it is a UUID in any
// accepted form, else the text unchanged (so that it still finds nothing).
std::string CanonicalUUID(std::string_view text);

}  // namespace orvane::base

#endif  // ORVANE_BASE_UUID_H_
