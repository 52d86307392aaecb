/*
 * Walks a filter tree and swaps choice names for option values without touching the given tree.
 * WithStoredChoices recurses through groups and hands the operand of a choice condition to Mapped,
 * which asks StoredValue about a text or about each text in a list. Each step reports "no change"
 * by nullopt or by the same pointer, so unchanged branches stay shared and copies are made along
 * the path to a change.
 */
#include "design/choice_filter.h"

#include <optional>
#include <string>
#include <utility>

#include "design/collation.h"

namespace orvane::design {
namespace {

// The stored value `text` stands for, when it is not one already.
std::optional<std::string> StoredValue(const Field& field,
                                       const std::string& text) {
  // An exact value wins over a label: with options a (label b) and b, the text b stays b.
  for (const Option& o : field.options)
    if (o.value == text) return std::nullopt;
  const std::string wanted = CollationKey(text);
  // Values go before labels here too, and the first option in the field's order wins a tie.
  for (const Option& o : field.options)
    if (CollationKey(o.value) == wanted) return o.value;
  for (const Option& o : field.options)
    if (!o.label.empty() && CollationKey(o.label) == wanted) return o.value;
  return std::nullopt;
}

// The operand in stored values, or nullopt when nothing changed.
std::optional<json::Value> Mapped(const Field& field, const json::Value& v) {
  if (v.is_string()) {
    if (auto s = StoredValue(field, v.as_string())) return json::Value(*s);
    return std::nullopt;
  }
  if (!v.is_array()) return std::nullopt;
  json::Array out;
  bool changed = false;
  for (const json::Value& e : v.as_array()) {
    std::optional<std::string> s =
        e.is_string() ? StoredValue(field, e.as_string()) : std::nullopt;
    changed = changed || s.has_value();
    out.push_back(s ? json::Value(*s) : e);
  }
  if (!changed) return std::nullopt;
  return json::Value(std::move(out));
}

}  // namespace

FilterPtr WithStoredChoices(const FilterPtr& filter, const Form* form) {
  if (filter == nullptr || form == nullptr) return filter;
  if (filter->IsGroup()) {
    std::vector<FilterPtr> children;
    bool changed = false;
    for (const FilterPtr& c : filter->children) {
      children.push_back(WithStoredChoices(c, form));
      // Pointer comparison is enough, since an unchanged child comes back as the same object.
      changed = changed || children.back() != c;
    }
    if (!changed) return filter;
    auto group = std::make_shared<Filter>(*filter);
    group->children = std::move(children);
    return group;
  }
  const Field* field = form->FieldByName(filter->field);
  if (field == nullptr || !filter->value ||
      (field->type != "select" && field->type != "multiselect"))
    return filter;
  std::optional<json::Value> v = Mapped(*field, *filter->value);
  if (!v) return filter;
  auto out = std::make_shared<Filter>(*filter);
  out->value = std::move(*v);
  return out;
}

}  // namespace orvane::design
