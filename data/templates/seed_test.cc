// Every template seeded into a fresh app of the real runtime (the same
// validators, projectors and workflow checks as any app), at a fixed moment
// before and after the sample apps' anchors: what was stored, that it fires
// nothing, that "@me" is bound, and that the views and dashboards work on the
// sample data as the templates promise.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "design/bundle.h"
#include "design/filter_time.h"
#include "design/record_check.h"
#include "runtime/test_util.h"
#include "templates/kit.h"
#include "templates/templates.h"

namespace orvane::templates {
namespace {

using runtime::App;
using runtime::CreateOptions;

// Local 10:00 in New York on the day given: both build moments are well away
// from midnight in every zone the dates are read in.
BuildTime At(int y, unsigned m, unsigned d) {
  const date::time_zone* ny = date::locate_zone("America/New_York");
  auto local = date::local_days(date::year(y) / date::month(m) / date::day(d)) +
               std::chrono::hours(10);
  auto sys = ny->to_sys(local);
  return BuildTime{std::chrono::duration_cast<std::chrono::milliseconds>(
                       sys.time_since_epoch())
                       .count(),
                   ny};
}

// Before every anchor of the sample apps, and five weeks after the latest.
const BuildTime kBefore = At(2026, 7, 1);
const BuildTime kAfter = At(2026, 9, 1);

struct Expected {
  std::string id;
  size_t forms, views, dashboards, workflows;
  std::map<std::string, size_t> records;  // per record type
};

const Expected kExpected[] = {
    {"crm",
     5,
     8,
     1,
     4,
     {{"customer", 6}, {"contact", 5}, {"deal", 6}, {"task", 5}, {"note", 3}}},
    {"project-hub",
     7,
     8,
     1,
     6,
     {{"project", 5},
      {"todo_list", 9},
      {"todo", 16},
      {"message", 5},
      {"event", 20},
      {"document", 3},
      {"comment", 8}}},
    {"northwind",
     7,
     10,
     1,
     1,
     {{"category", 8},
      {"supplier", 10},
      {"employee", 6},
      {"product", 24},
      {"customer", 20},
      {"order", 28},
      {"order_line", 45}}},
    {"customer-birthdays", 1, 2, 0, 1, {{"customer", 3}}},
    {"rent-tracker", 1, 2, 0, 2, {{"tenant", 3}}},
    {"church-members", 1, 3, 0, 2, {{"member", 3}}},
    {"club-members", 1, 2, 0, 1, {{"member", 3}}},
    {"shoot-tracker", 1, 4, 0, 2, {{"shoot", 4}}},
    {"session-tracker", 3, 4, 0, 9, {{"client", 3}, {"session", 3}}},
    {"certificate-tracker", 1, 4, 0, 3, {{"certificate", 4}}},
    {"client-tracker", 2, 3, 0, 4, {{"trackedclient", 3}, {"contactlog", 2}}},
    {"event-signups", 2, 4, 0, 5, {{"signupevent", 1}, {"signup", 4}}},
    {"shift-sheet", 1, 3, 0, 1, {{"shift", 4}}},
    {"shelf-stock",
     3,
     4,
     0,
     10,
     {{"product", 4}, {"delivery", 2}, {"sale", 2}}},
    {"kit-on-loan", 2, 4, 0, 7, {{"item", 3}, {"loan", 3}}},
    {"wedding-planner", 2, 4, 0, 1, {{"wedding", 2}, {"booking", 5}}},
};

void PrintTo(const Expected& e, std::ostream* os) { *os << e.id; }

// A view's rows as titles, for the creating user at both build moments, or
// only at the one given (0 before, 1 after).
struct Membership {
  std::string id;
  std::string view;
  std::set<std::string> titles;
  int only_at = -1;
};

const Membership kMemberships[] = {
    {"crm",
     "My Tasks",
     {"Follow up on Q3 order", "Send pricing sheet",
      "Schedule intro call with Marcus"}},
    {"crm",
     "My Accounts",
     {"Harbor Provisions", "Lakeside Outfitters", "Ironbridge Fabrication",
      "Copperleaf Bakery", "Meridian Freight"}},
    {"crm",
     "Closing Soon",
     {"Harbor mid-tier rollout", "Lakeside pilot", "Ironbridge Q3 expansion",
      "Copperleaf warehouse add-on"}},
    // Every open to-do assigned to the creating user, bound from "@me".
    {"project-hub",
     "My To-dos",
     {"Finalize homepage wireframes", "Set up staging environment",
      "Fix mobile nav overflow", "Draft launch email sequence",
      "Finalize landing page", "Book paid ad slots", "Spec offline mode",
      "Prototype new onboarding", "Get quotes from movers",
      "Plan new floor layout"}},
    {"rent-tracker", "Not paid yet", {"Owen Castillo (example)"}},
    {"customer-birthdays", "Birthdays this week", {"Marisol Sample (example)"}},
    {"church-members", "Not seen in a while", {"Walter Hartley (example)"}},
    // 1 July 2026 falls in the week of Walter's 2 July birthday.
    {"church-members",
     "Birthdays this week",
     {"Abigail Hartley (example)", "Walter Hartley (example)"},
     0},
    {"church-members", "Birthdays this week", {"Abigail Hartley (example)"}, 1},
    {"shift-sheet",
     "The rota",
     {"Priya (example)", "Jonah (example)", "Elena (example)",
      "Marcus (example)"}},
    {"shift-sheet", "Not confirmed", {"Elena (example)", "Marcus (example)"}},
    {"shift-sheet", "Past shifts", {}},
    {"club-members",
     "Renewals due soon",
     {"Desmond Sample (example)", "Harriet Sample (example)"}},
    {"shoot-tracker", "Shoots this week", {"Amara Sample (example)"}},
    {"shoot-tracker", "Galleries due", {"Callum Sample (example)"}},
    {"shoot-tracker", "Not paid yet", {"Noor Sample (example)"}},
    {"session-tracker", "Running low", {"Bram Sample (example)"}},
    {"certificate-tracker", "Expiring soon", {"Forklift Operation"}},
    {"certificate-tracker", "Expired", {"Manual Handling"}},
    {"certificate-tracker", "Not passed yet", {"Food Hygiene Level 2"}},
    // The sample conversations carry fixed dates in August 2026: before
    // them every client counts as not heard from.
    {"client-tracker",
     "Not heard from",
     {"Gideon Marsh (example)", "Priya Dalton (example)",
      "Rosalind Achebe (example)"},
     0},
    {"client-tracker",
     "Not heard from",
     {"Priya Dalton (example)", "Rosalind Achebe (example)"},
     1},
    {"event-signups",
     "Who is coming",
     {"Hannah Whitlock (example)", "Samir Okonjo (example)",
      "Freya Lindgren (example)"}},
    {"event-signups",
     "Special meals",
     {"Samir Okonjo (example)", "Freya Lindgren (example)"}},
    {"event-signups", "Cancellations", {"Declan Moyo (example)"}},
    {"shelf-stock", "Running low", {"Masking tape 25mm (example)"}},
    {"kit-on-loan", "Out now", {"Colm Farrelly", "Hollybrook Primary School"}},
    {"kit-on-loan", "Overdue", {"Colm Farrelly"}},
    {"kit-on-loan", "Returned or lost", {"Nadia Kowalczyk"}},
    {"wedding-planner",
     "Money owed",
     {"Wildbloom Florals (example)", "Copper Ladle Catering (example)",
      "Lantern & Lens Studio (example)"}},
    {"wedding-planner",
     "Late or due in 30 days",
     {"Wildbloom Florals (example)", "Copper Ladle Catering (example)"}},
};

// A stored sample date at the two build moments: the customer book moves by
// whole days either way (-8 before its anchor, +53 after), the trading
// company and the project hub by whole weeks and only forward (none before;
// 5 and 7 after), the hub keeping any time of day and zone.
struct MovedDate {
  std::string id, title, field;
  std::string before, after;
};

const MovedDate kMovedDates[] = {
    {"crm", "Send pricing sheet", "due", "2026-07-06", "2026-09-05"},
    {"project-hub", "Finalize homepage wireframes", "due", "2026-07-18",
     "2026-09-05"},
    {"project-hub", "Kickoff: Website Redesign", "posted",
     "2026-06-02T09:00:00Z", "2026-07-21T09:00:00Z"},
    {"project-hub", "Design review", "starts", "2026-07-20T11:00:00",
     "2026-09-07T11:00:00"},
    {"project-hub", "Content freeze", "ends", "", ""},
    {"northwind", "10248", "order_date", "2026-05-04", "2026-06-08"},
    {"northwind", "10248", "shipped_date", "2026-05-08", "2026-06-12"},
    {"northwind", "10275", "order_date", "2026-07-28", "2026-09-01"},
    {"northwind", "10275", "required_date", "2026-08-18", "2026-09-22"},
};

struct Seeded {
  std::shared_ptr<App> app;
  std::string user;  // "user:" + the creating user's UUID
  design::BundlePtr design;
  std::vector<model::Document> records;  // live data records
};

class SeedTest : public ::testing::TestWithParam<std::tuple<Expected, int>> {
 protected:
  void SetUp() override {
    rt_ = runtime::testing::NewTestRuntime({.dir = dir_.path()});
    ASSERT_NE(rt_, nullptr);
  }
  void TearDown() override {
    if (rt_) (void)rt_->Close();
  }

