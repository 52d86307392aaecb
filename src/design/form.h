// Forms: one record type of an app with its fields, sections, child
// collections, related-list order and access rules; and the presentation of
// child records with its quick-add entry.
#ifndef ORVANE_DESIGN_FORM_H_
#define ORVANE_DESIGN_FORM_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "design/access.h"
#include "design/codec.h"
#include "design/field.h"

namespace orvane::design {

struct Application;
struct Form;

struct CollectionPresentation {
  std::string kind;  // "note", "task", "comment", "message"
  std::string done_field;
  std::string done_value;
  std::string body_field;
  std::string author_field;
  std::string date_field;
  Extra extra;

  // A copy that names only usable fields of the child form, or none.
  std::optional<CollectionPresentation> Sanitize(const Form* child) const;
  // The child fields the presentation uses.
  std::vector<std::string> BoundFields(const Form* child) const;
};

struct ChildCollection {
  std::string document_type;
  std::string label;
  std::string via;
  std::string view_ref;
  std::optional<CollectionPresentation> presentation;
  Extra extra;
};

// The quick-add entry of a child list (computed, never stored).
struct QuickAdd {
  std::string field;
  std::string placeholder;
  bool multiline = false;
  json::Object defaults;
};
json::Value QuickAddToJson(const QuickAdd& q);

struct Form {
  std::string document_type;
  std::vector<std::string> sections;
  std::vector<Field> fields;
  std::vector<ChildCollection> child_collections;
  std::vector<std::string> related_order;
  std::optional<FormAccess> access;
  Extra extra;

  // The first field of that name, or nullptr.
  const Field* FieldByName(std::string_view name) const;
};

base::Result<Form> FormFromJson(const json::Value& v);
json::Value FormToJson(const Form& f);
base::Result<CollectionPresentation> PresentationFromJson(const json::Value& v);
json::Value PresentationToJson(const CollectionPresentation& p);
// One child collection as a design change carries it (unknown keys kept).
base::Result<ChildCollection> ChildCollectionFromJson(const json::Value& v);
json::Value ChildCollectionToJson(const ChildCollection& c);

// Reads a "design:form" payload.
base::Result<Form> ParseForm(const json::Object& payload);
// The payload object of a form.
json::Object FormPayload(const Form& f);

// Repairs a computed field without an expression and a reference without
// targets (both become text fields).
void NormalizeForm(Form* form);

// The first fault of a form, or nothing.
base::Status ValidateForm(const Form* form);

// The presentation a child collection uses: its own completed from the child
// type's defaults.
std::optional<CollectionPresentation> EffectivePresentation(
    const Application* app, const ChildCollection& collection);

std::optional<QuickAdd> QuickAddFor(const CollectionPresentation* presentation,
                                    const Form* child,
                                    std::string_view default_body_field,
                                    std::string_view child_label);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_FORM_H_
