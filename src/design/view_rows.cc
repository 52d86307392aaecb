/*
 * Works out which fields a view's rows carry and builds each row as a JSON object. PlanViewRows
 * gathers names from the columns, sort keys, grouping, card and calendar layouts and the card
 * extras into a RowPlan, dropping repeats through NameList. ViewRow then reads one document
 * against that plan, so the choice of fields is not made again for each record. Without a form
 * there are no default columns, extras or labels, and without a bundle the title and body fields
 * it would name are simply not considered.
 */
#include "design/view_rows.h"

#include <algorithm>

namespace orvane::design {
namespace {

// Consulted only for a view that declares no columns: a declared column of one of these types is
// still carried.
bool HiddenByDefault(std::string_view type) {
  return type == "hidden" || type == "matrix" || type == "signature" ||
         type == "attachment";
}

// Appends names once each, leaving out "" and "title".
class NameList {
 public:
  // Holds a reference to the caller's vector, which must outlive the list; names already in it
  // count as taken.
  explicit NameList(std::vector<std::string>& out) : out_(out) {}
  void Add(const std::string& name) {
    if (name.empty() || name == "title") return;
    // The first mention fixes a name's place: adding a, b, a leaves a, b.
    if (std::find(out_.begin(), out_.end(), name) != out_.end()) return;
    out_.push_back(name);
  }
  void AddAll(const std::vector<std::string>& names) {
    for (const std::string& n : names) Add(n);
  }

 private:
  std::vector<std::string>& out_;
};

// The declared columns, or every showable form field when there are none.
std::vector<std::string> ColumnFields(const View& view, const Form* form) {
  std::vector<std::string> out;
  if (!view.columns.empty()) {
    // Copied unfiltered, so "title" or a repeated column can come through here; NameList drops
    // them in PlanViewRows.
    for (const Column& c : view.columns) out.push_back(c.field);
  } else if (form != nullptr) {
    for (const Field& f : form->fields) {
      if (f.name.empty() || f.name == "title" || HiddenByDefault(f.type))
        continue;
      out.push_back(f.name);
    }
  }
  return out;
}

std::string GroupField(const View& view) {
  // "" stands for no grouping, and NameList skips it.
  return view.group_by ? view.group_by->field : "";
}

}  // namespace

std::string CardSnippetField(const View& view, const Form* form,
                             const Bundle* bundle) {
  if (form == nullptr) return "";
  // Null when there is no bundle, no app in it or no such document type; the choice then falls to
  // the scan by field type.
  const DocTypeDef* def = bundle != nullptr && bundle->App() != nullptr
                              ? bundle->App()->DocType(view.document_type)
                              : nullptr;
  // The declared body field wins only if the form has it with a text type; otherwise the scan
  // below decides.
  if (def != nullptr && !def->body_field.empty()) {
    const Field* f = form->FieldByName(def->body_field);
    if (f != nullptr &&
        (f->type == "text" || f->type == "textarea" || f->type == "richtext"))
      return f->name;
  }
  const std::string title_field =
      bundle != nullptr ? bundle->TitleFieldFor(view.document_type) : "";
  // Type outranks form order: with a text field a, a textarea b and a richtext c, in that order,
  // the result is c.
  for (std::string_view type : {"richtext", "textarea", "text"}) {
    for (const Field& f : form->fields) {
      if (f.type != type || f.name == "title" || f.name == title_field)
        continue;
      return f.name;
    }
  }
  return "";
}

std::vector<std::string> CardExtraFields(const View& view, const Form* form,
                                         const Bundle* bundle) {
  std::vector<std::string> out;
  if (form == nullptr ||
      (view.display_mode != "board" && view.display_mode != "cards"))
    return out;
  const std::string title_field =
      bundle != nullptr ? bundle->TitleFieldFor(view.document_type) : "";
  const std::string group_field = GroupField(view);
  std::string reference, text, money, person, date;
  for (const Field& f : form->fields) {
    if (f.name.empty() || f.name == "title" || f.name == title_field ||
        f.name == group_field)
      continue;
    // Keeps the first field of each kind in form order; later ones find the slot taken.
    auto note = [&](std::string& slot) {
      if (slot.empty()) slot = f.name;
    };
    if (f.type == "reference") note(reference);
    if (f.type == "text") note(text);
    if (f.type == "currency") note(money);
    if (f.type == "person" || f.type == "people") note(person);
    if (f.type == "date" || f.type == "datetime") note(date);
  }
  auto add = [&](const std::string& name) {
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end())
      out.push_back(name);
  };
  add(!reference.empty() ? reference : text);
  add(money);
  add(person);
  add(date);
  // The snippet may be the text field already added in place of a missing reference; add then
  // leaves it listed once.
  if (view.display_mode == "cards") add(CardSnippetField(view, form, bundle));
  return out;
}

