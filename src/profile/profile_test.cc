/*
 * Tests opening a profile (schema, migrations, reopening, concurrent and failing opens), the local
 * user, the settings, the deletion log and the default directory. Many tests watch one database
 * through two connections: the Profile under test, and a raw one that checks or changes tables
 * behind its back. The OpenTest cases make their own directory in a TempDir, while the ProfileTest
 * cases use the profile_ and raw_ of their fixture. The list of versions 1 to 7 is repeated in
 * several tests and has to grow with each new migration.
 */
#include "profile/profile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/uuid.h"
#include "profile/migrations.h"
#include "profile/test_support.h"

namespace orvane::profile {
namespace {

using testing::CountRows;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::ProfileTest;
using testing::RawDB;
using ::testing::StartsWith;
using testing::TempDir;

// A failed query is reported here and then read as an empty list, so the caller's comparison fails
// too instead of touching a missing result.
std::vector<int64_t> Versions(appdb::DB& db) {
  std::vector<int64_t> out;
  auto rows =
      db.Query("SELECT version FROM schema_migrations ORDER BY version");
  EXPECT_TRUE(rows.has_value());
  for (const appdb::Row& r : rows.value_or(appdb::Rows{}))
    out.push_back(r.Int64(0));
  return out;
}

std::vector<std::string> Columns(appdb::DB& db, const std::string& table) {
  std::vector<std::string> out;
  auto rows =
      db.Query("SELECT name FROM pragma_table_info(?) ORDER BY cid", table);
  EXPECT_TRUE(rows.has_value());
  for (const appdb::Row& r : rows.value_or(appdb::Rows{}))
    out.push_back(r.Text(0));
  return out;
}

// Keeps the permission bits and masks out the file type. st starts zeroed, so a failed stat gives
// mode 0 rather than garbage.
mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(OpenTest, FreshDirectoryGetsFullSchemaAndOneLocalUser) {
  TempDir tmp;
  // Neither level exists yet, so Open has to create both, and the mode of each is checked below.
  const std::string dir = tmp.Sub("a/b");
  auto opened = Open(dir);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  std::shared_ptr<Profile> p = *opened;
  EXPECT_EQ(p->Dir(), dir);
  EXPECT_EQ(Mode(tmp.Sub("a")), 0700u);
  EXPECT_EQ(Mode(dir), 0700u);

  auto raw = RawDB(dir);
  EXPECT_THAT(Versions(*raw), ElementsAre(1, 2, 3, 4, 5, 6, 7));

  // Physical column order: columns added by later migrations stand last, and
  // the session token column is gone.
  const std::pair<std::string, std::vector<std::string>> schema[] = {
      {"local_user",
       {"id", "uuid", "name", "email", "created_at", "account_uuid",
        "account_origin", "bound_at"}},
      {"sessions",
       {"server_origin", "user_uuid", "expires_at", "created_at",
        "refresh_expires_at"}},
      {"apps",
       {"app_uuid", "name", "description", "icon", "path", "server_origin",
        "encryption_mode", "registered_at", "last_opened_at", "last_opened_seq",
        "local", "upload_pending"}},
      {"sync_cursors", {"app_uuid", "seq"}},
      {"settings", {"key", "value"}},
      {"diagnostics_prefs", {"key", "value"}},
      {"geocode_cache",
       {"address", "lat", "lon", "label", "found", "updated_at", "street",
        "city", "region", "postcode", "country"}},
      {"deletion_log", {"id", "deleted_at", "app_uuid", "name", "reason"}},
  };
  for (const auto& [table, columns] : schema) {
    EXPECT_THAT(Columns(*raw, table), ElementsAreArray(columns)) << table;
  }
  auto triggers = raw->Query(
      "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name");
  ASSERT_TRUE(triggers.has_value());
  std::vector<std::string> names;
  for (const appdb::Row& r : *triggers) names.push_back(r.Text(0));
  EXPECT_THAT(names, ElementsAre("deletion_log_app", "deletion_log_no_delete",
                                 "deletion_log_no_update"));

  auto rows = raw->Query(
      "SELECT id, uuid, name, email, account_uuid, account_origin, bound_at "
      "FROM local_user");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  const appdb::Row& u = (*rows)[0];
  EXPECT_EQ(u.Int64(0), 1);
  const std::string uuid = u.Text(1);
  EXPECT_TRUE(base::ValidUUID(uuid)) << uuid;
  EXPECT_EQ(uuid.size(), 36u);
  // In the 8-4-4-4-12 text form the version digit opens the third group, at index 8 + 1 + 4 + 1 =
  // 14.
  EXPECT_EQ(uuid[14], '7') << uuid;  // version 7
  // Name, email and the account columns start out empty and bound_at is 0, which is the unbound
  // state that Binding describes.
  EXPECT_EQ(u.Text(2), "");
  EXPECT_EQ(u.Text(3), "");
  EXPECT_EQ(u.Text(4), "");
  EXPECT_EQ(u.Text(5), "");
  EXPECT_EQ(u.Int64(6), 0);

  // WAL mode is recorded in the database file, so a second connection reports it as well.
  auto mode = raw->QueryRow("PRAGMA journal_mode");
  ASSERT_TRUE(mode.has_value() && mode->has_value());
  EXPECT_EQ((*mode)->Text(0), "wal");
  ASSERT_TRUE(raw->Close().has_value());
  ASSERT_TRUE(p->Close().has_value());
}

TEST(OpenTest, ReopeningAppliesNothingAndKeepsTheLocalUser) {
  TempDir tmp;
  const std::string dir = tmp.Sub("p");
  std::string first_uuid;
  {
    auto p = Open(dir);
    ASSERT_TRUE(p.has_value());
    // Kept outside the block, because the first profile is closed and gone before the second Open,
    // which then has only the file to go by.
    first_uuid = (*p)->LocalUser()->uuid;
    ASSERT_TRUE((*p)->Close().has_value());
  }
  auto raw = RawDB(dir);
  auto before = raw->Query("SELECT version, applied_at FROM schema_migrations");
  auto p = Open(dir);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ((*p)->LocalUser()->uuid, first_uuid);
  auto after = raw->Query("SELECT version, applied_at FROM schema_migrations");
  ASSERT_TRUE(before.has_value() && after.has_value());
  ASSERT_EQ(before->size(), after->size());
  // A migration applied again would carry a new stamp, so equal applied_at values show that the
  // second Open ran none.
  for (size_t i = 0; i < before->size(); ++i) {
    EXPECT_EQ((*before)[i].Int64(1), (*after)[i].Int64(1));
  }
  EXPECT_EQ(CountRows(*raw, "local_user"), 1);
}

TEST(OpenTest, VersionOneProfileLosesSessionsAndGainsAppFlags) {
  TempDir tmp;
  const std::string dir = tmp.Sub("old");
  std::filesystem::create_directories(dir);
  auto raw = RawDB(dir);
  // The last argument stops at version 1, so the rows below are written in the old schema, where
  // sessions still takes a token as its third value.
  ASSERT_TRUE(internal::Migrate(
                  *raw, [] { return 1; }, 1)
                  .has_value());
  ASSERT_TRUE(raw->Exec("INSERT INTO local_user (id, uuid, created_at) "
                        "VALUES (1, 'u-old', 5)")
                  .has_value());
  ASSERT_TRUE(raw->Exec("INSERT INTO sessions VALUES "
                        "('https://a.example', 'u', 'secret-token', 10, 5)")
                  .has_value());
  ASSERT_TRUE(
      raw->Exec("INSERT INTO apps (app_uuid, name, path, "
                "registered_at) VALUES ('app1', 'A', 'apps/app1.db', 5)")
          .has_value());
  ASSERT_TRUE(raw->Close().has_value());

  auto p = Open(dir);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  raw = RawDB(dir);
  EXPECT_THAT(Versions(*raw), ElementsAre(1, 2, 3, 4, 5, 6, 7));
  EXPECT_EQ(CountRows(*raw, "sessions"), 0);
  EXPECT_EQ((*p)->LocalUser()->uuid, "u-old");
  auto app = (*p)->App("app1");
  ASSERT_TRUE(app.has_value());
  // The row was written before these two flags existed. Migrating must leave such an app marked as
  // local and not waiting for upload.
  EXPECT_TRUE(app->local);
  EXPECT_FALSE(app->upload_pending);

  // The dropped token is gone from the file itself, not only from the table.
  ASSERT_TRUE(raw->Close().has_value());
  // SQLite moves the write-ahead log into the main file when the last connection closes. Both
  // connections must be closed before the bytes are read, or profile.db could still hold pages
  // whose newer content is only in the log.
  ASSERT_TRUE((*p)->Close().has_value());
  std::ifstream in(dir + "/profile.db", std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)),
                          std::istreambuf_iterator<char>());
  // Searching an empty string would find no token either, so a failed read must not pass as
  // success.
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find("secret-token"), std::string::npos);
}

