/*
 * Reads the application design item from JSON, writes it back and checks it. The readers walk the
 * known keys of an object through a key table and use the position found there to pick the target
 * member, so tables and switches must stay in step. Keys outside the table are kept at the top
 * level and in document types, and merged back on writing. Parsing does not check the content: a
 * nameless type or a duplicate role is read without complaint, and a caller must run
 * ValidateApplication to have it reported.
 */
#include "design/application.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/quote.h"
#include "design/messages.h"

namespace orvane::design {
namespace {

// The position of a key is its case number in ApplicationFromJson, so a new key goes at the end
// with a case of its own, and the default branch there must stop standing for "display". Entries
// are lower case, though the JSON is written with names such as "documentTypes".
constexpr std::array<std::string_view, 9> kApplicationKeys = {
    "name",       "description",      "icon",
    "navigation", "documenttypes",    "search",
    "roles",      "securitydefaults", "display"};
// Same order as the pointer array in DocTypeDefFromJson. Position 7, "donevalue", is handled apart
// from the others there.
constexpr std::array<std::string_view, 11> kDocTypeKeys = {
    "name",     "label",     "icon",      "titlefield", "titlesuffixfield",
    "kind",     "donefield", "donevalue", "bodyfield",  "authorfield",
    "datefield"};
constexpr std::array<std::string_view, 3> kNavKeys = {"view", "dashboard",
                                                      "label"};
constexpr std::array<std::string_view, 2> kRoleKeys = {"name", "label"};
// Position 0 is the readers list and the other position is the authors list, as the nested lambda
// in ApplicationFromJson expects.
constexpr std::array<std::string_view, 2> kSecurityKeys = {"readers",
                                                           "authors"};

base::Status NotAList(std::string_view key) {
  return base::Fail(
      base::ErrorKind::kInvalidArgument,
      fmt::format("json: cannot unmarshal into field {} of type list", key));
}

// Reads an array into `out`, turning each element into a T with `read`. The list is cleared first,
// so a second read replaces the earlier items. The first element that fails ends the read with its
// error and leaves the items before it in `out`, so callers must discard the result on failure.
template <typename T, typename ReadFn>
base::Status ReadList(const json::Value& v, std::string_view key,
                      std::vector<T>& out, ReadFn read) {
  out.clear();
  if (!v.is_array()) return NotAList(key);
  for (const json::Value& e : v.as_array()) {
    // A null element becomes an item with default values instead of an error. For example,
    // [null,{"name":"task"}] read as document types gives two entries, and ValidateApplication
    // then rejects the first for having no name.
    if (e.is_null()) {
      out.emplace_back();
      continue;
    }
    ORVANE_ASSIGN_OR_RETURN(T item, read(e));
    out.push_back(std::move(item));
  }
  return base::Ok();
}

// NavItem has no place for unknown keys, so they are lost here, unlike those of a document type.
base::Result<NavItem> NavFromJson(const json::Value& v) {
  ORVANE_RETURN_IF_ERROR(RequireObject(v, "navigation item"));
  NavItem n;
  ORVANE_RETURN_IF_ERROR(
      ForEachKnown(v.as_object(), kNavKeys,
                   [&](int i, const json::Value& val) -> base::Status {
                     switch (i) {
                       case 0:
                         return ReadText(val, "view", n.view);
                       case 1:
                         return ReadText(val, "dashboard", n.dashboard);
                       default:
                         return ReadText(val, "label", n.label);
                     }
                   }));
  return n;
}

base::Result<RoleDef> RoleFromJson(const json::Value& v) {
  ORVANE_RETURN_IF_ERROR(RequireObject(v, "role"));
  RoleDef r;
  ORVANE_RETURN_IF_ERROR(
      ForEachKnown(v.as_object(), kRoleKeys,
                   [&](int i, const json::Value& val) -> base::Status {
                     return i == 0 ? ReadText(val, "name", r.name)
                                   : ReadText(val, "label", r.label);
                   }));
  return r;
}

}  // namespace

base::Result<DocTypeDef> DocTypeDefFromJson(const json::Value& v) {
  ORVANE_RETURN_IF_ERROR(RequireObject(v, "document type"));
  DocTypeDef d;
  // Must follow the order of kDocTypeKeys, because the key's position indexes this array. The
  // done_value entry is not read through it but keeps the later positions aligned.
  std::string* const texts[] = {&d.name,
                                &d.label,
                                &d.icon,
                                &d.title_field,
                                &d.title_suffix_field,
                                &d.kind,
                                &d.done_field,
                                &d.done_value,
                                &d.body_field,
                                &d.author_field,
                                &d.date_field};
  ORVANE_RETURN_IF_ERROR(ForEachKnown(
      v.as_object(), kDocTypeKeys,
      [&](int i, const json::Value& val) -> base::Status {
        if (i == 7) {  // doneValue: any scalar, held as text
          d.done_value = JsonScalarString(val);
          return base::Ok();
        }
        return ReadText(val, kDocTypeKeys[static_cast<size_t>(i)], *texts[i]);
      }));
  // Runs over the same table as the read above, so a key added to the table stops being captured
  // as an extra and must then be written by DocTypeDefToJson.
  d.extra = CaptureExtra(v.as_object(), kDocTypeKeys);
  return d;
}

// The name is written even when empty; the other texts are left out when empty. The keys set here
// are the mixed-case spellings of the entries in kDocTypeKeys.
json::Value DocTypeDefToJson(const DocTypeDef& d) {
  json::Object o;
  o.Set("name", d.name);
  PutText(o, "label", d.label);
  PutText(o, "icon", d.icon);
  PutText(o, "titleField", d.title_field);
  PutText(o, "titleSuffixField", d.title_suffix_field);
  PutText(o, "kind", d.kind);
  PutText(o, "doneField", d.done_field);
  PutText(o, "doneValue", d.done_value);
  PutText(o, "bodyField", d.body_field);
  PutText(o, "authorField", d.author_field);
  PutText(o, "dateField", d.date_field);
  return json::Value(MergeExtra(std::move(o), d.extra));
}

base::Result<Application> ApplicationFromJson(const json::Value& v) {
  ORVANE_RETURN_IF_ERROR(RequireObject(v, "application"));
  Application a;
  ORVANE_RETURN_IF_ERROR(ForEachKnown(
      v.as_object(), kApplicationKeys,
      [&](int i, const json::Value& val) -> base::Status {
        switch (i) {
          case 0:
            return ReadText(val, "name", a.name);
          case 1:
            return ReadText(val, "description", a.description);
          case 2:
            return ReadText(val, "icon", a.icon);
          case 3:
            return ReadList(val, "navigation", a.navigation, NavFromJson);
          case 4:
            return ReadList(val, "documentTypes", a.document_types,
                            DocTypeDefFromJson);
          case 5: {
            ORVANE_RETURN_IF_ERROR(
                RequireObject(val, "field search of type map"));
            // Emptied first, as in ReadList, so that reading the map again does not add to the
            // earlier entries.
            a.search.clear();
            for (const auto& [type, fields] : val.as_object()) {
              std::vector<std::string> list;
              ORVANE_RETURN_IF_ERROR(ReadTextList(fields, "search", list));
              a.search.emplace_back(type, std::move(list));
            }
            // Puts the types in key order, which the writer then follows: {"task":[...],"b":[]}
            // comes back with "b" first. The sort is stable, so equal keys would keep their order
            // of arrival.
            std::stable_sort(
                a.search.begin(), a.search.end(),
                [](const auto& x, const auto& y) { return x.first < y.first; });
            return base::Ok();
          }
          case 6:
            return ReadList(val, "roles", a.roles, RoleFromJson);
          case 7: {
            ORVANE_RETURN_IF_ERROR(
                RequireObject(val, "field securityDefaults"));
            return ForEachKnown(
                val.as_object(), kSecurityKeys,
                [&](int j, const json::Value& x) -> base::Status {
                  return j == 0 ? ReadTextList(x, "readers",
                                               a.security_defaults.readers)
                                : ReadTextList(x, "authors",
                                               a.security_defaults.authors);
                });
          }
          // Position 8, "display". The value is checked to be an object before the copy, since
          // as_object is called on the copy below.
          default: {
            ORVANE_RETURN_IF_ERROR(
                RequireObject(val, "field display of type map"));
            ORVANE_ASSIGN_OR_RETURN(json::Value display,
                                    ReadFree(val, "display"));
            a.display = std::move(display.as_object());
            return base::Ok();
          }
        }
      }));
  a.extra = CaptureExtra(v.as_object(), kApplicationKeys);
  return a;
}

// Leaves out empty parts, so an absent list and an empty one are written alike. The name is the
// exception and is written even when empty. Extras are merged last, after the known keys are in
// place.
json::Value ApplicationToJson(const Application& a) {
  json::Object o;
  o.Set("name", a.name);
  PutText(o, "description", a.description);
  PutText(o, "icon", a.icon);
  if (!a.navigation.empty()) {
    json::Array nav;
    for (const NavItem& n : a.navigation) {
      json::Object item;
      PutText(item, "view", n.view);
      PutText(item, "dashboard", n.dashboard);
      PutText(item, "label", n.label);
      nav.emplace_back(std::move(item));
    }
    o.Set("navigation", json::Value(std::move(nav)));
  }
  if (!a.document_types.empty()) {
    json::Array types;
    for (const DocTypeDef& d : a.document_types)
      types.push_back(DocTypeDefToJson(d));
    o.Set("documentTypes", json::Value(std::move(types)));
  }
  if (!a.search.empty()) {
    json::Object search;
    for (const auto& [type, fields] : a.search) {
      // A type with no fields is written as null, not as an empty array, so the type itself is not
      // lost from the map.
      search.Set(type, fields.empty() ? json::Value() : TextList(fields));
    }
    o.Set("search", json::Value(std::move(search)));
  }
  if (!a.roles.empty()) {
    json::Array roles;
    for (const RoleDef& r : a.roles) {
      json::Object role;
      // Set directly, not through PutText, so that a nameless role keeps its "name" key.
      role.Set("name", r.name);
      PutText(role, "label", r.label);
      roles.emplace_back(std::move(role));
    }
    o.Set("roles", json::Value(std::move(roles)));
  }
  const SecurityDefaults& sd = a.security_defaults;
  // One filled list is enough to write the object; with both empty the key disappears, as for
  // {"readers":[]}.
  if (!sd.readers.empty() || !sd.authors.empty()) {
    json::Object s;
    PutTextList(s, "readers", sd.readers);
    PutTextList(s, "authors", sd.authors);
    o.Set("securityDefaults", json::Value(std::move(s)));
  }
  if (!a.display.empty()) o.Set("display", json::Value(a.display));
  return json::Value(MergeExtra(std::move(o), a.extra));
}

base::Result<Application> ParseApplication(const json::Object& payload) {
  auto a = ApplicationFromJson(json::Value(payload));
  if (!a) return base::Fail(DecodeError(a.error()).Wrap("parse application"));
  return a;
}

// The object is moved out of a temporary value, which saves copying the whole payload.
json::Object ApplicationPayload(const Application& a) {
  return std::move(ApplicationToJson(a).as_object());
}

// With no declared types each name is accepted, including an empty one. Once a single type is
// declared, only exact matches pass.
bool Application::KnowsDocType(std::string_view type) const {
  return document_types.empty() || DocType(type) != nullptr;
}

// Compares names exactly, so "Task" does not find "task", and the first match wins. The pointer
// refers into document_types and must not be kept across a change to that vector.
const DocTypeDef* Application::DocType(std::string_view name) const {
  for (const DocTypeDef& d : document_types) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

// Stops at the first problem found, in the order name, document types, roles, navigation. Only
// emptiness is tested, so a name of one space passes.
base::Status ValidateApplication(const Application* app) {
  auto fail = [](std::string m) {
    return base::Fail(base::ErrorKind::kValidation, std::move(m));
  };
  if (app == nullptr) return fail(std::string(msg::kAppNil));
  if (app->name.empty()) return fail(std::string(msg::kAppMissingName));
  // Holds views of the names inside `app`, which stays unchanged for the length of the call.
  std::vector<std::string_view> seen;
  for (const DocTypeDef& d : app->document_types) {
    if (d.name.empty()) return fail(std::string(msg::kAppDocTypeNoName));
    if (std::find(seen.begin(), seen.end(), d.name) != seen.end()) {
      return fail(fmt::format(msg::kAppDuplicateDocType, base::Quote(d.name)));
    }
    seen.push_back(d.name);
  }
  // Types and roles are separate name spaces: a role may be called "task" even if a document type
  // is.
  seen.clear();
  for (const RoleDef& r : app->roles) {
    if (r.name.empty()) return fail(std::string(msg::kAppRoleNoName));
    if (std::find(seen.begin(), seen.end(), r.name) != seen.end()) {
      return fail(fmt::format(msg::kAppDuplicateRole, base::Quote(r.name)));
    }
    seen.push_back(r.name);
  }
  // Only asks that a target is given; whether a view or dashboard of that name exists is not
  // looked up here.
  for (const NavItem& n : app->navigation) {
    if (n.view.empty() && n.dashboard.empty())
      return fail(std::string(msg::kAppNavNoTarget));
  }
  return base::Ok();
}

base::Result<NavItem> NavItemFromJson(const json::Value& v) {
  return NavFromJson(v);
}
// Writes the same keys as the navigation loop in ApplicationToJson, so a new NavItem member has to
// be added in both places.
json::Value NavItemToJson(const NavItem& n) {
  json::Object item;
  PutText(item, "view", n.view);
  PutText(item, "dashboard", n.dashboard);
  PutText(item, "label", n.label);
  return json::Value(std::move(item));
}

}  // namespace orvane::design
