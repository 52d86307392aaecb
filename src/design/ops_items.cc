// Design change operations on whole views, dashboards and workflows, on the
// navigation label of a view, on search fields and on the application item.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "design/change_state.h"
#include "design/values.h"

namespace orvane::design::change_internal {
namespace {

// How a dashboard is named in messages: its navigation label, its own
// "label" key, else its name as words.
std::string DashLabel(const ChangeState& s, const std::string& name) {
  // Update and remove call this with names the bundle does not hold, so the lookup has to give a
  // text for a missing dashboard as well.
  return s.bundle.DashboardLabel(name);
}

// Runs when a view without columns of its own gets its first explicit ones: form fields the new
// list does not name are appended after it, in form order. With form fields name, due, home and a
// new list [due], the view ends up with [due, name, home]. Nothing is added when the old view
// already had columns, when the new one has none, or when its document type has no form.
void CompleteColumns(const ChangeState& s, const View& old, View& next) {
  if (!old.columns.empty() || next.columns.empty()) return;
  const Form* form = s.bundle.FormFor(next.document_type);
  if (form == nullptr) return;
  for (const Field& f : form->fields) {
    bool named =
        std::any_of(next.columns.begin(), next.columns.end(),
                    [&](const Column& c) { return c.field == f.name; });
    if (!named) next.columns.push_back(Column{f.name, "", ""});
  }
}

}  // namespace

// Shows the pattern the operations below share: parameters are read and checked first, so a
// failure returns before the state is touched, then the change is made and the operation that
// reverses it is pushed as undo.
base::Status AddView(ChangeState& s, const json::Object& p) {
  ORVANE_ASSIGN_OR_RETURN(View v, ViewParam(p));
  if (s.bundle.views.contains(v.name))
    return base::Fail(
        OpError(fmt::format("view {} already exists", Q(v.name))));
  // The name is copied here because v is moved into the state on the next line, while the set and
  // the undo entry still need it.
  std::string name = v.name;
  s.PutView(std::move(v));
  s.written_views.insert(name);
  s.PushUndo("remove_view", {{"name", name}});
  return base::Ok();
}

// Replaces a stored view as a whole; the name in the payload must equal the name parameter, since
// the map key stays as it is.
base::Status UpdateView(ChangeState& s, const json::Object& p) {
  ORVANE_ASSIGN_OR_RETURN(std::string name, StringParam(p, "name"));
  auto it = s.bundle.views.find(name);
  if (it == s.bundle.views.end())
    return base::Fail(OpError(fmt::format("no view named {}", Q(name))));
  ORVANE_ASSIGN_OR_RETURN(View v, ViewParam(p));
  if (v.name != name)
    return base::Fail(OpError(fmt::format(
        "update_view cannot rename {} to {} (remove and re-add instead)",
        Q(name), Q(v.name))));
  // The old view has to be turned into its payload before the assignment below overwrites it;
  // CompleteColumns also reads the old view, so it too must run before that.
  json::Object old = ViewPayload(it->second);
  CompleteColumns(s, it->second, v);
  it->second = std::move(v);
  // The map entry is assigned directly instead of going through PutView, so the name is entered in
  // both sets here.
  s.touched_views.insert(name);
  s.written_views.insert(name);
  s.PushUndo("update_view",
             {{"name", name}, {"view", json::Value(std::move(old))}});
  return base::Ok();
}

base::Status RemoveView(ChangeState& s, const json::Object& p) {
  ORVANE_ASSIGN_OR_RETURN(std::string name, StringParam(p, "name"));
  auto it = s.bundle.views.find(name);
  if (it == s.bundle.views.end())
    return base::Fail(OpError(fmt::format("no view named {}", Q(name))));
  // Taken before the removal, because the iterator must not be used once the entry is gone.
  json::Object old = ViewPayload(it->second);
  s.RemoveView(name);
  s.PushUndo("add_view", {{"view", json::Value(std::move(old))}});
  return base::Ok();
}

// Changes only the label shown in the application's navigation; the view's own name, by which
// everything refers to it, stays the same.
base::Status RenameView(ChangeState& s, const json::Object& p) {
  ORVANE_ASSIGN_OR_RETURN(std::string name, StringParam(p, "name"));
  if (!s.bundle.views.contains(name))
    return base::Fail(OpError(fmt::format("no view named {}", Q(name))));
  ORVANE_ASSIGN_OR_RETURN(std::string label, StringParam(p, "label"));
  // Trimming comes before the emptiness check, so a label of blanks alone is refused like a
  // missing text.
  label = std::string(TrimSpace(label));
  if (label.empty())
    return base::Fail(OpError("rename_view: label is required"));
  // EnsureApp waits until the checks have passed, so a refused rename does not bring an
  // application into being. The payload for the undo is taken from its result, before any
  // navigation item changes.
  Application& app = s.EnsureApp();
  json::Object old = ApplicationPayload(app);
  bool found = false;
  // There is no break, so a view listed several times in the navigation gets the new label in all
  // those places.
  for (NavItem& item : app.navigation) {
    if (item.view == name) {
      item.label = label;
      found = true;
    }
  }
  // A view that is not in the navigation yet is appended at its end, since the label has nowhere
  // else to live.
  if (!found) app.navigation.push_back(NavItem{name, "", label});
  s.app_touched = true;
  // The undo puts back the whole application rather than the old label, which also takes out a
  // navigation item added above.
  s.PushUndo("update_application",
             {{"application", json::Value(std::move(old))}});
  return base::Ok();
}

base::Status AddDashboard(ChangeState& s, const json::Object& p) {
  ORVANE_ASSIGN_OR_RETURN(Dashboard d, DashboardParam(p));
  if (s.bundle.dashboards.contains(d.name))
    return base::Fail(
        OpError(fmt::format("this app already has a dashboard called {}",
                            Q(DashLabel(s, d.name)))));
  std::string name = d.name;
  s.PutDashboard(std::move(d));
  s.PushUndo("remove_dashboard", {{"name", name}});
  return base::Ok();
}

// Replaces the dashboard under its existing key. Its messages use the label instead of the raw
// name, and a payload with a different name is refused.
base::Status UpdateDashboard(ChangeState& s, const json::Object& p) {
  ORVANE_ASSIGN_OR_RETURN(std::string name, StringParam(p, "name"));
  auto it = s.bundle.dashboards.find(name);
  if (it == s.bundle.dashboards.end())
    return base::Fail(OpError(fmt::format("this app has no dashboard called {}",
                                          Q(DashLabel(s, name)))));
  ORVANE_ASSIGN_OR_RETURN(Dashboard d, DashboardParam(p));
  if (d.name != name)
    return base::Fail(OpError(fmt::format(
        "the {} dashboard cannot be renamed here: only its cards can change",
        Q(DashLabel(s, name)))));
  json::Object old = DashboardPayload(it->second);
  it->second = std::move(d);
  s.touched_dashboards.insert(name);
  s.PushUndo("update_dashboard",
             {{"name", name}, {"dashboard", json::Value(std::move(old))}});
  return base::Ok();
}

base::Status RemoveDashboard(ChangeState& s, const json::Object& p) {
  ORVANE_ASSIGN_OR_RETURN(std::string name, StringParam(p, "name"));
  auto it = s.bundle.dashboards.find(name);
  if (it == s.bundle.dashboards.end())
    return base::Fail(OpError(fmt::format("this app has no dashboard called {}",
                                          Q(DashLabel(s, name)))));
  json::Object old = DashboardPayload(it->second);
  s.RemoveDashboard(name);
  s.PushUndo("add_dashboard", {{"dashboard", json::Value(std::move(old))}});
  return base::Ok();
}

base::Status AddWorkflow(ChangeState& s, const json::Object& p) {
  ORVANE_ASSIGN_OR_RETURN(Workflow w, WorkflowParam(p));
  // The key comes from the workflow itself and is computed before the move below empties it.
  std::string name = w.Name();
  if (s.bundle.workflows.contains(name))
    return base::Fail(
        OpError(fmt::format("workflow {} already exists", Q(name))));
  s.PutWorkflow(name, std::move(w));
  s.PushUndo("remove_workflow", {{"name", name}});
  return base::Ok();
}

base::Status UpdateWorkflow(ChangeState& s, const json::Object& p) {
  ORVANE_ASSIGN_OR_RETURN(std::string name, StringParam(p, "name"));
  auto it = s.bundle.workflows.find(name);
  if (it == s.bundle.workflows.end())
    return base::Fail(OpError(fmt::format("no workflow named {}", Q(name))));
  ORVANE_ASSIGN_OR_RETURN(Workflow w, WorkflowParam(p));
  if (w.Name() != name)
    return base::Fail(OpError(fmt::format(
        "update_workflow cannot rename {} to {} (remove and re-add instead)",
        Q(name), Q(w.Name()))));
  // A workflow is restored from the JSON object it keeps in raw, not from a rebuilt payload as
  // views and dashboards are; it is copied before the assignment replaces it.
  json::Object old = it->second.raw;
  it->second = std::move(w);
  s.touched_workflows.insert(name);
  s.PushUndo("update_workflow",
             {{"name", name}, {"workflow", json::Value(std::move(old))}});
  return base::Ok();
}

base::Status RemoveWorkflow(ChangeState& s, const json::Object& p) {
  ORVANE_ASSIGN_OR_RETURN(std::string name, StringParam(p, "name"));
  auto it = s.bundle.workflows.find(name);
  if (it == s.bundle.workflows.end())
    return base::Fail(OpError(fmt::format("no workflow named {}", Q(name))));
  json::Object old = it->second.raw;
  s.RemoveWorkflow(name);
  s.PushUndo("add_workflow", {{"workflow", json::Value(std::move(old))}});
  return base::Ok();
}

// The field list of a search entry as a change carries it: the texts of a
// list, one text, or nothing.
std::vector<std::string> SearchFieldsOf(const json::Value& v) {
  // Entries that are not texts are skipped, so ["a", 3, "b"] gives a and b, while a number or an
  // object in place of the list gives no fields.
  std::vector<std::string> out;
  if (v.is_array()) {
    for (const json::Value& e : v.as_array())
      if (e.is_string()) out.push_back(e.as_string());
  } else if (v.is_string()) {
    out.push_back(v.as_string());
  }
  return out;
}

// The search list is a vector of pairs used as a map, and the binary search needs it sorted by
// type. Inserting at the position found keeps that order: person added to order, task lands before
// task. An existing type has its fields replaced, so no second entry arises.
void SetSearch(Application& app, const std::string& type,
               std::vector<std::string> fields) {
  auto& search = app.search;
  auto it = std::lower_bound(
      search.begin(), search.end(), type,
      [](const auto& entry, const std::string& t) { return entry.first < t; });
  if (it != search.end() && it->first == type) {
    it->second = std::move(fields);
  } else {
    search.insert(it, {type, std::move(fields)});
  }
}

// Sets or removes the search entry of one document type. A "fields" value that is absent or null
// removes the entry, whereas an empty list keeps an entry without fields.
base::Status UpdateSearch(ChangeState& s, const json::Object& p) {
  ORVANE_ASSIGN_OR_RETURN(std::string type, StringParam(p, "documentType"));
  Application& app = s.EnsureApp();
  auto it = std::find_if(app.search.begin(), app.search.end(),
                         [&](const auto& e) { return e.first == type; });
  json::Object undo{{"documentType", type}};
  // Leaving "fields" out of the undo when there was no entry is what makes the undo delete the new
  // one, by the absent case below. The old fields must be copied before SetSearch overwrites them.
  if (it != app.search.end()) undo.Set("fields", TextList(it->second));
  const json::Value* fields = p.Find("fields");
  if (fields != nullptr && !fields->is_null()) {
    SetSearch(app, type, SearchFieldsOf(*fields));
  } else if (it != app.search.end()) {
    // The iterator is still valid here, as SetSearch, which may insert, runs only in the other
    // branch.
    app.search.erase(it);
  }
  s.app_touched = true;
  s.PushUndo("update_search", std::move(undo));
  return base::Ok();
}

base::Status UpdateApplication(ChangeState& s, const json::Object& p) {
  const json::Value* v = p.Find("application");
  if (v == nullptr || !v->is_object())
    return base::Fail(OpError("missing application payload"));
  ORVANE_ASSIGN_OR_RETURN(Application next, ParseApplication(v->as_object()));
  json::Object old;
  // With no application yet, the undo carries an untitled one, because this operation refuses a
  // missing payload and so cannot express "none".
  if (s.bundle.app) {
    old = ApplicationPayload(*s.bundle.app);
  } else {
    Application untitled;
    untitled.name = "Untitled application";
    old = ApplicationPayload(untitled);
  }
  s.bundle.app = std::move(next);
  s.app_touched = true;
  s.PushUndo("update_application",
             {{"application", json::Value(std::move(old))}});
  return base::Ok();
}

}  // namespace orvane::design::change_internal
