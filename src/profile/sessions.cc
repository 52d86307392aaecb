// Sessions per hosted server origin, the account binding of the local user,
// and the reset that starts the profile over for another account.
#include <fmt/format.h>

#include <array>

#include "base/quote.h"
#include "base/uuid.h"
#include "profile/profile.h"

namespace orvane::profile {
namespace {

using base::ErrorKind;

constexpr char kSelectSession[] =
    "SELECT server_origin, user_uuid, expires_at, refresh_expires_at "
    "FROM sessions WHERE server_origin = ?";

constexpr char kSelectBinding[] =
    "SELECT uuid, account_uuid, account_origin, bound_at FROM local_user "
    "WHERE id = 1";

// The reset's statements before the local user is rewritten, in order. Every
// app is logged with the reason of the wipe before its row goes (the trigger
// then logs the removal itself).
constexpr std::array<const char*, 6> kResetStatements = {
    "INSERT INTO deletion_log (deleted_at, app_uuid, name, reason) "
    "SELECT CAST(unixepoch('subsec') * 1000 AS INTEGER), app_uuid, name, "
    "'another account signed in on this device; local copy wiped' "
    "FROM apps ORDER BY registered_at, app_uuid",
    "DELETE FROM sessions",
    "DELETE FROM apps",
    "DELETE FROM sync_cursors",
    "DELETE FROM geocode_cache",
    "DELETE FROM settings WHERE key IN ('server_origin', 'account_email')",
};

}  // namespace

bool Binding::IsMe(std::string_view identity) const {
  if (identity.empty() || uuid.empty()) return false;
  if (identity.starts_with("user:")) identity.remove_prefix(5);
  return identity == uuid;
}

base::Status Profile::SaveSession(std::string_view origin,
                                  std::string_view user_uuid,
                                  int64_t expires_at,
                                  int64_t refresh_expires_at) {
  ORVANE_RETURN_IF_ERROR(
      db_->Exec("INSERT INTO sessions (server_origin, user_uuid, expires_at, "
                "created_at, refresh_expires_at) VALUES (?, ?, ?, ?, ?) "
                "ON CONFLICT (server_origin) DO UPDATE SET "
                "user_uuid = excluded.user_uuid, "
                "expires_at = excluded.expires_at, "
                "created_at = excluded.created_at, "
                "refresh_expires_at = excluded.refresh_expires_at",
                origin, user_uuid, expires_at, Now(), refresh_expires_at),
      fmt::format("save session for {}", origin));
  return base::Ok();
}

base::Result<profile::Session> Profile::SessionAny(std::string_view origin) {
  ORVANE_ASSIGN_OR_RETURN(auto row, db_->QueryRow(kSelectSession, origin),
                          fmt::format("load session for {}", origin));
  if (!row) return base::Fail(ErrorKind::kProfileNotFound);
  profile::Session s;
  s.server_origin = row->Text(0);
  s.user_uuid = row->Text(1);
  s.expires_at = row->Int64(2);
  s.refresh_expires_at = row->Int64(3);
  return s;
}

base::Result<profile::Session> Profile::Session(std::string_view origin) {
  ORVANE_ASSIGN_OR_RETURN(profile::Session s, SessionAny(origin));
  if (Now() >= s.expires_at) return base::Fail(ErrorKind::kProfileNotFound);
  return s;
}

base::Status Profile::SetSessionExpiry(std::string_view origin,
                                       int64_t expires_at,
                                       int64_t refresh_expires_at) {
  ORVANE_RETURN_IF_ERROR(
      db_->Exec("UPDATE sessions SET expires_at = ?, refresh_expires_at = ? "
                "WHERE server_origin = ?",
                expires_at, refresh_expires_at, origin),
      fmt::format("update session expiry for {}", origin));
  return base::Ok();
}

base::Status Profile::DeleteSession(std::string_view origin) {
  ORVANE_RETURN_IF_ERROR(
      db_->Exec("DELETE FROM sessions WHERE server_origin = ?", origin),
      fmt::format("delete session for {}", origin));
  return base::Ok();
}

base::Result<Binding> Profile::ReadBinding(appdb::Querier& q) {
  ORVANE_ASSIGN_OR_RETURN(auto row, q.QueryRow(kSelectBinding),
                          "load local binding");
  if (!row) return base::Fail(ErrorKind::kProfileNotFound);
  return Binding{row->Text(0), row->Text(1), row->Text(2), row->Int64(3)};
}

base::Result<Binding> Profile::LocalBinding() { return ReadBinding(*db_); }

base::Result<Profile::ChangeMark> Profile::Changes() {
  std::lock_guard lock(mark_mu_);
  // Read before the mark: a commit landing between the two changes the
  // header past the one kept, and the next call reads the mark again.
  const std::optional<LogIndexWatch::Header> header = log_index_.Read();
  if (header && header == mark_header_) return mark_;
  // Two kept statements rather than one reading the pragma as a table: that
  // form compiles the pragma's own statement again on every run.
  ORVANE_ASSIGN_OR_RETURN(auto own, db_->QueryRow("SELECT total_changes()"),
                          "read profile change mark");
  ORVANE_ASSIGN_OR_RETURN(auto others, db_->QueryRow("PRAGMA data_version"),
                          "read profile change mark");
  if (!own || !others) return base::Fail(ErrorKind::kProfileNotFound);
  mark_ = ChangeMark{own->Int64(0), others->Int64(0)};
  mark_header_ = header;
  return mark_;
}

base::Status Profile::BindAccount(std::string_view account_uuid,
                                  std::string_view origin) {
  // Check and update under one write lock, so two sign-ins racing for an
  // unbound profile cannot both bind it.
  ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, db_->BeginImmediate(), "bind account");
  ORVANE_ASSIGN_OR_RETURN(Binding binding, ReadBinding(tx));
  if (binding.Bound() && binding.account_uuid != account_uuid) {
    return base::Fail(ErrorKind::kAlreadyBound);
  }
  ORVANE_RETURN_IF_ERROR(
      tx.Exec("UPDATE local_user SET uuid = ?, account_uuid = ?, "
              "account_origin = ?, bound_at = ? WHERE id = 1",
              account_uuid, account_uuid, origin, Now()),
      "bind account");
  ORVANE_RETURN_IF_ERROR(tx.Commit(), "bind account");
  return base::Ok();
}

base::Status Profile::ResetForNewAccount() {
  ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, db_->BeginImmediate(),
                          "reset profile: begin");
  for (const char* sql : kResetStatements) {
    ORVANE_RETURN_IF_ERROR(tx.Exec(sql),
                           fmt::format("reset profile: {}", base::Quote(sql)));
  }
  ORVANE_RETURN_IF_ERROR(
      tx.Exec("INSERT INTO local_user (id, uuid, created_at) VALUES (1, ?, ?) "
              "ON CONFLICT (id) DO UPDATE SET uuid = excluded.uuid, "
              "name = '', email = '', account_uuid = '', "
              "account_origin = '', bound_at = 0, "
              "created_at = excluded.created_at",
              base::NewUUID(), Now()),
      "reset profile: local_user");
  ORVANE_RETURN_IF_ERROR(tx.Commit(), "reset profile: commit");
  return base::Ok();
}

}  // namespace orvane::profile
