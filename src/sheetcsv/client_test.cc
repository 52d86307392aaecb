// The client against the service's stand-in over TLS: exports with their
// names, the tab list, cell links, and every way the service can fail.
#include "sheetcsv/client.h"

#include <gtest/gtest.h>

#include "fake_sheets.h"
#include "sheetcsv/align.h"
#include "sheetcsv/errors.h"

namespace orvane::sheetcsv {
namespace {

using fakes::FakeSheets;
using fakes::Fault;
using fakes::Page;

constexpr char kID[] = "clientTestSpreadsheet01";

// One fake server serves the whole suite, and each test starts by resetting it and adding a new
// demo spreadsheet. A fault scripted or a tab changed in one test must not reach the next, and the
// checks on recorded requests count from that reset.
class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto f = FakeSheets::Start();
    ASSERT_TRUE(f.has_value()) << f.error().message();
    sheets_ = f->release();
  }
  static void TearDownTestSuite() {
    delete sheets_;
    sheets_ = nullptr;
  }
  void SetUp() override {
    sheets_->Reset();
    sheets_->Add(fakes::DemoSpreadsheet(kID));
  }

  // Builds the client's Service from the variables the fake server exports, so hosts, certificate
  // file and connect address agree with the running server. A key not named here is ignored and
  // its field keeps its default.
  static Service ServiceOf(const FakeSheets& f) {
    Service s;
    for (const auto& [k, v] : f.Environment()) {
      if (k == "ORVANE_SHEETS_HOST") s.doc_host = v;
      if (k == "ORVANE_SHEETS_SIGNIN_HOST") s.signin_host = v;
      if (k == "ORVANE_SHEETS_CONTENT_DOMAIN") s.content_domain = v;
      if (k == "ORVANE_SHEETS_REDIRECT_HOST") s.redirect_host = v;
      if (k == "ORVANE_SHEETS_CA_FILE") s.ca_file = v;
      if (k == "ORVANE_SHEETS_CONNECT") s.connect_to = v;
    }
    return s;
  }

  // Every request reached only the service's own hosts.
  void ExpectOnlyServiceHosts() {
    for (const auto& r : sheets_->Requests()) {
      // The content hosts vary in their first label, such as doc-2, so they are matched by suffix.
      // The leading dot matters: without it a host like othercontent.sheets.test would pass as
      // well.
      EXPECT_TRUE(r.host == FakeSheets::kDocHost ||
                  r.host.ends_with(".content.sheets.test"))
          << r.host << r.target;
    }
  }

  static FakeSheets* sheets_;
  net::HttpClient client_{
      net::HttpClient::Options{.timeout = std::chrono::seconds(30)}};
  // Read from the running server as each fixture is constructed. GoogleTest calls SetUpTestSuite
  // before it constructs the first fixture, which is why sheets_ can be dereferenced in this
  // initialiser.
  Service service_ = ServiceOf(*sheets_);
};

FakeSheets* ClientTest::sheets_ = nullptr;

TEST_F(ClientTest, ExportsATabWithItsFileName) {
  auto got = FetchNamed(client_, service_, kID, "1001", {});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->name, "Volunteer Roster - North.csv");
  // Six fields: two blocks of three columns side by side, with the names in columns 0 and 3. The
  // cell link test expects its links in the column after each name, 1 and 4.
  EXPECT_TRUE(got->csv.starts_with("Ann Lee,,,Bo Chan,,\r\n")) << got->csv;
  // The first tab when the link names none; a non-ASCII tab name survives.
  got = FetchNamed(client_, service_, kID, "", {});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->name, "Volunteer Roster - Summary.csv");
  got = FetchNamed(client_, service_, kID, "3001", {});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->name, "Volunteer Roster - Venues (caf\xC3\xA9s).csv");
  ExpectOnlyServiceHosts();
}

