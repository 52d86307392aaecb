// The stamper every app's record store runs before a write: it fills a data
// record's readers and authors from its form's access rules, and makes the
// assistant's conversation records readable and writable by their own user
// alone. It never refuses a write.
//
// The user is asked for at each stamp, not copied when the store is built, so
// that a later change of the store's identity is honoured.
#ifndef ORVANE_DESIGN_ACCESS_STAMPER_H_
#define ORVANE_DESIGN_ACCESS_STAMPER_H_

#include <functional>
#include <string>

#include "design/cache.h"
#include "documents/hooks.h"

namespace orvane::design {

class AccessStamper : public documents::Stamper {
 public:
  using UserUUID = std::function<std::string()>;
  // `bundle` may be empty (no design: data records keep their lists).
  AccessStamper(BundleLoader bundle, UserUUID user_uuid)
      : bundle_(std::move(bundle)), user_uuid_(std::move(user_uuid)) {}

  base::Status Stamp(model::Document& doc, const model::Operation& op) override;

 private:
  BundleLoader bundle_;
  UserUUID user_uuid_;
};

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_ACCESS_STAMPER_H_
