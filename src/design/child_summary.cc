/*
 * Picks the fields that sum up a child record, reads their values and labels from its payload, and
 * finds the related list that serves as a type's to-do list. ChildRowSummary chains the first two
 * steps: ChildSummaryFields chooses names from the form, and RowValuesOf looks them up in the
 * payload. Nothing is kept between calls, and missing input gives an empty result, not an error.
 */
#include "design/child_summary.h"

#include <algorithm>
#include <array>

#include "design/related.h"

namespace orvane::design {
namespace {

bool Skipped(const Field& f, std::string_view title_field,
             const std::vector<std::string>& excluded) {
  return f.name.empty() || f.name == "title" || f.name == title_field ||
         std::find(excluded.begin(), excluded.end(), f.name) != excluded.end();
}

// A missing key counts as empty, like null. An empty object is still shown, as are 0 and false.
bool Shown(const json::Value* v) {
  if (v == nullptr || v->is_null()) return false;
  if (v->is_string() && v->as_string().empty()) return false;
  if (v->is_array() && v->as_array().empty()) return false;
  return true;
}

}  // namespace

std::vector<std::string> ChildSummaryFields(
    const Form* form, std::string_view title_field,
    const std::vector<std::string>& excluded) {
  if (form == nullptr) return {};
  enum Kind { kChoice, kReference, kText, kFigure, kPerson, kDate, kKinds };
  // One slot per kind, null until a field of that kind turns up. The pointers lead into
  // `form->fields` and are compared by address further down.
  std::array<const Field*, kKinds> first{};
  for (const Field& f : form->fields) {
    if (Skipped(f, title_field, excluded)) continue;
    Kind k;
    if (f.type == "select" || f.type == "multiselect") {
      k = kChoice;
    } else if (f.type == "reference") {
      k = kReference;
    } else if (f.type == "text") {
      k = kText;
    } else if (f.type == "number" || f.type == "currency") {
      k = kFigure;
    } else if (f.type == "person") {
      k = kPerson;
    } else if (f.type == "date" || f.type == "datetime") {
      k = kDate;
    } else {
      continue;
    }
    if (first[k] == nullptr) first[k] = &f;
  }
  // A text field is used only when the form has no usable reference: with a text "city" and a
  // reference "owner", "owner" is taken even if "city" comes first.
  const Field* link = first[kReference] ? first[kReference] : first[kText];
  const Field* chosen[] = {first[kChoice], link, first[kFigure], first[kPerson],
                           first[kDate]};
  // In form order, not in the order of the rules above.
  std::vector<std::string> out;
  // Slots that stayed null match no field, and a field fills at most one slot, so no name appears
  // twice.
  for (const Field& f : form->fields) {
    for (const Field* c : chosen) {
      if (c == &f) {
        out.push_back(f.name);
        break;
      }
    }
  }
  return out;
}

RowValues RowValuesOf(const Form* form, const std::vector<std::string>& names,
                      const json::Object* payload, ViewLabeler* labeler) {
  RowValues out;
  if (form == nullptr || payload == nullptr || names.empty()) return out;
  ViewLabels labels(labeler);
  json::Object values;
  json::Object texts;
  for (const std::string& name : names) {
    const json::Value* v = payload->Find(name);
    if (!Shown(v)) continue;
    values.Set(name, *v);
    // A value without a label is kept in `values` alone, so `labels` may have fewer keys.
    if (auto label = labels.FieldLabel(form->FieldByName(name), v)) {
      texts.Set(name, json::Value(std::move(*label)));
    }
  }
  if (!values.empty()) out.values = std::move(values);
  if (!texts.empty()) out.labels = std::move(texts);
  return out;
}

RowValues ChildRowSummary(const Form* form, std::string_view title_field,
                          const json::Object* payload, ViewLabeler* labeler,
                          const std::vector<std::string>& excluded) {
  return RowValuesOf(form, ChildSummaryFields(form, title_field, excluded),
                     payload, labeler);
}

std::vector<std::string> ReferenceFieldsTargeting(const Form* form,
                                                  std::string_view type) {
  std::vector<std::string> out;
  if (form == nullptr || type.empty()) return out;
  for (const Field& f : form->fields) {
    if (f.type == "reference" && f.reference && !f.name.empty() &&
        f.reference->TargetsInclude(type)) {
      out.push_back(f.name);
    }
  }
  return out;
}

TaskCollection TaskChildCollection(const Bundle* bundle,
                                   std::string_view type) {
  TaskCollection out;
  if (bundle == nullptr || bundle->App() == nullptr) return out;
  for (const RelatedList& list : RelatedLists(bundle, type)) {
    ChildCollection c;
    c.document_type = list.document_type;
    c.label = list.label;
    c.via = list.via;
    c.presentation = list.presentation;
    // The list's own presentation is only a starting point; the kind and the done field are judged
    // after defaults are applied. A list that fails is passed over and the next one is tried.
    auto effective = EffectivePresentation(bundle->App(), c);
    if (!effective || effective->kind != "task" ||
        effective->done_field.empty()) {
      continue;
    }
    out.found = true;
    out.child_type = list.document_type;
    out.label = list.label;
    out.via = list.via;
    // `declared` keeps what the list itself states, while the done field and value come from the
    // effective presentation, so the two may differ.
    out.declared = list.presentation;
    out.done_field = effective->done_field;
    out.done_value = effective->done_value;
    return out;
  }
  return out;
}

}  // namespace orvane::design
