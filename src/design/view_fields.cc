/*
 * Looks up the fields that a view names in a form and turns the first one lacking into a refusal.
 * CheckViewFields goes through grouping, sort keys, filter and columns in that order and stops at
 * the first miss, so a view with several misses gets one error. Known decides for all four, and
 * Missing builds the error with its payload.
 */
#include "design/view_fields.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "design/related.h"

namespace orvane::design {
namespace {

bool RecordField(std::string_view name) {
  return name == "title" || name == "createdAt" || name == "updatedAt";
}

bool Known(const Form& form, std::string_view name) {
  return RecordField(name) || form.FieldByName(name) != nullptr;
}

base::Status Missing(const View& view, const Form& form, std::string_view field,
                     std::string_view use) {
  return base::Fail(
      base::Error(
          base::ErrorKind::kValidation,
          fmt::format("view {}: the {} form has no field {} to {}", view.name,
                      form.document_type, base::Quote(field), use))
          .WithPayload(MissingViewField{view.name, form.document_type,
                                        std::string(field), std::string(use)}));
}

// The first condition field of the tree that the form lacks, or "".
std::string MissingInFilter(const Filter* f, const Form& form) {
  if (f == nullptr) return "";
  if (f->IsGroup()) {
    for (const FilterPtr& c : f->children) {
      std::string m = MissingInFilter(c.get(), form);
      if (!m.empty()) return m;
    }
    return "";
  }
  // A condition without a field name passes, as "" is also the answer for nothing missing.
  if (f->field.empty() || Known(form, f->field)) return "";
  // "home.city" passes only if the form has a field "home" of type "address"; with "home" a text
  // field, the whole name is returned as missing.
  if (auto part = AddressPartField(f->field)) {
    const Field* address = form.FieldByName(part->first);
    if (address != nullptr && address->type == "address") return "";
  }
  return f->field;
}

}  // namespace

base::Status CheckViewFields(const View& view, const Form* form) {
  if (form == nullptr) return base::Ok();
  if (view.group_by && !view.group_by->field.empty() &&
      !Known(*form, view.group_by->field))
    return Missing(view, *form, view.group_by->field, "group by");
  for (const SortKey& k : view.sort) {
    if (!Known(*form, k.field)) return Missing(view, *form, k.field, "sort by");
  }
  if (std::string m = MissingInFilter(view.filter.get(), *form); !m.empty())
    return Missing(view, *form, m, "filter on");
  for (const Column& c : view.columns) {
    if (!Known(*form, c.field)) return Missing(view, *form, c.field, "show");
  }
  return base::Ok();
}

}  // namespace orvane::design
