/*
 * Chooses which fields of a form become the columns of a line item table and reads a record's
 * values for them. LineItemShapeFor gathers the candidates, lets LineItemTotalField pick a total
 * among them, and puts that column last. The resulting shape then serves both the JSON form and
 * LineItemRow, which asks for values by the shape's column names.
 */
#include "design/line_items.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "design/related.h"

namespace orvane::design {
namespace {

constexpr std::array<std::string_view, 16> kLineItemTypes = {
    "text",      "email",    "phone",    "url",    "number",      "currency",
    "date",      "datetime", "checkbox", "select", "multiselect", "person",
    "reference", "rating",   "nps",      "slider"};

bool LineItemType(std::string_view type) {
  return std::find(kLineItemTypes.begin(), kLineItemTypes.end(), type) !=
         kLineItemTypes.end();
}

std::string LabelOf(const Field& f) {
  return f.label.empty() ? HumanizeTypeName(f.name) : f.label;
}

bool NamesATotal(std::string_view text) {
  std::string lower(text);
  // The unsigned char parameter matters: tolower on a negative char, as in non-ASCII text, is
  // undefined.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  // "subtotal" holds "total"; it is listed for the reader.
  for (std::string_view word : {"total", "subtotal", "amount"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> LineItemShape::FieldNames() const {
  std::vector<std::string> out;
  out.reserve(columns.size());
  for (const LineItemColumn& c : columns) out.push_back(c.name);
  return out;
}

json::Value LineItemShapeToJson(const LineItemShape& shape) {
  json::Array columns;
  for (const LineItemColumn& c : shape.columns) {
    columns.push_back(json::Object{{"name", json::Value(c.name)},
                                   {"label", json::Value(c.label)},
                                   {"type", json::Value(c.type)}});
  }
  json::Object out{{"titleLabel", json::Value(shape.title_label)},
                   {"columns", json::Value(std::move(columns))}};
  if (!shape.total_field.empty())
    out.Set("totalField", json::Value(shape.total_field));
  return json::Value(std::move(out));
}

// Currency columns are considered first, and number columns only when there is no currency at all.
// A lone currency "price" therefore beats a number called "total".
std::string LineItemTotalField(const std::vector<LineItemColumn>& columns) {
  std::vector<const LineItemColumn*> pool;
  for (std::string_view type : {"currency", "number"}) {
    for (const LineItemColumn& c : columns) {
      if (c.type == type) pool.push_back(&c);
    }
    if (!pool.empty()) break;
  }
  for (const LineItemColumn* c : pool) {
    if (NamesATotal(c->label) || NamesATotal(c->name)) return c->name;
  }
  // Without a telling name, a single candidate is still taken as the total; with two or more the
  // choice would be arbitrary, so the result is empty.
  return pool.size() == 1 ? pool.front()->name : std::string();
}

LineItemShape LineItemShapeFor(const Form* form, std::string_view title_field,
                               std::string_view type_label,
                               const std::vector<std::string>& excluded) {
  LineItemShape shape;
  if (form == nullptr) return shape;
  const Field* title =
      title_field.empty() ? nullptr : form->FieldByName(title_field);
  shape.title_label =
      title != nullptr ? LabelOf(*title) : std::string(type_label);
  if (shape.title_label.empty()) shape.title_label = "Item";

  std::vector<LineItemColumn> candidates;
  for (const Field& f : form->fields) {
    // A field named "title" is left out even when title_field names another field.
    if (f.name.empty() || f.name == "title" || f.name == title_field ||
        std::find(excluded.begin(), excluded.end(), f.name) != excluded.end() ||
        !LineItemType(f.type)) {
      continue;
    }
    candidates.push_back({f.name, LabelOf(f), f.type});
  }
  // Picked from all candidates before the limit below, so a total far down the form is not cut
  // off.
  shape.total_field = LineItemTotalField(candidates);
  for (const LineItemColumn& c : candidates) {
    // The limit leaves the total out of the count, so there can be five columns: candidates a to f
    // with total f give a, b, c, d, f.
    if (shape.columns.size() == 4) break;
    if (c.name != shape.total_field) shape.columns.push_back(c);
  }
  if (!shape.total_field.empty()) {
    for (const LineItemColumn& c : candidates) {
      if (c.name == shape.total_field) {
        shape.columns.push_back(c);
        break;
      }
    }
  }
  return shape;
}

RowValues LineItemRow(const Form* form, const LineItemShape& shape,
                      const json::Object* payload, ViewLabeler* labeler) {
  return RowValuesOf(form, shape.FieldNames(), payload, labeler);
}

}  // namespace orvane::design
