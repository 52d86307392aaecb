/*
 * Reads, checks, writes and evaluates filter trees, in which groups join conditions on a record's
 * fields. EvalFilter walks the tree through EvalNode; at a condition, EvalCondition fetches the
 * field's value and EvalConditionValue applies the operator with ValueEq, CompareValues and the
 * helpers above them. Window operators take a detour: they are first resolved against the current
 * time into an ordinary tree, which is then evaluated in turn. Evaluation does not call Validate
 * and gives malformed nodes a definite answer instead of an error. ResolveUserValue works on a
 * copy, to be made before evaluating, since the operators give "@me" no special meaning.
 */
#include "design/filter.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/quote.h"
#include "design/codec.h"
#include "design/filter_time.h"
#include "design/messages.h"
#include "design/values.h"

namespace orvane::design {
namespace {

// ReadFilter switches on positions in this table, with "children" as its default case, so the
// order must stay as it is.
constexpr std::array<std::string_view, 5> kFilterKeys = {"kind", "field", "op",
                                                         "value", "children"};

bool IsOperator(std::string_view op) {
  return std::find(kFilterOperators.begin(), kFilterOperators.end(), op) !=
         kFilterOperators.end();
}

// Operators whose operand names a window of time. They cannot be applied to a value directly;
// EvalConditionValue resolves them first.
bool IsWindowOp(std::string_view op) {
  return op == "within" || op == "not_within" || op == "anniversary";
}

bool IsWindowName(std::string_view name) {
  return std::find(kWithinTokens.begin(), kWithinTokens.end(), name) !=
         kWithinTokens.end();
}

// A record value read for one condition. Title and record times are made into
// values here.
class RecordValue {
 public:
  RecordValue(const RecordFields& r, const std::string& field) {
    // These three names are taken from the record itself, so a payload entry with the same name is
    // not reached.
    if (field == "title") {
      owned_ = json::Value(r.title);
      ptr_ = &owned_;
    } else if (field == "createdAt" || field == "updatedAt") {
      int64_t t = field == "createdAt" ? r.created_at : r.updated_at;
      // A time of 0 means not set and leaves ptr_ null, so the condition sees a missing value
      // instead of the start of 1970.
      if (t != 0) {
        owned_ = json::Value(t);
        ptr_ = &owned_;
      }
    } else if (r.payload != nullptr) {
      const json::Value* v = r.payload->Find(field);
      // Points into the payload without copying, so the record must outlive this object. A stored
      // null is treated like an absent field.
      if (v != nullptr && !v->is_null()) ptr_ = v;
    }
  }
  // ptr_ may point at this object's own owned_; a copy would keep pointing into the object it was
  // copied from.
  RecordValue(const RecordValue&) = delete;
  RecordValue& operator=(const RecordValue&) = delete;
  const json::Value* get() const { return ptr_; }

