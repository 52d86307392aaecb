#include "runtime/install/version_slot.h"

#ifndef ORVANE_VERSION
#define ORVANE_VERSION ""
#endif

namespace orvane::runtime {
namespace {

// Read only through VersionSlotText from other files, so that no compiler
// folds the build's text into its readers and a stamped copy reads its own.
__attribute__((used)) const char kSlot[kVersionSlotSize] =
    "ORVANE-VERSION-SLOT:" ORVANE_VERSION;
static_assert(sizeof("ORVANE-VERSION-SLOT:" ORVANE_VERSION) <= kVersionSlotSize,
              "the version text does not fit its slot");

}  // namespace

const char* VersionSlotText() { return kSlot + sizeof(kVersionMarker) - 1; }

}  // namespace orvane::runtime
