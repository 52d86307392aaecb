// Display labels of the person and reference values a computed list shows:
// the names of people and the titles of referenced records. Computations
// (view data, record-page child rows, line items) ask through a label context
// that remembers every answer for the length of one computation, because each
// title look-up of the HTTP labeler reads a record from the store.
#ifndef ORVANE_DESIGN_VIEW_LABELS_H_
#define ORVANE_DESIGN_VIEW_LABELS_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "design/field.h"

namespace orvane::design {

// Names people and records. Both operations are total: they answer the empty
// text when they know nothing.
class ViewLabeler {
 public:
  virtual ~ViewLabeler() = default;
  // The display name of an identity such as "user:<uuid>".
  virtual std::string PersonName(std::string_view identity) = 0;
  // The title of the record with that UUID.
  virtual std::string ReferenceTitle(std::string_view uuid) = 0;
};

// Knows nobody.
class NoLabels final : public ViewLabeler {
 public:
  std::string PersonName(std::string_view) override { return ""; }
  std::string ReferenceTitle(std::string_view) override { return ""; }
};

// The label context of one computation: a labeler (none: NoLabels) and two
// caches that keep empty answers too, so each distinct value is asked about
// at most once. Not shared between threads.
class ViewLabels {
 public:
  explicit ViewLabels(ViewLabeler* labeler)
      : labeler_(labeler != nullptr ? labeler : &none_) {}
  ViewLabels(const ViewLabels&) = delete;
  ViewLabels& operator=(const ViewLabels&) = delete;

  // The label of a field's stored value: a person's name or a referenced
  // record's title, only for a non-empty text value and only when the name
  // or title is not empty. A text left in a field retyped away from a person
  // or reference field is labelled as what it still holds.
  std::optional<std::string> FieldLabel(const Field* field,
                                        const json::Value* value);

 private:
  NoLabels none_;
  ViewLabeler* labeler_;
  std::map<std::string, std::string, std::less<>> people_;
  std::map<std::string, std::string, std::less<>> titles_;
};

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_VIEW_LABELS_H_
