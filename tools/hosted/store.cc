/*
 * Keeps accounts, devices, their secrets, one-time codes and apps in one SQLite database. SignIn
 * creates or recognises a device and issues an access token and a credential; Refresh uses the
 * credential to get further tokens, and TokenGrant turns a token into its account and device.
 * Tokens, credentials and codes are stored as digests, so their plain text leaves only in the
 * value returned at issue. SignIn, Refresh, TakeCode and the two Create methods check and write
 * inside one immediate transaction. An error stands for a failed call underneath, while a missing
 * row or a refusal comes back as an ordinary value.
 */
#include "store.h"

#include <sys/stat.h>

#include <filesystem>

#include "base/uuid.h"
#include "secrets.h"

namespace orvane::hosted {
namespace {

using appdb::Blob;
using appdb::Row;

// Foreign keys carry the removal of an account or device down to its secrets.
constexpr char kSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  uuid TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL DEFAULT '',
  password_hash TEXT NOT NULL DEFAULT '',
  provider TEXT NOT NULL DEFAULT '',
  verified INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS devices (
  uuid TEXT PRIMARY KEY,
  account_uuid TEXT NOT NULL REFERENCES accounts(uuid) ON DELETE CASCADE,
  name TEXT NOT NULL DEFAULT '',
  public_key TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  last_active_at INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_devices_account ON devices (account_uuid);
CREATE TABLE IF NOT EXISTS credentials (
  digest BLOB PRIMARY KEY,
  device_uuid TEXT NOT NULL REFERENCES devices(uuid) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_credentials_device ON credentials (device_uuid);
CREATE TABLE IF NOT EXISTS tokens (
  digest BLOB PRIMARY KEY,
  device_uuid TEXT NOT NULL REFERENCES devices(uuid) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_tokens_device ON tokens (device_uuid);
CREATE TABLE IF NOT EXISTS codes (
  digest BLOB PRIMARY KEY,
  account_uuid TEXT NOT NULL REFERENCES accounts(uuid) ON DELETE CASCADE,
  device_uuid TEXT NOT NULL,
  public_key TEXT NOT NULL,
  device_name TEXT NOT NULL,
  state TEXT NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS apps (
  uuid TEXT PRIMARY KEY,
  account_uuid TEXT NOT NULL REFERENCES accounts(uuid) ON DELETE CASCADE,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  icon TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_apps_account ON apps (account_uuid);
CREATE TABLE IF NOT EXISTS groups (
  uuid TEXT PRIMARY KEY,
  account_uuid TEXT NOT NULL REFERENCES accounts(uuid) ON DELETE CASCADE,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_groups_account ON groups (account_uuid);
CREATE TABLE IF NOT EXISTS group_members (
  group_uuid TEXT NOT NULL REFERENCES groups(uuid) ON DELETE CASCADE,
  account_uuid TEXT NOT NULL REFERENCES accounts(uuid) ON DELETE CASCADE,
  added_at INTEGER NOT NULL,
  PRIMARY KEY (group_uuid, account_uuid)
);
CREATE INDEX IF NOT EXISTS idx_group_members_account
  ON group_members (account_uuid);
CREATE TABLE IF NOT EXISTS invitations (
  digest BLOB PRIMARY KEY,
  app_uuid TEXT NOT NULL REFERENCES apps(uuid) ON DELETE CASCADE,
  email TEXT NOT NULL,
  role TEXT NOT NULL,
  invited_by TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
)sql";

// The readers below take columns by position, so a change of order here must be made there too,
// and must still fit the field order of the structs.
constexpr char kAccountColumns[] =
    "uuid, email, name, password_hash, provider, verified, created_at";
constexpr char kDeviceColumns[] =
    "uuid, account_uuid, name, public_key, status, created_at, last_active_at";

Account ReadAccount(const Row& r) {
  return {r.Text(0), r.Text(1),       r.Text(2), r.Text(3),
          r.Text(4), r.Int64(5) != 0, r.Int64(6)};
}

Device ReadDevice(const Row& r) {
  return {r.Text(0), r.Text(1),  r.Text(2), r.Text(3),
          r.Text(4), r.Int64(5), r.Int64(6)};
}

base::Result<std::optional<Account>> OneAccount(
    base::Result<std::optional<Row>> row) {
  if (!row) return base::Fail(std::move(row).error());
  if (!*row) return std::nullopt;
  return ReadAccount(**row);
}

// A new access token for the device; expired tokens of the device are dropped
// on the way.
base::Result<Issued> IssueToken(appdb::Querier& q, std::string_view device_uuid,
                                int64_t now, int64_t life) {
  // Runs on the caller's transaction and does not commit, so the token and the caller's other
  // writes stand or fall together. `account_uuid` and the credential fields are left for the
  // caller to fill.
  ORVANE_ASSIGN_OR_RETURN(std::string token, NewSecret());
  std::string digest = SecretDigest(token);
  // Only expired rows go: a device may hold several live tokens, and an earlier one still works
  // after a refresh. With now = 1000 and life = 500 the new row expires at 1500, passes TokenGrant
  // at 1499 and is refused at 1500.
  ORVANE_RETURN_IF_ERROR(
      q.Exec("DELETE FROM tokens WHERE device_uuid = ? AND expires_at <= ?",
             device_uuid, now));
  ORVANE_RETURN_IF_ERROR(
      q.Exec("INSERT INTO tokens (digest, device_uuid, expires_at) "
             "VALUES (?, ?, ?)",
             Blob{digest}, device_uuid, now + life));
  Issued out;
  out.token = std::move(token);
  out.expires_at = now + life;
  return out;
}

}  // namespace

base::Result<std::unique_ptr<Store>> Store::Open(const std::string& dir) {
  std::error_code ec;
  // Only a folder made here gets mode 0700; an existing one keeps its permissions.
  if (!std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      return base::Fail(base::ErrorKind::kIo,
                        "create data folder " + dir + ": " + ec.message());
    }
    ::chmod(dir.c_str(), 0700);
  }
  // SQLite by default leaves foreign keys off on each connection, and without them the ON DELETE
  // CASCADE clauses would do nothing. The timeout lets a statement wait up to 5 seconds for
  // another connection's lock, and WAL lets readers go on while one writer works.
  const sqliteuri::Params params = {
      {"_pragma",
       {"busy_timeout(5000)", "journal_mode(WAL)", "foreign_keys(on)"}}};
  ORVANE_ASSIGN_OR_RETURN(
      auto db,
      appdb::OpenDatabase((std::filesystem::path(dir) / kDatabaseFile).string(),
                          params,
                          /*create=*/true),
      "open account database");
  // Runs at every open: IF NOT EXISTS leaves present tables as they are, so a column added to the
  // script does not reach an existing database.
  if (auto st = db->ExecScript(kSchema); !st) {
    (void)db->Close();
    return base::Fail(std::move(st).error().Wrap("create account tables"));
  }
  return std::unique_ptr<Store>(new Store(std::move(db)));
}

base::Status Store::Close() { return db_->Close(); }

base::Result<std::optional<Account>> Store::CreateAccount(Account a) {
  // The write lock is taken before the SELECT, so no other writer can add the same email between
  // the check and the INSERT. A taken email is then a plain nullopt, not a UNIQUE constraint
  // error.
  ORVANE_ASSIGN_OR_RETURN(auto tx, db_->BeginImmediate());
  ORVANE_ASSIGN_OR_RETURN(
      auto taken,
      tx.QueryRow("SELECT 1 FROM accounts WHERE email = ?", a.email));
  if (taken) return std::nullopt;
  ORVANE_RETURN_IF_ERROR(tx.Exec(
      "INSERT INTO accounts (uuid, email, name, password_hash, provider, "
      "verified, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
      a.uuid, a.email, a.name, a.password_hash, a.provider, a.verified,
      a.created_at));
  ORVANE_RETURN_IF_ERROR(tx.Commit());
  return a;
}

// The match is byte for byte under SQLite's default collation, so emails that differ only in case
// are different accounts, here and in the UNIQUE column.
base::Result<std::optional<Account>> Store::AccountByEmail(
    std::string_view email) {
  return OneAccount(db_->QueryRow(std::string("SELECT ") + kAccountColumns +
                                      " FROM accounts WHERE email = ?",
                                  email));
}

base::Result<std::optional<Account>> Store::AccountByUUID(
    std::string_view uuid) {
  return OneAccount(db_->QueryRow(std::string("SELECT ") + kAccountColumns +
                                      " FROM accounts WHERE uuid = ?",
                                  uuid));
}

base::Status Store::SetVerified(std::string_view account_uuid) {
  ORVANE_RETURN_IF_ERROR(db_->Exec(
      "UPDATE accounts SET verified = 1 WHERE uuid = ?", account_uuid));
  return base::Ok();
}

base::Result<bool> Store::SetPasswordHash(std::string_view email,
                                          std::string_view password_hash) {
  ORVANE_ASSIGN_OR_RETURN(auto account, AccountByEmail(email));
  if (!account) return false;
  ORVANE_RETURN_IF_ERROR(
      db_->Exec("UPDATE accounts SET password_hash = ? WHERE uuid = ?",
                password_hash, account->uuid));
  return true;
}

// One row is deleted and the foreign keys do the rest: devices with their tokens and credentials,
// codes, groups, memberships, and apps with their invitations. An unknown uuid gives Ok too.
base::Status Store::DeleteAccount(std::string_view account_uuid) {
  ORVANE_RETURN_IF_ERROR(
      db_->Exec("DELETE FROM accounts WHERE uuid = ?", account_uuid));
  return base::Ok();
}

// A refusal returns before any write, with `out.refusal` set and no secrets issued. Otherwise the
// device row, token and credential are written together, and only the Commit at the end makes them
// last.
base::Result<SignInOutcome> Store::SignIn(std::string_view account_uuid,
                                          std::string_view device_uuid,
                                          std::string_view public_key,
                                          std::string_view device_name,
                                          int64_t now, TimeLimits limits) {
  SignInOutcome out;
  ORVANE_ASSIGN_OR_RETURN(auto tx, db_->BeginImmediate());
  ORVANE_ASSIGN_OR_RETURN(auto row,
                          tx.QueryRow(std::string("SELECT ") + kDeviceColumns +
                                          " FROM devices WHERE uuid = ?",
                                      device_uuid));
  if (row) {
    Device d = ReadDevice(*row);
    // A device uuid belongs to the account that first signed in with it for as long as its row
    // exists; the right key does not move it to another account.
    if (d.account_uuid != account_uuid) {
      out.refusal = SignInRefusal::kOtherAccount;
      return out;
    }
    // The public key is fixed when the row is made and not updated here: a device with a new key
    // needs a new uuid, or its row removed first.
    if (!SecretEquals(d.public_key, public_key)) {
      out.refusal = SignInRefusal::kKeyMismatch;
      return out;
    }
    // Status is left alone, so signing in again does not approve a pending device.
    ORVANE_RETURN_IF_ERROR(tx.Exec(
        "UPDATE devices SET name = ?, last_active_at = ? WHERE uuid = ?",
        device_name, now, device_uuid));
    d.name = std::string(device_name);
    d.last_active_at = now;
    out.device = std::move(d);
  } else {
    // The account's first device has no other to approve it, so it starts approved; while an
    // approved one exists, a further device starts pending. The check and the INSERT share the
    // write lock, so two first sign-ins at once cannot both be approved.
    ORVANE_ASSIGN_OR_RETURN(
        auto approved,
        tx.QueryRow("SELECT 1 FROM devices WHERE account_uuid = ? AND status "
                    "= 'approved'",
                    account_uuid));
    Device d{std::string(device_uuid),
             std::string(account_uuid),
             std::string(device_name),
             std::string(public_key),
             approved ? "pending" : "approved",
             now,
             now};
    ORVANE_RETURN_IF_ERROR(tx.Exec(
        "INSERT INTO devices (uuid, account_uuid, name, public_key, status, "
        "created_at, last_active_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
        d.uuid, d.account_uuid, d.name, d.public_key, d.status, d.created_at,
        d.last_active_at));
    out.device = std::move(d);
  }
  ORVANE_ASSIGN_OR_RETURN(out.issued,
                          IssueToken(tx, device_uuid, now, limits.access_ms));
  out.issued.account_uuid = std::string(account_uuid);
  // The credential this sign-in hands out is the device's only one from now on.
  ORVANE_ASSIGN_OR_RETURN(out.issued.credential, NewSecret());
  out.issued.credential_expires_at = now + limits.refresh_ms;
  ORVANE_RETURN_IF_ERROR(
      tx.Exec("DELETE FROM credentials WHERE device_uuid = ?", device_uuid));
  ORVANE_RETURN_IF_ERROR(
      tx.Exec("INSERT INTO credentials (digest, device_uuid, expires_at) "
              "VALUES (?, ?, ?)",
              Blob{SecretDigest(out.issued.credential)}, device_uuid,
              out.issued.credential_expires_at));
  ORVANE_RETURN_IF_ERROR(tx.Commit());
  return out;
}

// The credential is not replaced: each use moves its expiry to `refresh_ms` from now, and
// `issued.credential` is not set. With refresh_ms = 100, a credential used at 50 expires at 150;
// used again at 149 it lasts until 249, but at 150 it is refused.
base::Result<std::optional<Issued>> Store::Refresh(std::string_view credential,
                                                   std::string_view device_uuid,
                                                   int64_t now,
                                                   TimeLimits limits) {
  const std::string digest = SecretDigest(credential);
  ORVANE_ASSIGN_OR_RETURN(auto tx, db_->BeginImmediate());
  ORVANE_ASSIGN_OR_RETURN(
      auto row,
      tx.QueryRow("SELECT c.digest, c.device_uuid, c.expires_at, "
                  "d.account_uuid FROM credentials c JOIN devices d ON d.uuid "
                  "= c.device_uuid WHERE c.digest = ?",
                  Blob{digest}));
  // An unknown credential, one of another device and an expired one all give the same nullopt. An
  // expired row is not deleted here; it stays until the device signs in again, signs out or is
  // removed.
  if (!row || !SecretEquals(row->Blob(0), digest) ||
      row->Text(1) != device_uuid || row->Int64(2) <= now) {
    return std::nullopt;
  }
  ORVANE_ASSIGN_OR_RETURN(Issued issued,
                          IssueToken(tx, device_uuid, now, limits.access_ms));
  issued.account_uuid = row->Text(3);
  issued.credential_expires_at = now + limits.refresh_ms;
  ORVANE_RETURN_IF_ERROR(
      tx.Exec("UPDATE credentials SET expires_at = ? WHERE digest = ?",
              issued.credential_expires_at, Blob{digest}));
  ORVANE_RETURN_IF_ERROR(
      tx.Exec("UPDATE devices SET last_active_at = ? WHERE uuid = ?", now,
              device_uuid));
  ORVANE_RETURN_IF_ERROR(tx.Commit());
  return issued;
}

base::Result<std::optional<Grant>> Store::TokenGrant(std::string_view token,
                                                     int64_t now) {
  const std::string digest = SecretDigest(token);
  // The join finds the account through the device, as tokens hold no account of their own. This
  // method only reads: an expired token is refused and its row left for IssueToken to delete.
  ORVANE_ASSIGN_OR_RETURN(
      auto row,
      db_->QueryRow("SELECT t.digest, d.account_uuid, d.uuid, t.expires_at "
                    "FROM tokens t JOIN devices d ON d.uuid = t.device_uuid "
                    "WHERE t.digest = ?",
                    Blob{digest}));
  if (!row || !SecretEquals(row->Blob(0), digest) || row->Int64(3) <= now) {
    return std::nullopt;
  }
  return Grant{row->Text(1), row->Text(2)};
}

// Both deletions go in one transaction, because a credential left behind could get a new token
// through Refresh. The device row stays, with its key and status, so a later SignIn finds it
// again.
base::Status Store::SignOutDevice(std::string_view device_uuid) {
  ORVANE_ASSIGN_OR_RETURN(auto tx, db_->BeginImmediate());
  ORVANE_RETURN_IF_ERROR(
      tx.Exec("DELETE FROM tokens WHERE device_uuid = ?", device_uuid));
  ORVANE_RETURN_IF_ERROR(
      tx.Exec("DELETE FROM credentials WHERE device_uuid = ?", device_uuid));
  return tx.Commit();
}

base::Result<std::vector<Device>> Store::Devices(
    std::string_view account_uuid) {
  // The uuid breaks ties between devices with the same creation time, which keeps the order steady
  // between calls.
  ORVANE_ASSIGN_OR_RETURN(
      auto rows, db_->Query(std::string("SELECT ") + kDeviceColumns +
                                " FROM devices WHERE account_uuid = ? ORDER BY "
                                "created_at, uuid",
                            account_uuid));
  std::vector<Device> out;
  for (const Row& r : rows) out.push_back(ReadDevice(r));
  return out;
}

base::Result<std::optional<Device>> Store::DeviceOf(
    std::string_view account_uuid, std::string_view device_uuid) {
  ORVANE_ASSIGN_OR_RETURN(
      auto row, db_->QueryRow(std::string("SELECT ") + kDeviceColumns +
                                  " FROM devices WHERE account_uuid = ? AND "
                                  "uuid = ?",
                              account_uuid, device_uuid));
  if (!row) return std::nullopt;
  return ReadDevice(*row);
}

base::Result<bool> Store::SetDeviceStatus(std::string_view account_uuid,
                                          std::string_view device_uuid,
                                          std::string_view status) {
  ORVANE_ASSIGN_OR_RETURN(
      auto r, db_->Exec("UPDATE devices SET status = ? WHERE account_uuid = ? "
                        "AND uuid = ?",
                        status, account_uuid, device_uuid));
  // SQLite counts matched rows, even those whose value did not change, so false means that the
  // account has no such device.
  return r.rows_affected > 0;
}

base::Status Store::SetAppLook(std::string_view uuid, std::string_view name,
                               std::string_view description,
                               std::string_view icon) {
  // With an empty name nothing is written, description and icon included; the answer is Ok all the
  // same.
  if (name.empty()) return base::Ok();
  ORVANE_ASSIGN_OR_RETURN(
      auto r, db_->Exec("UPDATE apps SET name = ?, description = ?, icon = ? "
                        "WHERE uuid = ?",
                        name, description, icon, uuid));
  (void)r;
  return base::Ok();
}

// The name lasts until the device's next SignIn, which writes the name sent with it.
base::Result<bool> Store::RenameDevice(std::string_view account_uuid,
                                       std::string_view device_uuid,
                                       std::string_view name) {
  ORVANE_ASSIGN_OR_RETURN(
      auto r, db_->Exec("UPDATE devices SET name = ? WHERE account_uuid = ? "
                        "AND uuid = ?",
                        name, account_uuid, device_uuid));
  return r.rows_affected > 0;
}

// The cascade takes the device's tokens and credentials along, so they stop working at once. A
// later SignIn with the same uuid is treated as a new device.
base::Result<bool> Store::RemoveDevice(std::string_view account_uuid,
                                       std::string_view device_uuid) {
  ORVANE_ASSIGN_OR_RETURN(
      auto r,
      db_->Exec("DELETE FROM devices WHERE account_uuid = ? AND uuid = ?",
                account_uuid, device_uuid));
  return r.rows_affected > 0;
}

// The grant may name a device that has no row yet, as `device_uuid` in codes is no foreign key;
// the account must exist.
base::Result<std::string> Store::IssueCode(const CodeGrant& g,
                                           int64_t expires_at) {
  ORVANE_ASSIGN_OR_RETURN(std::string code, NewSecret());
  ORVANE_RETURN_IF_ERROR(db_->Exec(
      "INSERT INTO codes (digest, account_uuid, device_uuid, public_key, "
      "device_name, state, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
      Blob{SecretDigest(code)}, g.account_uuid, g.device_uuid, g.public_key,
      g.device_name, g.state, expires_at));
  return code;
}

base::Result<std::optional<CodeGrant>> Store::TakeCode(std::string_view code,
                                                       int64_t now) {
  const std::string digest = SecretDigest(code);
  // A code works once: the write lock keeps a second TakeCode from reading the row before the
  // first has deleted it.
  ORVANE_ASSIGN_OR_RETURN(auto tx, db_->BeginImmediate());
  // Expired codes go whenever a code is used.
  ORVANE_RETURN_IF_ERROR(
      tx.Exec("DELETE FROM codes WHERE expires_at <= ?", now));
  // Expired rows are already gone, so this lookup needs no expiry test: a code with expires_at =
  // 1000 is refused from now = 1000 on.
  ORVANE_ASSIGN_OR_RETURN(
      auto row, tx.QueryRow("SELECT digest, account_uuid, device_uuid, "
                            "public_key, device_name, state FROM codes WHERE "
                            "digest = ?",
                            Blob{digest}));
  if (!row || !SecretEquals(row->Blob(0), digest)) {
    // Commits although no code was found, so that the deletion of the expired ones is kept.
    ORVANE_RETURN_IF_ERROR(tx.Commit());
    return std::nullopt;
  }
  ORVANE_RETURN_IF_ERROR(
      tx.Exec("DELETE FROM codes WHERE digest = ?", Blob{digest}));
  ORVANE_RETURN_IF_ERROR(tx.Commit());
  return CodeGrant{row->Text(1), row->Text(2), row->Text(3), row->Text(4),
                   row->Text(5)};
}

base::Result<std::vector<HostedApp>> Store::Apps(
    std::string_view account_uuid) {
  ORVANE_ASSIGN_OR_RETURN(
      auto rows,
      db_->Query("SELECT uuid, account_uuid, name, description, icon FROM apps "
                 "WHERE account_uuid = ? ORDER BY created_at, uuid",
                 account_uuid));
  std::vector<HostedApp> out;
  for (const Row& r : rows)
    out.push_back({r.Text(0), r.Text(1), r.Text(2), r.Text(3), r.Text(4)});
  return out;
}

// Not limited to one account; the result carries `account_uuid` for the caller to compare.
base::Result<std::optional<HostedApp>> Store::AppByUUID(std::string_view uuid) {
  ORVANE_ASSIGN_OR_RETURN(
      auto row,
      db_->QueryRow("SELECT uuid, account_uuid, name, description, icon FROM "
                    "apps WHERE uuid = ?",
                    uuid));
  if (!row) return std::nullopt;
  return HostedApp{row->Text(0), row->Text(1), row->Text(2), row->Text(3),
                   row->Text(4)};
}

base::Result<std::optional<HostedApp>> Store::CreateApp(HostedApp app,
                                                        int64_t now) {
  ORVANE_ASSIGN_OR_RETURN(auto tx, db_->BeginImmediate());
  ORVANE_ASSIGN_OR_RETURN(
      auto row,
      tx.QueryRow("SELECT uuid, account_uuid, name, description, icon FROM "
                  "apps WHERE uuid = ?",
                  app.uuid));
  // Repeating a creation changes nothing: for the same account the stored row comes back, and the
  // name, description and icon in `app` are ignored. A uuid held by another account gives nullopt.
  if (row) {
    if (row->Text(1) != app.account_uuid) return std::nullopt;
    return HostedApp{row->Text(0), row->Text(1), row->Text(2), row->Text(3),
                     row->Text(4)};
  }
  ORVANE_RETURN_IF_ERROR(tx.Exec(
      "INSERT INTO apps (uuid, account_uuid, name, description, icon, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?)",
      app.uuid, app.account_uuid, app.name, app.description, app.icon, now));
  ORVANE_RETURN_IF_ERROR(tx.Commit());
  return app;
}

}  // namespace orvane::hosted
