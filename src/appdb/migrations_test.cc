/*
 * These tests check that migrations bring older files on disk to the newest schema with their data
 * intact. Most of them build a file at an older version by running the real migration scripts, add
 * rows with plain SQL and close it. They then call Open, which migrates, and compare versions,
 * table names and rows with what went in. The fixture's path ties these steps together, so the
 * file must be built and closed before Open sees it. OpenDatabase opens the same file without
 * migrating, which lets a test look at a file before an upgrade or after a refused one.
 */
#include "appdb/migrations.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "appdb/appdb.h"
#include "appdb/test_support.h"

namespace orvane::appdb {
namespace {

using base::ErrorKind;

// Each test runs on its own fixture object, so it has its own temporary directory and starts
// without a database file.
class MigrationsTest : public testing::Test {
 protected:
  void SetUp() override { path_ = tmp_.Sub("app.db"); }

  // A plain file at the given schema version, made by the real scripts, left
  // closed.
  void MakeFileAtVersion(int version, const std::string& extra_sql = "") {
    // OpenDatabase is used rather than Open because Open would bring the file straight to the
    // newest version.
    auto db = OpenDatabase(path_, {}, /*create=*/true);
    // ASSERT macros need a function that returns void. A failure returns from this helper only, so
    // the calling test carries on and reports its own failures as well.
    ASSERT_TRUE(db.has_value()) << db.error().message();
    // The scripts are run directly here, not through Migrate, so the version table has to be made
    // by hand before a version can be recorded in it.
    ASSERT_TRUE(
        (*db)->ExecScript("CREATE TABLE schema_migrations (version INTEGER "
                          "PRIMARY KEY, applied_at INTEGER NOT "
                          "NULL)"));
    for (const Migration& m : Migrations()) {
      // Stopping at the first higher version relies on Migrations() being in ascending order. For
      // version 3 the scripts 1, 2 and 3 run and the loop ends at 4.
      if (m.version > version) break;
      ASSERT_TRUE((*db)->ExecScript(m.script)) << m.version;
      // The applied_at value of 1 marks a row as written by this helper. A row recorded by a real
      // migration holds the current time in milliseconds, so a test can tell the two apart.
      ASSERT_TRUE((*db)->Exec("INSERT INTO schema_migrations VALUES (?, 1)",
                              m.version));
    }
    // The extra SQL runs last, against exactly the schema of the requested version. It may
    // therefore use columns and tables that later versions change or drop, and it may alter the
    // schema or the version rows themselves.
    if (!extra_sql.empty()) {
      ASSERT_TRUE((*db)->ExecScript(extra_sql));
    }
    ASSERT_TRUE((*db)->Close());
  }

  // 1 to `last`, every version a file at `last` holds.
  static std::set<int64_t> UpTo(int last) {
    // UpTo(3) gives {1, 2, 3}. Comparing it as a whole set with Versions() catches a missing
    // version as well as an unexpected one.
    std::set<int64_t> out;
    for (int v = 1; v <= last; ++v) out.insert(v);
    return out;
  }

  static std::set<int64_t> Versions(DB& db) {
    std::set<int64_t> out;
    auto rows = db.Query("SELECT version FROM schema_migrations");
    EXPECT_TRUE(rows.has_value());
    for (const Row& r : *rows) out.insert(r.Int64(0));
    return out;
  }

  // Tables and indexes come back in one set, so the same lookup serves names such as "docs" and
  // "idx_docs_parent".
  static std::set<std::string> Tables(DB& db) {
    std::set<std::string> out;
    auto rows = db.Query(
        "SELECT name FROM sqlite_master WHERE type IN ('table', 'index')");
    EXPECT_TRUE(rows.has_value());
    for (const Row& r : *rows) out.insert(r.Text(0));
    return out;
  }

