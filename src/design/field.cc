/*
 * Turns the fields of a form, with their options, rules and link targets, into JSON and back. Each
 * reader walks an object through ForEachKnown, which hands its callback the position of the key in
 * a table, and a switch on that position fills the matching member. For fields and references,
 * CaptureExtra keeps what the table does not name and MergeExtra puts it back on writing, so
 * unknown keys survive a round trip. The Field methods at the end look into those kept keys to
 * interpret values left over from before a field changed its type.
 */
#include "design/field.h"

#include <algorithm>

#include "base/ascii.h"

namespace orvane::design {
namespace {

// The order is part of the code: FieldFromJson switches on the position in this table, where
// "visibility" is 6 and "decimals" 21. A key inserted in the middle shifts each later case, so add
// new ones at the end and turn the present default case into a numbered one.
constexpr std::array<std::string_view, 22> kFieldKeys = {
    "name",       "label",       "help",    "type",      "required", "options",
    "visibility", "editability", "section", "reference", "computed", "default",
    "width",      "condition",   "min",     "max",       "step",     "format",
    "rows",       "currency",    "unit",    "decimals"};
// Held in lower case, while the key is written as "targetType". The positions match the switch in
// ReferenceConfigFromJson.
constexpr std::array<std::string_view, 3> kReferenceKeys = {
    "targettype", "targettypes", "reverse"};
constexpr std::array<std::string_view, 3> kOptionKeys = {"value", "label",
                                                         "color"};
constexpr std::array<std::string_view, 1> kRuleKeys = {"roles"};
constexpr std::array<std::string_view, 2> kReverseKeys = {"hidden", "label"};

bool IsTrimSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Also strips vertical tabs and form feeds, which IsTrimSpace leaves out. The result is a view
// into the caller's text, so it must not outlive that text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() &&
         (IsTrimSpace(s.front()) || s.front() == '\v' || s.front() == '\f')) {
    s.remove_prefix(1);
  }
  while (!s.empty() &&
         (IsTrimSpace(s.back()) || s.back() == '\v' || s.back() == '\f')) {
    s.remove_suffix(1);
  }
  return s;
}

base::Result<Rule> RuleFromJson(const json::Value& v) {
  ORVANE_RETURN_IF_ERROR(RequireObject(v, "rule"));
  Rule r;
  ORVANE_RETURN_IF_ERROR(
      ForEachKnown(v.as_object(), kRuleKeys, [&](int, const json::Value& val) {
        return ReadTextList(val, "roles", r.roles);
      }));
  return r;
}

json::Value RuleToJson(const Rule& r) {
  json::Object o;
  PutTextList(o, "roles", r.roles);
  return json::Value(std::move(o));
}

// Accepts the short form, a bare text, as well as an object. Option has no place for extra keys,
// so keys beyond the three in the table are not carried along.
base::Result<Option> OptionFromJson(const json::Value& v) {
  Option o;
  if (v.is_string()) {
    // A bare text serves as both value and label: "red" becomes value "red", label "red" and no
    // color.
    o.value = o.label = v.as_string();
    return o;
  }
  if (!v.is_object()) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "json: an option is neither a text nor an object");
  }
  ORVANE_RETURN_IF_ERROR(
      ForEachKnown(v.as_object(), kOptionKeys,
                   [&](int index, const json::Value& val) -> base::Status {
                     switch (index) {
                       case 0:
                         return ReadText(val, "value", o.value);
                       case 1:
                         return ReadText(val, "label", o.label);
                       default:
                         return ReadText(val, "color", o.color);
                     }
                   }));
  return o;
}

bool HexOrHyphen(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F') || c == '-';
}

// Checks the 8-4-4-4-12 shape: 36 characters with hyphens at 8, 13, 18 and 23 and hex digits
// elsewhere. Version and variant digits are not looked at.
bool LooksLikeUUID(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    // HexOrHyphen also lets a hyphen through, so a hyphen outside its four places has to be
    // refused separately.
    if (hyphen_place ? s[i] != '-' : (s[i] == '-' || !HexOrHyphen(s[i])))
      return false;
  }
  return true;
}

}  // namespace

// An exact, case-sensitive match against the closed list, so "Text" is not a valid type.
bool ValidFieldType(std::string_view type) {
  return std::find(kAllFieldTypes.begin(), kAllFieldTypes.end(), type) !=
         kAllFieldTypes.end();
}

// These names repeat part of kAllFieldTypes by hand. A new type that holds prose has to be added
// both there and here.
bool TextualFieldType(std::string_view t) {
  return t == "text" || t == "textarea" || t == "richtext" || t == "email" ||
         t == "phone" || t == "url" || t == "address";
}