TEST_F(ClientTest, EachFailureOfTheServiceIsItsOwnSentence) {
  // Each row sets up one failure by a scripted fault, a sharing mode or a gid, and gives the error
  // that must come out. A row without a sentinel must match none of the four checked below, and
  // its text alone identifies the error.
  struct Case {
    std::string name;
    Fault fault;
    fakes::Sharing sharing;
    std::string gid;
    std::optional<Sentinel> sentinel;
    std::string text;  // the error's text, or its start when it ends in "…"
  };
  const std::string refused =
      "Google Sheets refused the export (HTTP {}) \xE2\x80\x94 check that the "
      "link opens in a private browser window, then paste it again";
  auto refusal = [&](int status) {
    std::string t = refused;
    return t.replace(t.find("{}"), 2, std::to_string(status));
  };
  const auto shared = fakes::Sharing::kAnyoneWithLink;
  // The rows pin down how answers are grouped. 400 without a gid and 403 are refusals to check the
  // link, 429 and 503 ask for a retry, and a sign-in or HTML answer in place of CSV counts as not
  // shared. Redirects are refused by destination, including plain http on the service's own
  // document host.
  for (const auto& c : std::vector<Case>{
           {"unknown tab", Fault::kNone, shared, "777", Sentinel::kNoSuchTab,
            "this spreadsheet has no tab with the id in that link (the gid= "
            "part). In Google Sheets open the tab you want, copy the link "
            "from the address bar, and paste that (gid=777)"},
           {"404", Fault::kNotFound, shared, "1001", Sentinel::kNoSpreadsheet,
            "Google Sheets has no spreadsheet at that link \xE2\x80\x94 check "
            "the URL"},
           {"400 without a gid", Fault::kBadRequest, shared, "", std::nullopt,
            refusal(400)},
           {"403", Fault::kForbidden, shared, "1001", std::nullopt,
            refusal(403)},
           {"429", Fault::kBusy429, shared, "1001", std::nullopt,
            "Google Sheets answered 429 for the export \xE2\x80\x94 try again "
            "in a minute"},
           {"503", Fault::kBusy503, shared, "1001", std::nullopt,
            "Google Sheets answered 503 for the export \xE2\x80\x94 try again "
            "in a minute"},
           {"sign-in redirect", Fault::kNone, fakes::Sharing::kSignIn, "1001",
            Sentinel::kNotShared, ""},
           {"sign-in page", Fault::kNone, fakes::Sharing::kHtmlPage, "1001",
            Sentinel::kNotShared, ""},
           {"html answer", Fault::kHtml, shared, "1001", Sentinel::kNotShared,
            ""},
           {"redirect to sign-in", Fault::kRedirectSignIn, shared, "1001",
            Sentinel::kNotShared, ""},
           {"300 without a place", Fault::kMultipleChoices, shared, "1001",
            Sentinel::kNotShared, ""},
           {"endless redirects", Fault::kRedirectLoop, shared, "1001",
            std::nullopt, "reach Google Sheets: too many redirects"},
           {"redirect off the service", Fault::kRedirectOff, shared, "1001",
            std::nullopt,
            "reach Google Sheets: refusing redirect off Google "
            "(outside.example)"},
           {"redirect to plain http", Fault::kRedirectHttp, shared, "1001",
            std::nullopt,
            "reach Google Sheets: refusing redirect off Google "
            "(docs.sheets.test)"},
           {"redirect to an address", Fault::kRedirectIP, shared, "1001",
            std::nullopt,
            "reach Google Sheets: refusing redirect off Google (127.0.0.1)"},
           {"dropped connection", Fault::kDrop, shared, "1001", std::nullopt,
            "reach Google Sheets: http client: \xE2\x80\xA6"},
       }) {
    SCOPED_TRACE(c.name);
    sheets_->Reset();
    auto sheet = fakes::DemoSpreadsheet(kID);
    sheet.sharing = c.sharing;
    sheets_->Add(sheet);
    // Comes after Reset, which clears what the previous row scripted. The same call serves the
    // rows with a gid and the row without one.
    sheets_->Script(kID, Page::kExport, "", c.fault);
    auto got = FetchNamed(client_, service_, kID, c.gid, {});
    ASSERT_FALSE(got.has_value());
    const base::Error& e = got.error();
    for (auto s : {Sentinel::kNotSheetLink, Sentinel::kNotShared,
                   Sentinel::kNoSpreadsheet, Sentinel::kNoSuchTab}) {
      // An empty optional never equals a value, so for rows without a sentinel this demands false
      // four times. For the others it demands exactly one match, which catches an error tagged
      // with the wrong sentinel.
      EXPECT_EQ(Is(e, s), c.sentinel == s) << e.message();
    }
    // Must come first: the not-shared rows leave text empty, and the exact comparison at the end
    // would hold their message against an empty string.
    if (c.sentinel == Sentinel::kNotShared) {
      EXPECT_EQ(e.message(), ErrNotShared().message());
    } else if (c.text.ends_with("\xE2\x80\xA6")) {
      // The closing ellipsis is three bytes in UTF-8, hence the 3. What follows the prefix is the
      // transport's own wording and is not pinned.
      EXPECT_TRUE(e.message().starts_with(c.text.substr(0, c.text.size() - 3)))
          << e.message();
    } else {
      EXPECT_EQ(e.message(), c.text);
    }
    ExpectOnlyServiceHosts();
  }
  // An unknown spreadsheet.
  auto got = FetchNamed(client_, service_, "noSuchSpreadsheet000000", "", {});
  ASSERT_FALSE(got.has_value());
  // The id is well formed, so the local check lets it through and the answer has to come from the
  // service; a malformed one would give kNotSheetLink.
  EXPECT_TRUE(Is(got.error(), Sentinel::kNoSpreadsheet));
}

