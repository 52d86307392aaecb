// The shared-spreadsheet import endpoints against the service's stand-in:
// plans, analyses pooled with sibling tabs, merged applies with the tab of
// each row, and each way the service can fail reaching the person as its
// sentence with nothing written.
#include "runtime/api/api_importsheet.h"

#include <cstdlib>

#include "fake_sheets.h"
#include "runtime/imports/import_test_util.h"
#include "sheetcsv/client.h"
#include "sheetcsv/errors.h"

namespace orvane::runtime::testing {
namespace {

using fakes::FakeSheets;
using fakes::Fault;
using fakes::Page;

constexpr char kID[] = "sheetImportSpreadsheet1";

class ImportSheetTest : public ImportApiTest {
 protected:
  static void SetUpTestSuite() {
    auto f = FakeSheets::Start();
    ASSERT_TRUE(f.has_value()) << f.error().message();
    sheets_ = f->release();
    for (const auto& [k, v] : sheets_->Environment()) {
      ::setenv(k.c_str(), v.c_str(), 1);
    }
  }
  static void TearDownTestSuite() {
    for (const auto& [k, v] : sheets_->Environment()) ::unsetenv(k.c_str());
    delete sheets_;
    sheets_ = nullptr;
  }
  void SetUp() override {
    ImportApiTest::SetUp();
    sheets_->Reset();
    sheets_->Add(fakes::DemoSpreadsheet(kID));
  }

  static std::string Link(std::string_view gid = "") {
    return FakeSheets::Link(kID, gid);
  }

  Answer Plan(std::string_view url) {
    json::Object body{{"url", json::Value(url)}};
    return Send("POST", "/import/sheet/plan", W(json::Value(body)));
  }

  Answer SheetAnalyze(std::string_view url, std::string_view doc_type = "",
                      std::vector<std::string> gids = {},
                      std::string_view source = "") {
    json::Object body{{"url", json::Value(url)}};
    if (!doc_type.empty()) body.Set("docType", json::Value(doc_type));
    if (!gids.empty()) {
      json::Array list;
      for (auto& g : gids) list.emplace_back(g);
      body.Set("siblingGids", json::Value(std::move(list)));
    }
    if (!source.empty()) body.Set("sourceColumn", json::Value(source));
    return Send("POST", "/import/sheet/analyze", W(json::Value(body)));
  }

  Answer SheetApply(std::string_view url, const json::Value& proposal,
                    std::string_view source = "") {
    json::Object body{{"url", json::Value(url)}, {"proposal", proposal}};
    if (!source.empty()) body.Set("sourceColumn", json::Value(source));
    return Send("POST", "/import/sheet/apply", W(json::Value(body)));
  }

  static json::Value WithType(json::Value proposal, std::string_view type) {
    proposal.as_object().Set("docType", json::Value(type));
    return proposal;
  }

  // The field an analysis gives a column.
  static std::string FieldOf(const json::Value& analysis,
                             std::string_view column) {
    for (const json::Value& c : analysis.Find("columns")->as_array()) {
      if (Str(c, "column") == column) return Str(c, "field");
    }
    return "";
  }

  // Nothing asked of any host but the service's.
  void ExpectOnlyServiceHosts() {
    for (const auto& r : sheets_->Requests()) {
      EXPECT_TRUE(r.host == FakeSheets::kDocHost ||
                  r.host.ends_with(".content.sheets.test"))
          << r.host;
    }
  }

  static FakeSheets* sheets_;
};

FakeSheets* ImportSheetTest::sheets_ = nullptr;

TEST_F(ImportSheetTest, PlansTheSpreadsheetOfALink) {
  Answer a = Plan(Link("1001"));
  ASSERT_EQ(a.status, 200) << W(a.body);
  EXPECT_EQ(Str(a.body, "title"), "Volunteer Roster");
  EXPECT_EQ(W(a.body.Find("sameKind")), "[[\"North\",\"South\"]]");
  EXPECT_EQ(W(a.body.Find("records")), "8");
  std::vector<std::string> kinds;
  for (const json::Value& t : a.body.Find("tabs")->as_array()) {
    kinds.push_back(Str(t, "kind"));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"table", "cards", "cards",
                                             "calculator", "cards"}));
  EXPECT_EQ(DataRecords(), 0);
  ExpectOnlyServiceHosts();
}

