/*
 * Turns the three query texts, or a saved lens body, into a checked overlay and merges an overlay
 * into a copy of a view. ParseOverlay checks what needs no form: size, JSON shape and number of
 * conditions. ValidateOverlay then holds the field names against a form, and ApplyOverlay checks
 * none of this again, so both should come first. ParseLens takes a body through the same two
 * checks but returns the lens, not the overlay. Filter nodes are shared pointers, so widening
 * builds new nodes instead of editing those a view may still hold.
 */
#include "design/overlay.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/quote.h"
#include "design/codec.h"
#include "design/messages.h"
#include "design/related.h"
#include "design/values.h"

namespace orvane::design {
namespace {

base::Status Invalid(std::string message) {
  return base::Fail(base::ErrorKind::kInvalidArgument, std::move(message));
}

// Only these two operators demand a date field; "not_within" is not among them and passes on a
// text field.
bool IsTimeWindowOnly(std::string_view op) {
  return op == "within" || op == "anniversary";
}

bool IsDateType(std::string_view type) {
  return type == "date" || type == "datetime";
}

// Walks the tree and stops at the first bad leaf. A leaf's field is accepted if there is no form,
// if it is "title", if the form has it, or if it names a part of an address field, such as
// "home.city" where home is an address. The other record fields, createdAt and updatedAt, are not
// accepted in filters although they can be sorted by.
base::Status ValidateOverlayFilter(const Filter* f, const Form* form) {
  if (f == nullptr) return base::Ok();
  if (f->IsGroup()) {
    for (const FilterPtr& c : f->children) {
      ORVANE_RETURN_IF_ERROR(ValidateOverlayFilter(c.get(), form));
    }
    return base::Ok();
  }
  const Field* field = form ? form->FieldByName(f->field) : nullptr;
  const bool known = form == nullptr || f->field == "title" || field != nullptr;
  if (!known) {
    // Reaching this point implies a form, since a null one makes the field known; that is why form
    // is used here without a check.
    auto part = AddressPartField(f->field);
    const Field* address = part ? form->FieldByName(part->first) : nullptr;
    if (address == nullptr || address->type != "address") {
      return Invalid(
          fmt::format(msg::kOverlayUnknownField, base::Quote(f->field)));
    }
    if (IsTimeWindowOnly(f->op)) {
      return Invalid(fmt::format(msg::kOverlayNotDate, base::Quote(f->field)));
    }
    return base::Ok();
  }
  // The field is null for "title" and when no form was given, and the date check is then skipped
  // because there is no type to compare.
  if (IsTimeWindowOnly(f->op) && field != nullptr && !IsDateType(field->type)) {
    return Invalid(fmt::format(msg::kOverlayNotDate, base::Quote(f->field)));
  }
  return base::Ok();
}

// These can be sorted by without being in the form, and ValidateOverlay refuses to group by them.
bool IsRecordField(std::string_view name) {
  return name == "title" || name == "createdAt" || name == "updatedAt";
}

FilterPtr Condition(const std::string& field, std::string op,
                    json::Value value) {
  auto f = std::make_shared<Filter>();
  f->kind = "condition";
  f->field = field;
  f->op = std::move(op);
  f->value = std::move(value);
  return f;
}

// Widens one condition to the values of shelved options. It applies to a non-empty text value on a
// field that is no longer a select or multiselect; otherwise the same node is returned. For "eq"
// and "neq" the label must match regardless of case, or the stored value exactly; for "contains"
// the label must contain the text.
FilterPtr HeldCondition(const FilterPtr& f, const Form& form) {
  if (!f->value || !f->value->is_string() || f->value->as_string().empty())
    return f;
  const Field* field = form.FieldByName(f->field);
  if (field == nullptr || field->type == "select" ||
      field->type == "multiselect")
    return f;
  const std::string& value = f->value->as_string();
  std::vector<std::string> collected;
  // Keeps the extra values unique and leaves out the typed value, which the results below already
  // cover.
  auto collect = [&](const std::string& v) {
    if (v != value &&
        std::find(collected.begin(), collected.end(), v) == collected.end())
      collected.push_back(v);
  };
  const std::string lowered = LowerText(value);
  for (const Option& o : field->ShelvedOptions()) {
    if (o.label.empty() || o.label == o.value) continue;
    if (f->op == "contains") {
      if (LowerText(o.label).find(lowered) != std::string::npos)
        collect(o.value);
    } else if (f->op == "eq" || f->op == "neq") {
      // Both the stored value and the label are collected, so either spelling in a record is
      // found. With the option in_progress / "In progress", typing "in progress" collects
      // in_progress and "In progress".
      if (LowerText(o.label) == lowered || o.value == value) {
        collect(o.value);
        collect(o.label);
      }
    }
  }
  if (collected.empty()) return f;
  // Equality with several values becomes one "in" list, the typed value first: "in progress",
  // in_progress, "In progress".
  if (f->op == "eq") {
    json::Array list{json::Value(value)};
    for (const std::string& v : collected) list.emplace_back(v);
    return Condition(f->field, "in", json::Value(std::move(list)));
  }
  auto group = std::make_shared<Filter>();
  group->children.push_back(f);
  // A negation has to exclude every spelling, hence "and" over separate "neq" conditions; an "or"
  // would let through a record that differs from just one of them.
  if (f->op == "neq") {
    group->kind = "and";
    for (const std::string& v : collected)
      group->children.push_back(Condition(f->field, "neq", json::Value(v)));
  } else {
    // For "contains" the original condition stays, as it still matches free text, and the
    // collected values are offered beside it.
    group->kind = "or";
    json::Array list;
    for (const std::string& v : collected) list.emplace_back(v);
    group->children.push_back(
        Condition(f->field, "in", json::Value(std::move(list))));
  }
  return group;
}

// The order matters, since ParseLens picks the target by index: 0 is the filter, 1 the sort and 2
// the grouping.
constexpr std::array<std::string_view, 3> kLensKeys = {"filter", "sort",
                                                       "groupby"};

}  // namespace

bool Overlay::Empty() const {
  return (filter == nullptr || FilterIsEmpty(*filter)) && sort.empty() &&
         group.empty();
}

// Looks at one level only: a group whose children are themselves empty groups does not count as
// empty.
bool FilterIsEmpty(const Filter& f) {
  if (f.IsGroup()) return f.children.empty();
  return f.field.empty() && f.children.empty();
}

// A filter that cannot be read counts as present, so a lens holding one is not reported as empty.
bool Lens::Empty() const {
  bool no_filter = true;
  if (filter && !filter->is_null()) {
    auto tree = FilterFromJson(*filter);
    no_filter = tree && *tree != nullptr && FilterIsEmpty(**tree);
  }
  return no_filter && sort.empty() && group_by.empty();
}

int CountConditions(const Filter* f) {
  if (f == nullptr) return 0;
  if (!f->IsGroup()) return 1;
  int n = 0;
  for (const FilterPtr& c : f->children) n += CountConditions(c.get());
  return n;
}

base::Result<Overlay> ParseOverlay(std::string_view filter_text,
                                   std::string_view sort_text,
                                   std::string_view group_text) {
  Overlay o;
  o.group = std::string(group_text);
  if (!filter_text.empty()) {
    // The size is checked before parsing, so an oversized text costs no JSON work.
    if (filter_text.size() > kMaxOverlayFilterBytes)
      return base::Fail(base::ErrorKind::kInvalidArgument,
                        std::string(msg::kOverlayTooLarge));
    auto parsed = json::Parse(filter_text);
    if (!parsed) {
      return base::Fail(base::ErrorKind::kInvalidArgument,
                        "overlay filter: " + parsed.error().message());
    }
    auto tree = FilterFromJson(*parsed);
    if (!tree) {
      return base::Fail(base::ErrorKind::kInvalidArgument,
                        "overlay filter: " + tree.error().message());
    }
    if (auto st = Validate(*tree); !st) {
      return base::Fail(base::ErrorKind::kInvalidArgument,
                        "overlay " + st.error().message());
    }
    int n = CountConditions(tree->get());
    if (n > kMaxOverlayConditions) {
      return base::Fail(base::ErrorKind::kInvalidArgument,
                        fmt::format(msg::kOverlayTooManyConditions, n,
                                    kMaxOverlayConditions));
    }
    // An empty top-level group is dropped here, leaving the filter null as if none had been sent.
    // The move comes last because the count above still reads the tree.
    if (*tree != nullptr && !((*tree)->IsGroup() && (*tree)->children.empty()))
      o.filter = std::move(*tree);
  }
  if (!sort_text.empty()) {
    size_t colon = sort_text.find(':');
    // Without a colon the position is npos and substr gives the whole text. Only the first colon
    // splits: "a:b:desc" sorts by a, and as "b:desc" is not exactly "desc", ascending.
    std::string_view field = sort_text.substr(0, colon);
    if (!field.empty()) {
      SortKey key;
      key.field = std::string(field);
      key.desc = colon != std::string_view::npos &&
                 sort_text.substr(colon + 1) == "desc";
      o.sort.push_back(std::move(key));
    }
  }
  return o;
}

base::Status ValidateOverlay(const Overlay* overlay, const Form* form) {
  if (overlay == nullptr) return base::Ok();
  ORVANE_RETURN_IF_ERROR(ValidateOverlayFilter(overlay->filter.get(), form));
  for (const SortKey& k : overlay->sort) {
    if (form != nullptr && !IsRecordField(k.field) &&
        form->FieldByName(k.field) == nullptr) {
      return Invalid(
          fmt::format(msg::kOverlayUnknownSort, base::Quote(k.field)));
    }
  }
  const std::string& g = overlay->group;
  // The empty text and "-" are instructions, not field names, so they pass before any lookup.
  if (g.empty() || g == "-") return base::Ok();
  if (IsRecordField(g) || (form != nullptr && form->FieldByName(g) == nullptr))
    return Invalid(fmt::format(msg::kOverlayCannotGroup, base::Quote(g)));
  return base::Ok();
}

View ApplyOverlay(const View& view, const Overlay* overlay, const Form* form) {
  View out = view;
  if (overlay == nullptr || overlay->Empty()) return out;
  if (overlay->filter != nullptr) {
    FilterPtr added = WithHeldChoices(overlay->filter, form);
    if (view.filter != nullptr && !FilterIsEmpty(*view.filter)) {
      auto both = std::make_shared<Filter>();
      both->kind = "and";
      // The view's own filter is shared, not copied, under a new "and", so the designed filter
      // still limits what the overlay can show.
      both->children = {view.filter, added};
      out.filter = std::move(both);
    } else {
      out.filter = std::move(added);
    }
  }
  if (!overlay->sort.empty()) out.sort = overlay->sort;
  if (overlay->group == "-") {
    // Grouping is turned off by an empty GroupBy that is present, not by resetting the optional.
    out.group_by = GroupBy{};
  } else if (!overlay->group.empty()) {
    GroupBy g;
    g.field = overlay->group;
    // Grouping by the field the view already uses keeps the colours designed for it; another field
    // takes those of its options.
    if (view.group_by && view.group_by->field == g.field) {
      g.color_map = view.group_by->color_map;
    } else if (const Field* f = form ? form->FieldByName(g.field) : nullptr) {
      for (const Option& o : f->options) {
        if (!o.color.empty()) g.color_map.emplace_back(o.value, o.color);
      }
      // The sort must be stable: equal values then stay in option order, and erasing the earlier
      // of two neighbours leaves the last colour. Options a #111, b without colour, a #222 give a
      // #111, a #222, then just a #222.
      std::stable_sort(
          g.color_map.begin(), g.color_map.end(),
          [](const auto& a, const auto& b) { return a.first < b.first; });
      // A value listed twice keeps its last colour, as a map would.
      for (size_t i = 0; i + 1 < g.color_map.size();) {
        if (g.color_map[i].first == g.color_map[i + 1].first) {
          g.color_map.erase(g.color_map.begin() + static_cast<long>(i));
        } else {
          ++i;
        }
      }
    }
    out.group_by = std::move(g);
  }
  return out;
}

base::Result<Lens> ParseLens(std::string_view body, const Form* form) {
  ORVANE_ASSIGN_OR_RETURN(json::Value v, json::Parse(body));
  if (!v.is_object()) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      fmt::format("json: cannot unmarshal {} into a lens",
                                  json::TypeName(v.type())));
  }
  Lens lens;
  ORVANE_RETURN_IF_ERROR(
      ForEachKnown(v.as_object(), kLensKeys,
                   [&](int i, const json::Value& val) -> base::Status {
                     if (i == 0) {
                       lens.filter = val;
                       return base::Ok();
                     }
                     return ReadText(val, kLensKeys[static_cast<size_t>(i)],
                                     i == 1 ? lens.sort : lens.group_by);
                   }));
  // An absent filter leaves the text empty, which ParseOverlay skips. The size limit applies to
  // this compact text, not to the body as it was sent.
  std::string filter_text;
  if (lens.filter) filter_text = json::WriteCompact(*lens.filter);
  ORVANE_ASSIGN_OR_RETURN(Overlay o,
                          ParseOverlay(filter_text, lens.sort, lens.group_by));
  ORVANE_RETURN_IF_ERROR(ValidateOverlay(&o, form));
  return lens;
}

std::string LensToJson(const Lens& lens) {
  json::Object o;
  if (lens.filter && !lens.filter->is_null()) o.Set("filter", *lens.filter);
  if (!lens.sort.empty()) o.Set("sort", lens.sort);
  if (!lens.group_by.empty()) o.Set("groupBy", lens.group_by);
  return json::WriteCompact(json::Value(std::move(o)));
}

FilterPtr WithHeldChoices(const FilterPtr& filter, const Form* form) {
  if (filter == nullptr || form == nullptr) return filter;
  if (filter->IsGroup()) {
    // The group node is copied before its children are replaced, because the original may be
    // shared with an overlay or a view.
    auto out = std::make_shared<Filter>(*filter);
    for (FilterPtr& c : out->children) c = WithHeldChoices(c, form);
    return out;
  }
  return HeldCondition(filter, *form);
}

}  // namespace orvane::design
