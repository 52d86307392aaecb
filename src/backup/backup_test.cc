/*
 * Checks the copy functions against a real database file in a temporary folder. The fixture
 * creates an encrypted app with one probe row; each test copies it with Snapshot or Export, then
 * reopens the copy and compares what it finds. Times are passed in as fixed milliseconds, so file
 * names and their order are known beforehand. Copies are read back through appdb::Open, or through
 * plain SQLite where the stored bytes themselves matter.
 */
#include "backup/backup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "appdb/appdb.h"
#include "appdb/snapshot_codec.h"
#include "appdb/test_support.h"
#include "base/sha256.h"
#include "model/revision.h"

namespace orvane::backup {
namespace {

using appdb::testing_util::TempDir;

constexpr char kKey[] =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr char kApp[] = "0190f0e0-0000-7000-8000-000000000001";

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appdb::Manifest m;
    m.application_uuid = kApp;
    m.name = "Shop";
    auto db = appdb::Create(dir_.Sub("app.db"), kKey, m);
    ASSERT_TRUE(db.has_value()) << db.error().message();
    db_ = *db;
    ASSERT_TRUE(
        db_->Exec("INSERT INTO local_settings (key, value) VALUES "
                  "('probe', 'written before the copy')"));
  }
  // The result is dropped because a test may have closed the database already, as
  // FailedCopyRemovesOnlyItsOwnFile does.
  void TearDown() override { (void)db_->Close(); }

  // Answers the probe value, or a text telling why there is none. A failed open thus shows its
  // reason in the EXPECT_EQ output instead of ending the test here.
  std::string ProbeOf(const std::string& path, const std::string& key) {
    auto copy = appdb::Open(path, key);
    if (!copy) return "open failed: " + copy.error().message();
    auto row = (*copy)->QueryRow(
        "SELECT value FROM local_settings WHERE key = 'probe'");
    (void)(*copy)->Close();
    // `row` is tested twice: first for a failed query, then for a query that found no row. The
    // text is read after Close, so this relies on the row holding its own values.
    return row && *row ? (*row)->Text(0) : "missing";
  }

  // Declared before `db_`, so it is destroyed after it: the folder outlives the database handle.
  TempDir dir_;
  std::shared_ptr<appdb::DB> db_;
};

// Permission bits only, without the file type, so the answer compares directly with 0600. A failed
// stat gives -1, which no masked mode can equal.
int Mode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : -1;
}

TEST_F(BackupTest, SnapshotIsEncryptedLikeTheAppAndOwnerOnly) {
  const std::string folder = dir_.Sub("backups/app");
  auto path = Snapshot(db_.get(), folder, 1'700'000'000'123);
  ASSERT_TRUE(path.has_value()) << path.error().message();
  // 1'700'000'000 seconds is 2023-11-14 22:13:20 UTC. The stamp drops the 123 ms, while the number
  // after it keeps them, so snapshots within one second still get different names.
  EXPECT_EQ(std::filesystem::path(*path).filename(),
            "snapshot-20231114-221320-1700000000123.db");
  EXPECT_EQ(Mode(*path), 0600);
  EXPECT_EQ(Mode(folder), 0700);
  EXPECT_EQ(ProbeOf(*path, kKey), "written before the copy");
  auto plain = appdb::Open(*path, "");
  EXPECT_FALSE(plain.has_value())
      << "an encrypted app's snapshot opened without its key";
}

TEST_F(BackupTest, SecondSnapshotOfTheSameMillisecondLeavesTheFirstAlone) {
  const std::string folder = dir_.Sub("backups");
  auto first = Snapshot(db_.get(), folder, 1'700'000'000'000);
  ASSERT_TRUE(first.has_value());
  // The same time gives the same path, so the exclusive create in Claim fails. Snapshot returns
  // before CopyInto, whose clean-up would otherwise delete the first file.
  auto second = Snapshot(db_.get(), folder, 1'700'000'000'000);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(),
            "snapshot: file already exists: " + *first);
  EXPECT_EQ(ProbeOf(*first, kKey), "written before the copy");
}