TEST_F(ImportSheetTest, HostileLinksAreRefusedWithoutARequest) {
  const std::string id = kID;
  for (const std::string& url : std::vector<std::string>{
           "",
           "file:///etc/passwd",
           "ftp://docs.sheets.test/spreadsheets/d/" + id,
           "https://user:secret@docs.sheets.test/spreadsheets/d/" + id,
           "https://docs.sheets.test@outside.example/spreadsheets/d/" + id,
           "https://127.0.0.1/spreadsheets/d/" + id,
           "https://[::1]:443/spreadsheets/d/" + id,
           "https://docs.sheets.test/spreadsheets/d/" + id + "%2F..%2F..%2Fx",
           "https://docs.sheets.test%2Fspreadsheets%2Fd%2F" + id,
           "https://docs.google.com/spreadsheets/d/" + id,
       }) {
    SCOPED_TRACE(url);
    for (Answer a : {Plan(url), SheetAnalyze(url)}) {
      EXPECT_EQ(a.status, 422) << W(a.body);
      EXPECT_EQ(ErrorOf(a),
                "that doesn't look like a Google Sheets link \xE2\x80\x94 it "
                "should start with docs.sheets.test/spreadsheets/d/"
                "\xE2\x80\xA6");
    }
    EXPECT_TRUE(sheets_->Requests().empty());
  }
  // An encoded slash ends the tab id: tab 1, which this spreadsheet lacks.
  Answer a = SheetAnalyze(Link() + "#gid=1%2F2");
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(ErrorOf(a), sheetcsv::ErrNoSuchTab("1").message());
  EXPECT_EQ(DataRecords(), 0);
}

TEST_F(ImportSheetTest, AnalyzesATabNamedByItsExport) {
  Answer a = SheetAnalyze(Link("1001"));
  ASSERT_EQ(a.status, 200) << W(a.body);
  EXPECT_EQ(Str(a.body, "docType"), "north");
  EXPECT_EQ(W(a.body.Find("docTypeNew")), "true");
  EXPECT_EQ(FieldOf(a.body, "Website (link)").empty(), false);
  // A type the person names that the app has is no new one.
  Design(R"({"operations":[
    {"op":"add_document_type","params":{"documentType":{"name":"volunteer"}}},
    {"op":"add_field","params":{"documentType":"volunteer","field":{"name":"email","type":"email"}}}]})");
  a = SheetAnalyze(Link("1001"), "volunteer");
  ASSERT_EQ(a.status, 200) << W(a.body);
  EXPECT_EQ(Str(a.body, "docType"), "volunteer");
  EXPECT_EQ(W(a.body.Find("docTypeNew")), "false");
  // Siblings that are a calculator, empty, unknown or refused are left out
  // without a word.
  sheets_->Script(kID, Page::kExport, "1002", Fault::kBusy503);
  a = SheetAnalyze(Link("1001"), "", {"2001", "777", "1002", "x1"});
  EXPECT_EQ(a.status, 200) << W(a.body);
  // A source column only when the export names its tab.
  auto sheet = fakes::DemoSpreadsheet(kID);
  sheet.tabs[1].export_name = "Inventory.csv";
  sheets_->Add(sheet);
  a = SheetAnalyze(Link("1001"), "", {}, "Source");
  ASSERT_EQ(a.status, 200) << W(a.body);
  EXPECT_EQ(FieldOf(a.body, "Source"), "");
  EXPECT_EQ(Str(a.body, "docType"), "inventory");
  EXPECT_EQ(DataRecords(), 0);
}

