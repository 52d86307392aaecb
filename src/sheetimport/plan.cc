/*
 * Turns a shared spreadsheet into a plan, and one tab of it into headers and rows. Analyze lists
 * the tabs and reads them in order through ReadTab, which fetches the export, parses it, adds
 * links where it can and hands the rows to ClassifyRows. TableTitles and TableOf work from the
 * TabPlan that comes out; TabTableFrom and SiblingTable run the same classification on rows or CSV
 * text already at hand, without fetching.
 */
#include "sheetimport/plan.h"

#include "csvload/cleanup.h"
#include "csvload/errors.h"
#include "sheetcsv/align.h"
#include "sheetcsv/links.h"

namespace orvane::sheetimport {
namespace {

// One tab's reading: its export, its rows and its links; a failure is said in
// the tab's plan.
TabPlan ReadTab(net::HttpClient& client, const sheetcsv::Service& service,
                std::string_view id, const sheetcsv::Tab& tab,
                std::string& title, const base::CancelToken& cancel) {
  TabPlan plan;
  // Set before the first fetch so that an early return still says which tab failed.
  plan.tab = tab;
  auto exported = sheetcsv::FetchNamed(client, service, id, tab.gid, cancel);
  if (!exported) {
    plan.err = exported.error().message();
    return plan;
  }
  auto rows = ReadRows(exported->csv);
  if (!rows) {
    plan.err = rows.error().message();
    return plan;
  }
  // The rows stand for the tab from here on, so the raw text is let go before the links are
  // fetched.
  exported->csv = {};
  if (title.empty()) {
    std::string book = sheetcsv::SplitExportName(exported->name).book;
    if (!book.empty()) title = std::move(book);
  }
  csvload::LinkMap links;
  // Links only add to a tab; a tab whose cell view cannot be read keeps its
  // rows without them.
  if (auto found = sheetcsv::TabLinks(client, service, id, tab.gid, cancel)) {
    links = sheetcsv::AlignLinks(*rows, *found);
  }
  plan = ClassifyRows(std::move(*rows), links.empty() ? nullptr : &links);
  // ClassifyRows built a new plan, which knows nothing of the tab, so it is set again.
  plan.tab = tab;
  return plan;
}

}  // namespace

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::kTable:
      return "table";
    case Kind::kCards:
      return "cards";
    case Kind::kCalculator:
      return "calculator";
    case Kind::kUnknown:
      break;
  }
  return "unknown";
}

base::Result<Plan> Analyze(net::HttpClient& client,
                           const sheetcsv::Service& service,
                           std::string_view id,
                           const base::CancelToken& cancel) {
  ORVANE_ASSIGN_OR_RETURN(std::vector<sheetcsv::Tab> tabs,
                          sheetcsv::Tabs(client, service, id, cancel));
  Plan plan;
  plan.id = std::string(id);
  if (tabs.size() > kMaxTabs) {
    plan.tabs_not_read = tabs.size() - kMaxTabs;
    tabs.resize(kMaxTabs);
  }
  for (const sheetcsv::Tab& tab : tabs) {
    ORVANE_RETURN_IF_ERROR(cancel.Check());
    plan.tabs.push_back(ReadTab(client, service, id, tab, plan.title, cancel));
  }
  // ReadTab turns a failed fetch into the tab's err, so a cancel during the last tab would
  // otherwise pass as a finished plan.
  ORVANE_RETURN_IF_ERROR(cancel.Check());
  return plan;
}

TabPlan ClassifyRows(std::vector<csvload::Row> rows,
                     const csvload::LinkMap* links) {
  TabPlan plan;
  if (links != nullptr) plan.links = *links;
  // Counted over the rows as given, so an error in a summary row also makes a calculator of what
  // would be a table.
  for (const auto& row : rows) {
    for (const auto& cell : row) {
      if (sheetcsv::IsSpreadsheetError(cell)) ++plan.error_cells;
    }
  }
  plan.cards = csvload::ReadTransposedBlocksWithLinks(rows, links);
  // Cards outrank errors: a card tab with one error cell stays kCards and merely reports
  // error_cells as 1.
  if (!plan.cards.empty()) {
    plan.kind = Kind::kCards;
  } else if (plan.error_cells > 0) {
    plan.kind = Kind::kCalculator;
  } else if (int h = csvload::PickHeaderRow(rows); h >= 0) {
    plan.kind = Kind::kTable;
    plan.header_row = h;
    // The rows under the header move out, are trimmed and come back. With 10 rows and h = 2, seven
    // go to data, resize keeps the first three and drops the moved-from rest, then the kept rows
    // follow. Keys in plan.links still count rows as they were passed in.
    std::vector<csvload::Row> data(
        std::make_move_iterator(rows.begin() + h + 1),
        std::make_move_iterator(rows.end()));
    rows.resize(static_cast<size_t>(h) + 1);
    csvload::TrimmedRows trimmed = csvload::TrimSummaryRows(std::move(data));
    for (auto& r : trimmed.kept) rows.push_back(std::move(r));
    plan.dropped_summary_rows = std::move(trimmed.left_out);
  }
  plan.rows = std::move(rows);
  return plan;
}

