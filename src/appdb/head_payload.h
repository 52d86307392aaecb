// Where a record's content sits in its head row.
//
// A record's content is held once: in the snapshot of its head revision. The
// head row in docs keeps every column that queries filter and sort on, and
// its payload column holds '' once the content lives in that snapshot
// (rows written before this form keep their payload text, which equals the
// snapshot's). Every read of docs.payload goes through the SQL function
// head_payload(payload, revision_id), registered on each app connection:
// it answers the column's own text when there is one, and otherwise the
// payload member of the head revision's snapshot.
#ifndef ORVANE_APPDB_HEAD_PAYLOAD_H_
#define ORVANE_APPDB_HEAD_PAYLOAD_H_

#include <optional>
#include <string>
#include <string_view>

#include "appdb/sqlite.h"
#include "base/error.h"
#include "model/revision.h"

namespace orvane::appdb {

// What the payload column of a head row holds when the content is in the
// head revision's snapshot.
inline constexpr std::string_view kPayloadInSnapshot = "";

// Registers head_payload on the database's connection. Errors: "add function
// head_payload: ...". When the function cannot answer, the statement that
// called it fails with "head payload: revision <uuid>: ..." (the revision is
// missing, its snapshot is damaged or holds no record).
base::Status AddHeadPayloadFunction(DB& db);

// The text of the top-level "payload" member of a record snapshot (JSON text
// of an object); nullopt when the text is not an object or has no such
// member.
std::optional<std::string_view> PayloadMember(std::string_view snapshot);

// The payload text of a head revision from its stored snapshot and the other
// columns of its row, as head_payload answers it. Errors: those of
// DecodeStoredSnapshot, "the snapshot holds no record".
base::Result<std::string> PayloadOfStored(std::string_view stored,
                                          const model::Revision& row);

}  // namespace orvane::appdb

#endif  // ORVANE_APPDB_HEAD_PAYLOAD_H_