  // Every parent link as "revision>parent#ord", each revision's in order.
  static std::vector<std::string> ParentLinks(DB& db) {
    // The query needs the ord column, which a file at version 12 does not have yet, so this helper
    // is for files that are already past that version. Sorting by revision and then ord makes the
    // result comparable as a plain vector.
    std::vector<std::string> out;
    auto rows = db.Query(
        "SELECT revision_uuid, parent_uuid, ord FROM revision_parents ORDER BY "
        "revision_uuid, ord");
    EXPECT_TRUE(rows.has_value()) << rows.error().message();
    // EXPECT does not stop the function, so a failed query returns an empty list here before the
    // rows are touched.
    if (!rows) return out;
    for (const Row& r : *rows) {
      out.push_back(r.Text(0) + ">" + r.Text(1) + "#" +
                    std::to_string(r.Int64(2)));
    }
    return out;
  }

  testing_util::TempDir tmp_{"appdb-migrate"};
  std::string path_;
};

TEST_F(MigrationsTest, NewFileGetsEveryMigration) {
  auto db = Create(path_, "", Manifest{});
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ(Versions(**db), UpTo(LatestSchemaVersion()));
  std::set<std::string> tables = Tables(**db);
  // This checks for presence only: a table or index that is not named here does not fail the test.
  for (const char* name : {"app_manifest",
                           "docs",
                           "document_revisions",
                           "revision_parents",
                           "pending_changes",
                           "document_conflicts",
                           "docs_fts",
                           "doc_links",
                           "attachments",
                           "attachment_chunks",
                           "workflow_queue",
                           "sync_state",
                           "local_settings",
                           "doc_refs",
                           "workflow_runs",
                           "workflow_writes",
                           "idx_docs_parent",
                           "idx_docs_deleted",
                           "idx_revisions_doc",
                           "idx_pending_changes_queued",
                           "idx_conflicts_doc",
                           "idx_doc_links_from",
                           "idx_doc_links_to",
                           "idx_attachments_doc",
                           "idx_workflow_queue_state",
                           "idx_docs_type_time",
                           "idx_doc_refs_value",
                           "idx_workflow_runs_wf",
                           "idx_workflow_writes_at"}) {
    EXPECT_TRUE(tables.contains(name)) << name;
  }
  // Left out: the ascending type index serves both orders of its readers.
  EXPECT_FALSE(tables.contains("idx_docs_type_updated"));
  EXPECT_FALSE(tables.contains("idx_docs_type_updated_uuid"));
  // Left out: parent links are read by their revision only.
  EXPECT_FALSE(tables.contains("idx_revision_parents_parent"));
  // The count is a subquery in the same row, because QueryRow hands back a single row and would
  // not reveal a second one by itself. The IS NULL test comes back as 1 for true.
  auto row = (*db)->QueryRow(
      "SELECT id, server_cursor, last_sync_at IS NULL, state, (SELECT count(*) "
      "FROM sync_state)"
      " FROM sync_state");
  // The result has two layers: the outer one is empty when the query failed, the inner one when it
  // succeeded but found no row. Both must be checked before the row is read.
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->Int64(0), 1);
  EXPECT_EQ((*row)->Text(1), "");
  EXPECT_EQ((*row)->Int64(2), 1);
  EXPECT_EQ((*row)->Text(3), "idle");
  EXPECT_EQ((*row)->Int64(4), 1);

