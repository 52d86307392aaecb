// A viewer's own refinement of a designed view: an extra filter, one sort key
// and another grouping (or none), sent with each view request as three query
// texts (the overlay) and saved per view on this device (the lens). This file
// parses and checks both, applies an overlay to a view, and widens filters so
// that they still find records holding the values of options a field no longer
// offers.
#ifndef ORVANE_DESIGN_OVERLAY_H_
#define ORVANE_DESIGN_OVERLAY_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "design/filter.h"
#include "design/form.h"
#include "design/view.h"

namespace orvane::design {

// The largest overlay filter text read, and the most conditions it may hold.
inline constexpr size_t kMaxOverlayFilterBytes = 8192;
inline constexpr int kMaxOverlayConditions = 32;

struct Overlay {
  FilterPtr filter;           // added to the view's own filter
  std::vector<SortKey> sort;  // replaces the view's sort; at most one key
  std::string group;          // "" keeps the grouping, "-" removes it

  bool Empty() const;
};

// A saved lens: "filter" (any JSON filter tree, kept as given), "sort" (a
// field, optionally ":" and a direction) and "groupBy".
struct Lens {
  std::optional<json::Value> filter;
  std::string sort;
  std::string group_by;

  bool Empty() const;
};

// An "and" or "or" without children, or any other node with neither a field
// nor children. An absent filter is not empty (it is absent).
bool FilterIsEmpty(const Filter& f);

// The number of condition leaves: "and" and "or" count their children, any
// other node 1, no node 0.
int CountConditions(const Filter* f);

// Errors are kInvalidArgument with the texts of messages.h.
base::Result<Overlay> ParseOverlay(std::string_view filter_text,
                                   std::string_view sort_text,
                                   std::string_view group_text);
base::Status ValidateOverlay(const Overlay* overlay, const Form* form);

// The view with the overlay applied (a copy; the view given is never
// changed). `form` may be null.
View ApplyOverlay(const View& view, const Overlay* overlay, const Form* form);

// Reads a lens body and checks it as an overlay; the lens is answered as read,
// with a null filter cleared. A body that is not a JSON object of the lens's
// shape fails with the JSON reader's error.
base::Result<Lens> ParseLens(std::string_view body, const Form* form);
// {"filter", "sort", "groupBy"}, empty members left out, the filter compact.
std::string LensToJson(const Lens& lens);

// The filter with conditions on fields retyped away from a choice widened to
// the retired option values their words stand for (the same tree when nothing
// applies). Either argument may be null.
FilterPtr WithHeldChoices(const FilterPtr& filter, const Form* form);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_OVERLAY_H_
