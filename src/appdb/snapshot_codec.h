// How a revision's snapshot sits in document_revisions.snapshot. The snapshot
// itself (the record's canonical bytes, what its hash covers and what every
// peer and export receives) never changes; only the form it takes in the file
// does, and every read of the column goes through DecodeStoredSnapshot.
//
// The stored forms, told apart by the first byte:
//   0x01        the snapshot deflated in the zlib format with a preset
//               dictionary made from fixed key text and the row's own
//               columns (app, record, revision, author, device, client
//               time), which a snapshot repeats several times;
//   0x02        the members in which the snapshot differs from that of an
//               earlier revision of the record, stored whole
//               (snapshot_changes.h); read with that revision's row;
//   0x00..0x1f  (any other) kept for later forms and refused;
//   otherwise   the snapshot as it is: rows written before the compressed form
//               existed, and snapshots too small to gain from it.
// The dictionary of form 0x01 is part of the file format and must never
// change; a different dictionary needs a new first byte.
#ifndef ORVANE_APPDB_SNAPSHOT_CODEC_H_
#define ORVANE_APPDB_SNAPSHOT_CODEC_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/revision.h"

namespace orvane::appdb {

// The longest snapshot a stored value may unpack to; a longer one is taken
// for a damaged row rather than filling memory.
inline constexpr size_t kMaxSnapshotBytes = size_t{256} << 20;

// The stored form of rev.snapshot, made with the columns rev will be stored
// with. Error: "encode snapshot: ..." (the compressor failed on a
// snapshot that cannot be stored as it is).
base::Result<std::string> EncodeStoredSnapshot(const model::Revision& rev);

// A revision's stored value with the other columns of its row (its
// revision id, app, record, author, device and client time; the snapshot
// member is not used).
struct StoredRow {
  std::string_view stored;
  const model::Revision& columns;
};

// The snapshot of a stored value, read with the other columns of its row
// (row.snapshot is not used) and, for a value of form 0x02, with the row of
// the base it names (`base`; nullptr when that row was not found). Errors:
// "decode snapshot: ..." with kInternal for a damaged value, a dictionary
// that does not match the row or a base that is missing, is not the one
// named or is itself of form 0x02; kUnsupported for an unknown form,
// kTooLarge past `max_bytes`.
base::Result<std::string> DecodeStoredSnapshot(
    std::string_view stored, const model::Revision& row, const StoredRow* base,
    size_t max_bytes = kMaxSnapshotBytes);
// The same for a value that is not read with a base row: a value of form
// 0x02 fails as with a missing base.
base::Result<std::string> DecodeStoredSnapshot(
    std::string_view stored, const model::Revision& row,
    size_t max_bytes = kMaxSnapshotBytes);

// The revision a stored value is read against (form 0x02), or nullopt.
std::optional<std::string_view> StoredBaseOf(std::string_view stored);

}  // namespace orvane::appdb

#endif  // ORVANE_APPDB_SNAPSHOT_CODEC_H_