TEST(OpenTest, NewerSchemaOpensUnchanged) {
  TempDir tmp;
  const std::string dir = tmp.Sub("p");
  ASSERT_TRUE(Open(dir).has_value());
  auto raw = RawDB(dir);
  // Version 8 stands for a migration this program does not know, as if a newer one had used the
  // profile. Open must accept the database and leave that row in place.
  ASSERT_TRUE(
      raw->Exec("INSERT INTO schema_migrations VALUES (8, 1)").has_value());
  auto p = Open(dir);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_THAT(Versions(*raw), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
}

TEST(OpenTest, FailedMigrationIsRolledBackAndRetriedOnNextOpen) {
  TempDir tmp;
  const std::string dir = tmp.Sub("p");
  std::filesystem::create_directories(dir);
  auto raw = RawDB(dir);
  // Stops at version 2, so that migration 3 is the first one the next Open has to apply.
  ASSERT_TRUE(internal::Migrate(
                  *raw, [] { return 1; }, 2)
                  .has_value());
  // Something in the way of migration 3.
  ASSERT_TRUE(raw->Exec("CREATE TABLE geocode_cache (x)").has_value());

  auto failed = Open(dir);
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().message(), StartsWith("apply migration 3: "));
  // The failure undoes migration 3 alone; versions 1 and 2 were recorded earlier and stay.
  EXPECT_THAT(Versions(*raw), ElementsAre(1, 2));
  // Open gives up before it reaches the insert of the local user, so the table exists but is
  // empty.
  EXPECT_EQ(CountRows(*raw, "local_user"), 0);

  // With the obstacle gone, the next Open goes on from version 3 with no other repair.
  ASSERT_TRUE(raw->Exec("DROP TABLE geocode_cache").has_value());
  auto p = Open(dir);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_THAT(Versions(*raw), ElementsAre(1, 2, 3, 4, 5, 6, 7));
}