base::Result<OptionList> OptionListFromJson(const json::Value& v) {
  OptionList out;
  if (v.is_null()) return out;
  if (v.is_string()) {
    std::string_view s = v.as_string();
    size_t start = 0;
    // Runs one step past the end so that the last piece, which no separator follows, is taken too;
    // the test for the end comes first and keeps s[i] in range. "a, b;;c" yields a, b and c:
    // pieces are trimmed and empty ones dropped, but repeated ones stay.
    for (size_t i = 0; i <= s.size(); ++i) {
      if (i == s.size() || s[i] == ',' || s[i] == ';' || s[i] == '\n') {
        std::string_view piece = Trim(s.substr(start, i - start));
        if (!piece.empty())
          out.push_back(Option{std::string(piece), std::string(piece), ""});
        start = i + 1;
      }
    }
    return out;
  }
  if (!v.is_array()) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "json: options are neither a text nor a list");
  }
  // Entries of a real list are taken as they stand, neither trimmed nor dropped when empty. One
  // unreadable entry fails the whole list.
  for (const json::Value& e : v.as_array()) {
    ORVANE_ASSIGN_OR_RETURN(Option o, OptionFromJson(e));
    out.push_back(std::move(o));
  }
  return out;
}

json::Value OptionListToJson(const OptionList& options) {
  json::Array a;
  for (const Option& o : options) {
    json::Object obj;
    obj.Set("value", o.value);
    PutText(obj, "label", o.label);
    PutText(obj, "color", o.color);
    a.emplace_back(std::move(obj));
  }
  return json::Value(std::move(a));
}

std::vector<std::string> ReferenceConfig::Targets() const {
  std::vector<std::string> out;
  // With no list, the single target is the whole answer, or nothing if it is empty too.
  if (target_types.empty()) {
    if (!target_type.empty()) out.push_back(target_type);
    return out;
  }
  // Linear search keeps the order in which names first appear. With target_type "a" and
  // target_types "b", "a", "" the result is a, b.
  auto add = [&](const std::string& t) {
    if (!t.empty() && std::find(out.begin(), out.end(), t) == out.end())
      out.push_back(t);
  };
  add(target_type);
  for (const auto& t : target_types) add(t);
  return out;
}

bool ReferenceConfig::TargetsInclude(std::string_view type) const {
  // Targets never returns an empty name, so an empty type could not match; this saves building the
  // list.
  if (type.empty()) return false;
  std::vector<std::string> targets = Targets();
  return std::find(targets.begin(), targets.end(), type) != targets.end();
}

base::Result<ReferenceConfig> ReferenceConfigFromJson(const json::Value& v) {
  ORVANE_RETURN_IF_ERROR(RequireObject(v, "reference"));
  ReferenceConfig r;
  ORVANE_RETURN_IF_ERROR(ForEachKnown(
      v.as_object(), kReferenceKeys,
      [&](int index, const json::Value& val) -> base::Status {
        switch (index) {
          case 0:
            return ReadText(val, "targetType", r.target_type);
          case 1:
            return ReadTextList(val, "targetTypes", r.target_types);
          default: {
            ORVANE_RETURN_IF_ERROR(RequireObject(val, "reverse"));
            // Filled aside and moved in once it has been read completely. An empty "reverse"
            // object still sets r.reverse, which keeps it distinct from a missing one.
            ReverseList rev;
            ORVANE_RETURN_IF_ERROR(
                ForEachKnown(val.as_object(), kReverseKeys,
                             [&](int i, const json::Value& x) -> base::Status {
                               return i == 0 ? ReadBool(x, "hidden", rev.hidden)
                                             : ReadText(x, "label", rev.label);
                             }));
            r.reverse = std::move(rev);
            return base::Ok();
          }
        }
      }));
  r.extra = CaptureExtra(v.as_object(), kReferenceKeys);
  return r;
}

json::Value ReferenceConfigToJson(const ReferenceConfig& r) {
  json::Object o;
  // Set without a condition, so the key is present even when only target_types is in use.
  o.Set("targetType", r.target_type);
  PutTextList(o, "targetTypes", r.target_types);
  if (r.reverse) {
    json::Object rev;
    if (r.reverse->hidden) rev.Set("hidden", true);
    PutText(rev, "label", r.reverse->label);
    // Written whenever reverse is set, even if both of its members hold their defaults, so that
    // its presence survives a round trip.
    o.Set("reverse", json::Value(std::move(rev)));
  }
  return json::Value(MergeExtra(std::move(o), r.extra));
}

