/*
 * Turns a JSON change into named operations and runs them against a clone of a bundle. ApplyChange
 * finds each handler in one table, and the handlers share a ChangeState that holds the working
 * bundle, the touched names, the removed names with their record ids, and the undo list. After the
 * last operation come the clean-up passes, then validation, then the patches, since each step
 * reads what the one before left behind. The Put, Add and Remove methods keep the tables in step,
 * and validation and patches rely on that to find every touched name in the bundle.
 */
#include "design/change.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "base/quote.h"
#include "base/uuid.h"
#include "design/change_state.h"
#include "design/view_fields.h"

namespace orvane::design {

namespace ci = change_internal;

namespace {

using Handler = base::Status (*)(ci::ChangeState&, const json::Object&);

struct OpEntry {
  std::string_view name;
  Handler handler;
};

// The one list of operations: KnownOp, ValidateChange and ApplyChange all look names up here. A
// new entry needs the array size raised with it, or the code does not compile.
constexpr std::array<OpEntry, 22> kOps = {{
    {"add_field", ci::AddField},
    {"update_field", ci::UpdateField},
    {"remove_field", ci::RemoveField},
    {"add_child_collection", ci::AddChildCollection},
    {"remove_child_collection", ci::RemoveChildCollection},
    {"update_form_access", ci::UpdateFormAccess},
    {"set_related_order", ci::SetRelatedOrder},
    {"add_view", ci::AddView},
    {"update_view", ci::UpdateView},
    {"remove_view", ci::RemoveView},
    {"rename_view", ci::RenameView},
    {"add_dashboard", ci::AddDashboard},
    {"update_dashboard", ci::UpdateDashboard},
    {"remove_dashboard", ci::RemoveDashboard},
    {"add_workflow", ci::AddWorkflow},
    {"update_workflow", ci::UpdateWorkflow},
    {"remove_workflow", ci::RemoveWorkflow},
    {"update_search", ci::UpdateSearch},
    {"update_application", ci::UpdateApplication},
    {"add_document_type", ci::AddDocumentType},
    {"remove_document_type", ci::RemoveDocumentType},
    {"restore_document_type", ci::RestoreDocumentType},
}};

Handler HandlerFor(std::string_view op) {
  for (const OpEntry& e : kOps)
    if (e.name == op) return e.handler;
  return nullptr;
}

// Judges the final state, after the operations and clean-up passes, and looks only at items this
// change touched or wrote. The first failure ends it.
base::Status ValidateResult(const ci::ChangeState& s) {
  if (s.app_touched)
    ORVANE_RETURN_IF_ERROR(ValidateApplication(s.bundle.App()));
  for (const std::string& t : s.touched_forms)
    ORVANE_RETURN_IF_ERROR(ValidateForm(s.bundle.FormFor(t)));
  for (const std::string& n : s.touched_views) {
    // A touched name is in the bundle, because RemoveItem takes the name out of the touched set
    // along with the item.
    auto it = s.bundle.views.find(n);
    ORVANE_RETURN_IF_ERROR(ValidateView(&it->second, s.bundle.App()));
  }
  for (const std::string& n : s.written_views) {
    auto it = s.bundle.views.find(n);
    // RemoveItem does not clear written_views, so a view written and then removed in the same
    // change is passed over here.
    if (it == s.bundle.views.end()) continue;
    ORVANE_RETURN_IF_ERROR(CheckViewFields(
        it->second, s.bundle.FormFor(it->second.document_type)));
  }
  for (const std::string& n : s.touched_workflows) {
    auto it = s.bundle.workflows.find(n);
    ORVANE_RETURN_IF_ERROR(ValidateWorkflow(&it->second));
  }
  return base::Ok();
}

// Turns one kind's tables into record writes. A touched item goes out with its record id, or with
// an empty id when docs has none. The Put, Add and Remove methods take a name out of one table as
// they enter it in the other, so an item does not get both a write and a delete.
template <typename Items, typename Docs, typename ToPayload>
void AddPatches(std::vector<DocPatch>& out, std::string_view type,
                const ci::NameSet& touched, const ci::RemovedTable& removed,
                const Items& items, const Docs& docs, ToPayload to_payload) {
  for (const std::string& name : touched) {
    auto doc = docs.find(name);
    out.push_back({doc == docs.end() ? "" : doc->second, std::string(type),
                   to_payload(items.find(name)->second)});
  }
  for (const auto& [name, uuid] : removed) {
    // An empty id marks an item that had no record, so there is nothing to delete.
    if (!uuid.empty()) out.push_back({uuid, std::string(type), std::nullopt});
  }
}

std::vector<DocPatch> Patches(const ci::ChangeState& s) {
  std::vector<DocPatch> out;
  const Bundle& b = s.bundle;
  if (s.app_touched) {
    out.push_back({b.app_doc_uuid, std::string(kTypeApplication),
                   ApplicationPayload(*b.app)});
  }
  AddPatches(out, kTypeForm, s.touched_forms, s.removed_forms, b.forms,
             b.form_docs, [](const Form& f) { return FormPayload(f); });
  AddPatches(out, kTypeView, s.touched_views, s.removed_views, b.views,
             b.view_docs, [](const View& v) { return ViewPayload(v); });
  AddPatches(out, kTypeDashboard, s.touched_dashboards, s.removed_dashboards,
             b.dashboards, b.dashboard_docs,
             [](const Dashboard& d) { return DashboardPayload(d); });
  AddPatches(out, kTypeWorkflow, s.touched_workflows, s.removed_workflows,
             b.workflows, b.workflow_docs,
             [](const Workflow& w) { return w.raw; });
  return out;
}

}  // namespace

std::string BaseRevisions::Base(std::string_view doc_uuid) const {
  if (auto it = revisions.find(doc_uuid); it != revisions.end())
    return it->second;
  // A claim may name the record in another accepted UUID form; missing it
  // would quietly turn the stale check off.
  const std::string want = base::CanonicalUUID(doc_uuid);
  for (const auto& [uuid, revision] : revisions) {
    if (base::CanonicalUUID(uuid) == want) return revision;
  }
  return "";
}

bool KnownOp(std::string_view op) { return HandlerFor(op) != nullptr; }

// Checks shape only. Null values count as absent and unknown keys are passed over, while a known
// key with a value of the wrong type fails the whole parse. An operation without a name keeps an
// empty op, which ValidateChange then rejects as unknown.
base::Result<Change> ParseChange(const json::Object& payload) {
  auto fail = [](std::string m) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "parse change: " + std::move(m));
  };
  Change c;
  for (const auto& [key, value] : payload) {
    if (key == "summary") {
      if (value.is_null()) continue;
      if (!value.is_string()) return fail("summary is not text");
      c.summary = value.as_string();
    } else if (key == "operations") {
      if (value.is_null()) continue;
      if (!value.is_array()) return fail("operations is not a list");
      for (const json::Value& item : value.as_array()) {
        if (!item.is_object()) return fail("operation is not an object");
        ChangeOperation op;
        for (const auto& [k, v] : item.as_object()) {
          if (k == "op") {
            if (v.is_null()) continue;
            if (!v.is_string()) return fail("op is not text");
            op.op = v.as_string();
          } else if (k == "params") {
            if (v.is_null()) continue;
            if (!v.is_object()) return fail("params is not an object");
            op.params = v.as_object();
          }
        }
        c.operations.push_back(std::move(op));
      }
    }
  }
  return c;
}

