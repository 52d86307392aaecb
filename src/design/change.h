// Design changes: the one way an app's design changes. A change is a summary
// and a list of named operations; ApplyChange runs them on a deep copy of a
// bundle and gives the new bundle, the design record writes that turn the
// stored design into it, and the undo change that takes it all back.
#ifndef ORVANE_DESIGN_CHANGE_H_
#define ORVANE_DESIGN_CHANGE_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "design/bundle.h"

namespace orvane::design {

struct ChangeOperation {
  std::string op;
  json::Object params;
};

struct Change {
  std::string summary;
  std::vector<ChangeOperation> operations;
};

// Design record id to the revision an editor had loaded.
struct BaseRevisions {
  std::map<std::string, std::string, std::less<>> revisions;
  std::string Base(std::string_view doc_uuid) const;
};

// One design record write: an empty doc_uuid creates a record, no payload
// deletes it.
struct DocPatch {
  std::string doc_uuid;
  std::string type;
  std::optional<json::Object> payload;
};

struct AppliedChange {
  Bundle bundle;
  std::vector<DocPatch> patches;
  Change undo;
};

// The 22 operation names.
bool KnownOp(std::string_view op);

base::Result<Change> ParseChange(const json::Object& payload);
json::Object ChangePayload(const Change& change);
base::Status ValidateChange(const Change* change);
// Never changes `bundle`; on error nothing is produced.
base::Result<AppliedChange> ApplyChange(const Bundle& bundle,
                                        const Change& change);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_CHANGE_H_
