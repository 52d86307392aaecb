/*
 * Turns field values into text keys and derives labels, lanes, order and colours from those keys
 * alone. GroupKeyOf makes a key, and GroupKeyValues takes a list key apart again so that
 * GroupLabel can label its elements one by one. For a board, BoardLaneKeysBy adds the options
 * without records, asking FilterAdmitsGroupValue about each, and hands everything to
 * OrderedGroupKeysBy. The order of lanes therefore comes from the final sort, not from the order
 * in which keys were gathered.
 */
#include "design/grouping.h"

#include <algorithm>
#include <unordered_set>

#include "design/collation.h"
#include "design/values.h"

namespace orvane::design {
namespace {

bool IsNumberLike(std::string_view type) {
  return type == "number" || type == "currency" || type == "rating" ||
         type == "slider" || type == "nps";
}

// 1-based position of the key among the options (the later one when two
// share a value), 0 when no option has it.
size_t OptionRank(const Field* field, std::string_view key) {
  if (field == nullptr) return 0;
  size_t rank = 0;
  for (size_t i = 0; i < field->options.size(); ++i) {
    // No break here, so the last match wins: with options a, b, a the key "a" has rank 3 and sorts
    // after "b".
    if (field->options[i].value == key) rank = i + 1;
  }
  return rank;
}

}  // namespace

View WithDerivedBoardLane(const View& view, const Bundle* bundle) {
  if (view.display_mode != "board" || view.group_by || bundle == nullptr)
    return view;
  const Form* form = bundle->FormFor(view.document_type);
  if (form == nullptr) return view;
  for (const Field& f : form->fields) {
    if (f.type != "select") continue;
    // The first select field decides even when it has no name; a later named one is not tried.
    if (f.name.empty()) return view;
    View out = view;
    out.group_by = GroupBy{.field = f.name, .color_map = {}};
    return out;
  }
  return view;
}

std::string GroupKeyOf(const json::Value* value) {
  if (value == nullptr || value->is_null()) return "";
  if (value->is_array()) {
    if (value->as_array().empty()) return "";
    // Element order is part of the key, so ["a","b"] and ["b","a"] are two groups.
    return json::WriteCanonical(*value);
  }
  if (value->is_string()) return value->as_string();
  return ValueText(value);
}

std::optional<std::vector<std::string>> GroupKeyValues(std::string_view key) {
  // The size test comes first because key[0] needs a non-empty key; "[]" is the shortest list.
  if (key.size() < 2 || key[0] != '[') return std::nullopt;
  auto parsed = json::Parse(key);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(parsed->as_array().size());
  for (const json::Value& e : parsed->as_array()) out.push_back(ValueText(e));
  return out;
}

std::string GroupLabel(const Field* field, ViewLabels* labels,
                       std::string_view key) {
  if (field != nullptr) {
    for (const Option& o : field->options) {
      // An option without a label is passed over, so a later option with the same value can still
      // supply one.
      if (o.value == key && !o.label.empty()) return o.label;
    }
    if (field->type != "select" && field->type != "multiselect") {
      for (const Option& o : field->ShelvedOptions()) {
        if (o.value == key && !o.label.empty()) return o.label;
      }
    }
  }
  if (auto elements = GroupKeyValues(key)) {
    std::string out;
    for (size_t i = 0; i < elements->size(); ++i) {
      if (i > 0) out += ", ";
      // Each element runs through all the rules again: ["b","a","zz"] with options b "Bee" and a
      // "Ay" gives "Bee, Ay, zz".
      out += GroupLabel(field, labels, (*elements)[i]);
    }
    return out;
  }
  if (!key.empty() && labels != nullptr) {
    json::Value text{std::string(key)};
    if (auto label = labels->FieldLabel(field, &text)) return *label;
  }
  return std::string(key);
}

bool FilterAdmitsGroupValue(const Filter* filter, std::string_view field,
                            std::string_view value) {
  if (filter == nullptr) return true;
  if (filter->kind == "or") {
    // any_of over no children is false and would remove every lane, so an empty "or" is answered
    // here. An empty "and" needs no such case, as all_of is then true.
    if (filter->children.empty()) return true;
    return std::any_of(filter->children.begin(), filter->children.end(),
                       [&](const FilterPtr& c) {
                         return FilterAdmitsGroupValue(c.get(), field, value);
                       });
  }
  if (filter->kind == "and") {
    return std::all_of(filter->children.begin(), filter->children.end(),
                       [&](const FilterPtr& c) {
                         return FilterAdmitsGroupValue(c.get(), field, value);
                       });
  }
  // A lane's value says nothing about other fields, so such a condition counts as met. Inside an
  // "or" this one branch is enough to admit every lane.
  if (filter->field != field) return true;
  // The condition is evaluated against a made-up record that holds just the group field with the
  // lane's value as text.
  json::Object payload;
  payload.Set(std::string(field), json::Value(std::string(value)));
  RecordFields record;
  record.payload = &payload;
  return EvalFilter(filter, record);
}

std::vector<std::string> OrderedGroupKeysBy(const Field* field,
                                            std::vector<std::string> keys,
                                            const GroupLabelFn* label) {
  struct Item {
    std::string key;
    size_t rank;  // 0: no option
    std::optional<double> number;
    std::string label;  // its collation key
  };
  const bool numeric = field != nullptr && IsNumberLike(field->type);
  std::vector<Item> items;
  items.reserve(keys.size());
  for (std::string& k : keys) {
    Item it;
    it.rank = OptionRank(field, k);
    if (numeric) it.number = ParseNumberText(k);
    if (label != nullptr && *label) it.label = CollationKey((*label)(k));
    // The key is moved last because rank, number and label are all read from it above.
    it.key = std::move(k);
    items.push_back(std::move(it));
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) {
                     // Tested before rank, so an empty key goes last even if an option has the
                     // empty value.
                     if (a.key.empty() != b.key.empty()) return b.key.empty();
                     if (a.rank != b.rank) {
                       // Rank 0 means unlisted and must lose to every real rank; comparing the
                       // numbers alone would put it first.
                       if (a.rank == 0) return false;
                       if (b.rank == 0) return true;
                       return a.rank < b.rank;
                     }
                     if (a.number.has_value() != b.number.has_value())
                       return a.number.has_value();
                     // Equal numbers written differently, such as 1.5 and 1.50, fall through to
                     // the label and then the key.
                     if (a.number && *a.number != *b.number)
                       return *a.number < *b.number;
                     if (a.label != b.label) return a.label < b.label;
                     return a.key < b.key;
                   });
  std::vector<std::string> out;
  out.reserve(items.size());
  for (Item& it : items) out.push_back(std::move(it.key));
  return out;
}

std::vector<std::string> BoardLaneKeysBy(const View& view, const Field* field,
                                         std::vector<std::string> keys,
                                         const Filter* prepared,
                                         const GroupLabelFn* label) {
  if (view.display_mode == "board" && field != nullptr) {
    // Only options are checked against this set and the filter; the keys passed in stay even when
    // the filter rejects their value.
    std::unordered_set<std::string> seen(keys.begin(), keys.end());
    const std::string& group_field =
        view.group_by ? view.group_by->field : field->name;
    for (const Option& o : field->options) {
      if (seen.contains(o.value)) continue;
      if (!FilterAdmitsGroupValue(prepared, group_field, o.value)) continue;
      // Keeps a second option with the same value from adding another lane.
      seen.insert(o.value);
      keys.push_back(o.value);
    }
  }
  return OrderedGroupKeysBy(field, std::move(keys), label);
}

std::string GroupColor(const View& view, std::string_view key) {
  if (!view.group_by) return "";
  for (const auto& [k, colour] : view.group_by->color_map) {
    if (k == key) return colour;
  }
  return "";
}

}  // namespace orvane::design
