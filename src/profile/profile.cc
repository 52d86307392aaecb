/*
 * Opens the profile database and answers for the local user and the settings. Open makes the
 * directory, opens the file, migrates it and then inserts the local user, in that order, because
 * each step needs what the one before it made. The queries here share the one connection in db_,
 * and a failed one comes back with a short context in front of its message.
 */
#include "profile/profile.h"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "base/quote.h"
#include "base/uuid.h"
#include "profile/migrations.h"
#include "profile/paths.h"
#include "sqliteuri/uri.h"

namespace orvane::profile {
namespace {

using base::ErrorKind;

int64_t SystemNowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// HOME wins over the password database, and an empty HOME counts as unset. The result is empty
// when neither names a directory.
std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0)
    return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  // The strings in pw point into this buffer, so pw_dir has to be copied into the returned string
  // before the function ends. An entry too large for it makes getpwuid_r fail.
  char buf[4096];
  // A return of 0 is not yet a hit: for a uid without an entry, found is null.
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && *found->pw_dir != 0) {
    return found->pw_dir;
  }
  return "";
}

// The profile database waits up to five seconds for another writer, keeps a
// write-ahead log and enforces foreign keys, on every connection.
sqliteuri::Params ConnectionParams() {
  return {{"_pragma",
           {"busy_timeout(5000)", "journal_mode(WAL)", "foreign_keys(on)"}}};
}

// Row 1 of local_user, made once with a fresh identity.
constexpr char kEnsureLocalUser[] =
    "INSERT INTO local_user (id, uuid, created_at) "
    "SELECT 1, ?, ? WHERE NOT EXISTS (SELECT 1 FROM local_user WHERE id = 1)";

}  // namespace

std::string DefaultDir() {
  if (const char* env = std::getenv("ORVANE_HOME"); env != nullptr && *env != 0)
    return env;
  const std::string home = HomeDir();
  return internal::JoinPath(home.empty() ? std::string_view(".") : home,
                            ".local/share/orvaneforms");
}

base::Result<std::shared_ptr<Profile>> Open(const std::string& dir) {
  ORVANE_RETURN_IF_ERROR(internal::MakeDirs(dir), "create profile dir");
  ORVANE_ASSIGN_OR_RETURN(
      std::shared_ptr<appdb::DB> db,
      appdb::OpenDatabase(internal::JoinPath(dir, kDatabaseFile),
                          ConnectionParams(), /*create=*/true),
      "open profile db");
  // The constructor is private and Open is a friend, so make_shared could not be used here.
  std::shared_ptr<Profile> profile(new Profile(db, dir));
  // Drops the result of Close, so the caller sees the error that stopped Open.
  auto fail = [&](base::Error err) {
    (void)db->Close();
    return std::unexpected(std::move(err));
  };
  auto now = [&profile] { return profile->Now(); };
  if (base::Status st = internal::Migrate(*db, now); !st) {
    return fail(std::move(st).error());
  }
  // On a reopen the NOT EXISTS selects nothing: the new UUID is thrown away and the stored one
  // stays.
  if (auto st = db->Exec(kEnsureLocalUser, base::NewUUID(), profile->Now());
      !st) {
    return fail(std::move(st).error().Wrap("ensure local user"));
  }
  return profile;
}

// log_index_ is built from the member dir_, since the parameter has been moved from by then. This
// needs dir_ to stay declared before log_index_ in the class.
Profile::Profile(std::shared_ptr<appdb::DB> db, std::string dir)
    : db_(std::move(db)),
      dir_(std::move(dir)),
      now_(SystemNowMillis),
      log_index_(internal::JoinPath(dir_, kDatabaseFile)) {}

base::Status Profile::Close() {
  {
    // The index may shrink once no connection of this program holds it.
    std::lock_guard lock(mark_mu_);
    log_index_.Stop();
  }
  return db_->Close();
}

base::Result<LocalUserInfo> Profile::LocalUser() {
  ORVANE_ASSIGN_OR_RETURN(
      auto row,
      db_->QueryRow("SELECT uuid, name, email FROM local_user WHERE id = 1"),
      "load local user");
  if (!row) return base::Fail(ErrorKind::kProfileNotFound);
  return LocalUserInfo{row->Text(0), row->Text(1), row->Text(2)};
}

// Overwrites both fields, so to change one a caller must pass the current value of the other.
base::Status Profile::SetLocalUser(std::string_view name,
                                   std::string_view email) {
  ORVANE_RETURN_IF_ERROR(
      db_->Exec("UPDATE local_user SET name = ?, email = ? WHERE id = 1", name,
                email),
      "set local user");
  return base::Ok();
}

// A missing key is the error kProfileNotFound rather than an empty string, so a caller with a
// default has to supply it.
base::Result<std::string> Profile::Setting(std::string_view key) {
  ORVANE_ASSIGN_OR_RETURN(
      auto row, db_->QueryRow("SELECT value FROM settings WHERE key = ?", key),
      fmt::format("load setting {}", base::Quote(key)));
  if (!row) return base::Fail(ErrorKind::kProfileNotFound);
  return row->Text(0);
}

// Inserts or overwrites in one statement: writing "one" and then "two" leaves a single row holding
// "two".
base::Status Profile::SetSetting(std::string_view key, std::string_view value) {
  ORVANE_RETURN_IF_ERROR(
      db_->Exec("INSERT INTO settings (key, value) VALUES (?, ?) "
                "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                key, value),
      fmt::format("set setting {}", base::Quote(key)));
  return base::Ok();
}

}  // namespace orvane::profile