std::vector<std::string> TableTitles(const TabPlan& tab) {
  std::vector<std::string> out;
  if (tab.kind != Kind::kTable || tab.header_row < 0) return out;
  for (size_t i = static_cast<size_t>(tab.header_row) + 1; i < tab.rows.size();
       ++i) {
    const csvload::Row& row = tab.rows[i];
    if (row.empty()) continue;
    // A blank first cell gives no title, so the result can be shorter than the data rows and need
    // not match them by index.
    std::string_view first = csvload::Trim(row[0]);
    if (!first.empty()) out.emplace_back(first);
  }
  return out;
}

base::Result<TabTable> TableOf(const TabPlan& tab,
                               std::string_view name_header) {
  TabTable out;
  out.kind = tab.kind;
  if (tab.kind == Kind::kCards) {
    if (tab.cards.size() > static_cast<size_t>(csvload::kMaxRows)) {
      return base::Fail(csvload::ErrTooManyRows());
    }
    // Counted before the table is built, so one that is too large is refused without being made.
    // At the full 16384 columns the cell cap still allows 256 cards, as 16384 * 256 is 4 Mi.
    const size_t columns = csvload::CardTableColumns(tab.cards, name_header);
    if (columns > kMaxRowCells || columns * tab.cards.size() > kMaxTabCells) {
      return base::Fail(base::ErrorKind::kTooLarge,
                        "the cards of this tab make a table of " +
                            std::to_string(columns) +
                            " columns, more than the import can take");
    }
    csvload::CardTable t =
        csvload::CardsAsTableWithSections(tab.cards, name_header);
    out.headers = std::move(t.headers);
    out.rows = std::move(t.rows);
    out.sections = std::move(t.sections);
  } else if (tab.kind == Kind::kTable && tab.header_row >= 0 &&
             static_cast<size_t>(tab.header_row) < tab.rows.size()) {
    const size_t h = static_cast<size_t>(tab.header_row);
    out.headers = tab.rows[h];
    out.rows.assign(tab.rows.begin() + static_cast<long>(h) + 1,
                    tab.rows.end());
    out.sections.assign(out.headers.size(), "");
  }
  return out;
}

base::Result<TabTable> TabTableFrom(std::vector<csvload::Row> rows,
                                    const csvload::LinkMap* links,
                                    std::string_view name_header) {
  TabPlan plan = ClassifyRows(std::move(rows), links);
  // The fallback for a blank name is applied here; TableOf passes on the name it is given.
  std::string_view name =
      csvload::Trim(name_header).empty() ? "Name" : name_header;
  return TableOf(plan, name);
}

std::optional<csvload::Table> SiblingTable(std::string_view csv,
                                           std::string_view name_header) {
  auto rows = ReadRows(csv);
  // A failed read counts as no table; its error is not passed on.
  if (!rows || rows->empty()) return std::nullopt;
  auto t = TabTableFrom(std::move(*rows), nullptr, name_header);
  if (!t || t->headers.empty() || t->kind == Kind::kCalculator) {
    return std::nullopt;
  }
  csvload::Table table;
  table.header = std::move(t->headers);
  table.rows = std::move(t->rows);
  return table;
}

void WithSourceColumn(TabTable& table, std::string_view header,
                      std::string_view value) {
  std::string_view want = csvload::Trim(header);
  if (want.empty() || value.empty() || table.headers.empty()) return;
  for (const auto& h : table.headers) {
    if (csvload::EqualFold(csvload::Trim(h), want)) return;
  }
  // headers is not empty at this point, so begin() + 1 is at most end().
  table.headers.insert(table.headers.begin() + 1, std::string(header));
  if (!table.sections.empty()) {
    table.sections.insert(
        table.sections.begin() +
            static_cast<long>(std::min<size_t>(1, table.sections.size())),
        "");
  }
  for (auto& row : table.rows) {
    // A row without cells gets the value as its only cell; others get it second, and short rows
    // are not padded.
    row.insert(row.begin() + static_cast<long>(std::min<size_t>(1, row.size())),
               std::string(value));
  }
}

}  // namespace orvane::sheetimport
