// A stand-in for the spreadsheet service, serving over TLS on a loopback
// port under made-up host names with a certificate made at start (its CA in a
// file the program is told to trust). What it serves is what the program
// relies on: a tab's CSV export with its Content-Disposition file name (by
// default through a redirect to a host under the content domain), the page
// that lists the tabs in its script, and the cell view of a tab, a table
// whose linked cells are wrapped in the service's redirect links. Unknown
// spreadsheets answer 404, unknown tabs 400; a sheet that is not shared sends
// every request to the sign-in host, or answers a 200 HTML page; scripted
// faults give busy answers, dropped connections and redirects off the hosts.
//
// The program reaches it through the settings of `Environment()`: every
// connection to the service's hosts goes to the stand-in's port, so each
// request the program makes to any host is seen here with its Host header.
//
// In-process (gtest): FakeSheets::Start(), Add(...), Fault(...). As a process
// (fake_sheets): it serves a fixed set of spreadsheets (see the program).
#ifndef ORVANE_TESTS_FAKES_SHEETS_FAKE_SHEETS_H_
#define ORVANE_TESTS_FAKES_SHEETS_FAKE_SHEETS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvane::fakes {

struct SheetCell {
  SheetCell() = default;
  SheetCell(const char* t) : text(t) {}  // NOLINT: cells are written as text
  SheetCell(std::string t, std::string l = {})  // NOLINT
      : text(std::move(t)), link(std::move(l)) {}
  std::string text;
  std::string link;  // the target; the cell view wraps it in a redirect link
};

struct SheetTab {
  std::string gid;
  std::string name;
  std::vector<std::vector<SheetCell>> rows;
  // Served as they stand instead of what the rows make, when set.
  std::optional<std::string> csv;
  std::optional<std::string> cell_view;
  // The export's file name, in place of "<title> - <name>.csv"; an empty
  // text sends no Content-Disposition header.
  std::optional<std::string> export_name;
};

enum class Sharing {
  kAnyoneWithLink,
  kSignIn,    // every page redirects to the sign-in host
  kHtmlPage,  // every page is a 200 HTML page asking to sign in
};

struct Spreadsheet {
  std::string id;  // 20 or more letters, digits, "_" and "-"
  std::string title;
  std::vector<SheetTab> tabs;
  Sharing sharing = Sharing::kAnyoneWithLink;
  // Served as it stands instead of the tab list the tabs make, when set.
  std::optional<std::string> tab_list;
};

enum class Page { kExport, kTabList, kCellView };

enum class Fault {
  kNone,
  kNotFound,         // 404
  kBadRequest,       // 400
  kBusy429,          // 429
  kBusy503,          // 503
  kForbidden,        // 403
  kDrop,             // the head and half the body, then the connection closes
  kRedirectOff,      // a redirect to an outside host
  kRedirectHttp,     // a redirect to plain http on the document host
  kRedirectIP,       // a redirect to an IP literal
  kRedirectSignIn,   // a redirect to the sign-in host
  kRedirectLoop,     // redirects to itself, without end
  kRedirectThree,    // three redirects under the content domain, then served
  kHtml,             // a 200 HTML page
  kMultipleChoices,  // 300 without a Location
};

struct SeenRequest {
  std::string host;    // the Host header without its port, lower-cased
  std::string target;  // path and query
};

class FakeSheets {
 public:
  static constexpr std::string_view kDocHost = "docs.sheets.test";
  static constexpr std::string_view kSignInHost = "accounts.sheets.test";
  static constexpr std::string_view kContentDomain = "content.sheets.test";
  static constexpr std::string_view kRedirectHost = "redirect.sheets.test";

  static base::Result<std::unique_ptr<FakeSheets>> Start(uint16_t port = 0);
  ~FakeSheets();
  FakeSheets(const FakeSheets&) = delete;
  FakeSheets& operator=(const FakeSheets&) = delete;

  uint16_t port() const;
  // The PEM file of the certificate authority that signed the stand-in's
  // certificate.
  std::string CAFile() const;
  // The settings that point the program at the stand-in, as environment
  // variables and their values.
  std::vector<std::pair<std::string, std::string>> Environment() const;
  // "https://docs.sheets.test/spreadsheets/d/<id>/edit#gid=<gid>".
  static std::string Link(std::string_view id, std::string_view gid = "");

  void Add(Spreadsheet sheet);
  // Every answer of `page` for the spreadsheet (and the tab, unless gid is
  // empty) gives the fault until it is scripted again.
  void Script(std::string_view id, Page page, std::string_view gid, Fault f);
  // Exports are served on the document host itself rather than redirected.
  void ServeExportsDirectly(bool direct);
  void Reset();

  std::vector<SeenRequest> Requests() const;
  void ClearRequests();

  struct Impl;

 private:
  explicit FakeSheets(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A spreadsheet of five tabs under the given id, titled "Volunteer Roster":
//   "Summary" (gid 0)          a table of regions over a "Total" row
//   "North" (gid 1001)         cards of volunteers, their websites linked
//   "South" (gid 1002)         cards of volunteers, the same kind as North
//   "Calculator" (gid 2001)    formulas showing "#DIV/0!"
//   "Venues (cafés)" (gid 3001) cards of another kind
Spreadsheet DemoSpreadsheet(std::string id);

// CSV text of rows as the service writes its exports.
std::string SheetCSV(const std::vector<std::vector<SheetCell>>& rows);
// Rows of plain text cells.
std::vector<std::vector<SheetCell>> SheetRows(
    const std::vector<std::vector<std::string>>& rows);

}  // namespace orvane::fakes

#endif  // ORVANE_TESTS_FAKES_SHEETS_FAKE_SHEETS_H_
