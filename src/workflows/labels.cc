/*
 * Turns the raw identifiers in a workflow into words for a reader. BundleLabels ties a set of
 * callbacks to a design bundle, and the Labels methods sit over them in two layers. The plain
 * lookups answer an unknown name with an empty string, and the four wording methods replace that
 * empty string with readable text. No error is reported from here.
 */
#include "workflows/labels.h"

#include "workflows/values.h"

namespace orvane::workflows {
namespace {

// A named type is searched alone, with no fall back to other forms. With an empty type the forms
// are tried in turn, so a field name shared by several forms resolves to whichever comes first in
// b.forms.
const design::Field* FindField(const design::Bundle& b, std::string_view type,
                               std::string_view name) {
  if (!type.empty()) {
    const design::Form* form = b.FormFor(type);
    return form != nullptr ? form->FieldByName(name) : nullptr;
  }
  for (const auto& [t, form] : b.forms) {
    if (const design::Field* f = form.FieldByName(name)) return f;
  }
  return nullptr;
}

}  // namespace

std::string Humanize(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '_' || c == '-') c = ' ';
  }
  return std::string(TrimBlank(out));
}

Labels BundleLabels(design::BundlePtr bundle, Labels::PersonFn person_name) {
  Labels l;
  l.person_name = std::move(person_name);
  // The design callbacks stay unset here. The lookup methods test for that before calling, because
  // calling an empty std::function throws.
  if (bundle == nullptr) return l;
  l.type_label = [bundle](std::string_view type) -> std::string {
    const design::Application* app = bundle->App();
    if (app == nullptr) return "";
    for (const design::DocTypeDef& d : app->document_types) {
      if (d.name == type) return d.label;
    }
    return "";
  };
  l.field_label = [bundle](std::string_view type, std::string_view name) {
    const design::Field* f = FindField(*bundle, type, name);
    return f != nullptr ? f->label : std::string();
  };
  l.field_type_of = [bundle](std::string_view type, std::string_view name) {
    const design::Field* f = FindField(*bundle, type, name);
    return f != nullptr ? f->type : std::string();
  };
  l.link_target = [bundle](std::string_view type, std::string_view name) {
    const design::Field* f = FindField(*bundle, type, name);
    if (f == nullptr || !f->reference) return std::string();
    // A reference may have several targets; the first one stands for the field.
    std::vector<std::string> targets = f->reference->Targets();
    return targets.empty() ? std::string() : targets.front();
  };
  l.option_label = [bundle](std::string_view type, std::string_view name,
                            std::string_view value) -> std::string {
    const design::Field* f = FindField(*bundle, type, name);
    if (f == nullptr) return "";
    for (const design::Option& o : f->options) {
      // An option whose label is blank counts as unlabelled, so the caller falls back to its own
      // wording.
      if (o.value == value && !o.label.empty()) return o.label;
    }
    return "";
  };
  return l;
}

std::string Labels::TypeLabel(std::string_view t) const {
  return type_label ? type_label(t) : "";
}
std::string Labels::FieldLabel(std::string_view t, std::string_view f) const {
  return field_label ? field_label(t, f) : "";
}
std::string Labels::OptionLabel(std::string_view t, std::string_view f,
                                std::string_view v) const {
  return option_label ? option_label(t, f, v) : "";
}
std::string Labels::FieldTypeOf(std::string_view t, std::string_view f) const {
  return field_type_of ? field_type_of(t, f) : "";
}
std::string Labels::LinkTarget(std::string_view t, std::string_view f) const {
  return link_target ? link_target(t, f) : "";
}
std::string Labels::PersonName(std::string_view id) const {
  return person_name ? person_name(id) : "";
}

std::string Labels::Typ(std::string_view type) const {
  std::string l = TypeLabel(type);
  return l.empty() ? Humanize(type) : l;
}

std::string Labels::Field(std::string_view type, std::string_view field) const {
  // These fixed names are tested before the design, so a label the design gives them is not used.
  if (field == "title") return "the title";
  if (field == "createdAt") return "Created";
  if (field == "updatedAt") return "Last updated";
  std::string l = FieldLabel(type, field);
  return l.empty() ? Humanize(field) : l;
}

std::string Labels::Option(std::string_view type, std::string_view field,
                           const json::Value& value) const {
  std::string text = Stringify(value);
  std::string l = OptionLabel(type, field, text);
  if (!l.empty()) return l;
  // A design label wins over the person check. Text that is neither comes back unchanged rather
  // than humanized: "in_progress" stays "in_progress".
  if (IsPersonText(text)) return Person(text);
  return text;
}

std::string Labels::Person(std::string_view identity) const {
  // Without the empty test, an empty identity would match an unset viewer and read as "you".
  if (!viewer.empty() && viewer == identity) return "you";
  std::string n = PersonName(identity);
  return n.empty() ? "someone" : n;
}

}  // namespace orvane::workflows
