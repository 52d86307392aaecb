// The role the device's person holds in an app, as its manifest records it.
#ifndef ORVANE_RUNTIME_APP_SELF_ROLE_H_
#define ORVANE_RUNTIME_APP_SELF_ROLE_H_

#include <string>
#include <string_view>

#include "appdb/sqlite.h"

namespace orvane::runtime {

// The role of `user_uuid` in the app: the manifest's "self_role", which sync
// writes from the server's answers. Until it names one, the person who created
// the app is its owner, which is what the server's first answer confirms; the
// role is empty for anyone else.
std::string SelfRole(appdb::Querier& db, std::string_view user_uuid);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_APP_SELF_ROLE_H_
