// The queries on `docs` that run on every app opening, every design write and
// every app list must find their rows through an index: on an app of a million
// records a scan reads the whole file. SQLite plans without statistics here
// (the program never runs ANALYZE), so the plans below are the ones users get.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "appdb/appdb.h"
#include "appdb/test_support.h"

namespace orvane::appdb {
namespace {

struct HotQuery {
  const char* name;
  const char* sql;
  // A whole-index walk is accepted when the index covers the query (a count
  // over small index rows, never the records themselves).
  bool covering_scan_ok = false;
  // Listings and batches that page must come in their order from the index,
  // not from a sort of every record of the type for each page.
  bool key_order = false;
  // The index the query must go through, when a range on another one would
  // walk every record without showing as a scan.
  const char* index = nullptr;
};

// The statements as the packages send them (the design bundle load and the
// design revisions, the app list's record count, a listing's first page, the
// trash, a record by key, a batch of a re-index or re-derive walk and the
// size of what such a walk has left, the records changed after a kept record
// table).
const HotQuery kHotQueries[] = {
    {"design bundle",
     "SELECT doc_uuid, type, payload FROM docs WHERE deleted_at IS NULL AND "
     "type IN (?, ?, ?, ?, ?) ORDER BY updated_at ASC, rowid ASC"},
    {"design revisions",
     "SELECT doc_uuid, revision_id FROM docs WHERE deleted_at IS NULL AND "
     "type >= 'design:' AND type < 'design;'"},
    {"design records of one type",
     "SELECT payload FROM docs WHERE type = ? AND deleted_at IS NULL ORDER "
     "BY updated_at DESC"},
    {"record count",
     "SELECT (SELECT count(*) FROM docs) - (SELECT count(*) FROM docs WHERE "
     "((type >= 'D' AND type < 'E') OR (type >= 'S' AND type < 'T') OR "
     "(type >= 'd' AND type < 'e') OR (type >= 's' AND type < 't')) AND "
     "(type LIKE 'design:%' OR type LIKE 'system:%')) - (SELECT count(*) FROM "
     "docs WHERE deleted_at IS NOT NULL AND type NOT LIKE 'design:%' AND type "
     "NOT LIKE 'system:%')",
     // The whole-table count walks the parent index, the smallest that holds
     // every record (most entries are a NULL and a rowid); without the
     // parentless records' entries it walks the type index, several times
     // the size.
     true, false, "idx_docs_parent"},
    {"list page",
     "SELECT doc_uuid, updated_at, readers FROM docs WHERE type = ? AND "
     "deleted_at IS NULL ORDER BY updated_at DESC, rowid DESC",
     false, true},
    {"later list page",
     "SELECT doc_uuid, updated_at, readers FROM docs WHERE type = ? AND "
     "deleted_at IS NULL ORDER BY updated_at DESC, rowid DESC LIMIT ? OFFSET "
     "?",
     false, true},
    {"children",
     "SELECT doc_uuid FROM docs WHERE +type = ? AND deleted_at IS NULL AND "
     "parent_uuid = ? ORDER BY updated_at DESC, rowid DESC",
     false, false, "idx_docs_parent"},
    {"children of several records",
     "SELECT doc_uuid FROM docs WHERE +type = ? AND deleted_at IS NULL AND "
     "parent_uuid IN (?, ?, ?) ORDER BY updated_at DESC, rowid DESC",
     false, false, "idx_docs_parent"},
    {"trash",
     "SELECT doc_uuid FROM docs WHERE deleted_at IS NOT NULL AND type NOT "
     "LIKE 'design:%' AND type NOT LIKE 'system:%' ORDER BY deleted_at DESC, "
     "rowid DESC"},
    {"by key", "SELECT payload FROM docs WHERE doc_uuid = ?"},
    {"batch of a walk by key",
     "SELECT doc_uuid, title, payload FROM docs WHERE +type = ? AND "
     "deleted_at IS NULL AND doc_uuid > ? ORDER BY doc_uuid LIMIT ?",
     false, true},
    {"live records of a type up to a key",
     "SELECT count(*) FROM docs WHERE type = ? AND doc_uuid <= ?", true},
    {"trashed records of a type up to a key",
     "SELECT count(*) FROM docs WHERE deleted_at IS NOT NULL AND +type = ? "
     "AND +doc_uuid <= ?",
     false, false, "idx_docs_deleted"},
    // What changed after a kept record table: the revisions after it by row
    // id, not a walk of the type's records or of every revision.
    {"records of a type changed after a revision",
     "SELECT DISTINCT r.doc_uuid FROM document_revisions r NOT INDEXED CROSS "
     "JOIN docs d ON d.doc_uuid = r.doc_uuid WHERE r.rowid > ? AND d.type = ? "
     "LIMIT ?",
     false, false, "SEARCH r USING INTEGER PRIMARY KEY"},
};

TEST(QueryPlansTest, HotQueriesOnDocsUseAnIndex) {
  testing_util::TempDir tmp("appdb-plans");
  auto db = Create(tmp.Sub("app.db"), "", Manifest{});
  ASSERT_TRUE(db.has_value()) << db.error().message();
  // The deletion index holds the trash only: were it to hold every live
  // record's NULL, the planner would take "deleted_at IS NULL" for a
  // selective equality and walk every live record through it.
  auto index = (*db)->QueryRow(
      "SELECT sql FROM sqlite_master WHERE name = 'idx_docs_deleted'");
  ASSERT_TRUE(index.has_value() && index->has_value());
  EXPECT_THAT((*index)->Text(0),
              testing::HasSubstr("WHERE deleted_at IS NOT NULL"));
  for (const HotQuery& q : kHotQueries) {
    // Every parameter bound to NULL: a plan does not depend on the values.
    std::vector<Arg> args(std::count(q.sql, q.sql + strlen(q.sql), '?'),
                          nullptr);
    auto rows =
        (*db)->QueryArgs(std::string("EXPLAIN QUERY PLAN ") + q.sql, args);
    ASSERT_TRUE(rows.has_value()) << q.name << ": " << rows.error().message();
    std::vector<std::string> steps;
    for (const Row& r : *rows) steps.push_back(r.Text(3));
    if (q.index != nullptr) {
      EXPECT_THAT(testing::PrintToString(steps), testing::HasSubstr(q.index))
          << q.name;
    }
    for (const std::string& step : steps) {
      if (q.key_order) {
        EXPECT_EQ(step.find("TEMP B-TREE"), std::string::npos)
            << q.name << " sorts: " << testing::PrintToString(steps);
      }
      if (step.find("docs") == std::string::npos) continue;
      bool scan = step.starts_with("SCAN");
      bool covering = step.find("COVERING INDEX") != std::string::npos;
      EXPECT_FALSE(scan && !(q.covering_scan_ok && covering))
          << q.name << " walks the table: " << testing::PrintToString(steps);
    }
  }
}

}  // namespace
}  // namespace orvane::appdb