TEST_F(BackupTest, FailedCopyRemovesOnlyItsOwnFile) {
  const std::string folder = dir_.Sub("backups");
  auto kept = Snapshot(db_.get(), folder, 1'700'000'000'000);
  ASSERT_TRUE(kept.has_value());
  ASSERT_TRUE(db_->Close());  // the copy's source is gone
  // One millisecond later means a new name, so Claim succeeds and the failure comes from CopyInto,
  // which finds the database closed and must remove the empty file just claimed.
  EXPECT_FALSE(Snapshot(db_.get(), folder, 1'700'000'000'001).has_value());
  auto list = List(folder);
  ASSERT_TRUE(list.has_value());
  // List does not filter by size, so a claimed file left behind empty would be counted here as a
  // second entry.
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().name, std::filesystem::path(*kept).filename());
  EXPECT_EQ(Snapshot(nullptr, folder).error().message(),
            "snapshot: nil database");
}

TEST_F(BackupTest, ListAndRetentionKeepTheNewest) {
  const std::string folder = dir_.Sub("backups");
  auto none = List(folder);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // The two differ on purpose here: List treats a missing folder as empty, while Retention reports
  // it as an error.
  EXPECT_FALSE(Retention(folder, 10).has_value()) << "missing folder";
  for (int i = 0; i < 11; ++i) {
    ASSERT_TRUE(Snapshot(db_.get(), folder, 1'700'000'000'000 + i * 1000));
  }
  // Files that are not snapshots are never listed or removed.
  std::filesystem::create_directories(folder + "/snapshot-dir.db");
  { std::ofstream(folder + "/notes.txt") << "x"; }
  // The folder "snapshot-dir.db" passes the name test and is left out only for being a directory.
  // Counted, it would sort before the digits as the newest and take one of the ten places.
  ASSERT_TRUE(Retention(folder, 10));
  auto list = List(folder);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 10u);
  // Eleven snapshots one second apart, i = 0 to 10, with ten kept: only i = 0 goes, so the list
  // runs from i = 10 down to i = 1. Names sort by time because their stamps have a fixed width.
  EXPECT_EQ(list->front().name, SnapshotName(1'700'000'010'000));
  EXPECT_EQ(list->back().name, SnapshotName(1'700'000'001'000));
  EXPECT_GT(list->front().size, 0);
  EXPECT_GT(list->front().modified_at, 0);
  EXPECT_TRUE(std::filesystem::exists(folder + "/notes.txt"));
  EXPECT_EQ(Retention(folder, -1).error().message(),
            "retention: keep must be >= 0, got -1");
}

TEST_F(BackupTest, ExportIsAPlainFileThatPassesTheCheck) {
  const std::string path = dir_.Sub("exports/shop.db");
  ASSERT_TRUE(Export(db_.get(), path));
  EXPECT_EQ(Mode(path), 0600);
  EXPECT_EQ(ProbeOf(path, ""), "written before the copy");
  // The lstat check refuses the existing file before anything is claimed or copied, so the probe
  // read below still comes from the first export.
  auto again = Export(db_.get(), path);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "export: file already exists: " + path);
  EXPECT_EQ(ProbeOf(path, ""), "written before the copy");
}

