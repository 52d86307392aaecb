// The schema of "profile.db" and the ordered migrations that bring any older
// file up to it. This version table is the profile's own; app databases keep
// theirs with other numbers.
#ifndef ORVANE_PROFILE_MIGRATIONS_H_
#define ORVANE_PROFILE_MIGRATIONS_H_

#include <cstdint>
#include <functional>

#include "appdb/sqlite.h"
#include "base/error.h"

namespace orvane::profile::internal {

inline constexpr int kLatestVersion = 7;

// Applies every migration above the stored version, up to `target`, each in
// its own "BEGIN IMMEDIATE" transaction that reads the version inside itself,
// so two processes opening one profile never apply a migration twice. A stored
// version at or above `target` applies nothing. A failed migration is rolled
// back; earlier ones stay applied. `now` stamps applied_at.
base::Status Migrate(appdb::DB& db, const std::function<int64_t()>& now,
                     int target = kLatestVersion);

}  // namespace orvane::profile::internal

#endif  // ORVANE_PROFILE_MIGRATIONS_H_
