// The naming context of every sentence written about a workflow: record types,
// fields, choice values and people by the words a user sees in the app. Every
// lookup has a fallback, so a definition that names what the design lacks is
// still described.
#ifndef ORVANE_WORKFLOWS_LABELS_H_
#define ORVANE_WORKFLOWS_LABELS_H_

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "base/json.h"
#include "design/cache.h"

namespace orvane::workflows {

struct Labels {
  using TypeFn = std::function<std::string(std::string_view type)>;
  using FieldFn =
      std::function<std::string(std::string_view type, std::string_view field)>;
  using OptionFn = std::function<std::string(
      std::string_view type, std::string_view field, std::string_view value)>;
  using PersonFn = std::function<std::string(std::string_view identity)>;

  TypeFn type_label;      // empty when the design gives none
  FieldFn field_label;    // empty when none
  OptionFn option_label;  // empty when none
  FieldFn field_type_of;  // empty when the field is not found
  FieldFn link_target;    // the type a reference field points at
  PersonFn person_name;   // empty when it has no name
  std::string viewer;     // who reads: "user:<uuid>", or empty
  bool web_browser = false;
  // Filled by Describe for the definition it describes.
  std::set<std::string, std::less<>> search_names;
  std::map<std::string, std::string, std::less<>> search_types;

  // The four lookups.
  std::string Typ(std::string_view type) const;
  std::string Field(std::string_view type, std::string_view field) const;
  std::string Option(std::string_view type, std::string_view field,
                     const json::Value& value) const;
  std::string Person(std::string_view identity) const;

  std::string TypeLabel(std::string_view t) const;
  std::string FieldLabel(std::string_view t, std::string_view f) const;
  std::string OptionLabel(std::string_view t, std::string_view f,
                          std::string_view v) const;
  std::string FieldTypeOf(std::string_view t, std::string_view f) const;
  std::string LinkTarget(std::string_view t, std::string_view f) const;
  std::string PersonName(std::string_view id) const;
};

// Labels over a design bundle (none: only the person names are known). The
// callbacks keep the bundle they read.
Labels BundleLabels(design::BundlePtr bundle, Labels::PersonFn person_name);

// "_" and "-" become blanks, then the text is trimmed; case is kept.
std::string Humanize(std::string_view text);

}  // namespace orvane::workflows

#endif  // ORVANE_WORKFLOWS_LABELS_H_
