// Stored form 0x02 of a snapshot (see snapshot_codec.h): the snapshot written
// as the top-level members in which it differs from the snapshot of an
// earlier revision of the same record, its base. A revision that changes only
// a record's access lists and update stamps (each record re-derived for new
// access rules) then stores a hundred bytes or so instead of the whole
// record again.
//
// After the form byte, with every number an unsigned LEB128:
//   the base's revision id: its length, then its bytes;
//   how many members differ; then for each, in ascending order of position:
//     its position among the base's top-level members,
//     a byte telling how its value is written:
//       0  as text: its length, then its bytes;
//       1  the row's client time in decimal;
//       2, 3, 4  the row's author, device, revision id, each as a JSON string.
// The snapshot is the base's snapshot with those members' values replaced,
// everything else byte for byte. A base is always stored whole (never in this
// form), so reading a value takes one more row at most. Like the dictionary
// of form 0x01, this layout is part of the file format.
#ifndef ORVANE_APPDB_SNAPSHOT_CHANGES_H_
#define ORVANE_APPDB_SNAPSHOT_CHANGES_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/revision.h"

namespace orvane::appdb {

inline constexpr unsigned char kChangedMembers = 0x02;

// A revision stored whole, with its snapshot: what a later revision of the
// record may be stored against.
struct BaseSnapshot {
  std::string uuid;
  std::string snapshot;
};

// The form 0x02 value of rev.snapshot against `base_snapshot`, the snapshot
// of revision `base_uuid`; nullopt when the two do not have the same members
// in the same order, or when the value would not be under half the
// snapshot's size. What it gives reads back as exactly rev.snapshot (checked
// before it is given).
std::optional<std::string> EncodeChangedMembers(const model::Revision& rev,
                                                std::string_view base_uuid,
                                                std::string_view base_snapshot);

// The base revision id a form 0x02 value names (the whole stored value, form
// byte included); nullopt for any other form or a value cut short.
std::optional<std::string_view> BaseOfChangedMembers(std::string_view stored);

// The snapshot of a form 0x02 value (form byte included), read against the
// snapshot of the base it names and the other columns of its own row.
// Errors: "decode snapshot: damaged stored value: ..." (kInternal),
// kTooLarge past max_bytes.
base::Result<std::string> ApplyChangedMembers(std::string_view stored,
                                              std::string_view base_snapshot,
                                              const model::Revision& row,
                                              size_t max_bytes);

}  // namespace orvane::appdb

#endif  // ORVANE_APPDB_SNAPSHOT_CHANGES_H_
