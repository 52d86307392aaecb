// Fuzz driver for the readers of a shared spreadsheet's pages and exports:
// the HTML tokenizer and cell-link walk, the tab list, the CSV rows, the tab
// classification with card tabs, the alignment of links with cells, the card
// table, the sibling table and the summary. Inputs are random cell views and
// exports written like the service's (tables of linked cells, card layouts,
// error values, scripts, comments, entities, deep nesting, long cells) and
// mutations of them. For every input: no crash, no input slower than ten
// seconds, links inside the view's grid (row -1 before any row) with a target,
// aligned links inside the CSV grid, cards with a title and four pairs or more,
// card tables as wide as their headers, and a summary that writes as JSON.
// Build with the asan preset and run: sheet_fuzz [seconds=30]
// [max_iterations=0] [seed].
#include <chrono>

#include "csvload/fuzz_util.h"
#include "sheetcsv/align.h"
#include "sheetcsv/client.h"
#include "sheetimport/plan.h"

namespace orvane::sheetimport::fuzz {
namespace {

using csvload::fuzz::Fail;
using csvload::fuzz::Rng;

// Cells that CSVOf has to quote (a comma, quotes, a line break) stand beside tags and entities,
// which ViewOf writes into the page unescaped. The error values include one in lower case with
// spaces around it.
const std::vector<std::string> kCells = {"Name",
                                         "Email",
                                         "Phone",
                                         "City",
                                         "Total",
                                         "Ann Lee",
                                         "a@b.test",
                                         "#REF!",
                                         "#N/A",
                                         " #div/0! ",
                                         "",
                                         " ",
                                         "Contact",
                                         "Website",
                                         "ann.example",
                                         "caf\xC3\xA9",
                                         "x,y",
                                         "say \"hi\"",
                                         "line\nbreak",
                                         "<b>bold</b>",
                                         "&amp;",
                                         "\xEF\xBB\xBF",
                                         "12",
                                         "Sheet1",
                                         "Average"};
// Fragments handed to Mutate. Many are halves, such as a tag, a comment, an attribute or an escape
// without its end, so that splicing one in leaves the reader in an open state.
const std::vector<std::string> kTokens = {"<tr>",
                                          "</tr>",
                                          "<td>",
                                          "</td>",
                                          "<th>",
                                          "<a href=\"",
                                          "\">",
                                          "</a>",
                                          "<script>",
                                          "</script>",
                                          "<!--",
                                          "-->",
                                          "<table>",
                                          "&#",
                                          "&quot;",
                                          "\"",
                                          ",",
                                          "\n",
                                          "\r\n",
                                          "items.push({name: \"",
                                          "\", gid: \"",
                                          "\\u00",
                                          "https://redirect.sheets.test/url?q=",
                                          "&amp;",
                                          "<",
                                          ">",
                                          "/>",
                                          "\x00"};

// Built once and shared by reference. The redirect host has to stay the same as the one written
// out in kTokens and ViewOf, or the links in the pages no longer belong to this service.
const sheetcsv::Service& FuzzService() {
  static const sheetcsv::Service s = [] {
    sheetcsv::Service v;
    v.doc_host = "docs.sheets.test";
    v.redirect_host = "redirect.sheets.test";
    return v;
  }();
  return s;
}

// A grid of cells: a table, or cards side by side.
std::vector<std::vector<std::string>> RandomGrid(Rng& rng) {
  std::vector<std::vector<std::string>> grid;
  if (rng.Chance(40)) {
    // step is at least 2, so a label at k * step and its value at k * step + 1 both fit in cards *
    // step columns. With a step of 3, the third card has its labels in column 6, its values in 7
    // and leaves 8 blank.
    const size_t cards = 1 + rng.Below(4), step = 2 + rng.Below(3);
    const size_t rows = 3 + rng.Below(10);
    grid.assign(rows + 1, std::vector<std::string>(cards * step));
    for (size_t k = 0; k < cards; ++k) {
      // The number keeps the title from being blank even when the picked cell is empty.
      grid[0][k * step] = rng.Pick(kCells) + " " + std::to_string(k);
      for (size_t r = 1; r <= rows; ++r) {
        grid[r][k * step] = rng.Pick(kCells);
        // Some labels are left without a value.
        if (rng.Chance(80)) grid[r][k * step + 1] = rng.Pick(kCells);
      }
    }
    return grid;
  }
  const size_t cols = 1 + rng.Below(rng.Chance(5) ? 220 : 8);
  const size_t rows = rng.Below(rng.Chance(5) ? 200 : 15);
  // The loop includes rows itself, so a grid has at least one row.
  for (size_t r = 0; r <= rows; ++r) {
    std::vector<std::string> row;
    // Some rows are shorter or longer than the rest, down to no cells at all. Such a row is an
    // empty line in the CSV, which gives no row, but still a table row in the view, so row numbers
    // on the two sides can drift apart.
    size_t n = rng.Chance(15) ? rng.Below(cols + 3) : cols;
    for (size_t c = 0; c < n; ++c) row.push_back(rng.Pick(kCells));
    grid.push_back(std::move(row));
  }
  return grid;
}

std::string CSVOf(const std::vector<std::vector<std::string>>& grid) {
  std::string out;
  for (const auto& row : grid) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) out.push_back(',');
      // Only cells that need it are quoted, with inner quotes doubled: say "hi" becomes "say
      // ""hi""".
      if (row[i].find_first_of(",\"\n") != std::string::npos) {
        out.push_back('"');
        for (char c : row[i]) {
          if (c == '"') out.push_back('"');
          out.push_back(c);
        }
        out.push_back('"');
      } else {
        out += row[i];
      }
    }
    out += "\r\n";
  }
  return out;
}