  // The table is meant to hold the one row with id 1. An id of 2 does not clash with that row, so
  // only the CHECK can refuse it, and the message confirms that it did.
  auto second = (*db)->Exec("INSERT INTO sync_state (id) VALUES (2)");
  ASSERT_FALSE(second.has_value());
  EXPECT_THAT(second.error().message(),
              testing::HasSubstr("CHECK constraint failed"));
}

TEST_F(MigrationsTest, UpToDateFileRunsNoScript) {
  // Drop a table of migration 6 but keep the version: reopening must not
  // recreate it.
  MakeFileAtVersion(6, "DROP TABLE workflow_writes");
  // The later migrations still run on this file. The test therefore shows that scripts up to the
  // recorded version are skipped even when there is other work to do, and that none of the later
  // ones brings the table back.
  auto db = Open(path_, "");
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_FALSE(Tables(**db).contains("workflow_writes"));
}

TEST_F(MigrationsTest, VersionTwoFileGetsTheLaterOnesWithBackfills) {
  // The search entries get rowids 10 and 20 while their records sit at 3 and 4. With equal
  // numbers, the check below would pass even if no entry had been moved.
  MakeFileAtVersion(2, R"sql(
    INSERT INTO docs (rowid, doc_uuid, app_uuid, type, created_at, updated_at, revision_id)
      VALUES (3, 'd1', 'a', 'T', 1, 1, 'r'), (4, 'd2', 'a', 'T', 1, 1, 'r');
    INSERT INTO docs_fts (rowid, doc_uuid, title, body) VALUES (10, 'd1', 'One', ''),
                                                              (20, 'd2', 'Two', '');
  )sql");
  auto db = Open(path_, "");
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ(Versions(**db), UpTo(LatestSchemaVersion()));
  // The entries, found through the map the file got, end up under their
  // records' head rows.
  auto rows = (*db)->Query(
      "SELECT doc_uuid, rowid, title FROM docs_fts ORDER BY rowid");
  ASSERT_TRUE(rows.has_value());
  // Entry 'd1' moves from rowid 10 to 3 and 'd2' from 20 to 4, each with its title intact.
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].Text(0), "d1");
  EXPECT_EQ((*rows)[0].Int64(1), 3);
  EXPECT_EQ((*rows)[0].Text(2), "One");
  EXPECT_EQ((*rows)[1].Int64(1), 4);
  // Versions 1 and 2 were recorded by the helper with a time of 1. Rows from version 3 on come
  // from Open and must carry a real time.
  auto times = (*db)->Query(
      "SELECT applied_at FROM schema_migrations WHERE version >= 3");
  ASSERT_TRUE(times.has_value());
  for (const Row& r : *times) EXPECT_GT(r.Int64(0), 1);
}

TEST_F(MigrationsTest, ReferenceBackfillKeepsShortTextValuesOnly) {
  const std::string b64(64, 'x');
  const std::string b65(65, 'x');
  // 32 two-byte characters are 64 bytes; 33 are 66: the limit counts bytes.
  std::string e64, e66;
  for (int i = 0; i < 32; ++i) e64 += "\xC3\xA9";
  e66 = e64 + "\xC3\xA9";
  // Each field tests one rule. The text of 64 bytes is kept in both its narrow and its wide form,
  // while 65 and 66 bytes are too long. The empty text, the number, the list, the object and the
  // boolean are left out as well.
  std::string payload =
      R"({"exact":")" + b64 + R"(","long":")" + b65 + R"(","wide":")" + e64 +
      R"(","wider":")" + e66 +
      R"(","empty":"","num":5,"list":["a"],"obj":{"k":"v"},"t":true})";
  // The payload is spliced into a quoted SQL literal, which works because it contains no single
  // quote. The second record is marked as deleted to show that the backfill covers deleted records
  // too.
  MakeFileAtVersion(
      3,
      "INSERT INTO docs (doc_uuid, app_uuid, type, created_at, updated_at, "
      "revision_id, payload) VALUES ('live', 'a', 'T', 1, 1, 'r', '" +
          payload +
          "'), ('gone', 'a', 'T', 1, 1, 'r', '{\"ref\":\"abc\"}');"
          "UPDATE docs SET deleted_at = 2 WHERE doc_uuid = 'gone';");
  // Migration 4 alone: later ones keep only identifiers.
  auto db = OpenDatabase(path_, {}, false);
  ASSERT_TRUE(db.has_value()) << db.error().message();
  // The script runs without its version being recorded, which is enough here because nothing
  // reopens this file through Open. Values such as "abc" would not survive the full upgrade.
  for (const Migration& m : Migrations()) {
    if (m.version == 4) {
      ASSERT_TRUE((*db)->ExecScript(m.script));
    }
  }
  auto rows = (*db)->Query(
      "SELECT doc_uuid, field, value FROM doc_refs ORDER BY doc_uuid, field");
  ASSERT_TRUE(rows.has_value());
  std::set<std::string> got;
  for (const Row& r : *rows)
    got.insert(r.Text(0) + "." + r.Text(1) + "=" + r.Text(2));
  // Of the nine fields of 'live' two remain, and the deleted record keeps its one reference.
  EXPECT_EQ(got, (std::set<std::string>{"gone.ref=abc", "live.exact=" + b64,
                                        "live.wide=" + e64}));
}

