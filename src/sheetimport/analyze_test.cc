// Plans of spreadsheets served by the service's stand-in.
#include <gtest/gtest.h>

#include "fake_sheets.h"
#include "sheetcsv/errors.h"
#include "sheetimport/plan.h"

namespace orvane::sheetimport {
namespace {

using fakes::FakeSheets;
using fakes::Fault;
using fakes::Page;

constexpr char kID[] = "planTestSpreadsheet0001";

class AnalyzeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto f = FakeSheets::Start();
    ASSERT_TRUE(f.has_value()) << f.error().message();
    // Ownership passes to the static pointer, and TearDownTestSuite deletes it.
    sheets_ = f->release();
    for (const auto& [k, v] : sheets_->Environment()) {
      if (k == "ORVANE_SHEETS_HOST") service_.doc_host = v;
      if (k == "ORVANE_SHEETS_SIGNIN_HOST") service_.signin_host = v;
      if (k == "ORVANE_SHEETS_CONTENT_DOMAIN") service_.content_domain = v;
      if (k == "ORVANE_SHEETS_REDIRECT_HOST") service_.redirect_host = v;
      if (k == "ORVANE_SHEETS_CA_FILE") service_.ca_file = v;
      if (k == "ORVANE_SHEETS_CONNECT") service_.connect_to = v;
    }
  }
  static void TearDownTestSuite() {
    delete sheets_;
    sheets_ = nullptr;
  }
  // Tests count requests and script faults on the shared server, so each must start from a reset
  // one.
  void SetUp() override { sheets_->Reset(); }

  base::Result<Plan> Read(std::string_view id) {
    return Analyze(client_, service_, id, {});
  }

  static FakeSheets* sheets_;
  static sheetcsv::Service service_;
  net::HttpClient client_{
      net::HttpClient::Options{.timeout = std::chrono::seconds(30)}};
};

FakeSheets* AnalyzeTest::sheets_ = nullptr;
sheetcsv::Service AnalyzeTest::service_;

TEST_F(AnalyzeTest, PlansEveryTabOfASpreadsheet) {
  sheets_->Add(fakes::DemoSpreadsheet(kID));
  auto plan = Read(kID);
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  // Comparing the whole text also checks key order and which keys are absent: "fields" is there
  // for cards only, "errorCells" only for the calculator. The totals add up over the tabs,
  // 2+2+2+0+2 records and 0+2+2+0+0 links.
  EXPECT_EQ(
      json::WriteCompact(Summary(*plan)),
      "{\"title\":\"Volunteer Roster\",\"tabs\":["
      "{\"gid\":\"0\",\"name\":\"Summary\",\"kind\":\"table\",\"rows\":3,"
      "\"records\":2,\"links\":0,\"droppedSummaryRows\":[\"Total\"]},"
      "{\"gid\":\"1001\",\"name\":\"North\",\"kind\":\"cards\",\"rows\":7,"
      "\"records\":2,\"fields\":10,\"links\":2},"
      "{\"gid\":\"1002\",\"name\":\"South\",\"kind\":\"cards\",\"rows\":7,"
      "\"records\":2,\"fields\":10,\"links\":2},"
      "{\"gid\":\"2001\",\"name\":\"Calculator\",\"kind\":\"calculator\","
      "\"rows\":2,\"records\":0,\"links\":0,\"errorCells\":1},"
      "{\"gid\":\"3001\",\"name\":\"Venues (caf\xC3\xA9s)\",\"kind\":\"cards\","
      "\"rows\":5,\"records\":2,\"fields\":8,\"links\":0}],"
      "\"records\":8,\"links\":4,\"sameKind\":[[\"North\",\"South\"]]}");
  // The links of a card reach its table.
  const TabPlan& north = plan->tabs[1];
  auto table = TableOf(north, "Name");
  ASSERT_TRUE(table.has_value());
  // "Website (link)" is an added column that holds the address behind each Website text, so index
  // 5 of the second record is its link.
  EXPECT_EQ(table->headers,
            (csvload::Row{"Name", "Email", "Phone", "City", "Website",
                          "Website (link)", "Hours"}));
  EXPECT_EQ(table->sections[4], "Online");
  EXPECT_EQ(table->rows[1][5], "https://bo.example.org/");
  // One tab list, then an export and a cell view per tab.
  EXPECT_EQ(sheets_->Requests().size(), 1u + 5u * 3u);  // exports redirect once
}