  const Template& Find(std::string_view id) {
    for (const Template& t : registry_) {
      if (t.id == id) return t;
    }
    ADD_FAILURE() << "no template " << id;
    return registry_.front();
  }

  Seeded SeedAt(const Template& t, const BuildTime& when) {
    Seeded s;
    CreateOptions o;
    o.name = t.name;
    o.standalone = true;
    o.seed = [&](App& app) {
      Bundle b = t.BuildAt(when);
      return Seed(app.store.get(), app.db.get(), app.uuid,
                  app.CurrentIdentity().user_uuid, &b);
    };
    auto app = rt_->CreateApp(std::move(o));
    EXPECT_TRUE(app.has_value()) << app.error().message();
    if (!app) return s;
    s.app = *app;
    s.user = "user:" + s.app->CurrentIdentity().user_uuid;
    s.design = s.app->Bundle();
    auto rows = s.app->db->Query(
        "SELECT doc_uuid FROM docs WHERE deleted_at IS NULL AND type NOT LIKE "
        "'design:%' ORDER BY rowid");
    EXPECT_TRUE(rows.has_value());
    for (const appdb::Row& r : rows ? *rows : appdb::Rows{}) {
      auto d = s.app->store->Get(r.Text(0));
      EXPECT_TRUE(d.has_value());
      if (d) s.records.push_back(std::move(*d));
    }
    return s;
  }

