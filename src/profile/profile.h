// The profile database "profile.db": what belongs to this device rather than to
// any app. The local user and its binding to a hosted account, the session of
// each hosted server, the registry of apps on this device, a few settings, the
// geocode cache and a permanent log of app deletions.
//
//   ORVANE_ASSIGN_OR_RETURN(std::shared_ptr<Profile> p, profile::Open(dir));
//   ORVANE_ASSIGN_OR_RETURN(AppReg app, p->App(uuid));
//
// A Profile is safe for use by many threads at once. Missing rows answer with
// kProfileNotFound ("profile: not found"); binding a bound profile to another
// account answers kAlreadyBound. Access tokens never enter this database: the
// key store holds them.
#ifndef ORVANE_PROFILE_PROFILE_H_
#define ORVANE_PROFILE_PROFILE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "appdb/sqlite.h"
#include "base/error.h"
#include "profile/log_index_watch.h"

namespace orvane::profile {

// The file name of the database inside the profile directory.
inline constexpr char kDatabaseFile[] = "profile.db";

// Setting keys.
inline constexpr char kSettingServerOrigin[] = "server_origin";
inline constexpr char kSettingAccountEmail[] = "account_email";
inline constexpr char kSettingDeviceName[] = "device_name";

// Reasons written to the deletion log.
inline constexpr char kReasonRemoved[] = "removed from this device";
inline constexpr char kReasonNewAccount[] =
    "another account signed in on this device; local copy wiped";
inline constexpr char kReasonRevoked[] =
    "server said access was revoked; local copy wiped";

// One row of the app registry.
struct AppReg {
  std::string app_uuid;
  std::string name;
  std::string description;
  std::string icon;
  // The app database file. Written relative to the profile directory when it
  // lies inside it; always read back as a usable (joined) path.
  std::string path;
  // Empty for an app that lives only on this device.
  std::string server_origin;
  // "adiantum" or "none", as the app's manifest records it.
  std::string encryption_mode;
  // This device holds a copy of the app's database.
  bool local = false;
  // The app exists only here and waits to be uploaded to the account.
  bool upload_pending = false;

  friend bool operator==(const AppReg&, const AppReg&) = default;
};

// The session of one hosted server origin.
struct Session {
  std::string server_origin;
  std::string user_uuid;
  int64_t expires_at = 0;  // end of the access token's validity, ms
  // The access token. The profile never stores or fills it (it stays empty
  // here); the key store holds it. Never log it.
  std::string token;
  int64_t refresh_expires_at = 0;  // 0 when not set
};

// The local user's identity and its account binding.
struct Binding {
  std::string uuid;            // equal to account_uuid once bound
  std::string account_uuid;    // empty while unbound
  std::string account_origin;  // server of the bound account
  int64_t bound_at = 0;        // ms; 0 while unbound

  bool Bound() const { return !account_uuid.empty(); }
  // True when `identity` (a revision's author, possibly "user:"-prefixed) is
  // the local user.
  bool IsMe(std::string_view identity) const;
};

// One cached geocoder answer.
struct GeocodeEntry {
  double lat = 0;  // meaningful only when found
  double lon = 0;
  std::string label;
  bool found = false;
  std::string street;
  std::string city;
  std::string region;
  std::string postcode;
  std::string country;

  bool HasParts() const;
  friend bool operator==(const GeocodeEntry&, const GeocodeEntry&) = default;
};

struct LocalUserInfo {
  std::string uuid;
  std::string name;
  std::string email;
};

class Profile;

// The profile directory: ORVANE_HOME when set and not empty, otherwise
// ~/.local/share/orvaneforms (".local/share/orvaneforms" when the home
// directory is unknown).
std::string DefaultDir();

// Creates the directory (mode 0700 for each folder it makes), opens
// "profile.db", migrates it and makes sure the local user exists. A failed Open
// leaves nothing open.
base::Result<std::shared_ptr<Profile>> Open(const std::string& dir);

class Profile {
 public:
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  // The directory given to Open, unchanged.
  const std::string& Dir() const { return dir_; }
  // Closes the database; later calls fail with kClosed.
  base::Status Close();

