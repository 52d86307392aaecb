#include "appdb/migrations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "appdb/appdb.h"
#include "appdb/test_support.h"

namespace orvane::appdb {
namespace {

using base::ErrorKind;

class MigrationsTest : public testing::Test {
 protected:
  void SetUp() override { path_ = tmp_.Sub("app.db"); }

  // A plain file at the given schema version, made by the real scripts, left
  // closed.
  void MakeFileAtVersion(int version, const std::string& extra_sql = "") {
    auto db = OpenDatabase(path_, {}, /*create=*/true);
    ASSERT_TRUE(db.has_value()) << db.error().message();
    ASSERT_TRUE(
        (*db)->ExecScript("CREATE TABLE schema_migrations (version INTEGER "
                          "PRIMARY KEY, applied_at INTEGER NOT "
                          "NULL)"));
    for (const Migration& m : Migrations()) {
      if (m.version > version) break;
      ASSERT_TRUE((*db)->ExecScript(m.script)) << m.version;
      ASSERT_TRUE((*db)->Exec("INSERT INTO schema_migrations VALUES (?, 1)",
                              m.version));
    }
    if (!extra_sql.empty()) {
      ASSERT_TRUE((*db)->ExecScript(extra_sql));
    }
    ASSERT_TRUE((*db)->Close());
  }

  static std::set<int64_t> Versions(DB& db) {
    std::set<int64_t> out;
    auto rows = db.Query("SELECT version FROM schema_migrations");
    EXPECT_TRUE(rows.has_value());
    for (const Row& r : *rows) out.insert(r.Int64(0));
    return out;
  }

  static std::set<std::string> Tables(DB& db) {
    std::set<std::string> out;
    auto rows = db.Query(
        "SELECT name FROM sqlite_master WHERE type IN ('table', 'index')");
    EXPECT_TRUE(rows.has_value());
    for (const Row& r : *rows) out.insert(r.Text(0));
    return out;
  }

  testing_util::TempDir tmp_{"appdb-migrate"};
  std::string path_;
};

TEST_F(MigrationsTest, NewFileGetsEveryMigration) {
  auto db = Create(path_, "", Manifest{});
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ(Versions(**db), (std::set<int64_t>{1, 2, 3, 4, 5, 6}));
  std::set<std::string> tables = Tables(**db);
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
                           "docs_fts_map",
                           "doc_refs",
                           "workflow_runs",
                           "workflow_writes",
                           "idx_docs_type_updated",
                           "idx_docs_parent",
                           "idx_docs_deleted",
                           "idx_revisions_doc",
                           "idx_revision_parents_parent",
                           "idx_pending_changes_queued",
                           "idx_conflicts_doc",
                           "idx_doc_links_from",
                           "idx_doc_links_to",
                           "idx_attachments_doc",
                           "idx_workflow_queue_state",
                           "idx_docs_type_updated_uuid",
                           "idx_doc_refs_value",
                           "idx_workflow_runs_wf",
                           "idx_workflow_writes_at"}) {
    EXPECT_TRUE(tables.contains(name)) << name;
  }
  auto row = (*db)->QueryRow(
      "SELECT id, server_cursor, last_sync_at IS NULL, state, (SELECT count(*) "
      "FROM sync_state)"
      " FROM sync_state");
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->Int64(0), 1);
  EXPECT_EQ((*row)->Text(1), "");
  EXPECT_EQ((*row)->Int64(2), 1);
  EXPECT_EQ((*row)->Text(3), "idle");
  EXPECT_EQ((*row)->Int64(4), 1);

  auto second = (*db)->Exec("INSERT INTO sync_state (id) VALUES (2)");
  ASSERT_FALSE(second.has_value());
  EXPECT_THAT(second.error().message(),
              testing::HasSubstr("CHECK constraint failed"));
}

TEST_F(MigrationsTest, UpToDateFileRunsNoScript) {
  // Drop a table of migration 6 but keep the version: reopening must not
  // recreate it.
  MakeFileAtVersion(6, "DROP TABLE workflow_writes");
  auto db = Open(path_, "");
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_FALSE(Tables(**db).contains("workflow_writes"));
}