// Leaves out an empty summary and empty params but writes the operations list even when it is
// empty; ParseChange reads the result back to the same change.
json::Object ChangePayload(const Change& change) {
  json::Object o;
  if (!change.summary.empty()) o.Set("summary", change.summary);
  json::Array ops;
  for (const ChangeOperation& op : change.operations) {
    json::Object item;
    item.Set("op", op.op);
    if (!op.params.empty()) item.Set("params", json::Value(op.params));
    ops.emplace_back(std::move(item));
  }
  o.Set("operations", json::Value(std::move(ops)));
  return o;
}

// Checks the names alone, so a bad name late in the list stops the change before its first
// operation runs. A change with no operations passes, and the index in the message counts from 0.
base::Status ValidateChange(const Change* change) {
  if (change == nullptr)
    return base::Fail(base::ErrorKind::kValidation, "change: nil");
  for (size_t i = 0; i < change->operations.size(); ++i) {
    if (!KnownOp(change->operations[i].op)) {
      return base::Fail(base::ErrorKind::kValidation,
                        fmt::format("change: operation {}: unknown op {}", i,
                                    base::Quote(change->operations[i].op)));
    }
  }
  return base::Ok();
}

// The handlers get only s to edit, so a failure at any step drops the clone together with the
// half-done work.
base::Result<AppliedChange> ApplyChange(const Bundle& bundle,
                                        const Change& change) {
  ORVANE_RETURN_IF_ERROR(ValidateChange(&change));
  ci::ChangeState s;
  ORVANE_ASSIGN_OR_RETURN(s.bundle, bundle.Clone(), "apply change");
  for (size_t i = 0; i < change.operations.size(); ++i) {
    const ChangeOperation& op = change.operations[i];
    Handler h = HandlerFor(op.op);
    if (h == nullptr)
      return base::Fail(ci::OpError("unknown op " + ci::Q(op.op)));
    if (auto st = h(s, op.params); !st) {
      return base::Fail(std::move(st).error().Wrap(
          fmt::format("apply change: operation {} ({})", i, op.op)));
    }
  }
  // Both passes can still edit the state, so they come before validation and patches; run later,
  // their edits would be neither checked nor written.
  ci::DropOrphanedCollections(s);
  ci::DropRemovedFieldsFromViews(s);
  ORVANE_RETURN_IF_ERROR(ValidateResult(s), "apply change");
  AppliedChange out;
  out.patches = Patches(s);
  out.undo.summary = "undo: " + change.summary;
  // PushUndo puts each entry at the front, so the list already runs backwards: operations A, B
  // leave undo B, undo A.
  out.undo.operations.assign(std::make_move_iterator(s.undo.begin()),
                             std::make_move_iterator(s.undo.end()));
  // Moved out last, because Patches reads the bundle.
  out.bundle = std::move(s.bundle);
  return out;
}

