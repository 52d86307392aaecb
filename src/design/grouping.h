// Groups of a view's records: the key of a record's value, the label and
// colour of a group, the lanes a board shows (every option the view's filter
// admits, occupied or not) and the order of groups. Dashboard charts share the
// keys.
#ifndef ORVANE_DESIGN_GROUPING_H_
#define ORVANE_DESIGN_GROUPING_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "design/bundle.h"
#include "design/field.h"
#include "design/filter.h"
#include "design/view.h"
#include "design/view_labels.h"

namespace orvane::design {

// A board designed without any grouping is grouped by its form's first
// "select" field; any other view (and a board whose grouping was turned off
// with an empty field) comes back unchanged. `bundle` may be null.
View WithDerivedBoardLane(const View& view, const Bundle* bundle);

// The group key of a value (null: none): "" for no value, JSON null and the
// empty list; a list as its compact JSON array text; a text as itself;
// anything else in its text form.
std::string GroupKeyOf(const json::Value* value);

// The element texts of a list key, or none when the key is not a list.
std::optional<std::vector<std::string>> GroupKeyValues(std::string_view key);

// The label of a group: an option's label, a retired option's label (for a
// field that is no longer a choice), the labels of a list's elements, a
// person's name or a record's title, else the key. `field` and `labels` may
// be null.
std::string GroupLabel(const Field* field, ViewLabels* labels,
                       std::string_view key);

// Whether a board lane for `value` may show under the filter: conditions on
// other fields never remove a lane.
bool FilterAdmitsGroupValue(const Filter* filter, std::string_view field,
                            std::string_view value);

using GroupLabelFn = std::function<std::string(const std::string& key)>;

// The keys in group order (a stable sort): empty keys last, options in option
// order, numbers by value for number-like fields, then by label in the order
// text is sorted in for people (collation.h), then by raw key. `field` and
// `label` may be null.
std::vector<std::string> OrderedGroupKeysBy(const Field* field,
                                            std::vector<std::string> keys,
                                            const GroupLabelFn* label);

// The keys seen, plus for a board every option of the group field the
// prepared filter admits, in group order.
std::vector<std::string> BoardLaneKeysBy(const View& view, const Field* field,
                                         std::vector<std::string> keys,
                                         const Filter* prepared,
                                         const GroupLabelFn* label);

// The colour of a group key in the view's colour map ("" when none).
std::string GroupColor(const View& view, std::string_view key);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_GROUPING_H_
