// The revisions store: every write of a record leaves one immutable Revision in
// document_revisions, linked to the revisions it follows through
// revision_parents. Rows are inserted and read here, never changed (sync
// later fills in server_time and server_seq through remote.h, which also
// removes the rows of records this device may no longer hold). The
// snapshot column holds the stored form of snapshot_codec.h; Insert packs it
// and every read here unpacks it, so callers only ever see canonical bytes.
//
// Every operation runs on the Querier it is given: the write pipeline and sync
// hand in their transaction, readers may pass the database itself.
#ifndef ORVANE_DOCUMENTS_REVISIONS_H_
#define ORVANE_DOCUMENTS_REVISIONS_H_

#include <string>
#include <string_view>
#include <vector>

#include "appdb/sqlite.h"
#include "base/error.h"
#include "model/revision.h"

namespace orvane::documents::revisions {

// Checks the revision (uuid, doc and app uuid present, a valid operation, a
// snapshot and its hash) and stores it with its parents in the order of
// parent_ids. A revision whose uuid is stored already is left as it is, parents
// included, and the call succeeds. The hash is not recomputed: the pipeline
// computes it and sync verifies received revisions before inserting. A failure
// part-way leaves rows behind; the caller's transaction rolls them back.
// Errors: "insert revision: ..." (kInvalidArgument for a malformed revision),
// "insert revision parent: ...".
//
// `stored`, when given, is the stored form of rev.snapshot that
// appdb::EncodeStoredSnapshot made for exactly rev's columns (packed ahead
// of the write, on another thread); it is stored as it is, and rev.snapshot
// may then have been let go (a large record's snapshot is not held twice).
base::Status Insert(appdb::Querier& q, const model::Revision& rev,
                    const std::string* stored = nullptr);

// One revision with its parents (ascending text order; an empty list when it
// has none). Error: "revision <uuid>: revision not found" (kRevisionNotFound),
// "get revision: ...", "revision parents: ...".
base::Result<model::Revision> Get(appdb::Querier& q, std::string_view uuid);

// Every revision of a record, newest client time first and, among equal client
// times, the later inserted first; each with its parents as Get gives them. No
// revisions: an empty list. Errors: "list revisions: ...", "revision parents:
// ...".
base::Result<std::vector<model::Revision>> ListByDoc(appdb::Querier& q,
                                                     std::string_view doc_uuid);

}  // namespace orvane::documents::revisions

#endif  // ORVANE_DOCUMENTS_REVISIONS_H_
