/*
 * Tests the manifest functions against a real database file, made afresh for each test with the
 * manifest from Full(). Tests change rows through the functions or plain SQL, then check them
 * through GetManifest or through Raw, which bypasses the code under test.
 */
#include "appdb/manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "appdb/appdb.h"
#include "appdb/test_support.h"

namespace orvane::appdb {
namespace {

class ManifestTest : public testing::Test {
 protected:
  void SetUp() override {
    auto db = Create(tmp_.Sub("app.db"), "", Full());
    // A fatal failure in SetUp keeps the test body from running, so tests may use db_ without
    // checking it.
    ASSERT_TRUE(db.has_value()) << db.error().message();
    db_ = *db;
  }
  void TearDown() override { db_.reset(); }

  // Serves both as the manifest written at creation and as the expected value, so the two cannot
  // drift apart. The empty local_sync_cursor lets a test tell an empty row from an absent one.
  static Manifest Full() {
    return Manifest{.application_uuid = "0190a1b2-0000-7000-8000-000000000001",
                    .name = "Garden",
                    .description = "Beds and seeds",
                    .created_at = 1718000000123,
                    .created_by = "user-1",
                    .app_format_version = 1,
                    .minimum_runtime_version = 1,
                    .encryption_mode = "none",
                    .server_origin = "https://example.test",
                    .local_sync_cursor = ""};
  }

  // A failed query also gives "<absent>", so a result of "" proves that the row exists.
  std::string Raw(const std::string& key) {
    auto row =
        db_->QueryRow("SELECT value FROM app_manifest WHERE key = ?", key);
    return row.has_value() && row->has_value() ? (*row)->Text(0) : "<absent>";
  }

  testing_util::TempDir tmp_{"appdb-manifest"};
  std::shared_ptr<DB> db_;
};

TEST_F(ManifestTest, RoundTripsTheTenKeysAsText) {
  auto m = GetManifest(*db_);
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(*m, Full());
  EXPECT_EQ(Raw("created_at"), "1718000000123");
  EXPECT_EQ(Raw("app_format_version"), "1");
  EXPECT_EQ(Raw("local_sync_cursor"), "")
      << "empty values are written, not left out";
}

TEST_F(ManifestTest, MissingOrMalformedNumbersReadAsZero) {
  ASSERT_TRUE(db_->Exec("DELETE FROM app_manifest WHERE key = 'created_at'"));
  ASSERT_TRUE(SetManifestValue(*db_, "app_format_version", "one"));
  // Digits followed by a letter must give 0, not the leading 2.
  ASSERT_TRUE(SetManifestValue(*db_, "minimum_runtime_version", "2x"));
  auto m = GetManifest(*db_);
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(m->created_at, 0);
  EXPECT_EQ(m->app_format_version, 0);
  EXPECT_EQ(m->minimum_runtime_version, 0);
  EXPECT_EQ(m->name, "Garden");
}

TEST_F(ManifestTest, MissingKeyIsRecognisableThroughWraps) {
  auto v = ManifestValue(*db_, "search_index_generation");
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message(),
            "\"search_index_generation\": manifest key missing");
  EXPECT_TRUE(IsManifestKeyMissing(v.error()));
  EXPECT_TRUE(IsManifestKeyMissing(v.error().Wrap("open app")));

  auto other = ManifestValue(*db_, "name");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(*other, "Garden");
  // Makes the next read fail for a reason other than an absent key; db_ cannot be queried after
  // this.
  ASSERT_TRUE(db_->Close());
  auto closed = ManifestValue(*db_, "name");
  ASSERT_FALSE(closed.has_value());
  EXPECT_FALSE(IsManifestKeyMissing(closed.error()))
      << "a failure is not a missing key";
  EXPECT_EQ(closed.error().message(), "read manifest name: database is closed");
}

TEST_F(ManifestTest, SetValueReplacesOrAdds) {
  ASSERT_TRUE(SetManifestValue(*db_, "name", "Orchard"));
  ASSERT_TRUE(SetManifestValue(*db_, "self_role", "editor"));
  EXPECT_EQ(Raw("name"), "Orchard");
  EXPECT_EQ(Raw("self_role"), "editor");
  // Raw looks at one row only, so a duplicate would show up only in a count.
  auto count =
      db_->QueryRow("SELECT count(*) FROM app_manifest WHERE key = 'name'");
  EXPECT_EQ((*count)->Int64(0), 1);
}

TEST_F(ManifestTest, SetManifestLeavesOtherKeysAlone) {
  ASSERT_TRUE(SetManifestValue(*db_, "self_role", "owner"));
  Manifest m = Full();
  m.name = "Renamed";
  ASSERT_TRUE(SetManifest(*db_, m));
  EXPECT_EQ(Raw("self_role"), "owner");
  EXPECT_EQ(Raw("name"), "Renamed");
}

// The manifest write is all or nothing.
TEST_F(ManifestTest, FailedSetManifestChangesNothing) {
  // SetUp has already written every fixed key, so the upsert takes its update path and fires this
  // trigger. server_origin is the ninth key written and name the second, so the new name is in
  // place within the transaction when the refusal comes. ABORT undoes only the failing statement;
  // finding "Garden" afterwards therefore shows that the transaction was rolled back.
  ASSERT_TRUE(
      db_->ExecScript("CREATE TRIGGER no_origin BEFORE UPDATE ON app_manifest "
                      "WHEN new.key = 'server_origin' "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  Manifest m = Full();
  m.name = "Half";
  m.server_origin = "https://other.test";
  auto st = SetManifest(*db_, m);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "set manifest server_origin: refused");
  EXPECT_EQ(Raw("name"), "Garden");
}

}  // namespace
}  // namespace orvane::appdb
