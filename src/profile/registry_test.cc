/*
 * Drives the profile's app registry through profile_ and checks both what the calls return and
 * what they leave in the database. The second connection, raw_, shows what the interface does not:
 * stored paths, sequence numbers, sync cursors and the deletion log. Time comes from now_, which
 * stands still until a test moves it, so registration times can be made equal or different at
 * will. The helpers build registrations whose path is the place the profile itself would choose,
 * and tests change single fields from there.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "profile/profile.h"
#include "profile/test_support.h"

namespace orvane::profile {
namespace {

using testing::CountRows;
using ::testing::ElementsAre;

class RegistryTest : public testing::ProfileTest {
 protected:
  // The path is filled in but no file is created, so a test that needs one calls Touch. The local
  // flag is left at its default because registering sets it.
  AppReg Reg(const std::string& uuid, const std::string& name) {
    AppReg app;
    app.app_uuid = uuid;
    app.name = name;
    app.description = "about " + name;
    app.icon = "box";
    app.path = Canonical(uuid);
    app.server_origin = "https://hosted.example";
    app.encryption_mode = "adiantum";
    return app;
  }
  // The profile's own place for an app. RegisterApp stores a path of this form relative to the
  // profile folder: for "a1" the row holds "apps/a1.db".
  std::string Canonical(const std::string& uuid) {
    return dir_ + "/apps/" + uuid + ".db";
  }
  // Creates an empty file with its parent folders. A failed assertion here returns from this
  // helper and marks the test as failed, but the test body goes on.
  void Touch(const std::string& path) {
    std::filesystem::create_directories(
        std::filesystem::path(path).parent_path());
    ASSERT_TRUE(std::ofstream(path).good());
  }
  std::string StoredPath(const std::string& uuid) {
    auto row = raw_->QueryRow("SELECT path FROM apps WHERE app_uuid = ?", uuid);
    return row && *row ? (*row)->Text(0) : "<none>";
  }
  // Keeps the order of the result. An error is recorded as a failure and then read as an empty
  // list, so the caller's matcher still has something to compare.
  std::vector<std::string> Uuids(const base::Result<std::vector<AppReg>>& r) {
    EXPECT_TRUE(r.has_value());
    std::vector<std::string> out;
    for (const AppReg& a : r.value_or(std::vector<AppReg>{}))
      out.push_back(a.app_uuid);
    return out;
  }
  struct LogRow {
    std::string app_uuid, name, reason;
  };
  // Entries come in the order they were written, because ids grow with each insert.
  std::vector<LogRow> Log() {
    std::vector<LogRow> out;
    auto rows = raw_->Query(
        "SELECT app_uuid, name, reason FROM deletion_log ORDER BY id");
    EXPECT_TRUE(rows.has_value());
    for (const appdb::Row& r : rows.value_or(appdb::Rows{}))
      out.push_back({r.Text(0), r.Text(1), r.Text(2)});
    return out;
  }
};

TEST_F(RegistryTest, CanonicalPathIsStoredRelativeAndReadBackWhole) {
  AppReg app = Reg("a1", "Jobs");
  ASSERT_TRUE(profile_->RegisterApp(app).has_value());
  EXPECT_EQ(StoredPath("a1"), "apps/a1.db");
  auto got = profile_->App("a1");
  ASSERT_TRUE(got.has_value());
  AppReg want = app;
  // Registration marks the app as held on this device whatever the caller passed, so the expected
  // record has the flag set.
  want.local = true;
  EXPECT_EQ(*got, want);
}

TEST_F(RegistryTest, PathOutsideTheProfileIsKeptAsGiven) {
  AppReg app = Reg("a1", "Jobs");
  app.path = tmp_.Sub("elsewhere/a1.db");
  // The file exists at the outside path, so reading the record has no missing file to react to.
  Touch(app.path);
  ASSERT_TRUE(profile_->RegisterApp(app).has_value());
  EXPECT_EQ(StoredPath("a1"), app.path);
  EXPECT_EQ(profile_->App("a1")->path, app.path);
}

TEST_F(RegistryTest, ReRegisteringUpdatesInPlace) {
  AppReg app = Reg("a1", "Jobs");
  app.upload_pending = true;
  ASSERT_TRUE(profile_->RegisterApp(app).has_value());
  ASSERT_TRUE(profile_->TouchRecent("a1").has_value());
  // Clears the flag first, so that finding it set at the end shows that registering again restored
  // it.
  ASSERT_TRUE(profile_->SetAppLocal("a1", false).has_value());

  // Moves the clock so that a rewritten registration time would show: the row must still hold the
  // first value, now_ - 1000.
  now_ += 1000;
  app.name = "Jobs 2";
  app.upload_pending = false;
  app.local = false;  // not consulted: registering means held here
  ASSERT_TRUE(profile_->RegisterApp(app).has_value());

  auto got = profile_->App("a1");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->name, "Jobs 2");
  // The second registration passed false, yet the pending upload survives: registering again must
  // not lose it.
  EXPECT_TRUE(got->upload_pending);
  EXPECT_TRUE(got->local);
  auto row = raw_->QueryRow(
      "SELECT registered_at, last_opened_seq FROM apps WHERE app_uuid = 'a1'");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->Int64(0), now_ - 1000);
  // The single TouchRecent above gave sequence 1, and the update neither cleared nor advanced it.
  EXPECT_EQ((*row)->Int64(1), 1);
  // An update is not a removal: the deletion log stays empty.
  EXPECT_TRUE(Log().empty());
}

TEST_F(RegistryTest, EmptyUuidIsRefused) {
  auto st = profile_->RegisterApp(AppReg{});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "register app: empty app uuid");
  // The refusal comes before any row is written.
  EXPECT_EQ(CountRows(*raw_, "apps"), 0);
}

TEST_F(RegistryTest, MovedLocalAppIsRepointedToItsCanonicalPlace) {
  AppReg local = Reg("a1", "Local");
  local.path = tmp_.Sub("gone/a1.db");  // no file there
  ASSERT_TRUE(profile_->RegisterApp(local).has_value());
  AppReg remote = Reg("a2", "Remote");
  remote.path = tmp_.Sub("gone/a2.db");
  ASSERT_TRUE(profile_->RegisterApp(remote).has_value());
  // With no local copy a missing file is expected, so this record must not be treated as moved.
  ASSERT_TRUE(profile_->SetAppLocal("a2", false).has_value());

  // Without a file at the canonical place the record keeps its missing path.
  EXPECT_EQ(profile_->App("a1")->path, local.path);
  EXPECT_EQ(StoredPath("a1"), local.path);

  // Both canonical files now exist, which leaves the local flag as the difference between the two
  // records.
  Touch(Canonical("a1"));
  Touch(Canonical("a2"));
  // App must run before the stored path is checked, because the lookup itself writes the new path
  // back to the row.
  EXPECT_EQ(profile_->App("a1")->path, Canonical("a1"));
  EXPECT_EQ(StoredPath("a1"), "apps/a1.db");
  // An app without a local copy is never re-pointed, by App or by lists.
  EXPECT_EQ(profile_->App("a2")->path, remote.path);
  auto all = profile_->Apps();
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 2u);
  // Both apps share one registration time, so the UUID decides the order and a2 is second.
  EXPECT_EQ((*all)[1].path, remote.path);
  EXPECT_EQ(StoredPath("a2"), remote.path);
}

TEST_F(RegistryTest, ListsAndTheirOrder) {
  // Same registration time: ties break on the UUID.
  for (const char* id : {"c", "a", "b"}) {
    ASSERT_TRUE(profile_->RegisterApp(Reg(id, id)).has_value());
  }
  now_ += 1;
  // This UUID sorts before "a", so its last place in the list proves that registration time
  // outranks the UUID.
  AppReg d = Reg("0-late", "late");
  d.upload_pending = true;
  ASSERT_TRUE(profile_->RegisterApp(d).has_value());
  ASSERT_TRUE(profile_->SetAppUploadPending("b", true).has_value());
  ASSERT_TRUE(profile_->SetAppUploadPending("c", true).has_value());
  // Now c has a pending upload but no local copy to send, so the awaiting list below must leave it
  // out.
  ASSERT_TRUE(profile_->SetAppLocal("c", false).has_value());

  EXPECT_THAT(Uuids(profile_->Apps()), ElementsAre("a", "b", "c", "0-late"));
  EXPECT_THAT(Uuids(profile_->AppsAwaitingUpload()),
              ElementsAre("b", "0-late"));
  EXPECT_THAT(Uuids(profile_->RecentApps(10)), ElementsAre());

  // The clock stands still here, so the order comes from the sequence: a gets the latest number
  // with its second touch, and is still listed once.
  for (const char* id : {"a", "b", "a"}) {
    ASSERT_TRUE(profile_->TouchRecent(id).has_value());
  }
  // Touching an unregistered app succeeds and adds nothing to the recent list.
  ASSERT_TRUE(profile_->TouchRecent("unknown").has_value());
  EXPECT_THAT(Uuids(profile_->RecentApps(10)), ElementsAre("a", "b"));
  EXPECT_THAT(Uuids(profile_->RecentApps(1)), ElementsAre("a"));
}

TEST_F(RegistryTest, FlagsOfAnUnknownAppAreNotFound) {
  // A cursor with no app behind it: the failing SetAppLocal below must not drop it, although the
  // same call on a registered app does.
  ASSERT_TRUE(
      raw_->Exec("INSERT INTO sync_cursors VALUES ('ghost', 4)").has_value());
  auto local = profile_->SetAppLocal("ghost", false);
  ASSERT_FALSE(local.has_value());
  EXPECT_TRUE(local.error().Is(base::ErrorKind::kProfileNotFound));
  EXPECT_EQ(CountRows(*raw_, "sync_cursors"), 1);

  auto pending = profile_->SetAppUploadPending("ghost", true);
  ASSERT_FALSE(pending.has_value());
  EXPECT_TRUE(pending.error().Is(base::ErrorKind::kProfileNotFound));

  auto app = profile_->App("ghost");
  ASSERT_FALSE(app.has_value());
  EXPECT_TRUE(app.error().Is(base::ErrorKind::kProfileNotFound));
}

TEST_F(RegistryTest, LosingTheLocalCopyDropsTheCursor) {
  ASSERT_TRUE(profile_->RegisterApp(Reg("a1", "A")).has_value());
  ASSERT_TRUE(
      raw_->Exec("INSERT INTO sync_cursors VALUES ('a1', 4)").has_value());
  // Setting the flag to true keeps the cursor; the change to false is what removes it.
  ASSERT_TRUE(profile_->SetAppLocal("a1", true).has_value());
  EXPECT_EQ(CountRows(*raw_, "sync_cursors"), 1);
  ASSERT_TRUE(profile_->SetAppLocal("a1", false).has_value());
  EXPECT_EQ(CountRows(*raw_, "sync_cursors"), 0);
  EXPECT_FALSE(profile_->App("a1")->local);
}

TEST_F(RegistryTest, RemovingAnAppLogsItOnce) {
  ASSERT_TRUE(profile_->RegisterApp(Reg("a1", "First")).has_value());
  // Registers under a second name, so the log entry shows whether the name was taken at removal
  // time.
  AppReg renamed = Reg("a1", "Last name");
  ASSERT_TRUE(profile_->RegisterApp(renamed).has_value());
  ASSERT_TRUE(
      raw_->Exec("INSERT INTO sync_cursors VALUES ('a1', 4)").has_value());

  ASSERT_TRUE(profile_->RemoveApp("a1").has_value());
  ASSERT_TRUE(profile_->RemoveApp("a1").has_value());  // nothing left: no log
  auto log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].app_uuid, "a1");
  EXPECT_EQ(log[0].name, "Last name");
  EXPECT_EQ(log[0].reason, kReasonRemoved);
  EXPECT_EQ(CountRows(*raw_, "apps"), 0);
  EXPECT_EQ(CountRows(*raw_, "sync_cursors"), 0);

  auto at = raw_->QueryRow("SELECT deleted_at FROM deletion_log");
  ASSERT_TRUE(at && *at);
  // The bound lies below present-day milliseconds, while the same moment in seconds would be about
  // a thousand times smaller and fail.
  EXPECT_GT((*at)->Int64(0), 1'600'000'000'000);  // milliseconds, not seconds
}

TEST_F(RegistryTest, LogDeletionTakesTheCurrentName) {
  ASSERT_TRUE(profile_->RegisterApp(Reg("a1", "Kept")).has_value());
  ASSERT_TRUE(profile_->LogDeletion("a1", kReasonRevoked).has_value());
  // An app that is not registered can still be logged; its name is then empty.
  ASSERT_TRUE(profile_->LogDeletion("ghost", kReasonRevoked).has_value());
  auto log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].name, "Kept");
  EXPECT_EQ(log[1].app_uuid, "ghost");
  EXPECT_EQ(log[1].name, "");
  EXPECT_EQ(log[1].reason, kReasonRevoked);
}

}  // namespace
}  // namespace orvane::profile