// A file from before the indexes were fitted to large apps: its deletion
// index comes to hold trashed records only, its full-text table gets a
// three-letter prefix index, and its
// reference index keeps identifiers only.
TEST_F(MigrationsTest, VersionSixFileGetsTheIndexesOfLargeApps) {
  const std::string ref = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
  // The map table already exists at version 6, so its rows are written by hand to link each record
  // to its entry. The references cover an identifier, the same identifier in braces and two
  // ordinary words.
  MakeFileAtVersion(6, R"sql(
    INSERT INTO docs (rowid, doc_uuid, app_uuid, type, created_at, updated_at, revision_id, deleted_at)
      VALUES (7, 'live', 'a', 'T', 1, 1, 'r', NULL), (9, 'gone', 'a', 'T', 1, 1, 'r', 5);
    INSERT INTO docs_fts (rowid, doc_uuid, title, body)
      VALUES (10, 'live', 'Brakes', 'front pads'), (20, 'gone', 'Tyres', 'brand new');
    INSERT INTO docs_fts_map VALUES ('live', 10), ('gone', 20);
    INSERT INTO doc_refs VALUES ('live', 'customer', ')sql" +
                           ref + R"sql('),
      ('live', 'braced', '{)sql" +
                           ref + R"sql(}'), ('live', 'status', 'open'),
      ('live', 'city', 'Brest');
  )sql");
  auto db = Open(path_, "");
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ(Versions(**db), UpTo(LatestSchemaVersion()));

  // INDEXED BY turns a missing or unusable index into an error instead of a silent change of plan.
  // An index over all records would pass this query too, so the plan check that follows covers the
  // other half.
  auto deleted = (*db)->Query(
      "SELECT doc_uuid FROM docs INDEXED BY idx_docs_deleted WHERE deleted_at "
      "IS NOT NULL");
  ASSERT_TRUE(deleted.has_value()) << deleted.error().message();
  ASSERT_EQ(deleted->size(), 1u);
  EXPECT_EQ((*deleted)[0].Text(0), "gone");
  // An index restricted to deleted records cannot answer a query for live ones, so the planner
  // must not name it here. Column 3 of EXPLAIN QUERY PLAN holds the readable description of each
  // step.
  auto plan = (*db)->Query(
      "EXPLAIN QUERY PLAN SELECT doc_uuid FROM docs WHERE deleted_at IS NULL "
      "AND type = ?",
      "T");
  ASSERT_TRUE(plan.has_value());
  for (const Row& r : *plan)
    EXPECT_EQ(r.Text(3).find("idx_docs_deleted"), std::string::npos);

  // sqlite_master keeps the text of the CREATE statement, so this match depends on the exact
  // spacing and quotes used in the script.
  auto fts =
      (*db)->QueryRow("SELECT sql FROM sqlite_master WHERE name = 'docs_fts'");
  ASSERT_TRUE(fts.has_value() && fts->has_value());
  EXPECT_THAT((*fts)->Text(0), testing::HasSubstr("prefix = '3'"));
  // The prefix matches "Brakes" in the title of 'live' and "brand" in the body of 'gone'. Both
  // entries answer from their records' rowids, 7 and 9, instead of 10 and 20, and the trashed
  // record stays searchable at this level.
  auto hits = (*db)->Query(
      "SELECT rowid, doc_uuid FROM docs_fts WHERE docs_fts MATCH 'bra*' "
      "ORDER BY rowid");
  ASSERT_TRUE(hits.has_value()) << hits.error().message();
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].Int64(0), 7);
  EXPECT_EQ((*hits)[0].Text(1), "live");
  EXPECT_EQ((*hits)[1].Int64(0), 9);
  // Inserting this word into the column named after the table is a command to the full-text
  // module, not a new row. The statement fails if the index is inconsistent.
  EXPECT_TRUE(
      (*db)->Exec("INSERT INTO docs_fts (docs_fts) VALUES "
                  "('integrity-check')"));

  auto refs = (*db)->Query("SELECT field FROM doc_refs ORDER BY field");
  ASSERT_TRUE(refs.has_value());
  std::vector<std::string> fields;
  for (const Row& r : *refs) fields.push_back(r.Text(0));
  EXPECT_EQ(fields, (std::vector<std::string>{"braced", "customer"}));
}