TEST_F(ImportSheetTest, MergesTwoTabsWithTheTabOfEachRecord) {
  Answer north = SheetAnalyze(Link("1001"), "volunteer", {"1002"}, "Source");
  ASSERT_EQ(north.status, 200) << W(north.body);
  const std::string source = FieldOf(north.body, "Source");
  const std::string site = FieldOf(north.body, "Website (link)");
  ASSERT_FALSE(source.empty());
  Answer r = SheetApply(Link("1001"), ProposalOf(north.body), "Source");
  ASSERT_EQ(r.status, 200) << W(r.body);
  EXPECT_EQ(W(r.body.Find("created")), "2");
  Answer south = SheetAnalyze(Link("1002"), "volunteer", {"1001"}, "Source");
  ASSERT_EQ(south.status, 200) << W(south.body);
  EXPECT_EQ(FieldOf(south.body, "Source"), source);
  r = SheetApply(Link("1002"), ProposalOf(south.body), "Source");
  ASSERT_EQ(r.status, 200) << W(r.body);
  EXPECT_EQ(W(r.body.Find("created")), "2");
  const std::string name = FieldOf(north.body, "Name");
  EXPECT_EQ(
      Records("volunteer", {name, source, site}),
      (std::vector<std::string>{
          "{\"" + name + "\":\"Ann Lee\",\"" + source + "\":\"North\",\"" +
              site + "\":\"https://ann.example.org/\"}",
          "{\"" + name + "\":\"Bo Chan\",\"" + source + "\":\"North\",\"" +
              site + "\":\"https://bo.example.org/\"}",
          "{\"" + name + "\":\"Cy Diaz\",\"" + source + "\":\"South\",\"" +
              site + "\":\"https://cy.example.org/\"}",
          "{\"" + name + "\":\"Di Evans\",\"" + source + "\":\"South\",\"" +
              site + "\":\"https://di.example.org/\"}"}));
  ExpectOnlyServiceHosts();
}

TEST_F(ImportSheetTest, AppliesATabAsOneRecordType) {
  auto sheet = fakes::DemoSpreadsheet(kID);
  sheet.tabs[0].rows =
      fakes::SheetRows({{"Region", "Hours"}, {"North", "20"}, {"South", "15"}});
  sheets_->Add(sheet);
  Answer a = SheetAnalyze(Link("0"), "region");
  ASSERT_EQ(a.status, 200) << W(a.body);
  json::Value proposal = ProposalOf(a.body);
  proposal.as_object().Set(
      "lineItems",
      J(R"({"key": "Region", "columns": ["Hours"], "docType": "x"})"));
  Answer r = SheetApply(Link("0"), proposal);
  ASSERT_EQ(r.status, 200) << W(r.body);
  EXPECT_EQ(W(r.body.Find("created")), "2");
  EXPECT_EQ(DataRecords(), 2);
  EXPECT_EQ(Count("SELECT count(*) FROM docs WHERE type = 'x'"), 0);

  r = SheetApply(Link("0"), WithType(proposal, "  "));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(ErrorOf(r), "the proposal must name a document type");
  r = Send("POST", "/import/sheet/apply", "{not json");
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(ErrorOf(r).starts_with("invalid JSON body: ")) << ErrorOf(r);
}