TEST_F(ClientTest, FollowsUpToFourRedirectsOnTheService) {
  sheets_->Script(kID, Page::kExport, "", Fault::kRedirectThree);
  auto got = FetchNamed(client_, service_, kID, "1002", {});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->name, "Volunteer Roster - South.csv");
  // The document host, then three hosts under the content domain.
  auto seen = sheets_->Requests();
  // Three redirects make four requests, the first one included. This is an ASSERT because the
  // lines below index up to seen[3].
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].host, "doc-2.content.sheets.test");
  EXPECT_EQ(seen[3].host, "doc-0.content.sheets.test");
}

// Covers an id that is too short, an id with a path appended, and gids with a letter or an extra
// parameter. ExportURL joins both values into the URL without escaping, so "1&format=html" would
// add a second format parameter if the check let it pass.
TEST_F(ClientTest, BadIdsAreRefusedBeforeAnyRequest) {
  for (auto [id, gid] : std::vector<std::pair<std::string, std::string>>{
           {"short", ""},
           {kID, "7a"},
           {std::string(kID) + "/../x", ""},
           {kID, "1&format=html"}}) {
    auto got = FetchNamed(client_, service_, id, gid, {});
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(Is(got.error(), Sentinel::kNotSheetLink));
    auto links = TabLinks(client_, service_, id, gid, {});
    ASSERT_FALSE(links.has_value());
    EXPECT_TRUE(Is(links.error(), Sentinel::kNotSheetLink));
  }
  EXPECT_FALSE(Tabs(client_, service_, "short", {}).has_value());
  // The empty log is the point: the errors above would look the same if a request had gone out
  // first.
  EXPECT_TRUE(sheets_->Requests().empty());
}

TEST_F(ClientTest, BodiesOverTheImportLimitAreRefusedNotCut) {
  auto sheet = fakes::DemoSpreadsheet(kID);
  // One byte over the cap in each of the three bodies the client reads: tab 0's export, tab 1's
  // cell view and the tab list. Each read has to apply the limit.
  sheet.tabs[0].csv = std::string(kMaxBody + 1, 'a');
  sheet.tabs[1].cell_view = std::string(kMaxBody + 1, ' ');
  sheet.tab_list = std::string(kMaxBody + 1, ' ');
  sheets_->Add(sheet);
  auto got = FetchNamed(client_, service_, kID, "0", {});
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(base::ErrorKind::kTooLarge));
  EXPECT_EQ(got.error().message(),
            "the tab's CSV export is larger than the import limit of 8 MiB");
  auto links = TabLinks(client_, service_, kID, "1001", {});
  ASSERT_FALSE(links.has_value());
  EXPECT_TRUE(links.error().Is(base::ErrorKind::kTooLarge));
  auto tabs = Tabs(client_, service_, kID, {});
  ASSERT_FALSE(tabs.has_value());
  EXPECT_TRUE(tabs.error().Is(base::ErrorKind::kTooLarge));
  // Exactly at the limit is read whole.
  sheet.tabs[0].csv = std::string(kMaxBody, 'a');
  sheets_->Add(sheet);
  got = FetchNamed(client_, service_, kID, "0", {});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->csv.size(), kMaxBody);
}

