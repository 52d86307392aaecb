// The account server's data, in one SQLite file ("hosted.db") in the folder
// the server is given: accounts, the devices each account has signed in on,
// access tokens and device credentials (as digests only), one-time sign-in
// codes of the browser sign-in, and the apps each account holds.
//
// A device belongs to one account at a time: signing it in to another account
// is refused until the first account removes it (or is deleted). Every sign-in
// of a device gives it a fresh device credential and revokes the one it had.
#ifndef ORVANE_TOOLS_HOSTED_STORE_H_
#define ORVANE_TOOLS_HOSTED_STORE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appdb/sqlite.h"
#include "base/error.h"

namespace orvane::hosted {

inline constexpr char kDatabaseFile[] = "hosted.db";

struct Account {
  std::string uuid;
  std::string email;  // trimmed, lower case
  std::string name;
  std::string password_hash;  // empty for accounts made by a provider sign-in
  std::string provider;       // "" (password), "google" or "apple"
  bool verified = false;
  int64_t created_at = 0;
};

struct Device {
  std::string uuid;
  std::string account_uuid;
  std::string name;
  std::string public_key;  // standard base64 of the 32-byte Ed25519 key
  std::string status;      // "approved" or "pending"
  int64_t created_at = 0;
  int64_t last_active_at = 0;
};

// Who a valid access token speaks for.
struct Grant {
  std::string account_uuid;
  std::string device_uuid;
};

struct TimeLimits {
  int64_t access_ms = 0;   // life of an access token
  int64_t refresh_ms = 0;  // life of a device credential from its last use
};

// The secrets a sign-in or refresh hands out, in the clear this once.
struct Issued {
  std::string account_uuid;
  std::string token;
  int64_t expires_at = 0;
  std::string credential;  // empty on refresh: the device keeps its own
  int64_t credential_expires_at = 0;
};

enum class SignInRefusal {
  kNone,
  kOtherAccount,  // the device is held by another account
  kKeyMismatch,   // the device is known with another public key
};

struct SignInOutcome {
  SignInRefusal refusal = SignInRefusal::kNone;
  Device device;
  Issued issued;
};

// What a one-time browser sign-in code stands for.
struct CodeGrant {
  std::string account_uuid;
  std::string device_uuid;
  std::string public_key;
  std::string device_name;
  std::string state;
};

struct HostedApp {
  std::string uuid;
  std::string account_uuid;
  std::string name;
  std::string description;
  std::string icon;
};

// A group of people an account keeps for all its apps.
struct Group {
  std::string uuid;
  std::string account_uuid;  // who made it and manages it
  std::string name;
  int64_t created_at = 0;
  int64_t member_count = 0;
};

struct GroupMember {
  std::string account_uuid;
  std::string name;
  std::string email;
  int64_t added_at = 0;
};

// An invitation to an app, for one address. The token that accepts it is
// kept as its digest only.
struct Invitation {
  std::string app_uuid;
  std::string email;  // normalised
  std::string role;
  std::string invited_by;
  int64_t created_at = 0;
  int64_t expires_at = 0;
};

enum class AcceptOutcome {
  kAccepted,
  kUnknown,       // no such token, used already or expired
  kOtherAddress,  // made for another address; left unused
};

class Store {
 public:
  // Creates the folder (mode 0700) and the database when missing.
  static base::Result<std::unique_ptr<Store>> Open(const std::string& dir);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  base::Status Close();

  // nullopt when an account already uses the address.
  base::Result<std::optional<Account>> CreateAccount(Account account);
  base::Result<std::optional<Account>> AccountByEmail(std::string_view email);
  base::Result<std::optional<Account>> AccountByUUID(std::string_view uuid);
  base::Status SetVerified(std::string_view account_uuid);
  // Replaces the password hash of the account with this (normalised)
  // address; false when no account has it.
  base::Result<bool> SetPasswordHash(std::string_view email,
                                     std::string_view password_hash);
  // Removes the account with its devices, secrets, codes and apps.
  base::Status DeleteAccount(std::string_view account_uuid);