// A file whose search entries are found through the map from record to
// entry: every record is kept as it was, each entry moves under its record's
// head row with the same text (the same search answers), an entry whose
// record is gone is dropped, the map goes, and children and revision parents
// are found as before.
TEST_F(MigrationsTest, VersionTwelveFileKeepsRecordsAndWhatIsFound) {
  // The records get rowids 1 to 5 in insert order, while their entries use unrelated numbers and
  // are written out of order. 'a3' and 's1' have no entry at all, and 'gone' has an entry and a
  // map row but no record.
  MakeFileAtVersion(12, R"sql(
    INSERT INTO docs (doc_uuid, app_uuid, type, title, created_at, updated_at, revision_id, deleted_at, payload, parent_uuid)
      VALUES ('a1', 'a', 'task', 'Brakes', 1, 5, 'r1', NULL, '', NULL),
             ('a2', 'a', 'task', 'Tyres', 2, 4, 'r2', NULL, '{"n":"old"}', 'a1'),
             ('a3', 'a', 'task', 'Brand', 3, 3, 'r3', 9, '', 'a1'),
             ('a4', 'a', 'note', 'Winter brakes', 4, 2, 'r4', NULL, '', 'a2'),
             ('s1', 'a', 'system:chat', 'hello', 5, 1, 'r5', NULL, '', NULL);
    INSERT INTO revision_parents VALUES ('r4', 'r3'), ('r2', 'r1'), ('r4', 'r2');
    INSERT INTO docs_fts (rowid, doc_uuid, title, body)
      VALUES (40, 'a4', 'Winter brakes', 'studded'),
             (11, 'a1', 'Brakes', 'front pads'),
             (12, 'a2', 'Tyres', 'winter set'),
             (13, 'gone', 'Bravo', 'purged record');
    INSERT INTO docs_fts_map VALUES ('a1', 11), ('a2', 12), ('a4', 40), ('gone', 13);
  )sql");
  // The queries cover prefixes, a single word, two words that must both occur, and a search
  // limited to one column. For instance, "winter" finds 'a2' by its body and 'a4' by its title.
  const char* kQueries[] = {"bra*",  "winter", "front pads",
                            "stud*", "bravo",  "title:tyres"};
  // quote() keeps NULL apart from an empty text, and without it concat_ws would skip a NULL
  // altogether. The rowid is part of the text, so a record that was renumbered counts as changed.
  constexpr char kRecords[] =
      "SELECT concat_ws('|', rowid, quote(doc_uuid), quote(type), "
      "quote(title), created_at, updated_at, quote(revision_id), "
      "quote(deleted_at), quote(payload), quote(parent_uuid)) FROM docs ORDER "
      "BY rowid";
  // Children by parent, and revision parents, in the order they are read.
  constexpr char kFound[] =
      "SELECT group_concat(v, ' ') FROM (SELECT 'c:' || parent_uuid || '>' || "
      "doc_uuid AS v FROM docs WHERE parent_uuid IN ('a1', 'a2', 'zz') UNION "
      "ALL SELECT 'p:' || revision_uuid || '>' || parent_uuid FROM "
      "revision_parents WHERE revision_uuid IN ('r2', 'r4') ORDER BY 1)";
  // The SQL is a parameter because entries are joined to records through the map before the
  // upgrade and by rowid after it. A query without hits leaves no key in the result, which is the
  // same on both sides.
  auto answers = [&](DB& db, const char* sql) {
    std::map<std::string, std::vector<std::string>> out;
    for (const char* q : kQueries) {
      auto rows = db.Query(sql, q);
      EXPECT_TRUE(rows.has_value()) << rows.error().message();
      if (!rows) continue;
      for (const Row& r : *rows) out[q].push_back(r.Text(0));
    }
    return out;
  };
  auto dump = [&](DB& db) {
    std::vector<std::string> out;
    auto rows = db.Query(kRecords);
    EXPECT_TRUE(rows.has_value());
    if (!rows) return out;
    for (const Row& r : *rows) out.push_back(r.Text(0));
    return out;
  };
  std::map<std::string, std::vector<std::string>> before_answers;
  std::vector<std::string> before_records;
  std::string before_found;
  {
    // The baseline has to be read before Open, since the upgrade removes the map that this join
    // needs. The file is closed again before it is upgraded.
    auto old = OpenDatabase(path_, {}, false);
    ASSERT_TRUE(old.has_value());
    before_answers = answers(
        **old,
        "SELECT m.doc_uuid FROM docs_fts f JOIN docs_fts_map m ON m.fts_rowid "
        "= f.rowid JOIN docs d ON d.doc_uuid = m.doc_uuid WHERE docs_fts "
        "MATCH ? ORDER BY m.doc_uuid");
    before_records = dump(**old);
    auto found = (*old)->QueryRow(kFound);
    ASSERT_TRUE(found && *found);
    before_found = (*found)->Text(0);
    ASSERT_TRUE((*old)->Close());
  }
  // Pinning the baseline to known values keeps the later comparisons from passing merely because
  // both sides were empty.
  ASSERT_EQ(before_found, "c:a1>a2 c:a1>a3 c:a2>a4 p:r2>r1 p:r4>r2 p:r4>r3");
  // "Bravo" matches this prefix too, but its record is gone and the join drops it. 'a3' is titled
  // "Brand" yet is not found, because it has no entry.
  ASSERT_EQ(before_answers["bra*"], (std::vector<std::string>{"a1", "a4"}));

  auto db = Open(path_, "");
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ(Versions(**db), UpTo(LatestSchemaVersion()));
  EXPECT_EQ(dump(**db), before_records);
  auto found = (*db)->QueryRow(kFound);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->Text(0), before_found);
  // The query fails outright if the index is missing. The three children are 'a2' and 'a3' under
  // 'a1', and 'a4' under 'a2'.
  auto parents = (*db)->QueryRow(
      "SELECT count(*) FROM docs INDEXED BY idx_docs_parent WHERE parent_uuid "
      "IS NOT NULL");
  ASSERT_TRUE(parents && *parents);
  EXPECT_EQ((*parents)->Int64(0), 3);

  // Joining on both rowid and doc_uuid accepts an entry only if it sits under its own record. An
  // entry moved to another record's row would disappear from the answers.
  EXPECT_EQ(answers(**db,
                    "SELECT f.doc_uuid FROM docs_fts f JOIN docs d ON d.rowid "
                    "= f.rowid AND d.doc_uuid = f.doc_uuid WHERE docs_fts "
                    "MATCH ? ORDER BY f.doc_uuid"),
            before_answers);
  // Each rowid comparison yields 1 or 0, so the sum counts the entries in the right place. The
  // entry of 'a4', for example, goes from rowid 40 to 4.
  auto entries = (*db)->QueryRow(
      "SELECT count(*), sum(f.rowid = d.rowid) FROM docs_fts f JOIN docs d ON "
      "d.doc_uuid = f.doc_uuid");
  ASSERT_TRUE(entries && *entries);
  EXPECT_EQ((*entries)->Int64(0), 3);  // a1, a2, a4; the purged one dropped
  EXPECT_EQ((*entries)->Int64(1), 3);
  // The join above cannot see an entry without a record, so the whole table is counted too. A
  // leftover 'gone' entry would make this 4.
  auto all = (*db)->QueryRow("SELECT count(*) FROM docs_fts");
  ASSERT_TRUE(all && *all);
  EXPECT_EQ((*all)->Int64(0), 3);
  EXPECT_FALSE(Tables(**db).contains("docs_fts_map"));
  EXPECT_TRUE((*db)->Exec(
      "INSERT INTO docs_fts (docs_fts) VALUES ('integrity-check')"));
  auto fts =
      (*db)->QueryRow("SELECT sql FROM sqlite_master WHERE name = 'docs_fts'");
  ASSERT_TRUE(fts && *fts);
  EXPECT_THAT((*fts)->Text(0), testing::HasSubstr("prefix = '3'"));
}