  // Local user and settings.
  base::Result<LocalUserInfo> LocalUser();
  base::Status SetLocalUser(std::string_view name, std::string_view email);
  base::Result<std::string> Setting(std::string_view key);
  base::Status SetSetting(std::string_view key, std::string_view value);

  // App registry.
  base::Status RegisterApp(const AppReg& app);
  base::Result<AppReg> App(std::string_view app_uuid);
  base::Result<std::vector<AppReg>> Apps();
  base::Result<std::vector<AppReg>> RecentApps(int64_t limit);
  base::Result<std::vector<AppReg>> AppsAwaitingUpload();
  base::Status TouchRecent(std::string_view app_uuid);
  base::Status SetAppLocal(std::string_view app_uuid, bool local);
  base::Status SetAppUploadPending(std::string_view app_uuid, bool pending);
  base::Status RemoveApp(std::string_view app_uuid);
  base::Status LogDeletion(std::string_view app_uuid, std::string_view reason);

  // Sessions, binding and reset.
  base::Status SaveSession(std::string_view origin, std::string_view user_uuid,
                           int64_t expires_at, int64_t refresh_expires_at);
  // The session only while now < expires_at.
  base::Result<profile::Session> Session(std::string_view origin);
  // The session whatever its expiry.
  base::Result<profile::Session> SessionAny(std::string_view origin);
  base::Status SetSessionExpiry(std::string_view origin, int64_t expires_at,
                                int64_t refresh_expires_at);
  base::Status DeleteSession(std::string_view origin);
  base::Result<Binding> LocalBinding();
  base::Status BindAccount(std::string_view account_uuid,
                           std::string_view origin);
  // A mark of the profile's state that differs between two reads whenever a
  // change was committed in between, by this program's connection or by
  // another connection to the file. Reads no table, and while the header of
  // the file's log index shows no commit, not even the connection: callers
  // keep what they read from the profile for as long as the mark stays the
  // same.
  struct ChangeMark {
    int64_t own = 0;     // rows this connection has changed
    int64_t others = 0;  // SQLite's data_version
    friend bool operator==(const ChangeMark&, const ChangeMark&) = default;
  };
  base::Result<ChangeMark> Changes();
  // Wipes the registry, sessions, cursors, geocode cache and account settings
  // and gives the local user a fresh identity, all in one transaction. App
  // files, keys and stored credentials are the caller's to remove.
  base::Status ResetForNewAccount();

  // Geocode cache. Addresses are compared byte for byte.
  base::Result<std::map<std::string, GeocodeEntry>> GeocodeLookup(
      const std::vector<std::string>& addresses);
  base::Status GeocodeStore(const std::map<std::string, GeocodeEntry>& entries);

  // Replaces the clock (ms since the epoch) that stamps rows. For tests; call
  // it before the profile is shared.
  void SetClockForTesting(std::function<int64_t()> now) {
    now_ = std::move(now);
  }

 private:
  friend base::Result<std::shared_ptr<Profile>> Open(const std::string& dir);
  Profile(std::shared_ptr<appdb::DB> db, std::string dir);

  int64_t Now() const { return now_(); }
  // Re-points a local app whose file has moved to its canonical place.
  void Locate(AppReg& app);
  base::Result<std::vector<AppReg>> QueryApps(std::string_view sql,
                                              std::span<const appdb::Arg> args);
  base::Result<Binding> ReadBinding(appdb::Querier& q);

  std::shared_ptr<appdb::DB> db_;
  std::string dir_;
  std::function<int64_t()> now_;
  // The last mark read and the log index header seen just before it: while
  // the header stays the same, nothing was committed and the mark stands.
  std::mutex mark_mu_;
  LogIndexWatch log_index_;                           // under mark_mu_
  std::optional<LogIndexWatch::Header> mark_header_;  // under mark_mu_
  ChangeMark mark_;                                   // under mark_mu_
};

}  // namespace orvane::profile

#endif  // ORVANE_PROFILE_PROFILE_H_