 private:
  json::Value owned_;
  const json::Value* ptr_ = nullptr;
};

// The number 0, the boolean false and a text of one space are not empty; only null, missing, and
// zero-length texts, lists and objects are.
bool IsEmptyValue(const json::Value* v) {
  if (v == nullptr || v->is_null()) return true;
  if (v->is_string()) return v->as_string().empty();
  if (v->is_array()) return v->as_array().empty();
  if (v->is_object()) return v->as_object().empty();
  return false;
}

bool ValueContains(const json::Value* v, const json::Value* operand) {
  // For a list, "contains" means that one element equals the operand, not that it includes it:
  // ["abc"] does not contain "ab", although the text "abc" does.
  if (v != nullptr && v->is_array()) {
    for (const json::Value& e : v->as_array()) {
      if (ValueEq(&e, operand)) return true;
    }
    return false;
  }
  if (v == nullptr || operand == nullptr) return false;
  if (v->is_string() && operand->is_string()) {
    const std::string& hay = v->as_string();
    const std::string& needle = operand->as_string();
    // An empty needle matches nothing here, although a plain substring search would find it in any
    // text.
    return !hay.empty() && !needle.empty() && ContainsFolded(hay, needle);
  }
  std::string hay = ValueText(v);
  std::string needle = ValueText(operand, NumberForm::kDouble);
  if (hay.empty() || needle.empty()) return false;
  return ContainsFolded(hay, needle);
}

bool ValueIn(const json::Value* v, const json::Value* operand) {
  if (operand == nullptr || !operand->is_array()) return false;
  const json::Array& options = operand->as_array();
  // A list matches when it shares at least one element with the operand: ["a","b"] is in
  // ["b","c"].
  if (v != nullptr && v->is_array()) {
    for (const json::Value& e : v->as_array()) {
      for (const json::Value& o : options) {
        if (ValueEq(&e, &o)) return true;
      }
    }
    return false;
  }
  // ValueEq is false when either side is missing, so a record without the field is not in any
  // list, even one that holds null.
  for (const json::Value& o : options) {
    if (ValueEq(v, &o)) return true;
  }
  return false;
}

bool EvalCondition(const Filter& f, const RecordFields& r);
bool EvalNodeValue(const Filter* f, const json::Value* v, int depth);

bool EvalNode(const Filter* f, const RecordFields& r, int depth) {
  // No filter admits every record. The same goes for a null child, so one of those inside an "or"
  // makes the whole group true; ValidateNode refuses such trees.
  if (f == nullptr) return true;
  if (depth > 256)
    return false;  // a tree this deep is not a design; refuse rather than
                   // recurse
  if (f->kind == "or") {
    // An "or" without children admits nothing, while an "and" without children, below, admits
    // everything.
    for (const FilterPtr& c : f->children) {
      if (EvalNode(c.get(), r, depth + 1)) return true;
    }
    return false;
  }
  if (f->kind == "and") {
    for (const FilterPtr& c : f->children) {
      if (!EvalNode(c.get(), r, depth + 1)) return false;
    }
    return true;
  }
  return EvalCondition(*f, r);
}

bool EvalCondition(const Filter& f, const RecordFields& r) {
  // A window condition gets the record instead of a value, because the tree it resolves to reads
  // its fields by itself.
  if (IsWindowOp(f.op)) return EvalConditionValue(f, nullptr, &r);
  RecordValue rv(r, f.field);
  return EvalConditionValue(f, rv.get(), nullptr);
}

// A tree whose conditions all read the one value `v` (a resolved window).
bool EvalNodeValue(const Filter* f, const json::Value* v, int depth) {
  if (f == nullptr) return true;
  if (depth > 256) return false;
  if (f->kind == "or") {
    for (const FilterPtr& c : f->children) {
      if (EvalNodeValue(c.get(), v, depth + 1)) return true;
    }
    return false;
  }
  if (f->kind == "and") {
    for (const FilterPtr& c : f->children) {
      if (!EvalNodeValue(c.get(), v, depth + 1)) return false;
    }
    return true;
  }
  return EvalConditionValue(*f, v);
}

// Reports the first problem found, depth first and in the order of the children. The root is at
// depth 0, so 257 levels pass. A group is checked only through its children, which means an empty
// group is valid.
base::Status ValidateNode(const Filter& f, int depth) {
  if (depth > 256) {
    return base::Fail(base::ErrorKind::kValidation,
                      "filter: nested too deeply");
  }
  if (f.IsGroup()) {
    for (const FilterPtr& c : f.children) {
      // ReadFilter turns a null in the list of children into a null pointer, which is how one gets
      // here from JSON.
      if (c == nullptr)
        return base::Fail(base::ErrorKind::kValidation,
                          std::string(msg::kFilterNilChild));
      ORVANE_RETURN_IF_ERROR(ValidateNode(*c, depth + 1));
    }
    return base::Ok();
  }
  if (!f.IsCondition()) {
    return base::Fail(
        base::ErrorKind::kValidation,
        fmt::format(msg::kFilterUnknownKind, base::Quote(f.kind)));
  }
  if (f.field.empty()) {
    return base::Fail(base::ErrorKind::kValidation,
                      std::string(msg::kFilterNoField));
  }
  if (!IsOperator(f.op)) {
    return base::Fail(base::ErrorKind::kValidation,
                      fmt::format(msg::kFilterUnknownOp, base::Quote(f.op)));
  }
  // Only the presence of a list is required; an empty one passes and then matches no record.
  if (f.op == "in" && !(f.value && f.value->is_array())) {
    return base::Fail(base::ErrorKind::kValidation,
                      fmt::format(msg::kFilterNeedsList, base::Quote("in")));
  }
  if (IsWindowOp(f.op)) {
    // A missing or non-text value is looked up as an empty name, so both cases share the message
    // for an unknown window.
    std::string name =
        f.value && f.value->is_string() ? f.value->as_string() : "";
    if (!IsWindowName(name)) {
      return base::Fail(
          base::ErrorKind::kValidation,
          fmt::format(msg::kFilterUnknownWindow, base::Quote(name)));
    }
  }
  return base::Ok();
}

// Builds the tree without judging it: unknown kinds and operators are stored as read and left to
// Validate. Only the wrong JSON shape or too much depth fails here.
base::Result<FilterPtr> ReadFilter(const json::Value& v, int depth) {
  if (v.is_null()) return FilterPtr();
  ORVANE_RETURN_IF_ERROR(RequireObject(v, "filter"));
  // Checked while reading, so that deeply nested input is stopped before recursion can exhaust the
  // stack.
  if (depth > 256) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "json: filter nested too deeply");
  }
  auto f = std::make_shared<Filter>();
  ORVANE_RETURN_IF_ERROR(ForEachKnown(
      v.as_object(), kFilterKeys,
      [&](int index, const json::Value& val) -> base::Status {
        switch (index) {
          case 0:
            return ReadText(val, "kind", f->kind);
          case 1:
            return ReadText(val, "field", f->field);
          case 2:
            return ReadText(val, "op", f->op);
          case 3: {
            ORVANE_ASSIGN_OR_RETURN(f->value, ReadFree(val, "value"));
            return base::Ok();
          }
          default: {
            if (!val.is_array()) {
              return base::Fail(base::ErrorKind::kInvalidArgument,
                                "json: cannot unmarshal into field children of "
                                "type []*Filter");
            }
            // Should the key be handed over twice, the later list replaces the earlier one instead
            // of adding to it.
            f->children.clear();
            for (const json::Value& c : val.as_array()) {
              ORVANE_ASSIGN_OR_RETURN(FilterPtr child,
                                      ReadFilter(c, depth + 1));
              f->children.push_back(std::move(child));
            }
            return base::Ok();
          }
        }
      }));
  return FilterPtr(std::move(f));
}