  // Registers or finds the device for the account and, unless refused, issues
  // an access token and a new device credential (revoking the old one), all in
  // one transaction. A new device is approved when the account has no approved
  // device yet, else pending.
  base::Result<SignInOutcome> SignIn(std::string_view account_uuid,
                                     std::string_view device_uuid,
                                     std::string_view public_key,
                                     std::string_view device_name, int64_t now,
                                     TimeLimits limits);
  // A new access token for the holder of `credential` on `device_uuid`; the
  // credential's life starts again. nullopt when the credential is unknown,
  // expired or not that device's.
  base::Result<std::optional<Issued>> Refresh(std::string_view credential,
                                              std::string_view device_uuid,
                                              int64_t now, TimeLimits limits);
  // The account and device of a valid access token; nullopt otherwise.
  base::Result<std::optional<Grant>> TokenGrant(std::string_view token,
                                                int64_t now);
  // Revokes every token and credential of the device (signing it out).
  base::Status SignOutDevice(std::string_view device_uuid);

  base::Result<std::vector<Device>> Devices(std::string_view account_uuid);
  base::Result<std::optional<Device>> DeviceOf(std::string_view account_uuid,
                                               std::string_view device_uuid);
  // False when the account has no such device.
  base::Result<bool> SetDeviceStatus(std::string_view account_uuid,
                                     std::string_view device_uuid,
                                     std::string_view status);
  base::Result<bool> RenameDevice(std::string_view account_uuid,
                                  std::string_view device_uuid,
                                  std::string_view name);
  // Forgets the device with its secrets, so it may sign in to any account.
  base::Result<bool> RemoveDevice(std::string_view account_uuid,
                                  std::string_view device_uuid);

  // A one-time code for the browser sign-in, valid until `expires_at`.
  base::Result<std::string> IssueCode(const CodeGrant& grant,
                                      int64_t expires_at);
  // Uses the code up: nullopt when unknown, used or expired.
  base::Result<std::optional<CodeGrant>> TakeCode(std::string_view code,
                                                  int64_t now);

  base::Result<std::vector<HostedApp>> Apps(std::string_view account_uuid);
  base::Result<std::optional<HostedApp>> AppByUUID(std::string_view uuid);
  // Stores the app; nullopt when another account holds that identifier
  // (the account's own app is given back unchanged).
  base::Result<std::optional<HostedApp>> CreateApp(HostedApp app, int64_t now);
  // Takes the name, description and icon an app's own design now gives it;
  // an empty name leaves the row as it is.
  base::Status SetAppLook(std::string_view uuid, std::string_view name,
                          std::string_view description, std::string_view icon);

  // ---- Groups (store_sharing.cc). ----
  base::Result<Group> CreateGroup(std::string_view account_uuid,
                                  std::string_view name, int64_t now);
  // The groups the account made, by name, with their member counts.
  base::Result<std::vector<Group>> Groups(std::string_view account_uuid);
  base::Result<std::optional<Group>> GroupByUUID(std::string_view group_uuid);
  base::Result<std::vector<GroupMember>> GroupMembers(
      std::string_view group_uuid);
  // False when there was no such group.
  base::Result<bool> DeleteGroup(std::string_view group_uuid);
  // Adding someone who is in the group already keeps their first date.
  base::Status AddGroupMember(std::string_view group_uuid,
                              std::string_view account_uuid, int64_t now);
  base::Result<bool> RemoveGroupMember(std::string_view group_uuid,
                                       std::string_view account_uuid);
  // The groups the account is a member of, whoever made them.
  base::Result<std::vector<std::string>> GroupsOf(
      std::string_view account_uuid);

  // ---- Invitations (store_sharing.cc). ----
  // Stores the invitation until `expires_at`; gives its token, in the clear
  // this once.
  base::Result<std::string> CreateInvitation(const Invitation& invitation);
  // Uses the invitation up when it was made for `email`; the invitation is
  // given with kAccepted and kOtherAddress.
  base::Result<std::pair<AcceptOutcome, Invitation>> AcceptInvitation(
      std::string_view token, std::string_view email, int64_t now);

 private:
  explicit Store(std::shared_ptr<appdb::DB> db) : db_(std::move(db)) {}
  std::shared_ptr<appdb::DB> db_;
};

}  // namespace orvane::hosted

#endif  // ORVANE_TOOLS_HOSTED_STORE_H_
