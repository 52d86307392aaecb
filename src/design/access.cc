/*
 * Reads a form's access rules from JSON and writes them back, checks them against the form's
 * fields, and works out from a record's payload who may read and who may change it. Parsing checks
 * only the shape; ValidateAccess then checks the meaning, such as whether a named field exists and
 * has a fitting type. EffectiveSecurity evaluates each side on its own and then joins them,
 * without validating again. Nothing is kept between calls. Callers must look at has_rules before
 * using the lists, since an empty list can also mean that a side has no rules.
 */
#include "design/access.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/quote.h"
#include "design/codec.h"
#include "design/form.h"
#include "design/messages.h"

namespace orvane::design {
namespace {

// The order of these key tables matters: the readers below get a key's position as i and pick the
// target member by it, so a key that moves needs its branch moved too.
constexpr std::array<std::string_view, 2> kAccessKeys = {"readers", "authors"};
constexpr std::array<std::string_view, 3> kRuleKeys = {"audience", "fields",
                                                       "when"};
constexpr std::array<std::string_view, 2> kConditionKeys = {"field", "values"};

bool HasIdentityPrefix(std::string_view s) {
  return s.starts_with("user:") || s.starts_with("group:") ||
         s.starts_with("role:");
}

// Needs at least one character after the prefix: "role:" is refused and "role:x" passes. What
// follows the prefix is not looked at further.
bool ValidAudience(std::string_view s) {
  for (std::string_view p : {"user:", "group:", "role:"}) {
    if (s.starts_with(p) && s.size() > p.size()) return true;
  }
  return false;
}

// A missing key is no error here and leaves its member empty; ValidateSide later refuses a
// condition without values.
base::Result<AccessCondition> ConditionFromJson(const json::Value& v) {
  ORVANE_RETURN_IF_ERROR(RequireObject(v, "access condition"));
  AccessCondition c;
  ORVANE_RETURN_IF_ERROR(
      ForEachKnown(v.as_object(), kConditionKeys,
                   [&](int i, const json::Value& val) -> base::Status {
                     return i == 0 ? ReadText(val, "field", c.field)
                                   : ReadTextList(val, "values", c.values);
                   }));
  return c;
}

// Anything but an array fails, null included. The order of the rules is kept, so the rule numbers
// in validation messages match positions in the JSON.
base::Result<std::vector<AccessRule>> RulesFromJson(const json::Value& v,
                                                    std::string_view key) {
  std::vector<AccessRule> rules;
  if (!v.is_array()) {
    return base::Fail(
        base::ErrorKind::kInvalidArgument,
        fmt::format("json: cannot unmarshal into field {} of type []AccessRule",
                    key));
  }
  for (const json::Value& e : v.as_array()) {
    AccessRule r;
    // A null entry becomes an empty rule instead of being skipped. It keeps its place in the
    // numbering, and ValidateSide reports it as granting nobody.
    if (!e.is_null()) {
      ORVANE_RETURN_IF_ERROR(RequireObject(e, "access rule"));
      ORVANE_RETURN_IF_ERROR(ForEachKnown(
          e.as_object(), kRuleKeys,
          [&](int i, const json::Value& val) -> base::Status {
            switch (i) {
              case 0:
                return ReadTextList(val, "audience", r.audience);
              case 1:
                return ReadTextList(val, "fields", r.fields);
              // Position 2, "when". Assigning it is what makes the rule conditional; without the
              // key r.when stays unset and the rule applies to every record.
              default: {
                ORVANE_ASSIGN_OR_RETURN(r.when, ConditionFromJson(val));
                return base::Ok();
              }
            }
          }));
    }
    rules.push_back(std::move(r));
  }
  return rules;
}

json::Value RulesToJson(const std::vector<AccessRule>& rules) {
  json::Array a;
  for (const AccessRule& r : rules) {
    json::Object o;
    PutTextList(o, "audience", r.audience);
    PutTextList(o, "fields", r.fields);
    if (r.when) {
      json::Object w;
      w.Set("field", r.when->field);
      // An empty list of values is written as null, not as an empty array.
      w.Set("values",
            r.when->values.empty() ? json::Value() : TextList(r.when->values));
      o.Set("when", json::Value(std::move(w)));
    }
    a.emplace_back(std::move(o));
  }
  return json::Value(std::move(a));
}

base::Status AccessFault(std::string message) {
  return base::Fail(base::ErrorKind::kValidation, std::move(message));
}

// Stops at the first fault, going through each rule's audience, fields and condition in that
// order. Rules are numbered from 1 in the messages, and side is the word that tells readers from
// authors.
base::Status ValidateSide(const Form& form,
                          const std::vector<AccessRule>& rules,
                          std::string_view side) {
  const std::string& type = form.document_type;
  int number = 0;
  for (const AccessRule& rule : rules) {
    ++number;
    // A condition alone is not enough, as it only limits a grant and names nobody.
    if (rule.audience.empty() && rule.fields.empty()) {
      return AccessFault(
          fmt::format(msg::kAccessGrantsNobody, type, side, number));
    }
    for (const std::string& entry : rule.audience) {
      if (!ValidAudience(entry)) {
        return AccessFault(fmt::format(msg::kAccessBadAudience, type, side,
                                       number, base::Quote(entry)));
      }
    }
    for (const std::string& name : rule.fields) {
      const Field* f = form.FieldByName(name);
      if (f == nullptr) {
        return AccessFault(fmt::format(msg::kAccessNoField, type, side, number,
                                       base::Quote(name)));
      }
      // EvalAccessSide takes identities out of these fields' values, so a field of another type is
      // refused.
      if (f->type != "person" && f->type != "people" && f->type != "group") {
        return AccessFault(fmt::format(msg::kAccessFieldType, type, side,
                                       number, base::Quote(name), f->type));
      }
    }
    if (rule.when) {
      const AccessCondition& c = *rule.when;
      const Field* f = form.FieldByName(c.field);
      if (f == nullptr) {
        return AccessFault(fmt::format(msg::kAccessNoConditionField, type, side,
                                       number, base::Quote(c.field)));
      }
      // These are the kinds ConditionMatches can compare with a list of texts: one text, an array
      // of texts, or a tick.
      if (f->type != "select" && f->type != "multiselect" &&
          f->type != "checkbox") {
        return AccessFault(fmt::format(msg::kAccessConditionType, type, side,
                                       number, base::Quote(c.field), f->type));
      }
      if (c.values.empty()) {
        return AccessFault(fmt::format(msg::kAccessConditionNoValues, type,
                                       side, number, base::Quote(c.field)));
      }
      for (const std::string& value : c.values) {
        // A tick is compared as the text "true" or "false", so no other value could match. For the
        // select types a value must be one of the options, unless the field lists none, in which
        // case any value is accepted.
        if (f->type == "checkbox") {
          if (value != "true" && value != "false") {
            return AccessFault(fmt::format(msg::kAccessCheckboxValue, type,
                                           side, number, base::Quote(value)));
          }
        } else if (!f->options.empty() &&
                   std::none_of(
                       f->options.begin(), f->options.end(),
                       [&](const Option& o) { return o.value == value; })) {
          return AccessFault(fmt::format(msg::kAccessNotAnOption, type, side,
                                         number, base::Quote(value),
                                         base::Quote(c.field)));
        }
      }
    }
  }
  return base::Ok();
}

// Holds when at least one of the condition's values is found in the record; an array ["a","b"]
// matches the values ["b","c"] through "b".
bool ConditionMatches(const Form& form, const AccessCondition& c,
                      const json::Object& payload) {
  auto has = [&](std::string_view v) {
    return std::find(c.values.begin(), c.values.end(), v) != c.values.end();
  };
  const json::Value* value = payload.Find(c.field);
  const Field* f = form.FieldByName(c.field);
  // Has to come before the null check below: a box that is missing, null or not a boolean counts
  // as unticked, so a condition on "false" also matches a record where it was never set.
  if (f != nullptr && f->type == "checkbox") {
    const bool ticked =
        value != nullptr && value->is_bool() && value->as_bool();
    return has(ticked ? "true" : "false");
  }
  if (value == nullptr || value->is_null()) return false;
  if (value->is_array()) {
    for (const json::Value& e : value->as_array()) {
      if (e.is_string() && has(e.as_string())) return true;
    }
    return false;
  }
  return value->is_string() && has(value->as_string());
}

// Takes one text or an array of texts and skips without an error whatever lacks an identity
// prefix, such as a plain name.
void AddIdentityValues(const json::Value* v, std::set<std::string>& out) {
  if (v == nullptr) return;
  if (v->is_string()) {
    if (HasIdentityPrefix(v->as_string())) out.insert(v->as_string());
    return;
  }
  if (v->is_array()) {
    for (const json::Value& e : v->as_array()) {
      if (e.is_string() && HasIdentityPrefix(e.as_string()))
        out.insert(e.as_string());
    }
  }
}

// An empty answer means only that this side has no rules. Otherwise the grants of all rules that
// apply are joined, and the set leaves them sorted and without duplicates.
std::vector<std::string> EvalAccessSide(const Form& form,
                                        const std::vector<AccessRule>& rules,
                                        const json::Object& payload) {
  if (rules.empty()) return {};
  std::set<std::string> granted;
  for (const AccessRule& rule : rules) {
    if (rule.when && !ConditionMatches(form, *rule.when, payload)) continue;
    granted.insert(rule.audience.begin(), rule.audience.end());
    for (const std::string& name : rule.fields)
      AddIdentityValues(payload.Find(name), granted);
  }
  // Rules exist but none gave anyone access, for example a lone rule for "paid" on a record that
  // is "new". The marker keeps this apart from the empty list of a side without rules.
  if (granted.empty()) return {"nobody"};
  return {granted.begin(), granted.end()};
}

// No form and a form without rules both give null, which makes them equal in AccessRulesEqual.
// With rules on one side only, the other side is null.
json::Value RulesForComparison(const Form* f) {
  if (f == nullptr || !HasAccessRules(*f)) return json::Value();
  json::Object o;
  o.Set("readers", f->access->readers.empty()
                       ? json::Value()
                       : RulesToJson(f->access->readers));
  o.Set("authors", f->access->authors.empty()
                       ? json::Value()
                       : RulesToJson(f->access->authors));
  return json::Value(std::move(o));
}

}  // namespace

base::Result<FormAccess> FormAccessFromJson(const json::Value& v) {
  ORVANE_RETURN_IF_ERROR(RequireObject(v, "access"));
  FormAccess a;
  ORVANE_RETURN_IF_ERROR(
      ForEachKnown(v.as_object(), kAccessKeys,
                   [&](int i, const json::Value& val) -> base::Status {
                     // The parentheses matter: in c ? x : y = v the assignment would belong to y
                     // alone.
                     ORVANE_ASSIGN_OR_RETURN(
                         (i == 0 ? a.readers : a.authors),
                         RulesFromJson(val, i == 0 ? "readers" : "authors"));
                     return base::Ok();
                   }));
  return a;
}

json::Value FormAccessToJson(const FormAccess& a) {
  json::Object o;
  if (!a.readers.empty()) o.Set("readers", RulesToJson(a.readers));
  if (!a.authors.empty()) o.Set("authors", RulesToJson(a.authors));
  return json::Value(std::move(o));
}

bool HasAccessRules(const Form& form) {
  return form.access &&
         (!form.access->readers.empty() || !form.access->authors.empty());
}

// Readers are checked first, so when both sides have a fault the reader one is reported.
base::Status ValidateAccess(const Form& form) {
  if (!form.access) return base::Ok();
  ORVANE_RETURN_IF_ERROR(ValidateSide(form, form.access->readers, "reader"));
  return ValidateSide(form, form.access->authors, "author");
}

EffectiveLists EffectiveSecurity(const Form* form,
                                 const json::Object& payload) {
  EffectiveLists out;
  if (form == nullptr || !HasAccessRules(*form)) return out;
  out.has_rules = true;
  out.readers = EvalAccessSide(*form, form->access->readers, payload);
  out.authors = EvalAccessSide(*form, form->access->authors, payload);
  // Those who may change a record may also read it: readers {"user:a"} and authors {"user:b"} give
  // readers {"user:a", "user:b"}. If the readers list is empty it stays so, because adding the
  // authors would limit a side that has no rules.
  if (!out.readers.empty() && !out.authors.empty()) {
    std::set<std::string> merged(out.readers.begin(), out.readers.end());
    merged.insert(out.authors.begin(), out.authors.end());
    out.readers.assign(merged.begin(), merged.end());
  }
  return out;
}

// Compares the written JSON, so the same rules in another order count as different.
bool AccessRulesEqual(const Form* a, const Form* b) {
  return json::WriteCompact(RulesForComparison(a)) ==
         json::WriteCompact(RulesForComparison(b));
}

}  // namespace orvane::design