RowPlan PlanViewRows(const View& view, const Form* form, const Bundle* bundle) {
  RowPlan plan;
  const std::vector<std::string> columns = ColumnFields(view, form);
  const std::vector<std::string> extra = CardExtraFields(view, form, bundle);
  const std::vector<std::string> cards = view.card_layout
                                             ? view.card_layout->FieldNames()
                                             : std::vector<std::string>{};
  const std::vector<std::string> calendar =
      view.calendar_layout ? view.calendar_layout->FieldNames()
                           : std::vector<std::string>{};

  NameList fields(plan.fields);
  fields.AddAll(columns);
  for (const SortKey& k : view.sort) fields.Add(k.field);
  fields.Add(GroupField(view));
  fields.AddAll(cards);
  fields.AddAll(calendar);
  // With no start field laid out, the form's first date or datetime field is carried instead, so
  // the row still has a date. It goes into fields only.
  if ((view.display_mode == "calendar" || view.display_mode == "timeline") &&
      (!view.calendar_layout || view.calendar_layout->start.empty()) &&
      form != nullptr) {
    for (const Field& f : form->fields) {
      if (f.type == "date" || f.type == "datetime") {
        fields.Add(f.name);
        break;
      }
    }
  }
  fields.AddAll(extra);

  if (form != nullptr) {
    NameList labels(plan.label_fields);
    labels.AddAll(columns);
    labels.Add(GroupField(view));
    labels.AddAll(cards);
    labels.AddAll(calendar);
    labels.AddAll(extra);
  }
  return plan;
}

json::Value ViewRow(const model::Document& doc, const RowPlan& plan,
                    const Form* form, ViewLabels& labels) {
  json::Object row;
  // Five identity and change entries, then "fields" and "labels", make seven.
  row.reserve(7);
  row.Set("uuid", doc.uuid);
  row.Set("title", doc.title);
  row.Set("updatedAt", doc.updated_at);
  row.Set("updatedBy", doc.updated_by);
  row.Set("conflictState", doc.conflict_state);
  const json::Object* payload = doc.payload ? &*doc.payload : nullptr;
  json::Object fields;
  if (payload != nullptr) {
    for (const std::string& name : plan.fields) {
      // A name the payload lacks is left out rather than set to null.
      if (const json::Value* v = payload->Find(name)) fields.Set(name, *v);
    }
  }
  row.Set("fields", json::Value(std::move(fields)));
  if (form != nullptr) {
    json::Object out;
    for (const std::string& name : plan.label_fields) {
      // FieldLabel is asked even when the record has no value, with a null pointer; a name without
      // a label is left out.
      const json::Value* v = payload ? payload->Find(name) : nullptr;
      if (auto label = labels.FieldLabel(form->FieldByName(name), v))
        out.Set(name, *label);
    }
    // "labels" is absent, not empty, when no field gave one, so a reader of the row must allow for
    // that.
    if (!out.empty()) row.Set("labels", json::Value(std::move(out)));
  }
  return json::Value(std::move(row));
}

}  // namespace orvane::design
