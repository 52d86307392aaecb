// The plan of a shared spreadsheet: every tab read (its CSV export and its
// cell links) and classified as a table, cards, a calculator or nothing
// usable, with a summary for the person of what each tab holds and which card
// tabs hold the same kind of record. Also what the sheet import endpoints use
// to turn one tab into headers and rows, to read a sibling tab for the
// analysis and to add a column naming the tab each row came from.
#ifndef ORVANE_SHEETIMPORT_PLAN_H_
#define ORVANE_SHEETIMPORT_PLAN_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "base/json.h"
#include "csvload/cards.h"
#include "csvload/read.h"
#include "csvload/text.h"
#include "net/http_client.h"
#include "sheetcsv/client.h"
#include "sheetcsv/service.h"

namespace orvane::sheetimport {

// Tabs read for one plan; the rest of a longer list is counted, not read.
inline constexpr size_t kMaxTabs = 50;
// What one tab's rows may hold: five times the import's data rows (room for
// titles, blank and summary rows), 16384 cells a row and 4 Mi cells in all.
inline constexpr size_t kMaxTabRows = 25000;
inline constexpr size_t kMaxRowCells = 16384;
inline constexpr size_t kMaxTabCells = size_t{1} << 22;

enum class Kind { kUnknown, kTable, kCards, kCalculator };
std::string_view KindName(Kind k);  // "unknown", "table", "cards", "calculator"

struct TabPlan {
  sheetcsv::Tab tab;
  Kind kind = Kind::kUnknown;
  // The tab's rows; for a table, the rows down to the header row, then the
  // data rows that are not summary rows.
  std::vector<csvload::Row> rows;
  int header_row = -1;
  std::vector<csvload::BlockRecord> cards;
  csvload::LinkMap links;
  size_t error_cells = 0;
  std::vector<std::string> dropped_summary_rows;
  std::string err;  // why the tab could not be read; empty when it was
};

struct Plan {
  std::string id;
  std::string title;  // the book part of the first export name that has one
  std::vector<TabPlan> tabs;
  size_t tabs_not_read = 0;  // tabs of the list beyond kMaxTabs
};

// Reads the tab list and every tab, one after another. Fails only when the
// tab list does (the client's errors); a tab that cannot be read says why in
// its plan.
base::Result<Plan> Analyze(net::HttpClient& client,
                           const sheetcsv::Service& service,
                           std::string_view id,
                           const base::CancelToken& cancel);

// CSV rows as the service exports them: quoted fields may hold commas, line
// breaks and doubled quotes, stray quotes are text, rows may differ in length,
// empty lines give no row, a leading byte-order mark is dropped. Rows, cells
// and cell lengths over the caps above are refused, never cut.
base::Result<std::vector<csvload::Row>> ReadRows(std::string_view csv);

// Sorts rows into a kind: cards first, then a calculator (any error value),
// then a table (a header row is found; summary rows under it are left out),
// else unknown. `links` may be null.
TabPlan ClassifyRows(std::vector<csvload::Row> rows,
                     const csvload::LinkMap* links);

// The trimmed first cells of a table's data rows.
std::vector<std::string> TableTitles(const TabPlan& tab);

struct TabTable {
  csvload::Row headers;
  std::vector<csvload::Row> rows;
  std::vector<std::string> sections;  // one per header
  Kind kind = Kind::kUnknown;
};

// A tab as headers and rows: cards as a table under `name_header` ("Name"
// when blank), a table under its header row; nothing for other kinds. Cards
// whose table would go over the caps are refused.
base::Result<TabTable> TableOf(const TabPlan& tab,
                               std::string_view name_header);
// ClassifyRows, then TableOf.
base::Result<TabTable> TabTableFrom(std::vector<csvload::Row> rows,
                                    const csvload::LinkMap* links,
                                    std::string_view name_header);

// The summary the person reads, as JSON.
json::Value Summary(const Plan& plan);

// A sibling tab's export as a table for the analysis (cards made a table
// without links); nothing for an empty tab, one without headers or a
// calculator.
std::optional<csvload::Table> SiblingTable(std::string_view csv,
                                           std::string_view name_header);

// Adds `header` after the first column, holding `value` in every row, when
// both are given, there is a header and none is already called that.
void WithSourceColumn(TabTable& table, std::string_view header,
                      std::string_view value);

}  // namespace orvane::sheetimport

#endif  // ORVANE_SHEETIMPORT_PLAN_H_