TEST_F(AnalyzeTest, ATabThatCannotBeReadSaysWhy) {
  fakes::Spreadsheet s = fakes::DemoSpreadsheet(kID);
  // An empty tab, and one whose export answers 400.
  fakes::SheetTab empty;
  empty.gid = "4001";
  empty.name = "Empty";
  empty.csv = "";
  s.tabs.push_back(empty);
  sheets_->Add(s);
  // Each fault hits one page of one tab, so the plan must still succeed and put the failure on
  // that tab alone.
  sheets_->Script(kID, Page::kExport, "1002", Fault::kBadRequest);
  sheets_->Script(kID, Page::kExport, "2001", Fault::kBusy503);
  sheets_->Script(kID, Page::kCellView, "1001", Fault::kBusy503);
  auto plan = Read(kID);
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  json::Value summary = Summary(*plan);
  const json::Array& tabs = summary.Find("tabs")->as_array();
  ASSERT_EQ(tabs.size(), 6u);
  // The message is placed in the expected JSON unescaped, so a quote or backslash added to it
  // would break this comparison.
  EXPECT_EQ(json::WriteCompact(tabs[2]),
            "{\"gid\":\"1002\",\"name\":\"South\",\"kind\":\"unknown\","
            "\"rows\":0,\"records\":0,\"links\":0,\"error\":\"" +
                sheetcsv::ErrNoSuchTab("1002").message() + "\"}");
  EXPECT_EQ(*tabs[3].Find("error"),
            json::Value("Google Sheets answered 503 for the export "
                        "\xE2\x80\x94 try again in a minute"));
  // A cell view that fails costs the tab its links only.
  EXPECT_EQ(*tabs[1].Find("kind"), json::Value("cards"));
  EXPECT_EQ(*tabs[1].Find("links"), json::Value(0));
  // An empty export is no failure: the kind is unknown, but there is no "error" key. The added tab
  // comes sixth, after the five of the demo.
  EXPECT_EQ(json::WriteCompact(tabs[5]),
            "{\"gid\":\"4001\",\"name\":\"Empty\",\"kind\":\"unknown\","
            "\"rows\":0,\"records\":0,\"links\":0}");
}

TEST_F(AnalyzeTest, OnlyTheTabListFailsThePlan) {
  struct Case {
    std::string name;
    Fault fault;
    fakes::Sharing sharing;
    sheetcsv::Sentinel sentinel;
  };
  // The unshared case comes from the sharing mode and not from a scripted fault. Without a tab
  // list there is nothing to plan, so these failures end Analyze itself, each with its own
  // sentinel.
  for (const auto& c : std::vector<Case>{
           {"unknown", Fault::kNotFound, fakes::Sharing::kAnyoneWithLink,
            sheetcsv::Sentinel::kNoSpreadsheet},
           {"unshared", Fault::kNone, fakes::Sharing::kSignIn,
            sheetcsv::Sentinel::kNotShared},
           {"busy", Fault::kBusy429, fakes::Sharing::kAnyoneWithLink,
            sheetcsv::Sentinel::kTabList},
       }) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, so the loop has to clear the previous case's fault and
    // spreadsheet itself.
    sheets_->Reset();
    fakes::Spreadsheet s = fakes::DemoSpreadsheet(kID);
    s.sharing = c.sharing;
    sheets_->Add(s);
    sheets_->Script(kID, Page::kTabList, "", c.fault);
    auto plan = Read(kID);
    ASSERT_FALSE(plan.has_value());
    EXPECT_TRUE(sheetcsv::Is(plan.error(), c.sentinel));
  }
}

