/*
 * Turns record references and person values into display text. FieldLabel picks the path by field
 * type, and AuthorLabel builds on it before falling back to the record's creator. Titles and the
 * user's own name are kept in members after their first lookup, without a lock, so later calls on
 * the same object reuse them.
 */
#include "runtime/api/label_resolver.h"

namespace orvane::runtime {

std::string LabelResolver::ReferenceTitle(std::string_view uuid) {
  if (auto it = titles_.find(uuid); it != titles_.end()) return it->second;
  std::string title;
  if (auto doc = app_.store->Get(uuid)) title = LinkedTitle(*doc);
  // A failed read is stored too, as an empty title, so a missing record is not looked up again.
  titles_.emplace(std::string(uuid), title);
  return title;
}

std::string LabelResolver::PersonName(std::string_view identity) {
  json::Value v(identity);
  return PersonNameOf(&v);
}

std::string LabelResolver::PersonNameOf(const json::Value* value) {
  if (value == nullptr || !value->is_string() || value->as_string().empty())
    return "";
  std::string_view id = value->as_string();
  // "user:abc" becomes "abc"; a bare "user:" stays whole, since cutting it would leave an empty id
  // to compare.
  if (id.size() > 5 && id.starts_with("user:")) id.remove_prefix(5);
  if (id != user_uuid_) return "";
  if (!self_) {
    self_ = "You";
    if (auto user = profile_.LocalUser(); user && !user->name.empty()) {
      self_ = user->name;
    }
  }
  return *self_;
}

std::optional<std::string> LabelResolver::FieldLabel(const design::Field* field,
                                                     const json::Value* value) {
  if (field == nullptr) return std::nullopt;
  std::string label;
  if (field->type == "person") {
    label = PersonNameOf(value);
  } else if (field->type == "reference" && value != nullptr &&
             value->is_string() && !value->as_string().empty()) {
    label = ReferenceTitle(value->as_string());
  }
  // An empty label becomes nullopt, which sends AuthorLabel on to the creator.
  if (label.empty()) return std::nullopt;
  return label;
}

std::string LabelResolver::AuthorLabel(
    const design::Form* form,
    const design::CollectionPresentation* presentation,
    const model::Document& record) {
  if (presentation != nullptr && !presentation->author_field.empty() &&
      form != nullptr) {
    const json::Value* v =
        record.payload ? record.payload->Find(presentation->author_field)
                       : nullptr;
    if (auto label =
            FieldLabel(form->FieldByName(presentation->author_field), v)) {
      return *label;
    }
  }
  json::Value creator(record.created_by);
  return PersonNameOf(&creator);
}

}  // namespace orvane::runtime
