/*
 * Decides whether an operation's text is a known kind by exact comparison with each one.
 */
#include "model/operation.h"

namespace orvane::model {

bool Operation::Valid() const {
  for (std::string_view k :
       {kOpCreate, kOpUpdate, kOpDelete, kOpRestore, kOpSystemRepair,
        kOpSecurityChange, kOpResolveConflict, kOpRestoreRevision}) {
    if (text_ == k) return true;
  }
  return false;
}

}  // namespace orvane::model