std::string ViewOf(Rng& rng,
                   const std::vector<std::vector<std::string>>& grid) {
  // The row tags inside the script are text, not markup, and must not count as a row.
  std::string out = "<html><head><script>var s = \"<tr><td>\";</script></head>";
  if (rng.Chance(10)) {
    // Now and then the page opens with thousands of elements that are never closed, to try the
    // walk on deep nesting.
    for (size_t i = 0, n = rng.Below(5000); i < n; ++i)
      out += "<table><tr><td><div>";
  }
  // The view has a row of column letters first and, in each later row, a cell with the row number.
  // Neither exists in the CSV, so positions in the page are offset from those in the export.
  out += "<table><tr><th></th><th>A</th></tr>";
  for (size_t r = 0; r < grid.size(); ++r) {
    out += "<tr><th>" + std::to_string(r + 1) + "</th>";
    for (const auto& cell : grid[r]) {
      out += "<td>";
      if (!cell.empty() && rng.Chance(30)) {
        // The row number goes into the target, so links from different rows differ. The entity
        // stands for an ampersand, which ends the q parameter.
        out += "<a href=\"https://redirect.sheets.test/url?q=https://" +
               std::to_string(r) + ".example/&amp;sa=D\">" + cell + "</a>";
      } else if (rng.Chance(5)) {
        // The cell sits in a comment, so the view shows it blank while the CSV has its text.
        out += "<!-- " + cell + " -->";
      } else {
        out += cell;
      }
      // HTML lets a cell go without its end tag; the next cell or the row's end closes it.
      if (rng.Chance(90)) out += "</td>";
    }
    out += "</tr>";
  }
  // The page stops inside a very long attribute, with neither the quote nor the tag closed.
  if (rng.Chance(5)) out += "<td><a href=\"" + std::string(20000, 'x');
  return out;
}

std::string TabListOf(Rng& rng) {
  std::string out = "<script>";
  for (size_t i = 0, n = rng.Below(6); i < n; ++i) {
    // After the name come a complete escape, a hex escape with one digit instead of two, and an
    // escaped quote that does not end the string.
    out += "items.push({name: \"" + rng.Pick(kCells) + "\\u00e9\\x4\\\"" +
           "\", pageUrl: \"x\", gid: \"" + std::to_string(rng.Below(4)) +
           "\"});";
  }
  return out + "</script>";
}

