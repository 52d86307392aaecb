// Three-way comparison of one record for an edit conflict: the common base, the
// server's version and this device's version, compared field by field. Each
// field is classed (untouched, changed alike, changed on one side, changed
// differently and how) and the results are grouped the way the conflict screen
// shows them. Pure computation: no storage, no side effects.
#ifndef ORVANE_MERGE_COMPARE_H_
#define ORVANE_MERGE_COMPARE_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "model/document.h"

namespace orvane::merge {

enum class OutcomeKind {
  kUnchanged,           // "unchanged": neither side changed the field
  kBothSame,            // "both_same": both changed it to the same value
  kTakeServer,          // "take_server": only the server's side changed it
  kTakeClient,          // "take_client": only this device's side changed it
  kConflictSameField,   // "conflict_same_field": plain values and the title
  kConflictRichtext,    // "conflict_richtext": rich or long text
  kConflictArray,       // "conflict_array": a list or object value
  kConflictParent,      // "conflict_parent": the parent record
  kConflictSecurity,    // "conflict_security": readers or authors
  kConflictDeleteEdit,  // "conflict_delete_edit": deleted on one side, edited
                        // on the other
};

std::string_view OutcomeKindText(OutcomeKind kind);

// One compared field. The values are independent copies (null where the field
// is absent on that side), free for the caller to change.
struct FieldOutcome {
  // "title", "parentUuid", "deletedAt", "security.readers",
  // "security.authors" or "payload." + key.
  std::string path{};
  OutcomeKind kind = OutcomeKind::kUnchanged;
  json::Value base{};
  json::Value server{};
  json::Value client{};
};

// The outcomes grouped by kind, each list in comparison order: title,
// parentUuid, deletedAt, security.readers, security.authors, then the payload
// keys in ascending byte order.
struct Comparison {
  std::vector<FieldOutcome> unchanged{};            // unchanged
  std::vector<FieldOutcome> both_same{};            // both_same
  std::vector<FieldOutcome> one_side_changed{};     // take_server, take_client
  std::vector<FieldOutcome> changed_differently{};  // the other conflicts
  std::vector<FieldOutcome> deletion_conflicts{};   // conflict_delete_edit
  std::vector<FieldOutcome> security_conflicts{};   // conflict_security
};

// Compares the three versions. Without a server or a client record every list
// is empty. Without a base (no common revision known) every fixed field counts
// as absent on the base side, its payload as empty and the record as live.
Comparison Compare(const model::Document* base, const model::Document* server,
                   const model::Document* client);

// Equality of two field values: numbers by their 64-bit float value (3 equals
// 3.0, the number 3 never equals the text "3"), objects by members in any
// order, lists element by element, texts by bytes.
bool ValueEqual(const json::Value& a, const json::Value& b);

// Equality of two readers or authors lists as sets with repeats: order is
// ignored, a repeated entry counts. A value that is not a list of texts counts
// as empty.
bool SecurityEqual(const json::Value& a, const json::Value& b);

// {"path", "kind", "base", "server", "mine"}.
json::Value ToJson(const FieldOutcome& outcome);
// {"unchanged", "bothSame", "oneSideChanged", "changedDifferently",
//  "deletionConflicts", "securityConflicts"}.
json::Value ToJson(const Comparison& comparison);

}  // namespace orvane::merge

#endif  // ORVANE_MERGE_COMPARE_H_
