// The two projectors every store runs first, in this order: links keeps
// doc_links in step with the "system:link" records, references keeps doc_refs,
// the index of the record identifiers in every record's payload that
// reference listings use. Both are stateless.
#ifndef ORVANE_DOCUMENTS_PROJECTIONS_H_
#define ORVANE_DOCUMENTS_PROJECTIONS_H_

#include <cstddef>

#include "appdb/sqlite.h"
#include "base/error.h"
#include "base/uuid.h"
#include "documents/hooks.h"
#include "model/document.h"

namespace orvane::documents {

inline constexpr std::string_view kLinkType = "system:link";

// Payload texts of 1 to this many bytes (UTF-8 bytes, not characters) are
// indexed in doc_refs when they are record identifiers; the schema's backfill
// uses the same limit.
inline constexpr size_t kMaxRefValueBytes = 64;

// True for a text value the reference index holds: a UUID in any accepted
// form. The index is only ever searched for record identifiers, so other
// texts would cost every record rows that nothing reads.
inline bool IndexableRefValue(std::string_view value) {
  return !value.empty() && value.size() <= kMaxRefValueBytes &&
         base::ValidUUID(value);
}

// A link record's row: removed when the record is deleted or trashed, else
// inserted or replaced from the payload's fromUUID, toUUID and linkType (each
// empty unless it is text). Other record types are left alone. Errors: "links
// projection: delete: ...", "links projection: system:link <uuid> missing
// endpoints", "links projection: upsert: ...".
class LinksProjector : public Projector {
 public:
  base::Status Project(appdb::Tx& tx, const model::Document& doc,
                       const model::Operation& op) override;
  bool ContentOnly() const override { return true; }
};

// Calls ProjectRefs for every record and operation.
class RefsProjector : public Projector {
 public:
  base::Status Project(appdb::Tx& tx, const model::Document& doc,
                       const model::Operation& op) override;
  bool ContentOnly() const override { return true; }
};

// Replaces the record's doc_refs rows with one per payload entry whose value is
// an indexable text. A trashed record keeps its rows (listings filter on the
// record's own deleted_at). Sync calls this for the records it applies.
// Errors: "refs projection: clear: ...", "refs projection: insert "<field>":
// ...".
base::Status ProjectRefs(appdb::Querier& q, const model::Document& doc);

}  // namespace orvane::documents

#endif  // ORVANE_DOCUMENTS_PROJECTIONS_H_
