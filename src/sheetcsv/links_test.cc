/*
 * Runs the pure text functions over fixed inputs and exact outputs, with no network. Links go
 * through Parse and come back as an id and gid or as kNotSheetLink, built addresses are compared
 * whole, and export names, tab names and error cells are checked against tables of accepted and
 * refused forms. The link and address tests use a default Service, apart from one that changes
 * doc_host to show that the host comes from the settings. Table rows print their input on failure,
 * so a new case needs no test of its own.
 */
#include "sheetcsv/links.h"

#include <gtest/gtest.h>

#include "sheetcsv/errors.h"

namespace orvane::sheetcsv {
namespace {

// Mixes digits, both letter cases, an underscore and a hyphen, so a parser with a narrower id
// alphabet fails here. The id refused below, 1234567890123456789, has only 19 characters.
constexpr char kID[] = "1AbC_defGHIjkl-MNOpqrs";  // 22 characters

TEST(ParseLink, ReadsTheIdAndTab) {
  const Service google;
  struct Case {
    std::string text;
    std::string id;
    std::string gid;
  };
  const std::string id = kID;
  // A gid counts in the query or the fragment, and only as a whole parameter name: "xgid=7" and
  // the path piece "/gid=7" both leave it empty. When two are given the first wins, so
  // "#gid=12&gid=13" reads as 12. Outer blanks, a missing scheme and plain http are accepted.
  const std::vector<Case> cases = {
      {"https://docs.google.com/spreadsheets/d/" + id + "/edit#gid=1234", id,
       "1234"},
      {"https://docs.google.com/spreadsheets/d/" + id + "/edit?usp=sharing", id,
       ""},
      {"https://docs.google.com/spreadsheets/d/" + id +
           "/edit?usp=sharing&gid=7",
       id, "7"},
      {"https://docs.google.com/spreadsheets/d/" + id + "/edit?xgid=7", id, ""},
      {"https://docs.google.com/spreadsheets/d/" + id + "/gid=7", id, ""},
      {"  docs.google.com/spreadsheets/d/" + id + "  ", id, ""},
      {"http://docs.google.com/spreadsheets/d/" + id + "?gid=0", id, "0"},
      {"https://docs.google.com/spreadsheets/d/" + id + "#gid=12&gid=13", id,
       "12"},
  };
  for (const auto& c : cases) {
    auto got = Parse(c.text, google);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(got->id, c.id) << c.text;
    EXPECT_EQ(got->gid, c.gid) << c.text;
  }
}

TEST(ParseLink, RefusesWhatIsNotASpreadsheetLink) {
  const Service google;
  const std::string id = kID;
  for (const std::string& text : std::vector<std::string>{
           "",
           "   ",
           "https://docs.google.com/spreadsheets/d/1234567890123456789/edit",
           "https://DOCS.google.com/spreadsheets/d/" + id,
           "https://www.docs.google.com/spreadsheets/d/" + id,
           "ftp://docs.google.com/spreadsheets/d/" + id,
           "javascript:docs.google.com/spreadsheets/d/" + id,
           "https://user:pw@docs.google.com/spreadsheets/d/" + id,
           "https://docs.google.com@evil.test/spreadsheets/d/" + id,
           "https://docs.google.com.evil.test/spreadsheets/d/" + id,
           "https://142.250.74.110/spreadsheets/d/" + id,
           "https://[::1]/spreadsheets/d/" + id,
           "https://docs.google.com/spreadsheets/d/" + id + "%2F..%2Fevil",
           "https://docs.google.com/spreadsheets/d/%2F" + id,
           "https://docs.google.com%2Fspreadsheets%2Fd%2F" + id,
           "https://docs.google.com/spreadsheets/d/" + id + "@evil.test/",
           "https://docs.google.com/document/d/" + id,
       }) {
    auto got = Parse(text, google);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_TRUE(Is(got.error(), Sentinel::kNotSheetLink)) << text;
    // The whole message is compared, with its dash and ellipsis written as UTF-8 bytes, so a
    // change of wording must be made here too.
    EXPECT_EQ(got.error().message(),
              "that doesn't look like a Google Sheets link \xE2\x80\x94 it "
              "should start with docs.google.com/spreadsheets/d/\xE2\x80\xA6");
  }
}

TEST(ParseLink, FollowsTheServiceSetting) {
  Service s;
  s.doc_host = "docs.sheets.test";
  const std::string id = kID;
  EXPECT_TRUE(Parse("https://docs.sheets.test/spreadsheets/d/" + id, s));
  // The setting replaces the default host instead of adding to it: a link that reads with a
  // default Service is refused here, and the message names the configured host.
  auto google = Parse("https://docs.google.com/spreadsheets/d/" + id, s);
  ASSERT_FALSE(google.has_value());
  EXPECT_NE(google.error().message().find("docs.sheets.test/spreadsheets/d/"),
            std::string::npos);
}

TEST(ServiceAddresses, AreBuiltFromTheSettings) {
  const Service google;
  EXPECT_EQ(ExportURL(google, kID, "7"),
            std::string("https://docs.google.com/spreadsheets/d/") + kID +
                "/export?format=csv&gid=7");
  // With an empty gid the whole "&gid=" parameter is left out, not sent with an empty value.
  EXPECT_EQ(ExportURL(google, kID, ""),
            std::string("https://docs.google.com/spreadsheets/d/") + kID +
                "/export?format=csv");
  EXPECT_EQ(TabListURL(google, kID),
            std::string("https://docs.google.com/spreadsheets/d/") + kID +
                "/htmlview");
  EXPECT_EQ(CellViewURL(google, kID, "7"),
            std::string("https://docs.google.com/spreadsheets/d/") + kID +
                "/htmlview/sheet?headers=true&gid=7");
}

TEST(ExportNames, SplitIntoBookAndTab) {
  struct Case {
    std::string name, book, tab;
  };
  // The name is trimmed, a ".csv" ending in any case is dropped, and the last " - " divides book
  // from tab. "Roster -Sheet1" has no blank after the hyphen, so it stays one book name, while
  // "Roster - .csv" still loses its separator and has an empty tab.
  for (const auto& c : std::vector<Case>{
           {"Budget 2024 - Q1 - March.csv", "Budget 2024 - Q1", "March"},
           {"Inventory.CSV", "Inventory", ""},
           {"  Roster - Sheet1.csv  ", "Roster", "Sheet1"},
           {"Roster -Sheet1.csv", "Roster -Sheet1", ""},
           {"Roster - .csv", "Roster", ""},
           {".csv", "", ""},
           {"", "", ""},
           {"Caf\xC3\xA9s - Stockholm", "Caf\xC3\xA9s", "Stockholm"},
       }) {
    ExportNameParts got = SplitExportName(c.name);
    EXPECT_EQ(got.book, c.book) << c.name;
    EXPECT_EQ(got.tab, c.tab) << c.name;
  }
}

TEST(ExportNames, ComeFromTheDispositionHeader) {
  struct Case {
    std::string header, name;
  };
  // A UTF-8 "filename*" wins even when it comes after "filename"; one in another charset is passed
  // over for the plain form. A repeated parameter, an unclosed quote, a missing type or a missing
  // semicolon makes the whole header give an empty name.
  for (const auto& c : std::vector<Case>{
           {"attachment; filename=\"Roster - North.csv\"",
            "Roster - North.csv"},
           {"attachment; filename=Roster.csv", "Roster.csv"},
           {"attachment; filename=\"a_b.csv\"; "
            "filename*=UTF-8''Caf%C3%A9s%20-%20North.csv",
            "Caf\xC3\xA9s - North.csv"},
           {"attachment; filename*=utf-8''%E2%82%AC.csv", "\xE2\x82\xAC.csv"},
           {"attachment; filename=\"  spaced.csv  \"", "spaced.csv"},
           {"attachment; filename=\"x.csv\"; filename*=latin1''%E9.csv",
            "x.csv"},
           {"attachment; filename=\"esc\\\"aped.csv\"", "esc\"aped.csv"},
           {"attachment", ""},
           {"", ""},
           {"attachment; filename=", ""},
           {"attachment; filename=\"open", ""},
           {"attachment; filename=a.csv; filename=b.csv", ""},
           {"; filename=a.csv", ""},
           {"attachment filename=a.csv", ""},
       }) {
    EXPECT_EQ(ExportName(c.header), c.name) << c.header;
  }
}

TEST(DefaultTabNames, AreTheServicesOwn) {
  // The word may be in several languages and any case, with at most one blank before the number.
  for (std::string_view name : {"Sheet1", "Sheet 12", "Tabelle2", "Blad3",
                                " Feuille 1 ", "HOJA 4", "arkusz9", "List 2"}) {
    EXPECT_TRUE(IsDefaultTabName(name)) << name;
  }
  // The number is required and must end the name, and two blanks before it are too many.
  for (std::string_view name : {"Sheet", "Sheet 1a", "Sheet  1", "My Sheet1",
                                "Sheet1 copy", "", "Roster"}) {
    EXPECT_FALSE(IsDefaultTabName(name)) << name;
  }
}

TEST(ErrorValues, AreTheSpreadsheetsOwn) {
  for (std::string_view cell :
       {" #n/a ", "#DIV/0!", "#N/A", "#NUM!", "#REF!", "#CALC!", "#NAME?",
        "#NULL!", "#ERROR!", "#SPILL!", "#VALUE!", "#value!"}) {
    EXPECT_TRUE(IsSpreadsheetError(cell)) << cell;
  }
  // The trimmed cell must be one error value and nothing else: "#DIV/0" lacks its "!", "#N/A!" has
  // one too many, and two errors in one cell do not count.
  for (std::string_view cell :
       {"#N/A!", "N/A", "#", "", "#DIV/0", "# REF!", "#REF! #REF!"}) {
    EXPECT_FALSE(IsSpreadsheetError(cell)) << cell;
  }
}

}  // namespace
}  // namespace orvane::sheetcsv
