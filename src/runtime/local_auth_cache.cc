/*
 * Works out the sign-in state from a copy of the profile's rows. Get compares the profile's change
 * mark with the kept one and calls Read when they differ. The state is set only on the caller's
 * copy, so the kept rows stay free of it.
 */
#include "runtime/local_auth_cache.h"

namespace orvane::runtime {

LocalAuthCache::Rows LocalAuthCache::Read(profile::Profile& profile) {
  Rows rows;
  auto binding = profile.LocalBinding();
  if (!binding) {
    // A missing row is a definite answer and may be kept; any other error makes the rows good for
    // one call only.
    rows.complete = binding.error().Is(base::ErrorKind::kProfileNotFound);
    return rows;
  }
  rows.info.local_user_uuid = binding->uuid;
  rows.info.account_uuid = binding->account_uuid;
  rows.info.account_origin = binding->account_origin;
  rows.info.bound_at = binding->bound_at;
  if (binding->account_uuid.empty()) return rows;
  auto session = profile.SessionAny(binding->account_origin);
  if (!session) {
    rows.complete = session.error().Is(base::ErrorKind::kProfileNotFound);
    return rows;
  }
  rows.info.refresh_expires_at = session->refresh_expires_at;
  rows.has_session = true;
  return rows;
}

LocalAuthInfo LocalAuthCache::Get(profile::Profile& profile, int64_t now) {
  // The mark is taken before the rows: a change that lands between the two
  // moves it past the one kept, and the next call reads again.
  auto mark = profile.Changes();
  Rows rows;
  bool known = false;
  if (mark) {
    std::lock_guard lock(mu_);
    if (mark_ == *mark) {
      rows = rows_;
      known = true;
    }
  }
  if (!known) {
    rows = Read(profile);
    if (mark && rows.complete) {
      std::lock_guard lock(mu_);
      mark_ = *mark;
      rows_ = rows;
    }
  }
  LocalAuthInfo info = std::move(rows.info);
  if (!rows.has_session) {
    info.state = "unbound";
  } else {
    // With refresh_expires_at 1000, a call at 999 gives "ok" and one at 1000 gives "lapsed".
    info.state = now < info.refresh_expires_at ? "ok" : "lapsed";
  }
  return info;
}

}  // namespace orvane::runtime
