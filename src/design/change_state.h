// The working state of one ApplyChange and the operation handlers that edit
// it. Internal to the design package.
#ifndef ORVANE_DESIGN_CHANGE_STATE_H_
#define ORVANE_DESIGN_CHANGE_STATE_H_

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "design/bundle.h"
#include "design/change.h"

namespace orvane::design::change_internal {

using NameSet = std::set<std::string, std::less<>>;
using RemovedTable = std::map<std::string, std::string, std::less<>>;

struct ChangeState {
  Bundle bundle;
  NameSet touched_forms, touched_views, touched_dashboards, touched_workflows;
  // The views an add_view or update_view of this change wrote: their fields
  // are held against their forms once every operation has run.
  NameSet written_views;
  RemovedTable removed_forms, removed_views, removed_dashboards,
      removed_workflows;
  bool app_touched = false;
  std::map<std::string, NameSet, std::less<>> removed_fields;
  std::deque<ChangeOperation> undo;

  void PushUndo(std::string op, json::Object params) {
    undo.push_front({std::move(op), std::move(params)});
  }
  // The application item, made as "Untitled application" when there is none.
  Application& EnsureApp();

  // Removing and re-adding items keep the touched/removed invariants.
  void RemoveForm(const std::string& type);
  void AddForm(Form form);
  void RemoveView(const std::string& name);
  void PutView(View view);
  void RemoveDashboard(const std::string& name);
  void PutDashboard(Dashboard d);
  void RemoveWorkflow(const std::string& name);
  void PutWorkflow(std::string name, Workflow w);
};

base::Error OpError(std::string message);
base::Result<std::string> StringParam(const json::Object& p,
                                      std::string_view key);
// The integer part of a number or of a text holding a number.
std::optional<int64_t> NumberParam(const json::Object& p, std::string_view key);
base::Result<Field> FieldParam(const json::Object& p);
base::Result<ChildCollection> ChildCollectionParam(const json::Object& p);
base::Result<View> ViewParam(const json::Object& p);
base::Result<Dashboard> DashboardParam(const json::Object& p);
base::Result<Workflow> WorkflowParam(const json::Object& p);
json::Value AccessToParam(const FormAccess& a);
// A search entry's fields as a change carries them (list of texts, or one
// text), and storing them under a type (the table stays in key order).
std::vector<std::string> SearchFieldsOf(const json::Value& v);
void SetSearch(Application& app, const std::string& type,
               std::vector<std::string> fields);
std::string Q(std::string_view s);  // %q

// Handlers (forms: ops_form.cc; views, dashboards, workflows, search,
// application: ops_items.cc; document types: ops_doctype.cc).
base::Status AddField(ChangeState& s, const json::Object& p);
base::Status UpdateField(ChangeState& s, const json::Object& p);
base::Status RemoveField(ChangeState& s, const json::Object& p);
base::Status AddChildCollection(ChangeState& s, const json::Object& p);
base::Status RemoveChildCollection(ChangeState& s, const json::Object& p);
base::Status UpdateFormAccess(ChangeState& s, const json::Object& p);
base::Status SetRelatedOrder(ChangeState& s, const json::Object& p);
base::Status AddView(ChangeState& s, const json::Object& p);
base::Status UpdateView(ChangeState& s, const json::Object& p);
base::Status RemoveView(ChangeState& s, const json::Object& p);
base::Status RenameView(ChangeState& s, const json::Object& p);
base::Status AddDashboard(ChangeState& s, const json::Object& p);
base::Status UpdateDashboard(ChangeState& s, const json::Object& p);
base::Status RemoveDashboard(ChangeState& s, const json::Object& p);
base::Status AddWorkflow(ChangeState& s, const json::Object& p);
base::Status UpdateWorkflow(ChangeState& s, const json::Object& p);
base::Status RemoveWorkflow(ChangeState& s, const json::Object& p);
base::Status UpdateSearch(ChangeState& s, const json::Object& p);
base::Status UpdateApplication(ChangeState& s, const json::Object& p);
base::Status AddDocumentType(ChangeState& s, const json::Object& p);
base::Status RemoveDocumentType(ChangeState& s, const json::Object& p);
base::Status RestoreDocumentType(ChangeState& s, const json::Object& p);

// Clean-up passes run after the last operation.
void DropOrphanedCollections(ChangeState& s);
void DropRemovedFieldsFromViews(ChangeState& s);
// Exposed for tests.
bool StripFieldsFromView(View& view, const NameSet& names);
FilterPtr PruneFilter(const FilterPtr& node, const NameSet& names,
                      bool& changed);

}  // namespace orvane::design::change_internal

#endif  // ORVANE_DESIGN_CHANGE_STATE_H_