TEST_F(MigrationsTest, VersionTwoFileGetsThreeToSixWithBackfills) {
  MakeFileAtVersion(2, R"sql(
    INSERT INTO docs_fts (rowid, doc_uuid, title, body) VALUES (10, 'd1', 'One', ''),
                                                              (20, 'd2', 'Two', '');
  )sql");
  auto db = Open(path_, "");
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ(Versions(**db), (std::set<int64_t>{1, 2, 3, 4, 5, 6}));
  auto rows = (*db)->Query(
      "SELECT doc_uuid, fts_rowid FROM docs_fts_map ORDER BY doc_uuid");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].Text(0), "d1");
  EXPECT_EQ((*rows)[0].Int64(1), 10);
  EXPECT_EQ((*rows)[1].Int64(1), 20);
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
  std::string payload =
      R"({"exact":")" + b64 + R"(","long":")" + b65 + R"(","wide":")" + e64 +
      R"(","wider":")" + e66 +
      R"(","empty":"","num":5,"list":["a"],"obj":{"k":"v"},"t":true})";
  MakeFileAtVersion(
      3,
      "INSERT INTO docs (doc_uuid, app_uuid, type, created_at, updated_at, "
      "revision_id, payload) VALUES ('live', 'a', 'T', 1, 1, 'r', '" +
          payload +
          "'), ('gone', 'a', 'T', 1, 1, 'r', '{\"ref\":\"abc\"}');"
          "UPDATE docs SET deleted_at = 2 WHERE doc_uuid = 'gone';");
  auto db = Open(path_, "");
  ASSERT_TRUE(db.has_value()) << db.error().message();
  auto rows = (*db)->Query(
      "SELECT doc_uuid, field, value FROM doc_refs ORDER BY doc_uuid, field");
  ASSERT_TRUE(rows.has_value());
  std::set<std::string> got;
  for (const Row& r : *rows)
    got.insert(r.Text(0) + "." + r.Text(1) + "=" + r.Text(2));
  EXPECT_EQ(got, (std::set<std::string>{"gone.ref=abc", "live.exact=" + b64,
                                        "live.wide=" + e64}));
}

TEST_F(MigrationsTest, NewerFileIsRefusedAndLeftAlone) {
  MakeFileAtVersion(6, "INSERT INTO schema_migrations VALUES (7, 1)");
  auto before = std::filesystem::file_size(path_);
  auto db = Open(path_, "");
  ASSERT_FALSE(db.has_value());
  EXPECT_TRUE(db.error().Is(ErrorKind::kUnsupported));
  EXPECT_EQ(db.error().message(),
            "open app db: migrate: database schema version 7 is newer than "
            "supported version 6 "
            "(unsafe downgrade refused)");
  auto reopened = OpenDatabase(path_, {}, false);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(Versions(**reopened), (std::set<int64_t>{1, 2, 3, 4, 5, 6, 7}));
  ASSERT_TRUE((*reopened)->Close());
  EXPECT_EQ(std::filesystem::file_size(path_), before);
}

// A failing script leaves the file at the last committed version, with nothing
// of the failed migration in it.
TEST_F(MigrationsTest, FailedMigrationRollsBackWhole) {
  MakeFileAtVersion(
      3,
      "INSERT INTO docs (doc_uuid, app_uuid, type, created_at, updated_at, "
      "revision_id, payload) VALUES ('bad', 'a', 'T', 1, 1, 'r', '{not json')");
  auto db = Open(path_, "");
  ASSERT_FALSE(db.has_value());
  EXPECT_THAT(db.error().message(),
              testing::StartsWith("open app db: migrate: apply migration 4: "));
  auto raw = OpenDatabase(path_, {}, false);
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(Versions(**raw), (std::set<int64_t>{1, 2, 3}));
  EXPECT_FALSE(Tables(**raw).contains("doc_refs"));
}

// Two connections opening one old file at the same time (both switching it to
// WAL) must not both apply a migration.
TEST_F(MigrationsTest, ConcurrentOpensMigrateOnce) {
  MakeFileAtVersion(1);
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
  auto row = (*db)->QueryRow("SELECT count(*) FROM schema_migrations");
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->Int64(0), 6);
}

}  // namespace
}  // namespace orvane::appdb