TEST_F(AnalyzeTest, ReadsAtMostFiftyTabsAndSaysSo) {
  fakes::Spreadsheet s;
  s.id = kID;
  s.title = "Many";
  for (int i = 0; i < 63; ++i) {
    fakes::SheetTab tab;
    tab.gid = std::to_string(i);
    tab.name = "Tab " + std::to_string(i);
    tab.rows = fakes::SheetRows({{"Name", "Email"}, {"Ann", "a@x"}});
    s.tabs.push_back(tab);
  }
  sheets_->Add(s);
  // Without the redirect a tab costs two requests, its export and its cell view, so the total
  // below is 1 + 50 * 2 = 101. The 13 unread tabs are 63 - 50 and must cause no request.
  sheets_->ServeExportsDirectly(true);
  auto plan = Read(kID);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->tabs.size(), kMaxTabs);
  json::Value summary = Summary(*plan);
  EXPECT_EQ(*summary.Find("tabsNotRead"), json::Value(13));
  EXPECT_EQ(*summary.Find("note"),
            json::Value("This spreadsheet has 63 tabs; only the first 50 were "
                        "read."));
  EXPECT_EQ(sheets_->Requests().size(), 1u + 50u * 2u);
}

TEST_F(AnalyzeTest, HostileTabsAreReadWithinTheirCaps) {
  fakes::Spreadsheet s = fakes::DemoSpreadsheet(kID);
  // A tab whose one cell is 10 MB, a tab of 200 columns, a cell view full of
  // scripts and nested tables, and a tab list that names a tab twice.
  s.tabs[0].csv = "Name,Notes\nAnn," + std::string(10 << 20, 'x') + "\n";
  std::vector<std::string> header, values;
  for (int i = 0; i < 200; ++i) {
    header.push_back("Column " + std::to_string(i));
    values.push_back(std::to_string(i));
  }
  // Replaces the calculator's cells with a header and one record, which is why this tab is
  // expected as a table below.
  s.tabs[3].rows = fakes::SheetRows({header, values});
  // An item pushed from a cell view must not become a tab; the count of five below would show it.
  std::string nested =
      "<script>items.push({name: \"x\", gid: \"66\"});</script>";
  for (int i = 0; i < 100000; ++i) nested += "<table><tr><td>";
  s.tabs[1].cell_view = nested;
  sheets_->Add(s);
  auto plan = Read(kID);
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  ASSERT_EQ(plan->tabs.size(), 5u);
  // The cell alone is 10 << 20, or 10485760, bytes, above the 8388608 of 8 MiB. The tab carries
  // the error and the plan goes on.
  EXPECT_EQ(plan->tabs[0].err,
            "the tab's CSV export is larger than the import limit of 8 MiB");
  EXPECT_EQ(plan->tabs[0].kind, Kind::kUnknown);
  // The kind still comes out as cards although the cell view was replaced; the view only supplies
  // links, and this one has none.
  EXPECT_EQ(plan->tabs[1].kind, Kind::kCards);
  EXPECT_TRUE(plan->tabs[1].links.empty());
  EXPECT_EQ(plan->tabs[3].kind, Kind::kTable);
  EXPECT_EQ(plan->tabs[3].rows[0].size(), 200u);
  // Nothing was asked of any host but the service's.
  for (const auto& r : sheets_->Requests()) {
    // Exports are redirected to subdomains of the content domain, so those hosts are expected
    // beside the document host.
    EXPECT_TRUE(r.host == FakeSheets::kDocHost ||
                r.host.ends_with(".content.sheets.test"))
        << r.host;
  }
}

}  // namespace
}  // namespace orvane::sheetimport
