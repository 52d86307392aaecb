// Test fixture: a small CRM design with every kind of item, and a snapshot of
// a bundle's payloads for byte-exact comparisons.
#ifndef ORVANE_DESIGN_CHANGE_FIXTURE_TEST_H_
#define ORVANE_DESIGN_CHANGE_FIXTURE_TEST_H_

#include <map>
#include <string>

#include "base/json.h"
#include "design/bundle.h"
#include "design/test_json.h"

namespace orvane::design::fixture {

// Navigation mixes views and dashboards, with and without labels. The deal type carries an
// additional custom key holding the text 1.50, and contact has neither a label nor a search entry.
inline constexpr char kApp[] = R"({"name":"CRM","theme":"dark",
 "navigation":[{"view":"all_deals","label":"Deals"},{"dashboard":"sales","label":"Sales"},
   {"view":"companies"},{"dashboard":"overview"}],
 "documentTypes":[{"name":"company","label":"Company","titleField":"name"},
   {"name":"deal","label":"Deal","titleField":"title","custom":"1.50"},{"name":"contact"}],
 "search":{"company":["name"],"deal":["title","notes"]}})";

// Both collections hang on the company field of the other form, so they depend on fields in kDeal
// and kContact; only one has a label.
inline constexpr char kCompany[] = R"({"documentType":"company","layout":"wide",
 "fields":[{"name":"name","type":"text","required":true},{"name":"city","type":"text","label":"City"}],
 "childCollections":[{"documentType":"deal","via":"company","label":"Deals"},
   {"documentType":"contact","via":"company"}]})";

// The company reference backs the deal collection in kCompany. The notes field is also named by
// the search in kApp and by searchFields in kAllDeals, so removing it concerns more than this
// form.
inline constexpr char kDeal[] =
    R"({"documentType":"deal","sections":["Main","More"],
 "fields":[{"name":"title","type":"text","label":"Title","section":"Main","x":1},
  {"name":"amount","type":"number","label":"Amount","section":"Main"},
  {"name":"stage","type":"select","label":"Stage","options":[{"value":"open"},{"value":"won"}]},
  {"name":"company","type":"reference","reference":{"targetType":"company"}},
  {"name":"notes","type":"textarea","section":"More"}],
 "relatedOrder":["contact:deal"]})";

// The company reference serves the collection in kCompany, and the deal reference matches the
// relatedOrder entry in kDeal.
inline constexpr char kContact[] = R"({"documentType":"contact",
 "fields":[{"name":"name","type":"text"},{"name":"company","type":"reference","reference":{"targetType":"company"}},
  {"name":"deal","type":"reference","reference":{"targetType":"deal"}}]})";

// Stage appears in a column, groupBy, colorBy and the filter; amount in a column, the sort and the
// filter. Taking out either field reaches several parts of the view and still leaves the filter
// one condition.
inline constexpr char kAllDeals[] =
    R"({"name":"all_deals","documentType":"deal","mystery":[1,2],
 "columns":[{"field":"title","label":"Title"},{"field":"amount","label":"Amount"},{"field":"stage"}],
 "sort":[{"field":"amount","desc":true},{"field":"title"}],"groupBy":{"field":"stage"},
 "colorBy":"stage","searchFields":["title","notes"],
 "filter":{"kind":"and","children":[{"field":"stage","op":"eq","value":"won"},{"field":"amount","op":"gt","value":5}]}})";

// Amount is the filter's only condition, so pruning that field leaves the filter with none.
inline constexpr char kBoard[] =
    R"({"name":"deal_board","documentType":"deal","displayMode":"board",
 "groupBy":{"field":"stage"},"filter":{"kind":"or","children":[{"field":"amount","op":"gt","value":1}]}})";

inline constexpr char kCompanies[] =
    R"({"name":"companies","documentType":"company",
 "columns":[{"field":"name"},{"field":"city","label":"City"}]})";

// Widget t1 depends on the view all_deals, and a1 lists two document types, so without deal it
// would still have one.
inline constexpr char kSales[] = R"({"name":"sales","extraKey":true,"widgets":[
 {"id":"h1","type":"heading","title":"Deals"},
 {"id":"s1","type":"stat","documentType":"deal","agg":"count"},
 {"id":"t1","type":"table","view":"all_deals"},
 {"id":"h2","type":"heading","title":"Companies"},
 {"id":"s2","type":"stat","documentType":"company","agg":"count"},
 {"id":"a1","type":"activity","documentTypes":["deal","company"]}]})";

// Its only widget besides the heading counts deals, so without the deal type just a heading would
// remain.
inline constexpr char kOverview[] = R"({"name":"overview","label":"Overview",
 "widgets":[{"id":"h","type":"heading","title":"All"},{"id":"s","type":"stat","documentType":"deal","agg":"count"}]})";

// The weight is written 1.10, so a payload compared as text shows whether the number keeps its
// trailing zero.
inline constexpr char kNotify[] =
    R"({"name":"notify_deal","trigger":{"type":"record_created","documentType":"deal"},
 "steps":[{"type":"notify","weight":1.10}]})";
inline constexpr char kWelcome[] =
    R"({"name":"welcome","trigger":{"type":"record_created","documentType":"company"},
 "steps":[{"type":"notify","text":"hi"}]})";

// Each row has its own record id as its first member, so a test can tell which record a patch
// writes: f2 is the deal form, v1 the view all_deals.
inline Bundle CrmBundle() {
  using test_json::Obj;
  std::vector<DesignDoc> rows = {
      {"a0", std::string(kTypeApplication), "", Obj(kApp)},
      {"f1", std::string(kTypeForm), "", Obj(kCompany)},
      {"f2", std::string(kTypeForm), "", Obj(kDeal)},
      {"f3", std::string(kTypeForm), "", Obj(kContact)},
      {"v1", std::string(kTypeView), "", Obj(kAllDeals)},
      {"v2", std::string(kTypeView), "", Obj(kBoard)},
      {"v3", std::string(kTypeView), "", Obj(kCompanies)},
      {"d1", std::string(kTypeDashboard), "", Obj(kSales)},
      {"d2", std::string(kTypeDashboard), "", Obj(kOverview)},
      {"w1", std::string(kTypeWorkflow), "", Obj(kNotify)},
      {"w2", std::string(kTypeWorkflow), "", Obj(kWelcome)},
  };
  return AssembleBundle(rows);
}

// Every item's payload as compact JSON, keyed "kind/name".
inline std::map<std::string, std::string> Payloads(const Bundle& b) {
  std::map<std::string, std::string> out;
  // The app key is set only when an application exists, so comparing two maps also shows one that
  // was made or lost.
  if (b.app)
    out["app"] = json::WriteCompact(json::Value(ApplicationPayload(*b.app)));
  for (const auto& [k, f] : b.forms)
    out["form/" + k] = json::WriteCompact(json::Value(FormPayload(f)));
  for (const auto& [k, v] : b.views)
    out["view/" + k] = json::WriteCompact(json::Value(ViewPayload(v)));
  for (const auto& [k, d] : b.dashboards)
    out["dashboard/" + k] =
        json::WriteCompact(json::Value(DashboardPayload(d)));
  for (const auto& [k, w] : b.workflows)
    out["workflow/" + k] = json::WriteCompact(json::Value(w.raw));
  return out;
}

}  // namespace orvane::design::fixture

#endif  // ORVANE_DESIGN_CHANGE_FIXTURE_TEST_H_