TEST(OpenTest, ConcurrentOpensOfOneFolderMigrateOnce) {
  TempDir tmp;
  const std::string dir = tmp.Sub("p");
  constexpr int kOpeners = 4;
  // The slots exist before any thread starts and each thread writes only its own, so no lock is
  // needed. A slot never written would show up as the "not run" error.
  std::vector<base::Result<std::shared_ptr<Profile>>> results(
      kOpeners, base::Fail(base::ErrorKind::kInternal, "not run"));
  std::vector<std::thread> threads;
  for (int i = 0; i < kOpeners; ++i) {
    // i is captured by value, because the loop changes it while the threads run.
    threads.emplace_back([&, i] { results[i] = Open(dir); });
  }
  for (auto& t : threads) t.join();
  std::string uuid;
  for (auto& r : results) {
    ASSERT_TRUE(r.has_value()) << r.error().message();
    auto user = (*r)->LocalUser();
    ASSERT_TRUE(user.has_value());
    // The first opener's identity is the yardstick. Every opener generates a UUID, but only one
    // may be stored, and all profiles must read that one.
    if (uuid.empty()) uuid = user->uuid;
    EXPECT_EQ(user->uuid, uuid);
  }
  auto raw = RawDB(dir);
  EXPECT_THAT(Versions(*raw), ElementsAre(1, 2, 3, 4, 5, 6, 7));
  EXPECT_EQ(CountRows(*raw, "local_user"), 1);
}

TEST(OpenTest, UnusableDirectoryFails) {
  TempDir tmp;
  ASSERT_TRUE(std::ofstream(tmp.Sub("file")).good());
  // A regular file in the middle of the path stops directory creation for any user, while a
  // permission bit would not stop root.
  auto p = Open(tmp.Sub("file/profile"));
  ASSERT_FALSE(p.has_value());
  EXPECT_THAT(p.error().message(), StartsWith("create profile dir: "));
}

// The statements in the profile say WHERE id = 1 and rely on there being no other row. The insert
// goes through the raw connection to show that the schema itself refuses a second one.
TEST_F(ProfileTest, LocalUserTableHoldsOnlyRowOne) {
  auto second = raw_->Exec(
      "INSERT INTO local_user (id, uuid, created_at) VALUES (2, 'x', 1)");
  ASSERT_FALSE(second.has_value());
  EXPECT_THAT(second.error().message(), HasSubstr("CHECK"));
  EXPECT_EQ(CountRows(*raw_, "local_user"), 1);
}