base::Result<Field> FieldFromJson(const json::Value& v) {
  ORVANE_RETURN_IF_ERROR(RequireObject(v, "field"));
  Field f;
  // The case numbers are positions in kFieldKeys. The first callback to fail ends the reading, and
  // the half-filled field is discarded.
  ORVANE_RETURN_IF_ERROR(ForEachKnown(
      v.as_object(), kFieldKeys,
      [&](int index, const json::Value& val) -> base::Status {
        switch (index) {
          case 0:
            return ReadText(val, "name", f.name);
          case 1:
            return ReadText(val, "label", f.label);
          case 2:
            return ReadText(val, "help", f.help);
          case 3:
            return ReadText(val, "type", f.type);
          case 4:
            return ReadBool(val, "required", f.required);
          case 5: {
            ORVANE_ASSIGN_OR_RETURN(f.options, OptionListFromJson(val));
            return base::Ok();
          }
          case 6: {
            ORVANE_ASSIGN_OR_RETURN(f.visibility, RuleFromJson(val));
            return base::Ok();
          }
          case 7: {
            ORVANE_ASSIGN_OR_RETURN(f.editability, RuleFromJson(val));
            return base::Ok();
          }
          case 8:
            return ReadText(val, "section", f.section);
          case 9: {
            ORVANE_ASSIGN_OR_RETURN(f.reference, ReferenceConfigFromJson(val));
            return base::Ok();
          }
          case 10:
            return ReadText(val, "computed", f.computed);
          case 11: {
            ORVANE_ASSIGN_OR_RETURN(f.default_value, ReadFree(val, "default"));
            return base::Ok();
          }
          case 12:
            return ReadInt(val, "width", f.width);
          case 13: {
            ORVANE_ASSIGN_OR_RETURN(f.condition, FilterFromJson(val));
            return base::Ok();
          }
          case 14:
            return ReadDouble(val, "min", f.min);
          case 15:
            return ReadDouble(val, "max", f.max);
          case 16:
            return ReadDouble(val, "step", f.step);
          case 17:
            return ReadText(val, "format", f.format);
          case 18:
            return ReadTextList(val, "rows", f.rows);
          case 19:
            return ReadText(val, "currency", f.currency);
          case 20:
            return ReadText(val, "unit", f.unit);
          default:
            return ReadInt(val, "decimals", f.decimals);
        }
      }));
  // Keys outside the table land here, among them "shelvedOptions" and "shelvedReference", which
  // ShelvedOptions and HeldRefKind look up. Naming either in kFieldKeys would hide it from them.
  f.extra = CaptureExtra(v.as_object(), kFieldKeys);
  return f;
}

json::Value FieldToJson(const Field& f) {
  json::Object o;
  // Name and type are set even when empty, unlike the members below that are tested first.
  o.Set("name", f.name);
  PutText(o, "label", f.label);
  PutText(o, "help", f.help);
  o.Set("type", f.type);
  if (f.required) o.Set("required", true);
  if (!f.options.empty()) o.Set("options", OptionListToJson(f.options));
  if (f.visibility) o.Set("visibility", RuleToJson(*f.visibility));
  if (f.editability) o.Set("editability", RuleToJson(*f.editability));
  PutText(o, "section", f.section);
  if (f.reference) o.Set("reference", ReferenceConfigToJson(*f.reference));
  PutText(o, "computed", f.computed);
  // A default that is an explicit null is written like a missing one, that is, not at all.
  if (f.default_value && !f.default_value->is_null())
    o.Set("default", *f.default_value);
  if (f.width != 0) o.Set("width", json::Value(f.width));
  if (f.condition) o.Set("condition", FilterToJson(*f.condition));
  // min, max and step are optional, so a limit of 0 counts as set and is written. Width and
  // decimals have no such state: 0 means unset there and is left out.
  if (f.min) o.Set("min", DoubleValue(*f.min));
  if (f.max) o.Set("max", DoubleValue(*f.max));
  if (f.step) o.Set("step", DoubleValue(*f.step));
  PutText(o, "format", f.format);
  PutTextList(o, "rows", f.rows);
  PutText(o, "currency", f.currency);
  PutText(o, "unit", f.unit);
  if (f.decimals != 0) o.Set("decimals", json::Value(f.decimals));
  return json::Value(MergeExtra(std::move(o), f.extra));
}

OptionList Field::ShelvedOptions() const {
  const json::Value* v = extra.Find("shelvedOptions");
  if (v == nullptr) return {};
  // Parsed anew on each call. A failure becomes an empty list, because leftovers that cannot be
  // read must not make the field itself unusable.
  auto options = OptionListFromJson(*v);
  return options ? *std::move(options) : OptionList{};
}

std::string Field::HeldRefKind(const json::Value* value) const {
  if (value == nullptr || !value->is_string()) return "";
  // Fields of these two types hold such values as their own, so nothing in them is a leftover.
  if (type == "person" || type == "reference") return "";
  std::string_view s = value->as_string();
  for (std::string_view prefix :
       {std::string_view("user:"), std::string_view("group:")}) {
    // The length is tested first, so substr and the range after the prefix stay within the text.
    // "user:" needs 41 characters in all and "group:" 42. The prefix may be in any case, and both
    // kinds count as "person". The tail may hold hex digits and hyphens in any arrangement, unlike
    // in LooksLikeUUID.
    if (s.size() == prefix.size() + 36 &&
        base::EqualsIgnoringAsciiCase(s.substr(0, prefix.size()), prefix) &&
        std::all_of(s.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                    s.end(), HexOrHyphen)) {
      return "person";
    }
  }
  // A bare id carries no prefix to tell what it points to, so it counts as a reference only if the
  // field still keeps its former reference settings.
  if (extra.Contains("shelvedReference") && LooksLikeUUID(s))
    return "reference";
  return "";
}

}  // namespace orvane::design
