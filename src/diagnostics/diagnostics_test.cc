/*
 * Runs Collect against a real database file that loses a manifest key and then a table, and
 * WriteBundle against a callback that either keeps the text or fails.
 */
#include "diagnostics/diagnostics.h"

#include <gtest/gtest.h>

#include "appdb/appdb.h"
#include "appdb/test_support.h"

namespace orvane::diagnostics {
namespace {

using appdb::testing_util::TempDir;

TEST(CollectTest, SoundDatabase) {
  TempDir dir;
  auto db = appdb::testing_util::NewPlainApp(dir.Sub("a.db"), "app-1");
  ASSERT_NE(db, nullptr);
  ProfileInfo info;
  info.app_uuid = "app-1";
  info.cursor = 42;
  // A fixed time lets generated_at be compared; the later calls leave it out and take the clock.
  auto c = Collect(db.get(), info, 1234);
  ASSERT_TRUE(c.status) << c.status.error().message();
  EXPECT_EQ(c.report.db_integrity, "ok");
  EXPECT_EQ(c.report.encryption_mode, "none");
  EXPECT_EQ(c.report.schema_version, appdb::LatestSchemaVersion());
  EXPECT_EQ(c.report.cursor, 42);
  EXPECT_EQ(c.report.generated_at, 1234);

  // A manifest without the key is no failure.
  ASSERT_TRUE(
      db->Exec("DELETE FROM app_manifest WHERE key = 'encryption_mode'"));
  // Collect starts a fresh report, so the empty mode can't be left over from the "none" above.
  c = Collect(db.get(), info);
  ASSERT_TRUE(c.status) << c.status.error().message();
  EXPECT_EQ(c.report.encryption_mode, "");

  // A failed query names itself and keeps what was filled.
  ASSERT_TRUE(db->Exec("DROP TABLE document_revisions"));
  // Dropping the table leaves the file itself sound, so the integrity check still says "ok". The
  // failure comes later, from the stored counts, and its SQL ends up in the message.
  c = Collect(db.get(), info);
  ASSERT_FALSE(c.status);
  EXPECT_TRUE(c.status.error().message().starts_with(
      "diagnostics: SELECT count(*) FROM document_revisions: "))
      << c.status.error().message();
  EXPECT_EQ(c.report.db_integrity, "ok");
  (void)db->Close();
  EXPECT_EQ(Collect(nullptr, info).status.error().message(),
            "diagnostics: nil database");
}

TEST(BundleTest, RedactedReportsLeaveOutTheAppName) {
  Report r;
  r.app_uuid = "app-1";
  r.app_name = "Secret <Shop>";
  r.device_uuid = "dev-1";
  std::string text;
  ASSERT_TRUE(WriteBundle(
      {r},
      [&](std::string_view b) {
        text.append(b);
        return base::Ok();
      },
      99));
  // The first search looks for the value and the second for the key, so an appName entry with an
  // empty value would fail too.
  EXPECT_EQ(text.find("Secret"), std::string::npos);
  EXPECT_EQ(text.find("appName"), std::string::npos);
  // 99 is the time passed to WriteBundle; the report's own generated_at is still 0.
  EXPECT_TRUE(
      text.starts_with("{\n  \"kind\": \"orvane-support-bundle\",\n"
                       "  \"generatedAt\": 99,\n  \"reports\": [\n"))
      << text;
  EXPECT_NE(text.find("\"deviceUuid\": \"dev-1\""), std::string::npos);
  EXPECT_TRUE(text.ends_with("}\n"));
  // An error from the callback has to come back with its text kept, behind a prefix that names the
  // step.
  auto failed = WriteBundle({r}, [](std::string_view) {
    return base::Fail(base::ErrorKind::kIo, "disk full");
  });
  EXPECT_EQ(failed.error().message(), "write support bundle: disk full");
}

}  // namespace
}  // namespace orvane::diagnostics
