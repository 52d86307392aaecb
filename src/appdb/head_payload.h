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
// The same for any top-level member, named by its key as the text writes it,
// quotes included ("\"payload\""): the first member of that text.
std::optional<std::string_view> MemberOf(std::string_view object,
                                         std::string_view quoted_key);

// The columns of document_revisions a head's payload is read from, in the
// order PayloadOfHeadRow takes them.
inline constexpr std::string_view kHeadRevisionColumns =
    "snapshot, app_uuid, doc_uuid, author, device, client_time";

// The payload text of head revision `revision_id`, as head_payload answers
// it, from a row holding kHeadRevisionColumns from column `first` on (all
// NULL when the revision is missing, as a LEFT JOIN leaves them). Errors:
// "head payload: revision <uuid>: the head's revision is missing", and with
// the same beginning those of DecodeStoredSnapshot and "the snapshot holds
// no record".
base::Result<std::string> PayloadOfHeadRow(const Row& row, int first,
                                           std::string_view revision_id);

}  // namespace orvane::appdb

#endif  // ORVANE_APPDB_HEAD_PAYLOAD_H_
