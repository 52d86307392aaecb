// Fields of a form: the closed list of field types, option lists, link targets.
#ifndef ORVANE_DESIGN_FIELD_H_
#define ORVANE_DESIGN_FIELD_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "design/codec.h"
#include "design/filter.h"

namespace orvane::design {

using FieldType = std::string;

inline constexpr std::array<std::string_view, 27> kAllFieldTypes = {
    "text",       "textarea",    "richtext", "email",  "phone",    "url",
    "address",    "number",      "currency", "date",   "datetime", "checkbox",
    "select",     "multiselect", "person",   "people", "group",    "reference",
    "attachment", "computed",    "rating",   "nps",    "slider",   "matrix",
    "ranking",    "signature",   "hidden"};

// Whether the type is one of the 27.
bool ValidFieldType(std::string_view type);
// Types whose values the full-text index takes by default.
bool TextualFieldType(std::string_view type);

struct Option {
  std::string value;
  std::string label;
  std::string color;
  friend bool operator==(const Option&, const Option&) = default;
};
using OptionList = std::vector<Option>;

// Reads an option list: null or blank gives none; a text is split at ",", ";"
// and line feeds; a list holds strings or {value, label, color} objects.
// Anything else fails.
base::Result<OptionList> OptionListFromJson(const json::Value& v);
json::Value OptionListToJson(const OptionList& options);

// Roles a field is meant for; stored, evaluated nowhere.
struct Rule {
  std::vector<std::string> roles;
};

struct ReverseList {
  bool hidden = false;
  std::string label;
};

struct ReferenceConfig {
  std::string target_type;
  std::vector<std::string> target_types;
  std::optional<ReverseList> reverse;
  Extra extra;

  // targetType then targetTypes, empty names dropped, each name at its first
  // place only.
  std::vector<std::string> Targets() const;
  bool TargetsInclude(std::string_view type) const;
};

struct Field {
  std::string name;
  std::string label;
  std::string help;
  FieldType type;
  bool required = false;
  OptionList options;
  std::optional<Rule> visibility;
  std::optional<Rule> editability;
  std::string section;
  std::optional<ReferenceConfig> reference;
  std::string computed;
  std::optional<json::Value> default_value;  // numbers held as doubles
  int64_t width = 0;
  FilterPtr condition;
  std::optional<double> min;
  std::optional<double> max;
  std::optional<double> step;
  std::string format;
  std::vector<std::string> rows;
  std::string currency;
  std::string unit;
  int64_t decimals = 0;
  Extra extra;

  // The label, or the name when the label is empty.
  const std::string& DisplayName() const {
    return label.empty() ? name : label;
  }
  // The number of decimals a number is written with: `decimals` held within
  // 0 to 20 (a stored value outside that range is kept as stored, but no
  // writer may ask for more digits than a double carries or for fewer than
  // none).
  int DecimalPlaces() const {
    return decimals < 0 ? 0 : decimals > 20 ? 20 : static_cast<int>(decimals);
  }
  // The options kept under "shelvedOptions" from before the field stopped being
  // a choice; none when missing or unreadable.
  OptionList ShelvedOptions() const;
  // "person", "reference" or "": what a text value left in a retyped field
  // stands for.
  std::string HeldRefKind(const json::Value* value) const;
};

base::Result<Field> FieldFromJson(const json::Value& v);
json::Value FieldToJson(const Field& f);
base::Result<ReferenceConfig> ReferenceConfigFromJson(const json::Value& v);
json::Value ReferenceConfigToJson(const ReferenceConfig& r);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_FIELD_H_
