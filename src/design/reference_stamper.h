// A stamper of every app's record store: the values of a record's reference
// fields are written in the canonical UUID form, so that a link spelt with
// braces, in capitals or as a URN is found by every listing of links and
// every read of the record it points at. It never refuses a write.
#ifndef ORVANE_DESIGN_REFERENCE_STAMPER_H_
#define ORVANE_DESIGN_REFERENCE_STAMPER_H_

#include "design/cache.h"
#include "documents/hooks.h"

namespace orvane::design {

class ReferenceStamper : public documents::Stamper {
 public:
  explicit ReferenceStamper(BundleLoader bundle) : bundle_(std::move(bundle)) {}

  base::Status Stamp(model::Document& doc, const model::Operation& op) override;

 private:
  BundleLoader bundle_;
};

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_REFERENCE_STAMPER_H_