// Replaces a text that is exactly "@me", either as the value itself or as a direct element of a
// list; deeper lists and objects are left alone. With user "u1", ["@me","bob"] becomes
// ["u1","bob"]. The flag is only ever raised, so the caller must start it at false.
json::Value ReplaceMe(const json::Value& v, std::string_view user,
                      bool& changed) {
  if (v.is_string() && v.as_string() == "@me") {
    changed = true;
    return json::Value(user);
  }
  if (v.is_array()) {
    const json::Array& a = v.as_array();
    bool has = std::any_of(a.begin(), a.end(), [](const json::Value& e) {
      return e.is_string() && e.as_string() == "@me";
    });
    if (!has) return v;
    json::Array out;
    out.reserve(a.size());
    for (const json::Value& e : a) {
      out.push_back(e.is_string() && e.as_string() == "@me" ? json::Value(user)
                                                            : e);
    }
    changed = true;
    return json::Value(std::move(out));
  }
  return v;
}

}  // namespace

// Equality for all operators. Null and missing are the same and equal nothing, not even each
// other, so "eq" fails and "neq" holds on an absent field whatever the operand.
bool ValueEq(const json::Value* a, const json::Value* b) {
  if (a != nullptr && a->is_null()) a = nullptr;
  if (b != nullptr && b->is_null()) b = nullptr;
  if (a != nullptr && b != nullptr) {
    // Two plain texts are the common case; neither is a boolean, so only the
    // number reading and the byte comparison matter.
    std::optional<double> x = ToNumber(*a);
    // Numbers come first: when both sides can be read as numbers, their values decide and their
    // spelling does not matter.
    if (x) {
      std::optional<double> y = ToNumber(*b);
      if (y) return *x == *y;
    }
  }
  const bool a_bool = a != nullptr && a->is_bool();
  const bool b_bool = b != nullptr && b->is_bool();
  if (a_bool || b_bool) {
    if (a == nullptr || b == nullptr) return false;
    if (a_bool && b_bool) return a->as_bool() == b->as_bool();
    const json::Value* boolean = a_bool ? a : b;
    const json::Value* other = a_bool ? b : a;
    // A boolean matches only its exact lower-case word among texts: true equals "true" but not
    // "True".
    return other->is_string() &&
           other->as_string() == (boolean->as_bool() ? "true" : "false");
  }
  if (a == nullptr || b == nullptr) return false;
  if (a->is_string() && b->is_string()) return a->as_string() == b->as_string();
  // The sides are written out differently, so the arguments cannot be swapped freely: a is the
  // record's value and b the filter's operand, as the callers here pass them.
  return ValueText(a) == ValueText(b, NumberForm::kDouble);
}

