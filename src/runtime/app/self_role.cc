/*
 * Reads the role from the app's manifest, with its creator as the fallback.
 */
#include "runtime/app/self_role.h"

#include "appdb/manifest.h"
#include "security/identity.h"

namespace orvane::runtime {

std::string SelfRole(appdb::Querier& db, std::string_view user_uuid) {
  if (auto role = appdb::ManifestValue(db, "self_role"); role && !role->empty())
    return *role;
  auto creator = appdb::ManifestValue(db, "created_by");
  // An unknown user must not match an empty "created_by" and become owner.
  if (creator && !user_uuid.empty() && *creator == user_uuid)
    return std::string(security::kRoleOwner);
  return "";
}

}  // namespace orvane::runtime
