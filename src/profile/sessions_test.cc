/*
 * Checks sessions, the account binding, the change mark and the reset for a new account against a
 * real database file. Calls go through profile_, while raw_ both inspects rows and plays the part
 * of another connection committing changes. Expiry and binding times are set relative to now_,
 * which tests advance when an old and a new timestamp must be told apart. The reset tests first
 * fill the affected tables, then compare what a successful or a failed reset leaves behind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "profile/profile.h"
#include "profile/test_support.h"

namespace orvane::profile {
namespace {

using testing::CountRows;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr char kOrigin[] = "https://hosted.example";

using SessionTest = testing::ProfileTest;

// Session refuses a row once the clock reaches expires_at, so an expiry equal to now is already
// too late, while SessionAny returns the row regardless.
TEST_F(SessionTest, SessionIsValidOnlyBeforeItsExpiry) {
  struct Case {
    int64_t expires_in;  // relative to now
    bool valid;
  };
  for (const Case c : {Case{-1, false}, Case{0, false}, Case{1, true}}) {
    // Each round replaces the row of the round before, since the origin is the table's conflict
    // key.
    ASSERT_TRUE(profile_->SaveSession(kOrigin, "user-1", now_ + c.expires_in, 0)
                    .has_value());
    auto any = profile_->SessionAny(kOrigin);
    ASSERT_TRUE(any.has_value());
    EXPECT_EQ(any->expires_at, now_ + c.expires_in);
    auto live = profile_->Session(kOrigin);
    EXPECT_EQ(live.has_value(), c.valid) << c.expires_in;
    // An expired session gives the same error kind as an absent one, so callers of Session cannot
    // tell them apart by it.
    if (!live) {
      EXPECT_TRUE(live.error().Is(base::ErrorKind::kProfileNotFound));
    }
  }
  auto absent = profile_->SessionAny("https://other.example");
  ASSERT_FALSE(absent.has_value());
  EXPECT_TRUE(absent.error().Is(base::ErrorKind::kProfileNotFound));
}

TEST_F(SessionTest, SavingAgainReplacesTheOriginsRow) {
  ASSERT_TRUE(
      profile_->SaveSession(kOrigin, "user-1", now_ + 10, 20).has_value());
  // Separates the two saves in time, so the final check can show that created_at belongs to the
  // second one.
  now_ += 5;
  ASSERT_TRUE(profile_->SaveSession(kOrigin, "user-2", now_ + 100, now_ + 200)
                  .has_value());
  auto s = profile_->Session(kOrigin);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->server_origin, kOrigin);
  EXPECT_EQ(s->user_uuid, "user-2");
  EXPECT_EQ(s->expires_at, now_ + 100);
  EXPECT_EQ(s->refresh_expires_at, now_ + 200);
  EXPECT_EQ(s->token, "");  // never held here
  EXPECT_EQ(CountRows(*raw_, "sessions"), 1);
  auto created = raw_->QueryRow("SELECT created_at FROM sessions");
  ASSERT_TRUE(created && *created);
  EXPECT_EQ((*created)->Int64(0), now_);
}

TEST_F(SessionTest, ExpiryUpdateAndDeletion) {
  // Both succeed without a row and create none.
  ASSERT_TRUE(profile_->SetSessionExpiry(kOrigin, 1, 2).has_value());
  // Neither statement checks how many rows it matched, which is why a missing origin is not an
  // error.
  ASSERT_TRUE(profile_->DeleteSession(kOrigin).has_value());
  EXPECT_EQ(CountRows(*raw_, "sessions"), 0);

  ASSERT_TRUE(profile_->SaveSession(kOrigin, "u", now_ + 1, 0).has_value());
  // A second origin with the same user shows that the deletion below is limited to one origin.
  ASSERT_TRUE(
      profile_->SaveSession("https://b.example", "u", now_ + 1, 0).has_value());
  ASSERT_TRUE(
      profile_->SetSessionExpiry(kOrigin, now_ + 50, now_ + 60).has_value());
  auto s = profile_->SessionAny(kOrigin);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->expires_at, now_ + 50);
  EXPECT_EQ(s->refresh_expires_at, now_ + 60);
  ASSERT_TRUE(profile_->DeleteSession(kOrigin).has_value());
  EXPECT_FALSE(profile_->SessionAny(kOrigin).has_value());
  EXPECT_TRUE(profile_->SessionAny("https://b.example").has_value());
}

TEST_F(SessionTest, BindingTakesTheAccountsIdentityOnce) {
  // Gives the user a name and email first, so there is something for binding to leave alone.
  ASSERT_TRUE(profile_->SetLocalUser("Ada", "ada@example.com").has_value());
  auto fresh = profile_->LocalBinding();
  ASSERT_TRUE(fresh.has_value());
  EXPECT_FALSE(fresh->Bound());
  EXPECT_EQ(fresh->bound_at, 0);

  ASSERT_TRUE(profile_->BindAccount("acct-1", kOrigin).has_value());
  auto user = profile_->LocalUser();
  ASSERT_TRUE(user.has_value());
  // Binding replaces the local user's own uuid with the account's, besides recording the account.
  EXPECT_EQ(user->uuid, "acct-1");
  EXPECT_EQ(user->name, "Ada");  // untouched
  EXPECT_EQ(user->email, "ada@example.com");

  // Binding the same account again passes the check and runs the same update, so the origin and
  // the time are both renewed.
  now_ += 10;
  ASSERT_TRUE(
      profile_->BindAccount("acct-1", "https://moved.example").has_value());
  auto again = profile_->LocalBinding();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->uuid, "acct-1");
  EXPECT_EQ(again->account_uuid, "acct-1");
  EXPECT_EQ(again->account_origin, "https://moved.example");
  EXPECT_EQ(again->bound_at, now_);

  // A different account is refused before the update runs, and the transaction ends without a
  // commit, so the row keeps its earlier values.
  auto other = profile_->BindAccount("acct-2", kOrigin);
  ASSERT_FALSE(other.has_value());
  EXPECT_TRUE(other.error().Is(base::ErrorKind::kAlreadyBound));
  EXPECT_EQ(other.error().message(),
            "profile: already bound to a different account");
  auto after = profile_->LocalBinding();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->uuid, "acct-1");
  EXPECT_EQ(after->account_origin, "https://moved.example");
  EXPECT_EQ(after->bound_at, now_);
}

// Every way the sign-in state changes moves the mark, whether this profile's
// connection or another one committed it; reads leave it where it is.
TEST_F(SessionTest, ChangeMarkMovesWithEveryCommittedChange) {
  // A failed read is recorded and turned into a default mark, so the comparisons can go on.
  auto mark = [&] {
    auto m = profile_->Changes();
    EXPECT_TRUE(m.has_value()) << m.error().message();
    return m.value_or(Profile::ChangeMark{});
  };
  // The order matters. Expiry needs the session saved before it, and "save again" puts back the
  // row that the other connection deleted, so that "sign out" has a row to remove; total_changes()
  // counts changed rows, and a deletion that matches nothing would not move it.
  struct Case {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"save session",
       [&] { ASSERT_TRUE(profile_->SaveSession(kOrigin, "u1", 1, 2)); }},
      {"expiry",
       [&] { ASSERT_TRUE(profile_->SetSessionExpiry(kOrigin, 3, 4)); }},
      {"bind", [&] { ASSERT_TRUE(profile_->BindAccount("acct-1", kOrigin)); }},
      {"other connection's update",
       [&] {
         ASSERT_TRUE(raw_->Exec("UPDATE sessions SET refresh_expires_at = 9"));
       }},
      {"other connection's delete",
       [&] { ASSERT_TRUE(raw_->Exec("DELETE FROM sessions")); }},
      // The log starts again from its first frame: a change of the same
      // size as one before it still moves the mark.
      {"other connection's change after the log restarts",
       [&] {
         // The checkpoint empties the write-ahead log. Changes returns its kept mark while the log
         // header equals the one it last saw, so a log that starts over must not pass for the
         // earlier one.
         ASSERT_TRUE(raw_->Exec("PRAGMA wal_checkpoint(TRUNCATE)"));
         ASSERT_TRUE(raw_->Exec(
             "UPDATE local_user SET bound_at = bound_at + 1 WHERE id = 1"));
       }},
      {"save again",
       [&] { ASSERT_TRUE(profile_->SaveSession(kOrigin, "u1", 1, 2)); }},
      {"sign out", [&] { ASSERT_TRUE(profile_->DeleteSession(kOrigin)); }},
      {"reset", [&] { ASSERT_TRUE(profile_->ResetForNewAccount()); }},
  };
  Profile::ChangeMark before = mark();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    const Profile::ChangeMark after = mark();
    // Compared with the mark of the previous step, not the first one, so each change has to move
    // it by itself.
    EXPECT_NE(after, before);
    (void)profile_->LocalBinding();
    (void)profile_->SessionAny(kOrigin);
    (void)raw_->QueryRow("SELECT COUNT(*) FROM sessions");
    // The reads above come from both connections. They commit nothing, so the mark must come back
    // equal.
    EXPECT_EQ(mark(), after);
    before = after;
  }
}

// IsMe works on the uuid field alone, so no database is needed. One leading "user:" is removed
// before comparing: "user:u1" becomes "u1" and matches, while "user:user:u1" becomes "user:u1" and
// does not. An empty uuid is refused up front; otherwise "user:", which shrinks to nothing, would
// match an unset identity.
TEST(BindingTest, IsMe) {
  struct Case {
    std::string binding_uuid, identity;
    bool want;
  };
  const Case cases[] = {
      {"u1", "u1", true},
      {"u1", "user:u1", true},
      {"u1", "user:user:u1", false},  // one prefix only
      {"u1", "group:u1", false},
      {"u1", "", false},
      {"u1", "user:", false},
      {"", "", false},
      {"", "user:", false},
      {"", "anything", false},
  };
  for (const Case& c : cases) {
    Binding b;
    b.uuid = c.binding_uuid;
    EXPECT_EQ(b.IsMe(c.identity), c.want)
        << "uuid=" << c.binding_uuid << " identity=" << c.identity;
  }
}

// Adds data for the reset to wipe and a textual picture of the tables, so one test can check what
// goes and the other that nothing changed.
class ResetTest : public testing::ProfileTest {
 protected:
  // Fills the tables the reset clears and also two things it must keep: the device name setting
  // and a diagnostics row. It must run before the reset, and on a profile not yet bound to another
  // account.
  void Populate() {
    for (const char* id : {"app-a", "app-b"}) {
      AppReg app;
      app.app_uuid = id;
      app.name = std::string("Name ") + id;
      app.path = dir_ + "/apps/" + id + ".db";
      ASSERT_TRUE(profile_->RegisterApp(app).has_value());
      // Gives the apps different registration times, because the reset writes its log entries in
      // that order: app-a, then app-b.
      now_ += 1;
    }
    ASSERT_TRUE(
        raw_->Exec("INSERT INTO sync_cursors VALUES ('app-a', 3)").has_value());
    ASSERT_TRUE(
        profile_->SaveSession(kOrigin, "acct-1", now_ + 9, 0).has_value());
    // The failure test depends on this row: its trigger fires per deleted row, so an empty table
    // would let the reset succeed.
    ASSERT_TRUE(
        profile_->GeocodeStore({{"1 Main St", GeocodeEntry{}}}).has_value());
    ASSERT_TRUE(
        profile_->SetSetting(kSettingServerOrigin, kOrigin).has_value());
    ASSERT_TRUE(profile_->SetSetting(kSettingAccountEmail, "a@x").has_value());
    ASSERT_TRUE(profile_->SetSetting(kSettingDeviceName, "Laptop").has_value());
    ASSERT_TRUE(raw_->Exec("INSERT INTO diagnostics_prefs VALUES ('k', 'v')")
                    .has_value());
    ASSERT_TRUE(profile_->SetLocalUser("Ada", "ada@x").has_value());
    // From here on the local uuid is "acct-1", as binding overwrites it.
    ASSERT_TRUE(profile_->BindAccount("acct-1", kOrigin).has_value());
  }

  // Every row of the tables the reset touches, as text.
  std::vector<std::string> Snapshot() {
    std::vector<std::string> out;
    for (const char* table :
         {"apps", "sessions", "sync_cursors", "geocode_cache", "settings",
          "local_user", "deletion_log", "diagnostics_prefs"}) {
      // The name is joined into the text because SQL parameters can stand for values but not for
      // tables.
      auto rows = raw_->Query(std::string("SELECT * FROM ") + table);
      EXPECT_TRUE(rows.has_value()) << table;
      for (const appdb::Row& r : rows.value_or(appdb::Rows{})) {
        std::string line = table;
        // Starting with the table name keeps rows of different tables apart even when their values
        // are equal.
        for (int i = 0; i < r.size(); ++i) line += "|" + r.Text(i);
        out.push_back(line);
      }
    }
    return out;
  }
};

TEST_F(ResetTest, ResetWipesAccountDataAndStartsANewIdentity) {
  Populate();
  // Populate has bound the profile, so this is the account's uuid, which the reset must replace.
  const std::string old_uuid = profile_->LocalUser()->uuid;
  ASSERT_TRUE(profile_->ResetForNewAccount().has_value());

  auto log = raw_->Query(
      "SELECT app_uuid, name, reason FROM deletion_log "
      "ORDER BY id");
  ASSERT_TRUE(log.has_value());
  std::vector<std::string> lines;
  for (const appdb::Row& r : *log)
    lines.push_back(r.Text(0) + "|" + r.Text(1) + "|" + r.Text(2));
  const std::string wiped = kReasonNewAccount;
  const std::string removed = kReasonRemoved;
  // Each app appears twice. The reset's first statement logs both with the reason of the wipe, and
  // deleting the rows afterwards fires the removal trigger for both, which gives two entries of
  // one kind followed by two of the other.
  EXPECT_THAT(lines, ElementsAre("app-a|Name app-a|" + wiped,
                                 "app-b|Name app-b|" + wiped,
                                 "app-a|Name app-a|" + removed,
                                 "app-b|Name app-b|" + removed));

  for (const char* table :
       {"apps", "sessions", "sync_cursors", "geocode_cache"})
    EXPECT_EQ(CountRows(*raw_, table), 0) << table;
  EXPECT_FALSE(profile_->Setting(kSettingServerOrigin).has_value());
  EXPECT_FALSE(profile_->Setting(kSettingAccountEmail).has_value());
  // The reset deletes two settings by key, so a setting that belongs to the device rather than the
  // account stays.
  EXPECT_EQ(profile_->Setting(kSettingDeviceName).value_or(""), "Laptop");
  EXPECT_EQ(CountRows(*raw_, "diagnostics_prefs"), 1);

  auto user = profile_->LocalUser();
  ASSERT_TRUE(user.has_value());
  EXPECT_NE(user->uuid, old_uuid);
  EXPECT_NE(user->uuid, "acct-1");
  EXPECT_TRUE(base::ValidUUID(user->uuid));
  // In the text form, 8 digits, a dash, 4 digits and a dash fill positions 0 to 13, so position 14
  // holds the version digit: a version 7 UUID.
  EXPECT_EQ(user->uuid[14], '7');
  EXPECT_EQ(user->name, "");
  EXPECT_EQ(user->email, "");
  auto binding = profile_->LocalBinding();
  ASSERT_TRUE(binding.has_value());
  EXPECT_FALSE(binding->Bound());
  EXPECT_EQ(binding->account_origin, "");
  EXPECT_EQ(binding->bound_at, 0);
  // Both calls must report the same new identity, now tied to no account.
  EXPECT_EQ(binding->uuid, user->uuid);

  // A new account can now be bound.
  EXPECT_TRUE(profile_->BindAccount("acct-2", kOrigin).has_value());
}

TEST_F(ResetTest, FailedResetLeavesEveryTableAsItWas) {
  Populate();
  // The fifth statement fails after four have run inside the transaction.
  ASSERT_TRUE(
      raw_->Exec("CREATE TRIGGER no_wipe BEFORE DELETE ON geocode_cache "
                 "BEGIN SELECT RAISE(ABORT, 'blocked'); END")
          .has_value());
  // Taken after the trigger is in place and just before the reset. It includes the deletion log,
  // so entries left over from the first statement would show as a difference.
  const std::vector<std::string> before = Snapshot();
  auto st = profile_->ResetForNewAccount();
  ASSERT_FALSE(st.has_value());
  // The message names the statement that failed, in quotes, followed by the cause from the
  // database.
  EXPECT_THAT(st.error().message(),
              HasSubstr("reset profile: \"DELETE FROM geocode_cache\": "));
  EXPECT_THAT(st.error().message(), HasSubstr("blocked"));
  // The four statements that had already run, including the deletion of the apps and sessions,
  // must be undone together.
  EXPECT_EQ(Snapshot(), before);
  // The profile is usable afterwards (the transaction ended).
  EXPECT_TRUE(profile_->LocalBinding().has_value());
}

}  // namespace
}  // namespace orvane::profile
