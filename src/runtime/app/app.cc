/*
 * Hands out an app's shared fields as copies made under their locks, so no caller keeps a
 * reference into state another thread may replace.
 */
#include "runtime/app/app.h"

#include <utility>

namespace orvane::runtime {

design::BundlePtr App::Bundle() const {
  if (design_cache) return design_cache->Bundle();
  // Callers get a usable bundle even without a cache.
  static const design::BundlePtr empty = std::make_shared<design::Bundle>();
  return empty;
}

std::string App::Name() const {
  std::lock_guard lock(meta_mu);
  return name;
}

appdb::Manifest App::ManifestCopy() const {
  std::lock_guard lock(meta_mu);
  return manifest;
}

profile::AppReg App::Reg() const {
  std::lock_guard lock(meta_mu);
  return reg;
}

security::Identity App::CurrentIdentity() const {
  std::lock_guard lock(identity_mu_);
  return identity_;
}

void App::SetIdentity(security::Identity identity) {
  {
    // Scoped so that identity_mu_ is released before the store is called.
    std::lock_guard lock(identity_mu_);
    identity_ = identity;
  }
  if (store) store->SetIdentity(std::move(identity));
}

}  // namespace orvane::runtime
