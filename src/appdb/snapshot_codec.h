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
//   0x00..0x1f  (any other) kept for later forms and refused;
//   otherwise   the snapshot as it is: rows written before the compressed form
//               existed, and snapshots too small to gain from it.
// The dictionary of form 0x01 is part of the file format and must never
// change; a different dictionary needs a new first byte.
#ifndef ORVANE_APPDB_SNAPSHOT_CODEC_H_
#define ORVANE_APPDB_SNAPSHOT_CODEC_H_

#include <cstddef>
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

// The snapshot of a stored value, read with the other columns of its row
// (row.snapshot is not used). Errors: "decode snapshot: ..." with kInternal
// for a damaged value or a dictionary that does not match the row,
// kUnsupported for an unknown form, kTooLarge past `max_bytes`.
base::Result<std::string> DecodeStoredSnapshot(
    std::string_view stored, const model::Revision& row,
    size_t max_bytes = kMaxSnapshotBytes);

}  // namespace orvane::appdb

#endif  // ORVANE_APPDB_SNAPSHOT_CODEC_H_