// A record's search entry shares the rowid of its head row, so a copy must
// keep the rowids of docs as they are, gaps left by removed records included:
// renumbered rows would tie entries to the wrong records.
TEST_F(BackupTest, CopiesKeepEachSearchEntryWithItsRecord) {
  // The five records get rowids 1 to 5; deleting d1 and d3 leaves 2, 4 and 5. Renumbering would
  // make them 1, 2 and 3, while the search entries were written with the old numbers.
  ASSERT_TRUE(db_->ExecScript(R"sql(
    INSERT INTO docs (doc_uuid, app_uuid, type, created_at, updated_at,
                      revision_id)
      VALUES ('d1', 'a', 't', 1, 1, 'r'), ('d2', 'a', 't', 1, 1, 'r'),
             ('d3', 'a', 't', 1, 1, 'r'), ('d4', 'a', 't', 1, 1, 'r'),
             ('d5', 'a', 't', 1, 1, 'r');
    DELETE FROM docs WHERE doc_uuid IN ('d1', 'd3');
    INSERT INTO docs_fts (rowid, doc_uuid, title, body)
      SELECT rowid, doc_uuid, 'title of ' || doc_uuid, 'body ' || doc_uuid
      FROM docs;
  )sql"));
  // Gives one "rowid:record=entry" text per record. The LEFT JOIN keeps a record whose search
  // entry is lost, so it shows up as a mismatch instead of vanishing from the list.
  auto tied = [](const std::string& path, const std::string& key) {
    std::vector<std::string> out;
    auto copy = appdb::Open(path, key);
    if (!copy) return std::vector<std::string>{copy.error().message()};
    auto rows = (*copy)->Query(
        "SELECT d.rowid, d.doc_uuid, f.doc_uuid FROM docs d LEFT JOIN "
        "docs_fts f ON f.rowid = d.rowid ORDER BY d.rowid");
    if (rows) {
      for (const appdb::Row& r : *rows) {
        out.push_back(std::to_string(r.Int64(0)) + ":" + r.Text(1) + "=" +
                      r.Text(2));
      }
    }
    (void)(*copy)->Close();
    return out;
  };
  const std::vector<std::string> want = {"2:d2=d2", "4:d4=d4", "5:d5=d5"};
  auto snapshot = Snapshot(db_.get(), dir_.Sub("backups"), 1'700'000'000'000);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message();
  EXPECT_EQ(tied(*snapshot, kKey), want);
  const std::string exported = dir_.Sub("exports/shop.db");
  ASSERT_TRUE(Export(db_.get(), exported));
  EXPECT_EQ(tied(exported, ""), want);
}

// Tools read a record's content from the head row: the plain copy carries
// it there, while the app keeps it only in the head revision.
TEST_F(BackupTest, ExportPutsEachRecordsContentInItsRow) {
  ASSERT_TRUE(db_->Exec(
      "INSERT INTO document_revisions (revision_uuid, app_uuid, doc_uuid, "
      "snapshot, snapshot_hash, op, client_time) VALUES ('r1', ?, 'd1', "
      "CAST(? AS BLOB), 'h', 'create', 1)",
      kApp, std::string(R"({"uuid":"d1","payload":{"n":"held once"}})")));
  // Two cases: d1 has an empty payload and its content in revision r1, so it must be filled; d2
  // has its content inline and no stored revision, so it must stay as it is.
  ASSERT_TRUE(db_->Exec(
      "INSERT INTO docs (doc_uuid, app_uuid, type, created_at, updated_at, "
      "revision_id, payload) VALUES ('d1', ?, 't', 1, 1, 'r1', ''), "
      "('d2', ?, 't', 1, 1, 'r2', '{\"n\":\"inline\"}')",
      kApp, kApp));
  const std::string path = dir_.Sub("exports/shop.db");
  ASSERT_TRUE(Export(db_.get(), path));
  sqlite3* raw = nullptr;
  // Plain SQLite reads the file as a database tool would, with none of appdb's own reading in
  // between.
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(raw, "SELECT payload FROM docs ORDER BY doc_uuid", -1,
                         &st, nullptr),
      SQLITE_OK);
  std::vector<std::string> payloads;
  while (sqlite3_step(st) == SQLITE_ROW) {
    // Copied at once, since SQLite may reuse the column's memory on the next step.
    payloads.emplace_back(
        reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  }
  // Finalized before closing, as sqlite3_close refuses a connection that still has statements.
  sqlite3_finalize(st);
  sqlite3_close(raw);
  EXPECT_EQ(payloads, (std::vector<std::string>{R"({"n":"held once"})",
                                                R"({"n":"inline"})"}));
  // The app's own file is left as it was.
  auto own = db_->QueryRow("SELECT payload FROM docs WHERE doc_uuid = 'd1'");
  ASSERT_TRUE(own && *own);
  EXPECT_EQ((*own)->Text(0), "");
}

// Tools read and check revisions too: every revision of the plain copy holds
// the record's canonical bytes, whose SHA-256 is its stored hash, whatever
// form the app keeps them in.
TEST_F(BackupTest, ExportHoldsEachRevisionsCanonicalBytes) {
  // A run of 4000 equal characters packs well, which the length check below depends on.
  const std::string big = std::string(R"({"uuid":"d1","title":"Packed",)") +
                          R"("payload":{"notes":")" + std::string(4000, 'x') +
                          R"("}})";
  const std::string small = R"({"uuid":"d2","payload":{}})";
  for (const auto& [uuid, doc, snapshot] :
       {std::tuple<std::string, std::string, std::string>{"r1", "d1", big},
        {"r2", "d2", small}}) {
    model::Revision rev;
    rev.uuid = uuid;
    rev.app_uuid = kApp;
    rev.doc_uuid = doc;
    rev.author = "user:u";
    rev.device = "dev";
    rev.client_time = 1'700'000'000'000;
    rev.snapshot = snapshot;
    auto stored = appdb::EncodeStoredSnapshot(rev);
    ASSERT_TRUE(stored.has_value());
    // The hash is taken over the plain snapshot, not over the stored form, so it matches the
    // exported bytes only once they are unpacked.
    ASSERT_TRUE(db_->Exec(
        "INSERT INTO document_revisions (revision_uuid, app_uuid, doc_uuid, "
        "snapshot, snapshot_hash, author, device, op, client_time) VALUES "
        "(?, ?, ?, ?, ?, ?, ?, 'create', ?)",
        rev.uuid, rev.app_uuid, rev.doc_uuid, appdb::Blob{*stored},
        base::Sha256Hex(snapshot), rev.author, rev.device, rev.client_time));
  }
  // The large one is kept packed in the app, or the test shows nothing.
  auto packed = db_->QueryRow(
      "SELECT length(snapshot) FROM document_revisions WHERE "
      "revision_uuid = 'r1'");
  ASSERT_TRUE(packed && *packed);
  ASSERT_LT((*packed)->Int64(0), static_cast<int64_t>(big.size()));

  const std::string path = dir_.Sub("exports/shop.db");
  // No docs rows were added, so the unpacking has to reach revisions that no head row points to.
  ASSERT_TRUE(Export(db_.get(), path));
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw,
                               "SELECT revision_uuid, snapshot, snapshot_hash "
                               "FROM document_revisions ORDER BY revision_uuid",
                               -1, &st, nullptr),
            SQLITE_OK);
  std::map<std::string, std::string> snapshots;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const std::string uuid =
        reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    // Built with an explicit length, because a blob has no terminator and may hold zero bytes.
    std::string bytes(static_cast<const char*>(sqlite3_column_blob(st, 1)),
                      static_cast<size_t>(sqlite3_column_bytes(st, 1)));
    EXPECT_EQ(base::Sha256Hex(bytes),
              reinterpret_cast<const char*>(sqlite3_column_text(st, 2)))
        << uuid;
    snapshots[uuid] = std::move(bytes);
  }
  sqlite3_finalize(st);
  sqlite3_close(raw);
  // The hash check in the loop would pass with no rows at all; comparing the whole map also
  // catches missing or extra revisions.
  EXPECT_EQ(snapshots,
            (std::map<std::string, std::string>{{"r1", big}, {"r2", small}}));
}

}  // namespace
}  // namespace orvane::backup