TEST_F(ClientTest, ListsTheTabsInTheServicesOrder) {
  auto tabs = Tabs(client_, service_, kID, {});
  ASSERT_TRUE(tabs.has_value()) << tabs.error().message();
  std::vector<std::string> names, gids;
  for (const auto& t : *tabs) {
    names.push_back(t.name);
    gids.push_back(t.gid);
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"Summary", "North", "South", "Calculator",
                                      "Venues (caf\xC3\xA9s)"}));
  EXPECT_EQ(gids,
            (std::vector<std::string>{"0", "1001", "1002", "2001", "3001"}));

  struct Case {
    std::string name;
    Fault fault;
    fakes::Sharing sharing;
    Sentinel sentinel;
  };
  // A plain HTML page gives kTabList here but kNotShared for an export. The tab list is HTML
  // anyway, so a page without tabs says only that the list could not be read.
  for (const auto& c : std::vector<Case>{
           {"404", Fault::kNotFound, fakes::Sharing::kAnyoneWithLink,
            Sentinel::kNoSpreadsheet},
           {"503", Fault::kBusy503, fakes::Sharing::kAnyoneWithLink,
            Sentinel::kTabList},
           {"sign-in", Fault::kNone, fakes::Sharing::kSignIn,
            Sentinel::kNotShared},
           {"a page without tabs", Fault::kNone, fakes::Sharing::kHtmlPage,
            Sentinel::kTabList},
       }) {
    SCOPED_TRACE(c.name);
    sheets_->Reset();
    auto sheet = fakes::DemoSpreadsheet(kID);
    sheet.sharing = c.sharing;
    sheets_->Add(sheet);
    sheets_->Script(kID, Page::kTabList, "", c.fault);
    auto got = Tabs(client_, service_, kID, {});
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(Is(got.error(), c.sentinel)) << got.error().message();
  }
}

TEST_F(ClientTest, ReadsCellLinksThatLineUpWithTheExport) {
  auto links = TabLinks(client_, service_, kID, "1001", {});
  ASSERT_TRUE(links.has_value()) << links.error().message();
  ASSERT_EQ(links->size(), 2u);
  EXPECT_EQ((*links)[0].row, 6);  // the view's header row comes first
  EXPECT_EQ((*links)[0].col, 2);  // and a row-number cell
  EXPECT_EQ((*links)[0].text, "ann.example.org");
  EXPECT_EQ((*links)[0].url, "https://ann.example.org/");
  auto csv = FetchNamed(client_, service_, kID, "1001", {});
  ASSERT_TRUE(csv.has_value());
  std::vector<csvload::Row> rows;
  const fakes::Spreadsheet demo = fakes::DemoSpreadsheet(kID);
  // The rows come from the demo data and not from parsing the export, so the alignment is tested
  // on known cell texts. Index 1 is the tab with gid 1001 fetched above.
  for (const auto& r : demo.tabs[1].rows) {
    csvload::Row row;
    for (const auto& cell : r) row.push_back(cell.text);
    rows.push_back(row);
  }
  csvload::LinkMap map = AlignLinks(rows, *links);
  // The first link moves from view cell (6, 2) to CSV cell (5, 1): one row less for the header and
  // one column less for the row numbers. The keys are the zero-based row and column of the export.
  EXPECT_EQ(map, (csvload::LinkMap{{{5, 1}, "https://ann.example.org/"},
                                   {{5, 4}, "https://bo.example.org/"}}));
  sheets_->Script(kID, Page::kCellView, "", Fault::kBusy503);
  auto failed = TabLinks(client_, service_, kID, "1001", {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(Is(failed.error(), Sentinel::kTabList));
}

TEST_F(ClientTest, TrustsOnlyTheCertificatesItIsGiven) {
  Service untrusting = service_;
  untrusting.ca_file.clear();  // the system's, which never signed the stand-in
  auto got = FetchNamed(client_, untrusting, kID, "1001", {});
  ASSERT_FALSE(got.has_value());
  // Only the prefix is checked, as the rest is the transport's wording. It marks a failed
  // connection, as opposed to an answer with a status.
  EXPECT_TRUE(got.error().message().starts_with("reach Google Sheets: "))
      << got.error().message();
}

}  // namespace
}  // namespace orvane::sheetcsv