// Rows written before content moved into the head revision keep their
// payload text and read as they did.
TEST_F(MigrationsTest, VersionElevenFileKeepsItsPayloads) {
  // The second payload is the four-letter JSON text null, not an SQL NULL, and has to come back as
  // that text. No revisions are written for 'r1' and 'r2', so the payload column is the only
  // source this setup provides.
  MakeFileAtVersion(11, R"sql(
    INSERT INTO docs (doc_uuid, app_uuid, type, created_at, updated_at, revision_id, payload)
      VALUES ('one', 'a', 'T', 1, 1, 'r1', '{"n":"one"}'),
             ('two', 'a', 'T', 1, 1, 'r2', 'null');
  )sql");
  auto db = Open(path_, "");
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ(Versions(**db), UpTo(LatestSchemaVersion()));
  // head_payload is not built into SQLite, so this query needs a connection on which the function
  // has been registered.
  auto payloads = (*db)->Query(
      "SELECT head_payload(payload, revision_id) FROM docs ORDER BY "
      "doc_uuid");
  ASSERT_TRUE(payloads.has_value()) << payloads.error().message();
  ASSERT_EQ(payloads->size(), 2u);
  EXPECT_EQ((*payloads)[0].Text(0), R"({"n":"one"})");
  EXPECT_EQ((*payloads)[1].Text(0), "null");
}

