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
#include <vector>

#include "appdb/snapshot_changes.h"
#include "appdb/sqlite.h"
#include "base/error.h"
#include "model/revision.h"

namespace orvane::appdb {

// What the payload column of a head row holds when the content is in the
// head revision's snapshot.
inline constexpr std::string_view kPayloadInSnapshot = "";

// Registers head_payload on the database's connection, and stored_base
// (below), which it uses. Errors: "add function head_payload: ...", "add
// function stored_base: ...". When head_payload cannot answer, the statement
// that called it fails with "head payload: revision <uuid>: ..." (the revision
// is missing, its snapshot is damaged or holds no record).
base::Status AddHeadPayloadFunction(DB& db);

// The text of the top-level "payload" member of a record snapshot (JSON text
// of an object); nullopt when the text is not an object or has no such
// member.
std::optional<std::string_view> PayloadMember(std::string_view snapshot);
// The same for any top-level member, named by its key as the text writes it,
// quotes included ("\"payload\""): the first member of that text.
std::optional<std::string_view> MemberOf(std::string_view object,
                                         std::string_view quoted_key);

// One top-level member of an object's text: its key as the text writes it
// (quotes included) and its value's text.
struct MemberText {
  std::string_view key;
  std::string_view value;
};
// Every top-level member of an object's text, in the text's order; nullopt
// when the text is not one object (white space aside).
std::optional<std::vector<MemberText>> MembersOf(std::string_view object);

// The columns of document_revisions a snapshot is read from, in the order
// PayloadOfHeadRow and SnapshotOfRow take them. A read takes them twice: for
// the revision, then for the base its stored value may be read against,
// joined by StoredBaseJoin.
inline constexpr std::string_view kHeadRevisionColumns =
    "snapshot, app_uuid, doc_uuid, author, device, client_time";
inline constexpr int kHeadRevisionColumnCount = 6;

// The join (LEFT JOIN ... ON ...) that adds to a query over the revisions
// named `revision` the row named `base` of the revision each one's stored
// value is read against: all NULL when it is read alone. It calls the SQL
// function stored_base(snapshot), registered with head_payload, which answers
// that revision's id or NULL.
std::string StoredBaseJoin(std::string_view revision, std::string_view base);

// The snapshot of a stored value with the other columns of its row, and the
// kHeadRevisionColumns of its base from column `base_first` of `row` on, as
// StoredBaseJoin reads them. Errors: those of DecodeStoredSnapshot.
base::Result<std::string> SnapshotOfRow(std::string_view stored,
                                        const model::Revision& columns,
                                        const Row& row, int base_first);

// The snapshot of revision `revision_id` from a row holding
// kHeadRevisionColumns from column `first` on, then those of its base (as
// PayloadOfHeadRow takes them), with the revision a later revision of the
// record may be stored against: this one when it is stored whole, else the
// base it is read against (so that no value is ever read against one that
// is itself read against another). Errors: those of SnapshotOfRow.
struct SnapshotAndBase {
  std::string snapshot;
  BaseSnapshot base;
};
base::Result<SnapshotAndBase> SnapshotAndBaseOfRow(
    const Row& row, int first, std::string_view revision_id);

// The payload text of head revision `revision_id`, as head_payload answers
// it, from a row holding kHeadRevisionColumns from column `first` on (all
// NULL when the revision is missing, as a LEFT JOIN leaves them), then those
// of its base. Errors: "head payload: revision <uuid>: the head's revision is
// missing", and with the same beginning those of DecodeStoredSnapshot and
// "the snapshot holds no record".
base::Result<std::string> PayloadOfHeadRow(const Row& row, int first,
                                           std::string_view revision_id);

}  // namespace orvane::appdb

#endif  // ORVANE_APPDB_HEAD_PAYLOAD_H_
