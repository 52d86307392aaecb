/*
 * Turns the type names, field names and raw stored values of a question into the words an answer
 * uses, drawing on the app's design. The per-field methods look the field up through Find and fall
 * back to the given name, the raw text or a plain figure when the design has nothing better. Value
 * picks its wording by field type, passing numbers on to Number, dates to BucketLabel, and people
 * and references to the two callbacks.
 */
#include <fmt/format.h>

#include "dataquery/describe.h"
#include "design/values.h"

namespace orvane::dataquery {
namespace {

bool Vowel(char c) {
  return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u';
}

bool Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Expects lower-case text, which Collection supplies. Only a consonant before the y gives "ies":
// "category" becomes "categories", "day" becomes "days". A name ending in s stays as it is.
std::string Plural(std::string name) {
  if (name.empty() || name.back() == 's') return name;
  if (name.size() >= 2 && name.back() == 'y') {
    const char before = name[name.size() - 2];
    if (Letter(before) && !Vowel(before)) {
      name.pop_back();
      return name + "ies";
    }
  }
  return name + "s";
}

}  // namespace

const design::Field* BundleLabels::Find(std::string_view type,
                                        std::string_view field) const {
  if (bundle_ == nullptr) return nullptr;
  // A named type without a form ends the search; only an empty type tries the forms in turn, and
  // the first one holding the field wins.
  if (!type.empty()) {
    const design::Form* form = bundle_->FormFor(type);
    return form == nullptr ? nullptr : form->FieldByName(field);
  }
  for (const auto& [name, form] : bundle_->forms)
    if (const design::Field* f = form.FieldByName(field)) return f;
  return nullptr;
}

std::string BundleLabels::Collection(std::string_view type, int64_t n) const {
  std::string name(type);
  if (bundle_ != nullptr && bundle_->App() != nullptr) {
    for (const design::DocTypeDef& d : bundle_->App()->document_types) {
      if (d.name == type && !d.label.empty()) {
        name = d.label;
        break;
      }
    }
  }
  name = design::LowerText(name);
  return n == 1 ? name : Plural(std::move(name));
}

std::string BundleLabels::Field(std::string_view type,
                                std::string_view field) const {
  const design::Field* f = Find(type, field);
  return f != nullptr && !f->label.empty() ? f->label : std::string(field);
}

std::string BundleLabels::FieldType(std::string_view type,
                                    std::string_view field) const {
  const design::Field* f = Find(type, field);
  return f != nullptr ? f->type : std::string();
}

std::string BundleLabels::Number(std::string_view type, std::string_view field,
                                 double x) const {
  const design::Field* f = Find(type, field);
  // Currency keeps two decimals, so 1234.5 becomes "1,234.50".
  if (f != nullptr && f->type == "currency")
    return GroupThousands(fmt::format("{:.2f}", x));
  return PlainFigure(x);
}

std::string BundleLabels::Value(std::string_view type, std::string_view field,
                                std::string_view raw) const {
  if (raw.empty() || raw == "(empty)") return "(empty)";
  const design::Field* f = Find(type, field);
  if (f == nullptr) return std::string(raw);
  const std::string& t = f->type;
  if (t == "date") return BucketLabel("day", raw);
  if (t == "number" || t == "currency") {
    if (auto x = design::ParseNumberText(raw)) return Number(type, field, *x);
    return std::string(raw);
  }
  if (t == "person") {
    // The callback may be null, and calling an empty std::function throws, hence the test first.
    if (people_ && raw.starts_with("user:")) {
      std::string name = people_(raw);
      if (!name.empty()) return name;
    }
    return std::string(raw);
  }
  if (t == "select" || t == "multiselect") {
    for (const design::Option& o : f->options)
      if (o.value == raw && !o.label.empty()) return o.label;
    return std::string(raw);
  }
  if (t == "checkbox") {
    if (raw == "true") return "yes";
    if (raw == "false") return "no";
    return std::string(raw);
  }
  if (t == "reference" && titles_) {
    auto [title, found] = titles_(raw);
    if (found && !title.empty()) return title;
  }
  return std::string(raw);
}

}  // namespace orvane::dataquery