// Parent links move into a table keyed by the revision; each revision's
// parents keep the order they were written in, which only the rowid held.
TEST_F(MigrationsTest, VersionTwelveFileKeepsItsParentsInTheirOrder) {
  // The two revisions are interleaved and the parents of 'r-merge' are not in alphabetical order,
  // so neither sorting by name nor numbering across the whole table gives the expected result.
  MakeFileAtVersion(12, R"sql(
    INSERT INTO revision_parents (revision_uuid, parent_uuid) VALUES
      ('r-merge', 'p-c'), ('r-one', 'p-z'), ('r-merge', 'p-a'),
      ('r-merge', 'p-b');
  )sql");
  auto db = Open(path_, "");
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ(Versions(**db), UpTo(LatestSchemaVersion()));
  // Numbering starts at 0 for each revision. 'r-one' was written second overall but is the first
  // link of its own revision, so it gets 0.
  EXPECT_EQ(ParentLinks(**db),
            (std::vector<std::string>{"r-merge>p-c#0", "r-merge>p-a#1",
                                      "r-merge>p-b#2", "r-one>p-z#0"}));
  // A link is still stored once.
  auto dup = (*db)->Exec(
      "INSERT INTO revision_parents (revision_uuid, parent_uuid) VALUES "
      "('r-one', 'p-z')");
  EXPECT_FALSE(dup.has_value());
  EXPECT_FALSE(Tables(**db).contains("revision_parents_keyed"));
}

// The index by parent goes; the links stay as they were, and every reader's
// lookup by revision is still served by the table's key.
TEST_F(MigrationsTest, VersionFourteenFileKeepsItsParentsWithoutTheirIndex) {
  // At this version the order is already an explicit column, so the links are written with their
  // ord values and must come through unchanged.
  MakeFileAtVersion(14, R"sql(
    INSERT INTO revision_parents (revision_uuid, parent_uuid, ord) VALUES
      ('r-merge', 'p-c', 0), ('r-merge', 'p-a', 1), ('r-one', 'p-z', 0);
  )sql");
  auto db = Open(path_, "");
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ(Versions(**db), UpTo(LatestSchemaVersion()));
  EXPECT_FALSE(Tables(**db).contains("idx_revision_parents_parent"));
  EXPECT_EQ(ParentLinks(**db),
            (std::vector<std::string>{"r-merge>p-c#0", "r-merge>p-a#1",
                                      "r-one>p-z#0"}));
  // The two queries stand for the two ways of reading: the ordered parents of one revision, and
  // the parents of several revisions at once.
  for (const char* sql :
       {"EXPLAIN QUERY PLAN SELECT parent_uuid FROM revision_parents WHERE "
        "revision_uuid = 'r-one' ORDER BY ord",
        "EXPLAIN QUERY PLAN SELECT revision_uuid, parent_uuid FROM "
        "revision_parents WHERE revision_uuid IN ('r-one', 'r-merge')"}) {
    auto plan = (*db)->Query(sql);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    std::string detail;
    for (const Row& r : *plan) detail += r.Text(3) + "\n";
    // SQLite uses this wording when a search goes through the key of a table stored without
    // rowids. A full scan, or a search through a separate index, would be described differently.
    EXPECT_THAT(detail, testing::HasSubstr("USING PRIMARY KEY")) << sql;
  }
}