// Takes one input through the steps ReadTab follows, from links and rows to alignment and
// classification, then on to the table and the summary. Each step works on the result of the one
// before, and a rule that does not hold is reported through Fail with the input.
void Check(std::string_view csv, std::string_view view, std::string_view list) {
  const auto start = std::chrono::steady_clock::now();
  const std::string input = std::string(csv) + "\n----\n" + std::string(view);
  std::vector<sheetcsv::CellLink> links =
      sheetcsv::ParseCellLinks(view, FuzzService());
  for (const auto& l : links) {
    // A cell before the first row counts in row -1, as the walk starts there.
    if (l.row < -1 || l.col < 0 || l.url.empty()) {
      Fail("sheet_fuzz", input, "a link outside the view or without a target");
    }
  }
  for (const auto& t : sheetcsv::ParseTabList(list)) {
    if (t.gid.empty()) Fail("sheet_fuzz", list, "a tab without a gid");
  }
  auto rows = ReadRows(csv);
  // A refusal over a cap is a valid outcome, but it must say why. Without rows there is nothing
  // left to align or classify.
  if (!rows) {
    if (rows.error().message().empty()) {
      Fail("sheet_fuzz", input, "a refusal without a message");
    }
    return;
  }
  csvload::LinkMap map = sheetcsv::AlignLinks(*rows, links);
  for (const auto& [at, url] : map) {
    // The row is tested against the grid before it is used as an index in the last condition, so
    // this order must stay.
    if (at.first < 0 || static_cast<size_t>(at.first) >= rows->size() ||
        at.second < 0 ||
        static_cast<size_t>(at.second) >= (*rows)[at.first].size()) {
      Fail("sheet_fuzz", input, "an aligned link outside the CSV grid");
    }
  }
  TabPlan tab = ClassifyRows(*rows, map.empty() ? nullptr : &map);
  for (const auto& card : tab.cards) {
    if (card.title.empty() || card.fields.size() < 4) {
      Fail("sheet_fuzz", input, "a card without a title or four pairs");
    }
  }
  // TableOf gives an empty result instead of an error when the header row is out of range, so a
  // wrong index has to be caught here.
  if (tab.kind == Kind::kTable &&
      (tab.header_row < 0 ||
       static_cast<size_t>(tab.header_row) >= tab.rows.size())) {
    Fail("sheet_fuzz", input, "a table without its header row");
  }
  // The blank name reaches TableOf as it is, without the fallback that TabTableFrom applies.
  auto table = TableOf(tab, "");
  if (table) {
    // This holds for an empty result too, where both sizes are 0.
    if (table->sections.size() != table->headers.size()) {
      Fail("sheet_fuzz", input, "sections not one per header");
    }
    // Only card tables must have rows of equal width; a plain table keeps the uneven rows of its
    // CSV.
    if (tab.kind == Kind::kCards) {
      for (const auto& r : table->rows) {
        if (r.size() != table->headers.size()) {
          Fail("sheet_fuzz", input, "a card row not as wide as the headers");
        }
      }
    }
    // Run on tables of every shape that got this far; its result is not looked at.
    WithSourceColumn(*table, "Source", "Tab");
  } else if (table.error().message().empty()) {
    Fail("sheet_fuzz", input, "a refusal without a message");
  }
  (void)SiblingTable(csv, "Name");
  Plan plan;
  tab.tab = {"0", "Tab"};
  // The tab is listed twice so that the summary has two tabs with the same content to compare.
  plan.tabs = {tab, tab};
  std::string summary = json::WriteCompact(Summary(plan));
  if (summary.empty() || summary.front() != '{') {
    Fail("sheet_fuzz", input, "a summary that is not JSON");
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (took.count() > 10.0) {
    Fail("sheet_fuzz", input, "an input took more than ten seconds");
  }
}

}  // namespace
}  // namespace orvane::sheetimport::fuzz

int main(int argc, char** argv) {
  using namespace orvane::sheetimport::fuzz;
  using orvane::csvload::fuzz::Loop;
  using orvane::csvload::fuzz::Mutate;
  std::vector<std::string> corpus;
  {
    // A fixed seed gives the same corpus in every run. Sixteen grids make 32 entries, with CSV and
    // pages mixed, so a mutation of one kind has text of the other at hand.
    Rng seed(1);
    for (int i = 0; i < 16; ++i) {
      auto grid = RandomGrid(seed);
      corpus.push_back(CSVOf(grid));
      corpus.push_back(ViewOf(seed, grid));
    }
  }
  return Loop("sheet_fuzz", argc, argv, [&](Rng& rng) {
    // The CSV and the view come from one grid, so that links have cells to match. They are then
    // mutated independently, which also yields pairs that disagree, while the inputs left alone
    // get further into the later steps. The order of the draws decides what a given seed produces.
    auto grid = RandomGrid(rng);
    std::string csv = CSVOf(grid);
    std::string view = ViewOf(rng, grid);
    std::string list = TabListOf(rng);
    if (rng.Chance(50)) csv = Mutate(rng, csv, kTokens, corpus);
    if (rng.Chance(50)) view = Mutate(rng, view, kTokens, corpus);
    if (rng.Chance(30)) list = Mutate(rng, list, kTokens, corpus);
    Check(csv, view, list);
  });
}
