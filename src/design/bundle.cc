/*
 * Gathers the design items of an app into one Bundle and answers questions about it, such as a
 * type's form, the order of views or a record's title. LoadBundleFrom reads the live design
 * records and decodes them, then AssembleBundle parses each by type and files it under its name.
 * Beside each map of items runs a map from the same name to the record's UUID, and the two must be
 * filled together. NewBundle builds from ready items instead and leaves those UUID maps empty.
 */
#include "design/bundle.h"

#include <algorithm>
#include <set>
#include <utility>

#include "design/codec.h"
#include "design/values.h"
#include "documents/head_walks.h"

namespace orvane::design {
namespace {

// Gives an empty string for an unknown name, so a caller can tell "no record" without a separate
// lookup.
template <typename Map>
std::string DocOf(const Map& m, std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

}  // namespace

// Used by DeriveTitle to pass over fields that hold keys instead of readable text. The underscore
// matters: "task_id" and "ID" match, "paid" does not.
bool IsIdentifierName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "id" || lower == "uuid" || lower.ends_with("_id") ||
         lower.ends_with("_uuid");
}

base::Result<Bundle> Bundle::Clone() const {
  // A member-wise copy is deep: every item holds its values (unknown keys
  // included) by value, and the only shared parts are filter trees, which are
  // immutable once built (changes build new nodes). It is several times
  // faster than a round trip through the payload codec and gives the same
  // payloads.
  return Bundle(*this);
}

std::string Bundle::FormDocUUID(std::string_view type) const {
  return DocOf(form_docs, type);
}
std::string Bundle::ViewDocUUID(std::string_view name) const {
  return DocOf(view_docs, name);
}
std::string Bundle::DashboardDocUUID(std::string_view name) const {
  return DocOf(dashboard_docs, name);
}
std::string Bundle::WorkflowDocUUID(std::string_view name) const {
  return DocOf(workflow_docs, name);
}

// The pointer refers into the bundle's own map, so it must not outlive the bundle or the removal
// of that form.
const Form* Bundle::FormFor(std::string_view type) const {
  auto it = forms.find(type);
  return it == forms.end() ? nullptr : &it->second;
}

std::vector<std::string> Bundle::FormTypes() const {
  std::vector<std::string> out;
  out.reserve(forms.size());
  for (const auto& [k, f] : forms) out.push_back(k);
  return out;
}

std::string Bundle::TitleFieldFor(std::string_view type) const {
  const DocTypeDef* d = app ? app->DocType(type) : nullptr;
  return d == nullptr ? "" : d->title_field;
}

std::string Bundle::TitleSuffixFor(std::string_view type) const {
  const DocTypeDef* d = app ? app->DocType(type) : nullptr;
  return d == nullptr ? "" : d->title_suffix_field;
}

// Views named in the navigation come first, in navigation order, followed by the rest in map
// order. Each view appears once, even when the navigation names it twice. Navigation items without
// a matching view, such as those for a dashboard, are skipped.
std::vector<const View*> Bundle::Views() const {
  std::vector<const View*> out;
  // Keeps views of the map's own keys, which stay in place while this method runs.
  std::set<std::string_view> taken;
  if (app) {
    for (const NavItem& item : app->navigation) {
      auto it = views.find(item.view);
      if (it == views.end() || !taken.insert(it->first).second) continue;
      out.push_back(&it->second);
    }
  }
  for (const auto& [name, v] : views) {
    if (!taken.contains(name)) out.push_back(&v);
  }
  return out;
}

std::vector<const Dashboard*> Bundle::Dashboards() const {
  std::vector<const Dashboard*> out;
  for (const auto& [k, d] : dashboards) out.push_back(&d);
  return out;
}

std::vector<const Workflow*> Bundle::Workflows() const {
  std::vector<const Workflow*> out;
  for (const auto& [k, w] : workflows) out.push_back(&w);
  return out;
}

// Tries the fields declared for the type first, then falls back to the fields of its form. The
// result is empty when neither gives a text, so callers must be ready for a record without a
// title.
std::string Bundle::DeriveTitle(std::string_view type,
                                const json::Object& payload) const {
  const DocTypeDef* decl = app ? app->DocType(type) : nullptr;
  if (decl != nullptr && !decl->title_field.empty()) {
    std::vector<std::string> parts;
    // Title and suffix are trimmed and joined by one space: " Fix " and "7" give "Fix 7". A part
    // that is missing, blank or not a string is left out, so a suffix can stand alone as the
    // title.
    for (const std::string* key :
         {&decl->title_field, &decl->title_suffix_field}) {
      if (key->empty()) continue;
      const json::Value* v = payload.Find(*key);
      if (v == nullptr || !v->is_string()) continue;
      std::string t(TrimSpace(v->as_string()));
      if (!t.empty()) parts.push_back(std::move(t));
    }
    // With no usable part the declaration is ignored and the form's fields are tried.
    if (!parts.empty()) {
      std::string out = parts[0];
      for (size_t i = 1; i < parts.size(); ++i) out += " " + parts[i];
      return out;
    }
  }
  const Form* form = FormFor(type);
  if (form == nullptr) return "";
  std::string remembered;
  bool have_remembered = false;
  for (const Field& f : form->fields) {
    if (f.type != "text" && f.type != "textarea" && f.type != "email") continue;
    const json::Value* v = payload.Find(f.name);
    if (v == nullptr || !v->is_string() || v->as_string().empty()) continue;
    // An email is taken at once, even from a field whose name looks like an identifier.
    if (f.type == "email") return v->as_string();
    if (!IsIdentifierName(f.name)) return v->as_string();
    // The first identifier text is held back and used only if no later field offers something
    // better. With "task_id" set to "T1" and "notes" set to "Call", the title is "Call"; without
    // notes it is "T1".
    if (!have_remembered) {
      remembered = v->as_string();
      have_remembered = true;
    }
  }
  return remembered;
}

// Fails on the first form without a type or view without a name, since these are the map keys. Of
// two items with the same key the later one replaces the earlier.
base::Result<Bundle> NewBundle(std::optional<Application> app,
                               std::vector<Form> forms,
                               std::vector<View> views) {
  Bundle b;
  b.app = std::move(app);
  for (Form& f : forms) {
    if (f.document_type.empty())
      return base::Fail(base::ErrorKind::kInvalidArgument,
                        "new bundle: form without document type");
    // Copied before the form is moved into the map, because the move takes document_type along
    // with it.
    std::string key = f.document_type;
    b.forms.insert_or_assign(std::move(key), std::move(f));
  }
  for (View& v : views) {
    if (v.name.empty())
      return base::Fail(base::ErrorKind::kInvalidArgument,
                        "new bundle: view without name");
    std::string key = v.name;
    b.views.insert_or_assign(std::move(key), std::move(v));
  }
  return b;
}

// Rows that do not parse, or that lack the name they are filed under, are skipped without an
// error. When several rows share a type and name, the last one wins for both the item and its
// UUID, so the two stay paired.
Bundle AssembleBundle(const std::vector<DesignDoc>& rows) {
  Bundle b;
  for (const DesignDoc& row : rows) {
    if (row.type == kTypeApplication) {
      auto app = ParseApplication(row.payload);
      if (!app) continue;
      b.app = std::move(*app);
      b.app_doc_uuid = row.doc_uuid;
    } else if (row.type == kTypeForm) {
      auto f = ParseForm(row.payload);
      if (!f || f->document_type.empty()) continue;
      std::string key = f->document_type;
      // The key is copied here and moved only in the next statement, so the order of the two must
      // stay.
      b.form_docs.insert_or_assign(key, row.doc_uuid);
      b.forms.insert_or_assign(std::move(key), std::move(*f));
    } else if (row.type == kTypeView) {
      auto v = ParseView(row.payload);
      if (!v || v->name.empty()) continue;
      std::string key = v->name;
      b.view_docs.insert_or_assign(key, row.doc_uuid);
      b.views.insert_or_assign(std::move(key), std::move(*v));
    } else if (row.type == kTypeDashboard) {
      auto d = ParseDashboard(row.payload);
      if (!d || d->name.empty()) continue;
      std::string key = d->name;
      b.dashboard_docs.insert_or_assign(key, row.doc_uuid);
      b.dashboards.insert_or_assign(std::move(key), std::move(*d));
    } else if (row.type == kTypeWorkflow) {
      auto w = ParseWorkflow(&row.payload);
      if (!w) continue;
      // The workflow's name is taken from its raw JSON, so its presence and type have to be
      // checked here.
      const json::Value* name = w->raw.Find("name");
      if (name == nullptr || !name->is_string() || name->as_string().empty())
        continue;
      std::string key = name->as_string();
      b.workflow_docs.insert_or_assign(key, row.doc_uuid);
      b.workflows.insert_or_assign(std::move(key), std::move(*w));
    }
  }
  return b;
}

base::Result<Bundle> LoadBundleFrom(appdb::Querier& q) {
  std::vector<DesignDoc> rows;
  // A record that is not JSON stops the whole load rather than being left
  // out: without it the design would lose what it says (a form's access
  // rules, so its records would be readable by anyone) and the next change
  // would write a second record in its place.
  base::Status damaged = base::Ok();
  static constexpr std::string_view kTypes[] = {
      kTypeApplication, kTypeForm, kTypeView, kTypeDashboard, kTypeWorkflow};
  auto st = documents::EachLiveHeadOfTypes(
      q, kTypes, [&](const documents::HeadText& head) -> base::Status {
        // Each head is copied into a row of its own, so the rows can be assembled after the walk
        // has ended.
        DesignDoc d;
        d.doc_uuid = head.uuid;
        d.type = head.type;
        auto payload = DecodePayload(head.payload);
        if (!payload) {
          // Kept outside the callback as well as returned from it: returning the error ends the
          // walk, and the copy lets the code below recognise it.
          damaged = base::Fail(std::move(payload).error().Wrap(
              "load design bundle: doc " + d.doc_uuid));
          return damaged;
        }
        d.payload = std::move(*payload);
        rows.push_back(std::move(d));
        return base::Ok();
      });
  // Tested before the walk's own status, so that a damaged record is reported with its UUID and
  // the prefix is not added a second time.
  if (!damaged) return base::Fail(std::move(damaged).error());
  if (!st) return base::Fail(std::move(st).error().Wrap("load design bundle"));
  return AssembleBundle(rows);
}

}  // namespace orvane::design
