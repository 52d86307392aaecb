// Form access rules: who reads and who changes the records of a form's type,
// worked out from the form's rules and a record's payload into the readers and
// authors lists the store enforces.
#ifndef ORVANE_DESIGN_ACCESS_H_
#define ORVANE_DESIGN_ACCESS_H_

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace orvane::design {

struct Form;

struct AccessCondition {
  std::string field;
  std::vector<std::string> values;
};

struct AccessRule {
  std::vector<std::string>
      audience;  // "user:<uuid>", "group:<uuid>", "role:<name>"
  std::vector<std::string>
      fields;  // person, people or group fields of the form
  std::optional<AccessCondition> when;
};

struct FormAccess {
  std::vector<AccessRule> readers;
  std::vector<AccessRule> authors;
};

// Reads `access` with exactly its own keys; any other key inside it is dropped.
base::Result<FormAccess> FormAccessFromJson(const json::Value& v);
json::Value FormAccessToJson(const FormAccess& a);

// True when the form has at least one rule on either side.
bool HasAccessRules(const Form& form);

// The first problem of the form's rules, or nothing.
base::Status ValidateAccess(const Form& form);

struct EffectiveLists {
  std::vector<std::string> readers;
  std::vector<std::string> authors;
  bool has_rules = false;
};

// The readers and authors a record with `payload` gets under the form's rules.
// Without rules both lists are empty and has_rules is false.
EffectiveLists EffectiveSecurity(const Form* form, const json::Object& payload);

// Whether two versions of a form have the same rules (order of everything
// counts; no rules and empty rules are the same).
bool AccessRulesEqual(const Form* a, const Form* b);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_ACCESS_H_
