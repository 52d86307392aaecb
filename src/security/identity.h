// Who is acting, and the two permission tests that every read and write of a
// record goes through. Owners and managers see and change everything; everyone
// else is held to the record's readers and authors lists.
#ifndef ORVANE_SECURITY_IDENTITY_H_
#define ORVANE_SECURITY_IDENTITY_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/document.h"

namespace orvane::security {

inline constexpr std::string_view kRoleOwner = "owner";
inline constexpr std::string_view kRoleManager = "manager";
inline constexpr std::string_view kRoleDesigner = "designer";
inline constexpr std::string_view kRoleEditor = "editor";
inline constexpr std::string_view kRoleReader = "reader";

inline constexpr std::string_view kUserPrefix = "user:";
inline constexpr std::string_view kGroupPrefix = "group:";
inline constexpr std::string_view kRolePrefix = "role:";

// A plain value; copies are independent.
struct Identity {
  std::string user_uuid;
  std::string device_uuid;
  // Every identity string the user answers to: "user:<uuid>" first, then groups
  // and roles.
  std::vector<std::string> identities;
  // The user's role in the app; may be empty or a name outside the role table.
  std::string role;

  // True when the role sees everything, or the record's readers admit one of
  // `identities`.
  bool CanRead(const model::SecurityMeta& security) const;
  // The same over the authors list; never for the role "reader". Being an
  // author does not by itself allow reading.
  bool CanWrite(const model::SecurityMeta& security) const;

  friend bool operator==(const Identity&, const Identity&) = default;
};

// The rank of a role: owner 5, manager 4, designer 3, editor 2, reader 1
// (exact, case-sensitive names); nullopt for any other text, the empty one
// included.
std::optional<int> RoleRank(std::string_view role);

// True when both roles are ranked and `role` ranks at least as high as
// `minimum`.
bool RoleAtLeast(std::string_view role, std::string_view minimum);

// Owners and managers read and write every record whatever its lists say.
bool SeesAll(std::string_view role);

bool CanReadDoc(const Identity& identity, const model::Document& doc);
bool CanWriteDoc(const Identity& identity, const model::Document& doc);

// Builds an identity: "user:" + user_uuid (always, even for an empty UUID),
// then each group, then each role, in the order given. An entry without a colon
// gets "group:" or "role:" put in front; an entry that holds a colon anywhere
// is used unchanged. The role is left empty for the caller to set.
Identity NewIdentity(std::string_view user_uuid, std::string_view device_uuid,
                     const std::vector<std::string>& groups,
                     const std::vector<std::string>& roles);

// True when both lists hold the same strings the same number of times, in any
// order.
bool SameIdentitySet(const std::vector<std::string>& a,
                     const std::vector<std::string>& b);

}  // namespace orvane::security

#endif  // ORVANE_SECURITY_IDENTITY_H_