// Gives -1, 0 or 1, or nothing when the two cannot be ordered. Each reading is used only if both
// sides allow it: first numbers, then points in time, then texts.
std::optional<int> CompareValues(const json::Value* a, const json::Value* b) {
  if (a != nullptr && a->is_null()) a = nullptr;
  if (b != nullptr && b->is_null()) b = nullptr;
  if (a == nullptr || b == nullptr) return std::nullopt;
  std::optional<double> x = ToNumber(*a);
  std::optional<double> y = x ? ToNumber(*b) : std::nullopt;
  if (x && y) return *x < *y ? -1 : (*x > *y ? 1 : 0);
  std::optional<int64_t> ma = ToMillis(a);
  std::optional<int64_t> mb = ma ? ToMillis(b) : std::nullopt;
  if (ma && mb) return *ma < *mb ? -1 : (*ma > *mb ? 1 : 0);
  if (a->is_string() && b->is_string()) {
    // Byte order, so case matters and "Z" sorts before "a". The sign is reduced to -1, 0 or 1
    // because compare may return other magnitudes.
    int c = a->as_string().compare(b->as_string());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return std::nullopt;
}

base::Result<FilterPtr> FilterFromJson(const json::Value& v) {
  return ReadFilter(v, 0);
}

json::Value FilterToJson(const Filter& f) {
  json::Object o;
  PutText(o, "kind", f.kind);
  PutText(o, "field", f.field);
  PutText(o, "op", f.op);
  if (f.value && !f.value->is_null()) o.Set("value", *f.value);
  if (!f.children.empty()) {
    json::Array children;
    // Takes the overload for pointers, which writes a null child as null; ReadFilter turns it back
    // into a null child.
    for (const FilterPtr& c : f.children) children.push_back(FilterToJson(c));
    o.Set("children", json::Value(std::move(children)));
  }
  return json::Value(std::move(o));
}

json::Value FilterToJson(const FilterPtr& f) {
  if (f == nullptr) return json::Value();
  return FilterToJson(*f);
}

base::Status Validate(const Filter* f) {
  if (f == nullptr) return base::Ok();
  return ValidateNode(*f, 0);
}

bool EvalConditionValue(const Filter& f, const json::Value* v,
                        const RecordFields* record) {
  const std::string& op = f.op;
  if (IsWindowOp(op)) {
    // A node of an unknown kind with a window operator is not replaced by
    // resolving; it admits nothing rather than resolving to itself again.
    if (!f.IsCondition()) return false;
    // The clock is read at each evaluation, so the same filter can admit different records as time
    // passes.
    FilterPtr resolved = ResolveWindowCondition(f, NowLocal());
    // A result that is itself a window operator would come straight back here and recurse without
    // end, so it admits nothing.
    if (resolved == nullptr || IsWindowOp(resolved->op)) return false;
    // With a record, each resolved condition looks up its own field; without one, they all read
    // the single value v. Depth starts at 1 because the resolved tree hangs below this node.
    if (record != nullptr) return EvalNode(resolved.get(), *record, 1);
    return EvalNodeValue(resolved.get(), v, 1);
  }
  if (v != nullptr && v->is_null()) v = nullptr;
  const json::Value* operand = f.value ? &*f.value : nullptr;
  if (operand != nullptr && operand->is_null()) operand = nullptr;
  if (op == "eq") return ValueEq(v, operand);
  if (op == "neq") return !ValueEq(v, operand);
  if (op == "contains") return ValueContains(v, operand);
  if (op == "gt" || op == "gte" || op == "lt" || op == "lte") {
    std::optional<int> c = CompareValues(v, operand);
    // Values that cannot be ordered fail all four comparisons, so "lte" is not the opposite of
    // "gt": on a missing field both are false.
    if (!c) return false;
    if (op == "gt") return *c > 0;
    if (op == "gte") return *c >= 0;
    if (op == "lt") return *c < 0;
    return *c <= 0;
  }
  if (op == "empty") return IsEmptyValue(v);
  if (op == "not_empty") return !IsEmptyValue(v);
  if (op == "in") return ValueIn(v, operand);
  // An unknown operator admits nothing.
  return false;
}

bool EvalFilter(const Filter* f, const RecordFields& record) {
  return EvalNode(f, record, 0);
}

FilterPtr ResolveUserValue(const FilterPtr& f, std::string_view user) {
  if (f == nullptr) return nullptr;
  // The copy shares its children with the original until the loop below replaces each with a copy
  // of its own. The given tree is therefore never changed and can be resolved again for another
  // user.
  auto out = std::make_shared<Filter>(*f);
  if (out->value) {
    bool changed = false;
    json::Value replaced = ReplaceMe(*out->value, user, changed);
    if (changed) out->value = std::move(replaced);
  }
  for (FilterPtr& c : out->children) c = ResolveUserValue(c, user);
  return out;
}

}  // namespace orvane::design
