// The account server's groups and app invitations, in the same database as
// the accounts they name.
#include "base/uuid.h"
#include "secrets.h"
#include "store.h"

namespace orvane::hosted {
namespace {

using appdb::Blob;
using appdb::Row;

// The column order is a contract with ReadGroup, which reads by index. The count is a subquery,
// not a join, so a group with no members still gives a row, with 0. Callers append their own WHERE
// to this text and rely on the alias g.
constexpr char kGroupSelect[] =
    "SELECT g.uuid, g.account_uuid, g.name, g.created_at, (SELECT count(*) "
    "FROM group_members m WHERE m.group_uuid = g.uuid) FROM groups g";

Group ReadGroup(const Row& r) {
  return {r.Text(0), r.Text(1), r.Text(2), r.Int64(3), r.Int64(4)};
}

}  // namespace

// The result is built from the values inserted, not read back. The count is 0 because making a
// group does not add its maker to group_members; that takes a separate AddGroupMember.
base::Result<Group> Store::CreateGroup(std::string_view account_uuid,
                                       std::string_view name, int64_t now) {
  Group g{base::NewUUID(), std::string(account_uuid), std::string(name), now,
          0};
  ORVANE_RETURN_IF_ERROR(
      db_->Exec("INSERT INTO groups (uuid, account_uuid, name, created_at) "
                "VALUES (?, ?, ?, ?)",
                g.uuid, g.account_uuid, g.name, g.created_at),
      "create group");
  return g;
}

base::Result<std::vector<Group>> Store::Groups(std::string_view account_uuid) {
  // The uuid breaks ties, so groups that share a name keep a stable order between calls.
  ORVANE_ASSIGN_OR_RETURN(
      auto rows,
      db_->Query(std::string(kGroupSelect) +
                     " WHERE g.account_uuid = ? ORDER BY g.name, g.uuid",
                 account_uuid),
      "groups");
  std::vector<Group> out;
  for (const Row& r : rows) out.push_back(ReadGroup(r));
  return out;
}

base::Result<std::optional<Group>> Store::GroupByUUID(
    std::string_view group_uuid) {
  ORVANE_ASSIGN_OR_RETURN(
      auto row,
      db_->QueryRow(std::string(kGroupSelect) + " WHERE g.uuid = ?",
                    group_uuid),
      "group");
  if (!row) return std::nullopt;
  return ReadGroup(*row);
}

base::Result<std::vector<GroupMember>> Store::GroupMembers(
    std::string_view group_uuid) {
  // The inner join takes name and email from the account as it is now, and leaves out a membership
  // whose account row is gone. An unknown group gives an empty list, just as an empty group does.
  ORVANE_ASSIGN_OR_RETURN(
      auto rows,
      db_->Query("SELECT a.uuid, a.name, a.email, m.added_at FROM "
                 "group_members m JOIN accounts a ON a.uuid = m.account_uuid "
                 "WHERE m.group_uuid = ? ORDER BY m.added_at, a.email",
                 group_uuid),
      "group members");
  std::vector<GroupMember> out;
  for (const Row& r : rows)
    out.push_back({r.Text(0), r.Text(1), r.Text(2), r.Int64(3)});
  return out;
}

base::Result<bool> Store::DeleteGroup(std::string_view group_uuid) {
  ORVANE_ASSIGN_OR_RETURN(
      auto done, db_->Exec("DELETE FROM groups WHERE uuid = ?", group_uuid),
      "delete group");
  return done.rows_affected > 0;
}

base::Status Store::AddGroupMember(std::string_view group_uuid,
                                   std::string_view account_uuid, int64_t now) {
  // DO NOTHING covers only uniqueness conflicts; other failures still come back as errors. A
  // repeat also returns Ok, so the caller cannot tell it from a first add.
  ORVANE_RETURN_IF_ERROR(
      db_->Exec("INSERT INTO group_members (group_uuid, account_uuid, "
                "added_at) VALUES (?, ?, ?) ON CONFLICT DO NOTHING",
                group_uuid, account_uuid, now),
      "add group member");
  return base::Ok();
}

base::Result<bool> Store::RemoveGroupMember(std::string_view group_uuid,
                                            std::string_view account_uuid) {
  ORVANE_ASSIGN_OR_RETURN(
      auto done,
      db_->Exec("DELETE FROM group_members WHERE group_uuid = ? AND "
                "account_uuid = ?",
                group_uuid, account_uuid),
      "remove group member");
  return done.rows_affected > 0;
}

// Reads memberships only, so a group the account made is missing here unless the account was also
// added to it.
base::Result<std::vector<std::string>> Store::GroupsOf(
    std::string_view account_uuid) {
  ORVANE_ASSIGN_OR_RETURN(
      auto rows,
      db_->Query("SELECT group_uuid FROM group_members WHERE account_uuid = ? "
                 "ORDER BY group_uuid",
                 account_uuid),
      "groups of account");
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(r.Text(0));
  return out;
}

base::Result<std::string> Store::CreateInvitation(const Invitation& inv) {
  // Only the digest goes into the row, so a lost token cannot be read back from the database.
  ORVANE_ASSIGN_OR_RETURN(std::string token, NewSecret(), "create invitation");
  ORVANE_RETURN_IF_ERROR(
      db_->Exec("INSERT INTO invitations (digest, app_uuid, email, role, "
                "invited_by, created_at, expires_at) VALUES (?, ?, ?, ?, ?, "
                "?, ?)",
                Blob{SecretDigest(token)}, inv.app_uuid, inv.email, inv.role,
                inv.invited_by, inv.created_at, inv.expires_at),
      "create invitation");
  return token;
}

base::Result<std::pair<AcceptOutcome, Invitation>> Store::AcceptInvitation(
    std::string_view token, std::string_view email, int64_t now) {
  const std::string digest = SecretDigest(token);
  // The write lock is taken before the read, so two calls with the same token cannot both find the
  // row: the later one sees it deleted and gets kUnknown.
  ORVANE_ASSIGN_OR_RETURN(auto tx, db_->BeginImmediate(), "accept invitation");
  ORVANE_ASSIGN_OR_RETURN(
      auto row,
      tx.QueryRow("SELECT app_uuid, email, role, invited_by, created_at, "
                  "expires_at FROM invitations WHERE digest = ?",
                  Blob{digest}),
      "accept invitation");
  // The expiry moment itself is too late: with expires_at 1000, a call at 999 passes and one at
  // 1000 does not. An expired row is left in place.
  if (!row || row->Int64(5) <= now) {
    return std::make_pair(AcceptOutcome::kUnknown, Invitation{});
  }
  Invitation inv{row->Text(0), row->Text(1),  row->Text(2),
                 row->Text(3), row->Int64(4), row->Int64(5)};
  // The comparison is exact, so both addresses must be normalised the same way beforehand.
  // Returning before the delete keeps the invitation usable by its real addressee.
  if (inv.email != email) {
    return std::make_pair(AcceptOutcome::kOtherAddress, std::move(inv));
  }
  ORVANE_RETURN_IF_ERROR(
      tx.Exec("DELETE FROM invitations WHERE digest = ?", Blob{digest}),
      "accept invitation");
  // kAccepted is given only once the delete is committed. Nothing here records the role, so the
  // caller must act on the returned invitation.
  ORVANE_RETURN_IF_ERROR(tx.Commit(), "accept invitation");
  return std::make_pair(AcceptOutcome::kAccepted, std::move(inv));
}

}  // namespace orvane::hosted
