#include "runtime/install/version_slot.h"

#ifndef ORVANE_VERSION
#define ORVANE_VERSION ""
#endif

namespace orvane::runtime {
namespace {

// Read only through VersionSlotText, so that no compiler folds the build's
// text into its readers and a stamped copy reads its own.
__attribute__((used)) const char kSlot[kVersionSlotSize] =
    "ORVANE-VERSION-SLOT:" ORVANE_VERSION;
static_assert(sizeof("ORVANE-VERSION-SLOT:" ORVANE_VERSION) <= kVersionSlotSize,
              "the version text does not fit its slot");

}  // namespace

const char* VersionSlotText() {
  // Files of a package may be compiled as one unit, where the slot's text is
  // in sight of its readers: the empty asm hides where the pointer points, so
  // the text is read from the program as it lies on disk, stamped or not.
  const char* slot = kSlot;
  asm("" : "+r"(slot));
  return slot + sizeof(kVersionMarker) - 1;
}

}  // namespace orvane::runtime