  int64_t Count(App& app, std::string_view sql) {
    auto row = app.db->QueryRow(sql);
    EXPECT_TRUE(row && *row) << sql;
    return row && *row ? (*row)->Int64(0) : -1;
  }

  runtime::testing::TempDir dir_;
  std::shared_ptr<runtime::Runtime> rt_;
  std::vector<Template> registry_ = Registry();
};

// A field a view or card may name: one of the form's, or a record property.
bool KnownField(const design::Form* form, std::string_view field) {
  static const std::set<std::string_view> kProps = {"title", "updatedAt",
                                                    "createdAt"};
  return kProps.contains(field) ||
         (form != nullptr && form->FieldByName(field) != nullptr);
}

// Every field a view names: columns, sort keys, search fields, grouping and
// layouts.
std::vector<std::string> NamedFields(const design::View& v) {
  std::vector<std::string> out = v.search_fields;
  for (const design::Column& c : v.columns) out.push_back(c.field);
  for (const design::SortKey& k : v.sort) out.push_back(k.field);
  if (v.group_by) out.push_back(v.group_by->field);
  if (v.calendar_layout) {
    for (std::string& f : v.calendar_layout->FieldNames()) out.push_back(f);
  }
  if (v.card_layout) {
    for (std::string& f : v.card_layout->FieldNames()) out.push_back(f);
  }
  return out;
}

// The titles of the records of `type` the filter admits, for the creating
// user at `when`.
std::set<std::string> Rows(const Seeded& s, std::string_view type,
                           const design::FilterPtr& filter,
                           const BuildTime& when) {
  design::FilterPtr f =
      design::ResolveTimeValues(design::ResolveUserValue(filter, s.user), when);
  std::set<std::string> out;
  for (const model::Document& d : s.records) {
    if (d.type != type) continue;
    design::RecordFields rf{d.title, d.created_at, d.updated_at,
                            d.payload ? &*d.payload : nullptr};
    if (design::EvalFilter(f, rf)) out.insert(d.title);
  }
  return out;
}

TEST(RegistryTest, HoldsTheSixteenInPickerOrder) {
  const std::vector<std::pair<std::string, bool>> want = {
      {"crm", false},
      {"project-hub", false},
      {"northwind", false},
      {"customer-birthdays", true},
      {"rent-tracker", true},
      {"church-members", true},
      {"club-members", true},
      {"shoot-tracker", true},
      {"session-tracker", true},
      {"certificate-tracker", true},
      {"client-tracker", true},
      {"event-signups", true},
      {"shift-sheet", true},
      {"shelf-stock", true},
      {"kit-on-loan", true},
      {"wedding-planner", true},
  };
  std::vector<std::pair<std::string, bool>> got;
  for (const Template& t : Registry()) {
    got.emplace_back(t.id, t.ready_made);
    // The picker's name is the one the template's app carries.
    EXPECT_EQ(t.BuildAt(kBefore).app.name, t.name) << t.id;
  }
  EXPECT_EQ(got, want);
  // Every entry is seeded by the table below.
  for (const auto& [id, ready_made] : want) {
    EXPECT_TRUE(std::any_of(std::begin(kExpected), std::end(kExpected),
                            [&](const Expected& e) { return e.id == id; }))
        << id;
  }
}

TEST_P(SeedTest, StoresTheWholeTemplateAndFiresNothing) {
  const auto& [want, when_index] = GetParam();
  const BuildTime when = when_index == 0 ? kBefore : kAfter;
  const Template& t = Find(want.id);
  Seeded s = SeedAt(t, when);
  ASSERT_NE(s.app, nullptr);
  App& app = *s.app;

  // The design as stored and loaded back.
  const design::Bundle& d = *s.design;
  ASSERT_NE(d.App(), nullptr);
  EXPECT_EQ(d.App()->name, t.name);
  EXPECT_EQ(d.forms.size(), want.forms);
  EXPECT_EQ(d.views.size(), want.views);
  EXPECT_EQ(d.dashboards.size(), want.dashboards);
  EXPECT_EQ(d.workflows.size(), want.workflows);
  EXPECT_EQ(Count(app,
                  "SELECT count(*) FROM docs WHERE type = "
                  "'design:application'"),
            1);
  std::map<std::string, size_t> per_type;
  for (const model::Document& r : s.records) ++per_type[r.type];
  EXPECT_EQ(per_type, want.records);

  // Nothing fired: no queued event, no run, no outbox row, and every record
  // still at its first revision, even after a drain.
  app.RunWorkflows(base::CancelToken());
  EXPECT_EQ(Count(app, "SELECT count(*) FROM workflow_queue"), 0);
  EXPECT_EQ(Count(app, "SELECT count(*) FROM workflow_runs"), 0);
  EXPECT_EQ(Count(app, "SELECT count(*) FROM document_revisions"),
            Count(app, "SELECT count(*) FROM docs"));

  // Every record passes its form and "@me" is bound everywhere it was.
  for (const model::Document& r : s.records) {
    SCOPED_TRACE(r.type + " " + r.title);
    const design::Form* form = d.FormFor(r.type);
    ASSERT_NE(form, nullptr);
    design::RecordFields rf{r.title, r.created_at, r.updated_at,
                            r.payload ? &*r.payload : nullptr};
    EXPECT_TRUE(design::ValidateDocumentUpdate(form, &rf, nullptr).has_value());
    for (const auto& [key, value] : *r.payload) {
      EXPECT_EQ(json::WriteCompact(value).find("\"@me\""), std::string::npos)
          << key;
    }
    for (const design::Field& f : form->fields) {
      const json::Value* v = r.payload->Find(f.name);
      if (v == nullptr) continue;
      if (f.type == "person") {
        EXPECT_EQ(v->as_string(), s.user) << f.name;
      } else if (f.type == "people") {
        for (const json::Value& e : v->as_array()) {
          EXPECT_EQ(e.as_string(), s.user) << f.name;
        }
      } else if (f.type == "reference" && !v->as_string().empty()) {
        auto target = app.store->Get(v->as_string());
        ASSERT_TRUE(target.has_value()) << f.name;
        EXPECT_TRUE(f.reference->TargetsInclude(target->type)) << f.name;
      }
    }
    if (r.parent_uuid) {
      EXPECT_TRUE(app.store->Get(*r.parent_uuid).has_value());
    }
  }

  // Every view and dashboard reads back, validates against the application
  // and names fields the forms have; every filter evaluates on the records.
  for (const auto& [name, v] : d.views) {
    SCOPED_TRACE("view " + name);
    EXPECT_TRUE(design::ValidateView(&v, d.App()).has_value());
    const design::Form* form = d.FormFor(v.document_type);
    ASSERT_NE(form, nullptr);
    for (const std::string& f : NamedFields(v)) {
      EXPECT_TRUE(KnownField(form, f)) << f;
    }
    (void)Rows(s, v.document_type, v.filter, when);
  }
  for (const auto& [name, dash] : d.dashboards) {
    SCOPED_TRACE("dashboard " + name);
    EXPECT_TRUE(design::ValidateDashboard(&dash, d.App()).has_value());
    for (const design::Widget& w : dash.widgets) {
      SCOPED_TRACE(w.id);
      if (w.type == "table") {
        EXPECT_TRUE(d.views.contains(w.view));
      } else if (w.type != "activity") {
        const design::Form* form = d.FormFor(w.document_type);
        ASSERT_NE(form, nullptr);
        EXPECT_TRUE(w.field.empty() || KnownField(form, w.field));
        (void)Rows(s, w.document_type, w.filter, when);
      }
    }
  }
  // The navigation names only what exists.
  for (const design::NavItem& n : d.App()->navigation) {
    EXPECT_TRUE(n.view.empty() || d.views.contains(n.view)) << n.view;
    EXPECT_TRUE(n.dashboard.empty() || d.dashboards.contains(n.dashboard))
        << n.dashboard;
  }

  // What the templates promise their views show on the fresh data.
  for (const Membership& m : kMemberships) {
    if (m.id != want.id || (m.only_at >= 0 && m.only_at != when_index)) {
      continue;
    }
    SCOPED_TRACE(m.view);
    auto it = d.views.find(m.view);
    ASSERT_NE(it, d.views.end());
    EXPECT_EQ(Rows(s, it->second.document_type, it->second.filter, when),
              m.titles);
  }

  for (const MovedDate& m : kMovedDates) {
    if (m.id != want.id) continue;
    SCOPED_TRACE(m.title + " " + m.field);
    auto it = std::find_if(s.records.begin(), s.records.end(),
                           [&](const auto& r) { return r.title == m.title; });
    ASSERT_NE(it, s.records.end());
    const json::Value* v = it->payload->Find(m.field);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->as_string(), when_index == 0 ? m.before : m.after);
  }
}

std::string CaseName(
    const ::testing::TestParamInfo<std::tuple<Expected, int>>& info) {
  std::string name;
  for (char c : std::get<0>(info.param).id) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name +
         (std::get<1>(info.param) == 0 ? "_BeforeAnchors" : "_AfterAnchors");
}

INSTANTIATE_TEST_SUITE_P(Templates, SeedTest,
                         ::testing::Combine(::testing::ValuesIn(kExpected),
                                            ::testing::Values(0, 1)),
                         CaseName);

}  // namespace
}  // namespace orvane::templates
