// Packing a security change against the revision its head is stored as,
// for walks that read each head's stored snapshot with it.
#ifndef ORVANE_DOCUMENTS_PACK_AGAINST_H_
#define ORVANE_DOCUMENTS_PACK_AGAINST_H_

#include <cstdint>

#include "appdb/snapshot_changes.h"
#include "base/error.h"
#include "documents/store.h"

namespace orvane::documents {

// PackSecurityChange (store.h) of a head read with `base`: the head's
// revision when it is stored whole, else the one it is stored against. The
// new revision is then stored as the members it changes from that one when
// it can be (a few bytes for new lists instead of the whole record again).
base::Result<PackedChange> PackSecurityChange(const model::Document& head,
                                              model::SecurityMeta security,
                                              const security::Identity& who,
                                              int64_t time,
                                              const appdb::BaseSnapshot& base);

}  // namespace orvane::documents

#endif  // ORVANE_DOCUMENTS_PACK_AGAINST_H_
