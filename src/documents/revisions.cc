/*
 * Stores revisions in document_revisions and their parents in revision_parents, and reads them
 * back. Insert checks the revision, packs its snapshot unless the caller passes the stored bytes,
 * then writes the row and after it the parents. Get and ListByDoc share ReadColumns and
 * ReadRevision for the row and fill in the parents with a second query. Columns are matched by
 * position, so kColumns, the select list, the indexes in ReadRevision and the values bound in
 * Insert must change together.
 */
#include "documents/revisions.h"

#include <fmt/format.h>

#include <string>
#include <unordered_map>
#include <utility>

#include "appdb/head_payload.h"
#include "appdb/snapshot_codec.h"
#include "base/quote.h"

namespace orvane::documents::revisions {
namespace {

using base::ErrorKind;

// The column order of the rows; ReadRevision depends on it.
constexpr std::string_view kColumns =
    "revision_uuid, app_uuid, doc_uuid, snapshot, snapshot_hash, author, "
    "device, op, client_time, server_time, server_seq";
// What every read selects: the columns of revision r, then those of the base
// its stored value may be read against (appdb/head_payload.h).
constexpr int kBaseColumn = 11;
// Revision columns take positions 0 to 10 and the base's six take 11 to 16, which is why
// kBaseColumn is 11. A column added to r shifts the base and that constant with it. The aliases
// given to the join must match the prefixes in the select list.
const std::string& ReadColumns() {
  static const std::string kSql = fmt::format(
      "SELECT r.revision_uuid, r.app_uuid, r.doc_uuid, r.snapshot, "
      "r.snapshot_hash, r.author, r.device, r.op, r.client_time, "
      "r.server_time, r.server_seq, b.snapshot, b.app_uuid, b.doc_uuid, "
      "b.author, b.device, b.client_time FROM document_revisions r {}",
      appdb::StoredBaseJoin("r", "b"));
  return kSql;
}

base::Result<model::Revision> ReadRevision(const appdb::Row& row) {
  model::Revision rev;
  rev.uuid = row.Text(0);
  rev.app_uuid = row.Text(1);
  rev.doc_uuid = row.Text(2);
  // Position 3, the snapshot, is left for last because unpacking it uses the fields filled in
  // here.
  rev.snapshot_hash = row.Text(4);
  rev.author = row.Text(5);
  rev.device = row.Text(6);
  rev.op = model::Operation(row.Text(7));
  rev.client_time = row.Int64(8);
  rev.server_time = row.Int64(9);  // NULL reads as 0
  rev.server_seq = row.Int64(10);
  // Get and ListByDoc append through this optional, so it must hold a list before they run.
  rev.parent_ids.emplace();  // a revision without parent rows has none
  // The stored form is unpacked with the identifier columns read above.
  ORVANE_ASSIGN_OR_RETURN(
      rev.snapshot, appdb::SnapshotOfRow(row.Blob(3), rev, row, kBaseColumn),
      fmt::format("revision {}", rev.uuid));
  return rev;
}

// The first failed test decides the message. Parents, author, device and times are not tested.
base::Status Check(const model::Revision& rev, const std::string* stored) {
  auto bad = [](std::string what) {
    return base::Fail(ErrorKind::kInvalidArgument,
                      "insert revision: " + std::move(what));
  };
  if (rev.uuid.empty()) return bad("missing revision uuid");
  if (rev.doc_uuid.empty()) return bad("missing doc uuid");
  if (rev.app_uuid.empty()) return bad("missing app uuid");
  if (!rev.op.Valid()) {
    return bad("invalid operation " + base::Quote(rev.op.text()));
  }
  // With stored bytes given, those are what gets written, so they are tested and `rev.snapshot`
  // may be empty.
  if (stored != nullptr ? stored->empty() : rev.snapshot.empty()) {
    return bad("empty snapshot");
  }
  if (rev.snapshot_hash.empty()) return bad("missing snapshot hash");
  return base::Ok();
}

// Zero stands for "not set" in the model and NULL in the table: sequence 0 is stored as NULL and
// read back as 0, while 42 stays 42. Queries that look for unacknowledged revisions with IS NULL
// depend on this.
std::optional<int64_t> NullWhenZero(int64_t v) {
  return v == 0 ? std::nullopt : std::optional<int64_t>(v);
}

}  // namespace

base::Status Insert(appdb::Querier& q, const model::Revision& rev,
                    const std::string* stored) {
  ORVANE_RETURN_IF_ERROR(Check(rev, stored));
  std::string encoded;
  if (stored == nullptr) {
    ORVANE_ASSIGN_OR_RETURN(encoded, appdb::EncodeStoredSnapshot(rev),
                            "insert revision");
  }
  // Refers to whichever string is used without copying it, so `encoded` has to be declared outside
  // the block that fills it.
  const std::string& bytes = stored != nullptr ? *stored : encoded;
  static const std::string kSql = fmt::format(
      "INSERT OR IGNORE INTO document_revisions ({}) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      kColumns);
  ORVANE_ASSIGN_OR_RETURN(
      appdb::ExecResult res,
      q.Exec(kSql, rev.uuid, rev.app_uuid, rev.doc_uuid, appdb::Blob{bytes},
             rev.snapshot_hash, rev.author, rev.device, rev.op.text(),
             rev.client_time, NullWhenZero(rev.server_time),
             NullWhenZero(rev.server_seq)),
      "insert revision");
  // Already stored: the stored revision and its parents stay as they are.
  if (res.rows_affected == 0) return base::Ok();
  // A revision without a parent list is stored without parent rows and reads back with an empty
  // list, so that difference is lost.
  if (!rev.parent_ids.has_value()) return base::Ok();
  int64_t ord = 0;
  for (const std::string& parent : *rev.parent_ids) {
    // `ord` advances for each listed parent, even one whose insert is ignored: if the second of
    // three is ignored, the rows hold 0 and 2.
    ORVANE_RETURN_IF_ERROR(
        q.Exec("INSERT OR IGNORE INTO revision_parents (revision_uuid, "
               "parent_uuid, ord) VALUES (?, ?, ?)",
               rev.uuid, parent, ord++),
        "insert revision parent");
  }
  return base::Ok();
}

base::Result<model::Revision> Get(appdb::Querier& q, std::string_view uuid) {
  ORVANE_ASSIGN_OR_RETURN(
      std::optional<appdb::Row> row,
      q.QueryRow(fmt::format("{} WHERE r.revision_uuid = ?", ReadColumns()),
                 uuid),
      "get revision");
  // A missing revision has its own error kind, apart from a failed query.
  if (!row.has_value()) {
    return base::Fail(
        ErrorKind::kRevisionNotFound,
        fmt::format("revision {}: {}", uuid,
                    base::SentinelText(ErrorKind::kRevisionNotFound)));
  }
  ORVANE_ASSIGN_OR_RETURN(model::Revision rev, ReadRevision(*row),
                          "get revision");
  // Sorted by parent text, not by `ord`, so parents may come back in another order than Insert was
  // given.
  ORVANE_RETURN_IF_ERROR(
      q.QueryEach(
          "SELECT parent_uuid FROM revision_parents WHERE revision_uuid = ? "
          "ORDER BY parent_uuid",
          [&](const appdb::Row& r) -> base::Status {
            rev.parent_ids->push_back(r.Text(0));
            return base::Ok();
          },
          rev.uuid),
      "revision parents");
  return rev;
}

base::Result<std::vector<model::Revision>> ListByDoc(
    appdb::Querier& q, std::string_view doc_uuid) {
  std::vector<model::Revision> out;
  // Newest client time first, with the later inserted row first on a tie. One revision that cannot
  // be decoded fails the whole list.
  ORVANE_RETURN_IF_ERROR(
      q.QueryEach(
          fmt::format("{} WHERE r.doc_uuid = ? ORDER BY r.client_time DESC, "
                      "r.rowid DESC",
                      ReadColumns()),
          [&](const appdb::Row& r) -> base::Status {
            ORVANE_ASSIGN_OR_RETURN(model::Revision rev, ReadRevision(r));
            out.push_back(std::move(rev));
            return base::Ok();
          },
          doc_uuid),
      "list revisions");
  // A record without revisions gives an empty list, not an error as in Get.
  if (out.empty()) return out;

  // The parents of all the record's revisions in one query; each revision's
  // list comes out in ascending text order, as Get gives it.
  std::unordered_map<std::string, size_t> index;
  index.reserve(out.size());
  // Maps each revision to its position in `out`; the positions hold because `out` is neither
  // reordered nor extended from here on.
  for (size_t i = 0; i < out.size(); ++i) index.emplace(out[i].uuid, i);
  ORVANE_RETURN_IF_ERROR(
      q.QueryEach(
          "SELECT p.revision_uuid, p.parent_uuid FROM revision_parents p "
          "WHERE p.revision_uuid IN (SELECT revision_uuid FROM "
          "document_revisions WHERE doc_uuid = ?) "
          "ORDER BY p.revision_uuid, p.parent_uuid",
          [&](const appdb::Row& r) -> base::Status {
            auto it = index.find(r.Text(0));
            if (it != index.end()) {
              out[it->second].parent_ids->push_back(r.Text(1));
            }
            return base::Ok();
          },
          doc_uuid),
      "revision parents");
  return out;
}

}  // namespace orvane::documents::revisions
