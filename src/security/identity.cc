/*
 * Ranks roles by a fixed table and combines that rank with a record's own lists to decide who may
 * read or write. SeesAll is asked first, so a rank of manager or above settles the matter before
 * the lists are consulted; CanWrite puts one refusal ahead of it. NewIdentity builds the strings
 * those lists are checked against but not the role, so until the caller assigns one the lists
 * alone decide.
 */
#include "security/identity.h"

#include <algorithm>
#include <array>
#include <utility>

namespace orvane::security {
namespace {

constexpr std::array<std::pair<std::string_view, int>, 5> kRanks = {{
    {kRoleOwner, 5},
    {kRoleManager, 4},
    {kRoleDesigner, 3},
    {kRoleEditor, 2},
    {kRoleReader, 1},
}};

std::string EnsurePrefix(std::string_view entry, std::string_view prefix) {
  // A colon anywhere counts as a prefix already given: "sales" becomes "group:sales", while
  // "role:x" passed as a group stays "role:x".
  if (entry.find(':') != std::string_view::npos) return std::string(entry);
  std::string out(prefix);
  out.append(entry);
  return out;
}

}  // namespace

std::optional<int> RoleRank(std::string_view role) {
  for (const auto& [name, rank] : kRanks) {
    if (name == role) return rank;
  }
  return std::nullopt;
}

bool RoleAtLeast(std::string_view role, std::string_view minimum) {
  auto have = RoleRank(role);
  auto need = RoleRank(minimum);
  // An unranked name on either side denies, even for an owner; designer (3) against manager (4) is
  // false too.
  return have.has_value() && need.has_value() && *have >= *need;
}

bool SeesAll(std::string_view role) { return RoleAtLeast(role, kRoleManager); }

bool Identity::CanRead(const model::SecurityMeta& security) const {
  return SeesAll(role) || security.CanRead(identities);
}

bool Identity::CanWrite(const model::SecurityMeta& security) const {
  // A reader is one whatever a record's authors say.
  if (role == kRoleReader) return false;
  return SeesAll(role) || security.CanWrite(identities);
}

bool CanReadDoc(const Identity& identity, const model::Document& doc) {
  return identity.CanRead(doc.security);
}

bool CanWriteDoc(const Identity& identity, const model::Document& doc) {
  return identity.CanWrite(doc.security);
}

Identity NewIdentity(std::string_view user_uuid, std::string_view device_uuid,
                     const std::vector<std::string>& groups,
                     const std::vector<std::string>& roles) {
  Identity id;
  id.user_uuid = std::string(user_uuid);
  id.device_uuid = std::string(device_uuid);
  id.identities.reserve(1 + groups.size() + roles.size());
  id.identities.push_back(std::string(kUserPrefix) + std::string(user_uuid));
  for (const auto& g : groups)
    id.identities.push_back(EnsurePrefix(g, kGroupPrefix));
  for (const auto& r : roles)
    id.identities.push_back(EnsurePrefix(r, kRolePrefix));
  return id;
}

bool SameIdentitySet(const std::vector<std::string>& a,
                     const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  // Sorting copies leaves the callers' lists untouched and keeps repeats, so {a, a, b} and {a, b,
  // b} differ.
  std::vector<std::string> sa = a;
  std::vector<std::string> sb = b;
  std::ranges::sort(sa);
  std::ranges::sort(sb);
  return sa == sb;
}

}  // namespace orvane::security