TEST_F(MigrationsTest, NewerFileIsRefusedAndLeftAlone) {
  const int latest = LatestSchemaVersion();
  // The schema itself is the newest one known. Only the extra version row makes the file look
  // newer, so the refusal must come from the recorded number.
  MakeFileAtVersion(latest, "INSERT INTO schema_migrations VALUES (" +
                                std::to_string(latest + 1) + ", 1)");
  // The helper has closed the file by now, and the size is read again after another close, so both
  // readings are taken in the same state.
  auto before = std::filesystem::file_size(path_);
  auto db = Open(path_, "");
  ASSERT_FALSE(db.has_value());
  EXPECT_TRUE(db.error().Is(ErrorKind::kUnsupported));
  EXPECT_EQ(db.error().message(),
            fmt::format("open app db: migrate: database schema version {} is "
                        "newer than supported version {} (unsafe downgrade "
                        "refused)",
                        latest + 1, latest));
  // Opening without migrating shows what the refused Open left behind. The extra version must
  // still be recorded, with nothing added or removed.
  auto reopened = OpenDatabase(path_, {}, false);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(Versions(**reopened), UpTo(latest + 1));
  ASSERT_TRUE((*reopened)->Close());
  EXPECT_EQ(std::filesystem::file_size(path_), before);
}

// A failing script leaves the file at the last committed version, with nothing
// of the failed migration in it.
TEST_F(MigrationsTest, FailedMigrationRollsBackWhole) {
  // Nothing checks the payload at version 3, so the broken JSON can be stored. Migration 4 has to
  // parse it to collect references, and fails there.
  MakeFileAtVersion(
      3,
      "INSERT INTO docs (doc_uuid, app_uuid, type, created_at, updated_at, "
      "revision_id, payload) VALUES ('bad', 'a', 'T', 1, 1, 'r', '{not json')");
  auto db = Open(path_, "");
  ASSERT_FALSE(db.has_value());
  // Only the prefix is compared, since what follows is the text of the underlying error.
  EXPECT_THAT(db.error().message(),
              testing::StartsWith("open app db: migrate: apply migration 4: "));
  auto raw = OpenDatabase(path_, {}, false);
  ASSERT_TRUE(raw.has_value());
  // Version 4 must not be recorded, and the table it creates must be gone as well. SQLite rolls
  // back schema changes together with data, so one transaction covers both.
  EXPECT_EQ(Versions(**raw), (std::set<int64_t>{1, 2, 3}));
  EXPECT_FALSE(Tables(**raw).contains("doc_refs"));
}

// Two connections opening one old file at the same time (both switching it to
// WAL) must not both apply a migration.
TEST_F(MigrationsTest, ConcurrentOpensMigrateOnce) {
  MakeFileAtVersion(1);
  // Each thread writes only to its own slot and the slots are read after both joins, so no lock is
  // needed. A slot that is never written keeps its default, which counts as success.
  base::Status results[2];
  auto open = [&](base::Status& out) {
    auto db = Open(path_, "");
    if (!db) out = base::Fail(db.error());
  };
  std::thread a(open, std::ref(results[0]));
  std::thread b(open, std::ref(results[1]));
  a.join();
  b.join();
  for (const base::Status& r : results)
    EXPECT_TRUE(r.has_value()) << r.error().message();
  auto db = Open(path_, "");
  ASSERT_TRUE(db.has_value());
  // Versions run from 1 without gaps, so the number of rows must equal the newest version.
  // Recording a version twice would break the primary key and show up as an error in one of the
  // results above.
  auto row = (*db)->QueryRow("SELECT count(*) FROM schema_migrations");
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->Int64(0), LatestSchemaVersion());
}

}  // namespace
}  // namespace orvane::appdb
