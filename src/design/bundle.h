// One complete, parsed design of an app: its application item, one form per
// record type, its views, dashboards and workflows, each with the id of the
// design record it came from.
//
// A published bundle is held as std::shared_ptr<const Bundle> and never changed
// again; code that wants a changed design (the design change operations) works
// on a Clone. The tables are plain members so that the change operations can
// edit a working copy; everyone else reads through the const operations.
#ifndef ORVANE_DESIGN_BUNDLE_H_
#define ORVANE_DESIGN_BUNDLE_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appdb/sqlite.h"
#include "base/error.h"
#include "base/json.h"
#include "design/application.h"
#include "design/dashboard.h"
#include "design/form.h"
#include "design/view.h"
#include "design/workflow_item.h"
#include "model/record_type.h"

namespace orvane::design {

inline constexpr std::string_view kTypeApplication = "design:application";
inline constexpr std::string_view kTypeForm = "design:form";
inline constexpr std::string_view kTypeView = "design:view";
inline constexpr std::string_view kTypeDashboard = "design:dashboard";
inline constexpr std::string_view kTypeWorkflow = "design:workflow";
inline constexpr std::string_view kTypeChange = "design:change";

// The record-type test of the record model, under the name design code uses.
using model::IsDesignType;

// One input row of AssembleBundle.
struct DesignDoc {
  std::string doc_uuid;
  std::string type;
  std::string revision_id;  // not read by assembly
  json::Object payload;
};

struct Bundle {
  std::optional<Application> app;
  std::string app_doc_uuid;
  // Keyed by record type / name; compared exactly. Ordered maps, so that every
  // walk "by name" is in byte order.
  std::map<std::string, Form, std::less<>> forms;
  std::map<std::string, std::string, std::less<>> form_docs;
  std::map<std::string, View, std::less<>> views;
  std::map<std::string, std::string, std::less<>> view_docs;
  std::map<std::string, Dashboard, std::less<>> dashboards;
  std::map<std::string, std::string, std::less<>> dashboard_docs;
  std::map<std::string, Workflow, std::less<>> workflows;
  std::map<std::string, std::string, std::less<>> workflow_docs;

  // A deep copy: it shares nothing that can change, and unknown keys survive.
  base::Result<Bundle> Clone() const;

  const std::string& AppDocUUID() const { return app_doc_uuid; }
  std::string FormDocUUID(std::string_view type) const;
  std::string ViewDocUUID(std::string_view name) const;
  std::string DashboardDocUUID(std::string_view name) const;
  std::string WorkflowDocUUID(std::string_view name) const;

  const Application* App() const { return app ? &*app : nullptr; }
  const Form* FormFor(std::string_view type) const;
  std::vector<std::string> FormTypes() const;
  std::string TitleFieldFor(std::string_view type) const;
  std::string TitleSuffixFor(std::string_view type) const;

  // Views in navigation order first (each once), then the others by name.
  std::vector<const View*> Views() const;
  std::vector<const Dashboard*> Dashboards() const;
  std::vector<const Workflow*> Workflows() const;

  // The title a record of `type` gets from its field values.
  std::string DeriveTitle(std::string_view type,
                          const json::Object& payload) const;

  // Labels (see related.cc).
  std::string ViewLabel(std::string_view name) const;
  std::string DashboardLabel(std::string_view name) const;
  std::vector<const Dashboard*> SidebarDashboards() const;
};

// A bundle built in memory: no dashboards, no workflows, no record ids.
base::Result<Bundle> NewBundle(std::optional<Application> app,
                               std::vector<Form> forms,
                               std::vector<View> views);

// Builds a bundle from rows, oldest update first; items that do not parse or
// lack their key are left out. Never fails.
Bundle AssembleBundle(const std::vector<DesignDoc>& rows);

// Reads the live design records through `q` and assembles them. A record whose
// payload is not JSON fails the load: "load design bundle: doc <id>: ...".
base::Result<Bundle> LoadBundleFrom(appdb::Querier& q);

// Whether a lower-cased name reads as an identifier ("id", "uuid", "*_id",
// "*_uuid").
bool IsIdentifierName(std::string_view name);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_BUNDLE_H_
