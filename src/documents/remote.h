// What the sync of a hosted app reads and writes of the stored records beside
// the store's own write pipeline: the heads, trashings, conflict marks, link
// rows and acknowledgements that the server's answers make, and the removal
// of records this device may no longer hold. Each call runs on the caller's
// transaction, which keeps every other derived row (search entries, view
// tables) in step.
#ifndef ORVANE_DOCUMENTS_REMOTE_H_
#define ORVANE_DOCUMENTS_REMOTE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "appdb/sqlite.h"
#include "base/error.h"
#include "model/document.h"

namespace orvane::documents {

// ---- Head rows ----

// The conflict state of the record's head row ("" when it has no row).
base::Result<std::string> HeadConflictState(appdb::Querier& q,
                                            std::string_view uuid);

// Marks the record's head row as in conflict (no row, nothing written).
base::Status MarkHeadConflicted(appdb::Querier& q, std::string_view uuid);

// Moves the record's head row to the trash at `time`; with a `revision`, the
// head now names that revision (whose row the caller stored). False when the
// record has no head row.
base::Result<bool> TrashHeadRow(appdb::Querier& q, std::string_view uuid,
                                int64_t time, std::string_view revision = {});

// Each live head's record and revision, in record identifier order.
base::Status EachLiveHeadRevision(
    appdb::Querier& q,
    const std::function<base::Status(std::string_view uuid,
                                     std::string_view revision)>& fn);

// ---- Link rows ----

// The link row of a link record as the server holds it: removed when the
// record is trashed, else written from its payload. Unlike the store's own
// projector, a link with an end missing changes nothing: it was accepted
// elsewhere and refusing it here would stop every later change. Other record
// types are left alone.
base::Status ProjectRemoteLink(appdb::Querier& q, const model::Document& doc);

// Removes the link row of the link record `link_uuid`, if any.
base::Status DropLinkRow(appdb::Querier& q, std::string_view link_uuid);

// ---- Revision rows ----

// Whether this device holds the revision.
base::Result<bool> HasRevision(appdb::Querier& q,
                               std::string_view revision_uuid);

// Notes the server's sequence number and time on a revision it accepted
// (once: a revision already acknowledged keeps its first).
base::Status AcknowledgeRevision(appdb::Querier& q,
                                 std::string_view revision_uuid,
                                 int64_t server_seq, int64_t server_time);

// The record's latest revision the server acknowledged, if any.
base::Result<std::optional<std::string>> LatestAcknowledgedRevision(
    appdb::Querier& q, std::string_view doc_uuid);

// How many open conflicts have a branch revision that this device made and
// the server has not acknowledged yet.
base::Result<int64_t> CountUnsentConflicts(appdb::Querier& q,
                                           std::string_view device_uuid);

// ---- Removal ----

// Removes the record's head row, its revisions and their parent links, the
// link rows that name it and its reference rows. Whatever is keyed by the
// head row's rowid (its search entry) must go first.
base::Status PurgeRecordRows(appdb::Querier& q, std::string_view uuid);

// Removes every head row, revision, parent link, link row and reference
// row of the app.
base::Status PurgeAllRecordRows(appdb::Querier& q);

}  // namespace orvane::documents

#endif  // ORVANE_DOCUMENTS_REMOTE_H_