// ---- working state ----

namespace change_internal {

// Creating the item does not set app_touched; Patches writes the application only if that flag is
// set as well.
Application& ChangeState::EnsureApp() {
  if (!bundle.app) {
    bundle.app = Application{};
    bundle.app->name = "Untitled application";
  }
  return *bundle.app;
}

namespace {
// Moves an item out of the live tables and into the removed one, carrying its record id so that a
// delete can be written. The key is read again after touched.erase, so it must not be a reference
// to an element of these containers; pass a copy.
template <typename Items>
void RemoveItem(const std::string& key, Items& items,
                std::map<std::string, std::string, std::less<>>& docs,
                NameSet& touched, RemovedTable& removed) {
  touched.erase(key);
  auto doc = docs.find(key);
  // An item added earlier in this change has no record: an earlier removal's
  // record stays in the table as it was.
  if (doc != docs.end()) {
    removed[key] = doc->second;
    docs.erase(doc);
  } else if (!removed.contains(key)) {
    removed[key] = "";
  }
  items.erase(key);
}

// Reverses the bookkeeping of a removal when the same name comes back. If view all_deals with
// record v1 is removed and then put again, docs regains v1, and the patch updates v1 instead of
// deleting it and creating another. An empty id brings back no record, so that item is created.
void TakeBack(const std::string& key,
              std::map<std::string, std::string, std::less<>>& docs,
              RemovedTable& removed) {
  auto it = removed.find(key);
  if (it == removed.end()) return;
  if (!it->second.empty()) docs[key] = it->second;
  removed.erase(it);
}
}  // namespace

void ChangeState::RemoveForm(const std::string& type) {
  RemoveItem(type, bundle.forms, bundle.form_docs, touched_forms,
             removed_forms);
}
// The key is copied before the form is moved from, since the touched set needs it afterwards. A
// form already held under that type is replaced.
void ChangeState::AddForm(Form form) {
  std::string key = form.document_type;
  TakeBack(key, bundle.form_docs, removed_forms);
  bundle.forms.insert_or_assign(key, std::move(form));
  touched_forms.insert(key);
}
void ChangeState::RemoveView(const std::string& name) {
  RemoveItem(name, bundle.views, bundle.view_docs, touched_views,
             removed_views);
}
void ChangeState::PutView(View view) {
  std::string key = view.name;
  TakeBack(key, bundle.view_docs, removed_views);
  bundle.views.insert_or_assign(key, std::move(view));
  touched_views.insert(key);
}
void ChangeState::RemoveDashboard(const std::string& name) {
  RemoveItem(name, bundle.dashboards, bundle.dashboard_docs, touched_dashboards,
             removed_dashboards);
}
void ChangeState::PutDashboard(Dashboard d) {
  std::string key = d.name;
  TakeBack(key, bundle.dashboard_docs, removed_dashboards);
  bundle.dashboards.insert_or_assign(key, std::move(d));
  touched_dashboards.insert(key);
}
void ChangeState::RemoveWorkflow(const std::string& name) {
  RemoveItem(name, bundle.workflows, bundle.workflow_docs, touched_workflows,
             removed_workflows);
}
void ChangeState::PutWorkflow(std::string name, Workflow w) {
  TakeBack(name, bundle.workflow_docs, removed_workflows);
  bundle.workflows.insert_or_assign(name, std::move(w));
  touched_workflows.insert(name);
}

// ---- parameter readers ----

base::Error OpError(std::string message) {
  return base::Error(base::ErrorKind::kValidation, std::move(message));
}

std::string Q(std::string_view s) { return base::Quote(s); }

base::Result<std::string> StringParam(const json::Object& p,
                                      std::string_view key) {
  const json::Value* v = p.Find(key);
  if (v == nullptr || !v->is_string() || v->as_string().empty())
    return base::Fail(OpError(fmt::format("missing {} parameter", Q(key))));
  return v->as_string();
}

// Nothing comes back for a missing key, text with anything after the number, a non-finite value or
// one beyond 9.0e15 in size. Fractions are cut toward zero: "12.9" gives 12 and -2.5 gives -2.
std::optional<int64_t> NumberParam(const json::Object& p,
                                   std::string_view key) {
  const json::Value* v = p.Find(key);
  if (v == nullptr) return std::nullopt;
  std::optional<double> d;
  if (v->is_number()) {
    d = v->GetDouble();
  } else if (v->is_string()) {
    const std::string& s = v->as_string();
    char* end = nullptr;
    double parsed = std::strtod(s.c_str(), &end);
    // For empty text strtod leaves end at the start, which equals start plus size 0, hence the
    // separate test for empty. "12px" stops at the p and is refused.
    if (!s.empty() && end == s.c_str() + s.size()) d = parsed;
  }
  // The limit lies below 2^53, about 9.007e15, up to which a double holds every whole number
  // exactly, and far inside the range of int64_t, so the cast is defined.
  if (!d || !std::isfinite(*d) || std::fabs(*d) > 9.0e15) return std::nullopt;
  return static_cast<int64_t>(std::trunc(*d));
}

base::Result<Field> FieldParam(const json::Object& p) {
  const json::Value* v = p.Find("field");
  if (v == nullptr || !v->is_object())
    return base::Fail(OpError("missing field definition"));
  ORVANE_ASSIGN_OR_RETURN(Field f, FieldFromJson(*v));
  if (f.name.empty())
    return base::Fail(OpError("field definition has no name"));
  if (!ValidFieldType(f.type)) {
    return base::Fail(OpError(
        fmt::format("field {}: unknown field type {}", Q(f.name), Q(f.type))));
  }
  return f;
}

base::Result<ChildCollection> ChildCollectionParam(const json::Object& p) {
  const json::Value* v = p.Find("childCollection");
  if (v == nullptr || !v->is_object())
    return base::Fail(OpError("missing child collection definition"));
  ORVANE_ASSIGN_OR_RETURN(ChildCollection c, ChildCollectionFromJson(*v));
  if (c.document_type.empty())
    return base::Fail(OpError("child collection has no document type"));
  return c;
}

// The name is required because PutView uses it as the key in the bundle.
base::Result<View> ViewParam(const json::Object& p) {
  const json::Value* v = p.Find("view");
  if (v == nullptr || !v->is_object())
    return base::Fail(OpError("missing view definition"));
  ORVANE_ASSIGN_OR_RETURN(View view, ParseView(v->as_object()));
  if (view.name.empty())
    return base::Fail(OpError("view definition has no name"));
  return view;
}

base::Result<Dashboard> DashboardParam(const json::Object& p) {
  const json::Value* v = p.Find("dashboard");
  if (v == nullptr || !v->is_object())
    return base::Fail(OpError("missing dashboard definition"));
  ORVANE_ASSIGN_OR_RETURN(Dashboard d, ParseDashboard(v->as_object()));
  if (d.name.empty())
    return base::Fail(OpError("dashboard definition has no name"));
  return d;
}

base::Result<Workflow> WorkflowParam(const json::Object& p) {
  const json::Value* v = p.Find("workflow");
  if (v == nullptr || !v->is_object())
    return base::Fail(OpError("missing workflow definition"));
  ORVANE_ASSIGN_OR_RETURN(Workflow w, ParseWorkflow(&v->as_object()));
  // The name is read from raw, which is also what Patches writes for a workflow.
  const json::Value* name = w.raw.Find("name");
  if (name == nullptr || !name->is_string() || name->as_string().empty())
    return base::Fail(OpError("workflow definition has no name"));
  return w;
}

json::Value AccessToParam(const FormAccess& a) { return FormAccessToJson(a); }

}  // namespace change_internal
}  // namespace orvane::design