// The plan, the analysis and the apply of a tab leave out the same total
// row, and the apply names it.
TEST_F(ImportSheetTest, PlanAndApplyLeaveOutTheSameTotals) {
  auto sheet = fakes::DemoSpreadsheet(kID);
  std::vector<std::vector<std::string>> rows = {
      {"Region", "Rep", "Units", "Amount"}};
  for (int i = 0; i < 20; ++i) {
    rows.push_back(
        {i % 2 ? "North" : "South", "Rep " + std::to_string(i), "2", "10.50"});
  }
  rows.push_back({"Total", "", "40", "210.00"});
  sheet.tabs[0].rows = fakes::SheetRows(rows);
  sheets_->Add(sheet);
  Answer plan = Plan(Link("0"));
  ASSERT_EQ(plan.status, 200) << W(plan.body);
  const json::Value& tab = plan.body.Find("tabs")->as_array()[0];
  EXPECT_EQ(W(tab.Find("records")), "20");
  EXPECT_EQ(W(tab.Find("droppedSummaryRows")), R"(["Total"])");
  Answer a = SheetAnalyze(Link("0"), "sale");
  ASSERT_EQ(a.status, 200) << W(a.body);
  EXPECT_EQ(W(a.body.Find("rowsRead")), "20");
  Answer r = SheetApply(Link("0"), ProposalOf(a.body));
  ASSERT_EQ(r.status, 200) << W(r.body);
  EXPECT_EQ(W(r.body.Find("created")), "20");
  EXPECT_EQ(
      W(r.body.Find("leftOut")),
      R"(["Left out 1 row of totals (\"Total\") - the file's own sum, not a record."])");
}

TEST_F(ImportSheetTest, EmptyAndWideTabs) {
  auto sheet = fakes::DemoSpreadsheet(kID);
  sheet.tabs[0].rows = {};
  std::vector<std::string> header, values;
  for (int i = 0; i < 200; ++i) {
    header.push_back("Column " + std::to_string(i));
    values.push_back(std::to_string(i));
  }
  sheet.tabs[3].rows = fakes::SheetRows({header, values, values});
  sheets_->Add(sheet);
  Answer a = SheetAnalyze(Link("0"));
  EXPECT_EQ(a.status, 400);
  const std::string empty =
      "This tab is empty \xE2\x80\x94 there is nothing in it to import.";
  EXPECT_EQ(ErrorOf(a), empty);
  a = SheetApply(Link("0"), J(R"({"docType": "x", "columns": []})"));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(ErrorOf(a), empty);
  a = SheetAnalyze(Link("2001"), "wide");
  ASSERT_EQ(a.status, 200) << W(a.body);
  EXPECT_EQ(a.body.Find("columns")->as_array().size(), 200u);
  Answer r = SheetApply(Link("2001"), ProposalOf(a.body));
  ASSERT_EQ(r.status, 200) << W(r.body);
  EXPECT_EQ(W(r.body.Find("created")), "2");
}

TEST_F(ImportSheetTest, TabsOverTheImportLimitsAreRefused) {
  auto sheet = fakes::DemoSpreadsheet(kID);
  std::vector<std::vector<std::string>> rows = {{"Name", "Amount"}};
  for (int i = 0; i < 5001; ++i) {
    rows.push_back({"Person " + std::to_string(i), std::to_string(i)});
  }
  sheet.tabs[0].rows = fakes::SheetRows(rows);
  sheet.tabs[2].csv = std::string(sheetcsv::kMaxBody + 1, 'x');
  sheets_->Add(sheet);
  Answer a = SheetAnalyze(Link("0"));
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(ErrorOf(a),
            "This file has more than 5000 rows. Nothing was imported "
            "\xE2\x80\x94 split it, or send it to us and we will load it for "
            "you.");
  a = SheetApply(Link("1002"), J(R"({"docType": "x", "columns": []})"));
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(ErrorOf(a),
            "The tab's CSV export is larger than the import limit of 8 MiB.");
  a = SheetAnalyze(Link("1001"), "", std::vector<std::string>(60, "7"));
  EXPECT_EQ(a.status, 200) << "repeated gids count once";
  std::vector<std::string> many;
  for (int i = 0; i < 51; ++i) many.push_back(std::to_string(i));
  a = SheetAnalyze(Link("1001"), "", many);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(ErrorOf(a), "at most 50 other tabs can be read beside one tab");
  EXPECT_EQ(DataRecords(), 0);
  EXPECT_EQ(DesignChanges(), 0);
}