TEST_F(ProfileTest, DeletionLogIsPermanent) {
  // SQLite triggers fire once per affected row, so the log needs an entry before an UPDATE or
  // DELETE can be refused.
  ASSERT_TRUE(profile_->LogDeletion("app1", "test").has_value());
  for (const char* sql :
       {"UPDATE deletion_log SET reason = 'x'", "DELETE FROM deletion_log"}) {
    auto res = raw_->Exec(sql);
    ASSERT_FALSE(res.has_value()) << sql;
    EXPECT_THAT(res.error().message(), HasSubstr("deletion_log is permanent"));
  }
  // The entry has survived both attempts.
  EXPECT_EQ(CountRows(*raw_, "deletion_log"), 1);
}

TEST_F(ProfileTest, LocalUserReadsAndWrites) {
  ASSERT_TRUE(profile_->SetLocalUser("Ada", "ada@example.com").has_value());
  auto user = profile_->LocalUser();
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->name, "Ada");
  EXPECT_EQ(user->email, "ada@example.com");

  // The row never goes away in normal use; when it does, callers get the
  // profile's not-found error.
  ASSERT_TRUE(raw_->Exec("DELETE FROM local_user").has_value());
  auto missing = profile_->LocalUser();
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(base::ErrorKind::kProfileNotFound));
  // There is no "load local user" in front, because the query itself succeeded and merely found no
  // row.
  EXPECT_EQ(missing.error().message(), "profile: not found");
}

TEST_F(ProfileTest, SettingsUpsertAndMissingKey) {
  auto missing = profile_->Setting(kSettingDeviceName);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(base::ErrorKind::kProfileNotFound));

  ASSERT_TRUE(profile_->SetSetting(kSettingDeviceName, "one").has_value());
  ASSERT_TRUE(profile_->SetSetting(kSettingDeviceName, "two").has_value());
  EXPECT_EQ(profile_->Setting(kSettingDeviceName).value_or(""), "two");
  // The second write changed the existing row instead of adding another.
  EXPECT_EQ(CountRows(*raw_, "settings"), 1);
}

TEST_F(ProfileTest, ClosedProfileAnswersWithAnError) {
  ASSERT_TRUE(profile_->Close().has_value());
  auto res = profile_->Setting("x");
  ASSERT_FALSE(res.has_value());
  // The kind of the error survives the context that Setting puts in front of the message, so
  // callers can test for it.
  EXPECT_TRUE(res.error().Is(base::ErrorKind::kClosed));
}

// The environment belongs to the whole process, so the fixture records both variables and puts
// them back for whatever test runs next.
class DefaultDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Save("ORVANE_HOME", saved_orvane_);
    Save("HOME", saved_home_);
  }
  void TearDown() override {
    Restore("ORVANE_HOME", saved_orvane_);
    Restore("HOME", saved_home_);
  }
  // Copies the value, since a later setenv may invalidate the pointer from getenv. An unset
  // variable leaves the slot empty, which is distinct from one set to "".
  static void Save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name)) slot = v;
  }
  // A variable that was unset before is unset again, not set to an empty string.
  static void Restore(const char* name, const std::optional<std::string>& v) {
    if (v) {
      ::setenv(name, v->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::optional<std::string> saved_orvane_, saved_home_;
};

// HOME is set in every case, so the password database is not consulted and the results do not
// depend on the machine. A value in ORVANE_HOME comes back as written, trailing slash or relative
// path included, and an empty one falls through to HOME.
TEST_F(DefaultDirTest, FollowsOrvaneHomeThenHome) {
  struct Case {
    const char* orvane_home;  // nullptr: unset
    const char* home;
    std::string want;
  };
  const Case cases[] = {
      {"/srv/orvane/", "/home/u", "/srv/orvane/"},  // unchanged
      {"rel/dir", "/home/u", "rel/dir"},
      {"", "/home/u", "/home/u/.local/share/orvaneforms"},
      {nullptr, "/home/u", "/home/u/.local/share/orvaneforms"},
  };
  for (const Case& c : cases) {
    if (c.orvane_home) {
      ::setenv("ORVANE_HOME", c.orvane_home, 1);
    } else {
      ::unsetenv("ORVANE_HOME");
    }
    ::setenv("HOME", c.home, 1);
    EXPECT_EQ(DefaultDir(), c.want)
        << (c.orvane_home ? c.orvane_home : "(unset)");
  }
}

}  // namespace
}  // namespace orvane::profile
