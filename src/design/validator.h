// The record store's validator hook of an open app: design records are checked
// against their item's rules, data records against the form of their type.
#ifndef ORVANE_DESIGN_VALIDATOR_H_
#define ORVANE_DESIGN_VALIDATOR_H_

#include <functional>

#include "base/error.h"
#include "design/cache.h"
#include "documents/hooks.h"

namespace orvane::design {

class Validator : public documents::Validator {
 public:
  using Load = std::function<base::Result<BundlePtr>()>;
  explicit Validator(Load load) : load_(std::move(load)) {}
  // Over a cache's Loader: inside a design write it reads that write's
  // pending design, so later records of one change are checked against the
  // earlier ones.
  explicit Validator(BundleLoader loader);

  base::Status Validate(const model::Document& doc,
                        const model::Document* previous,
                        const model::Operation& op) override;

 private:
  Load load_;
};

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_VALIDATOR_H_