TEST_F(ImportSheetTest, EachFailureOfTheServiceIsSaid) {
  struct Case {
    std::string name;
    Page page;
    Fault fault;
    fakes::Sharing sharing;
    std::string gid;
    int status;
    std::string error;  // ending in "…": its start
  };
  const auto shared = fakes::Sharing::kAnyoneWithLink;
  const std::string not_shared = sheetcsv::ErrNotShared().message();
  for (const auto& c : std::vector<Case>{
           {"unknown spreadsheet", Page::kExport, Fault::kNotFound, shared,
            "1001", 422,
            "Google Sheets has no spreadsheet at that link \xE2\x80\x94 check "
            "the URL"},
           {"unknown tab", Page::kExport, Fault::kNone, shared, "777", 422,
            sheetcsv::ErrNoSuchTab("777").message()},
           {"not shared", Page::kExport, Fault::kNone, fakes::Sharing::kSignIn,
            "1001", 422, not_shared},
           {"a sign-in page", Page::kExport, Fault::kNone,
            fakes::Sharing::kHtmlPage, "1001", 422, not_shared},
           {"busy", Page::kExport, Fault::kBusy429, shared, "1001", 400,
            "Google Sheets answered 429 for the export \xE2\x80\x94 try again "
            "in a minute."},
           {"unavailable", Page::kExport, Fault::kBusy503, shared, "1001", 400,
            "Google Sheets answered 503 for the export \xE2\x80\x94 try again "
            "in a minute."},
           {"a dropped connection", Page::kExport, Fault::kDrop, shared, "1001",
            400, "Reach Google Sheets: http client: \xE2\x80\xA6"},
           {"a redirect off the hosts", Page::kExport, Fault::kRedirectOff,
            shared, "1001", 400,
            "Reach Google Sheets: refusing redirect off Google "
            "(outside.example)."},
           {"endless redirects", Page::kExport, Fault::kRedirectLoop, shared,
            "1001", 400, "Reach Google Sheets: too many redirects."},
       }) {
    SCOPED_TRACE(c.name);
    sheets_->Reset();
    auto sheet = fakes::DemoSpreadsheet(kID);
    sheet.sharing = c.sharing;
    sheets_->Add(sheet);
    sheets_->Script(kID, c.page, "", c.fault);
    for (Answer a :
         {SheetAnalyze(Link(c.gid)),
          SheetApply(Link(c.gid), J(R"({"docType": "x", "columns": []})"))}) {
      EXPECT_EQ(a.status, c.status) << W(a.body);
      if (c.error.ends_with("\xE2\x80\xA6")) {
        EXPECT_TRUE(
            ErrorOf(a).starts_with(c.error.substr(0, c.error.size() - 3)))
            << ErrorOf(a);
      } else {
        EXPECT_EQ(ErrorOf(a), c.error);
      }
    }
    ExpectOnlyServiceHosts();
  }
  // The plan fails only when the tab list does.
  sheets_->Reset();
  sheets_->Add(fakes::DemoSpreadsheet(kID));
  sheets_->Script(kID, Page::kTabList, "", Fault::kBusy503);
  Answer a = Plan(Link());
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(ErrorOf(a), "Could not read the list of tabs in that spreadsheet.");
  a = Plan(FakeSheets::Link("noSuchSpreadsheet00000001"));
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(DataRecords(), 0);
  EXPECT_EQ(DesignChanges(), 0);
}

TEST(DocTypeFromSheetExport, NamesTheTypeAfterTheTabOrTheBook) {
  struct Case {
    std::string name, type;
  };
  for (const auto& c : std::vector<Case>{
           {"Volunteer Roster - Volunteers.csv", "volunteer"},
           {"Inventory - Sheet1.csv", "inventory"},
           {"Inventory.csv", "inventory"},
           {"Orders - Tabelle 2.csv", "order"},
           // A book named in another script keeps its letters.
           {"\xE6\x97\xA5\xE6\x9C\xAC - Sheet1.csv",
            "\xE6\x97\xA5\xE6\x9C\xAC"},
           {" - .csv", "record"},
           {"", "record"},
       }) {
    EXPECT_EQ(DocTypeFromSheetExport(c.name), c.type) << c.name;
  }
}

}  // namespace
}  // namespace orvane::runtime::testing
