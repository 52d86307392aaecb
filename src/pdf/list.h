// The list PDF of a view: computed view data turned into column headers and
// text rows, cut at a limit, an optional totals row, and the table laid out
// on landscape A4 pages with the header row repeated on every page.
#ifndef ORVANE_PDF_LIST_H_
#define ORVANE_PDF_LIST_H_

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "design/form.h"
#include "design/view.h"

namespace orvane::pdf {

using TextRow = std::vector<std::string>;

// What the table is built from: the effective view (overlay applied), its
// form (may be null), and the title and title-suffix fields of its record
// type (either may be empty).
struct ListSource {
  const design::View* view = nullptr;
  const design::Form* form = nullptr;
  std::string title_field;
  std::string suffix_field;
};

struct ListTable {
  std::vector<std::string> headers;
  std::vector<TextRow> rows;
};

// Headers and rows of view data ({"rows": [...]} or {"groups": [...]}): the
// view's columns (else the form's showable fields), one title column, and a
// first column with each row's group label when the view groups by a field
// that is not a column.
ListTable ListFromViewData(const ListSource& source, const json::Value& data);

struct CappedList {
  std::string title;
  std::vector<TextRow> rows;
  size_t matching = 0;  // rows before the cut
};

// Keeps the first `limit` rows; a cut list is titled "T (first 2,000 of
// 2,500)". `matching` is the number of rows the view yielded when `rows`
// already holds only the first of them; by default it is rows.size().
CappedList CapList(std::string title, std::vector<TextRow> rows, size_t limit,
                   std::optional<size_t> matching = std::nullopt);

// Field name -> "sum", "avg", "min" or "max".
using TotalsRequest = std::map<std::string, std::string, std::less<>>;

// "amount:sum, rate:avg": pairs split at ",", each at its first ":", both
// halves trimmed; pairs with another stat or no field are dropped, a later
// pair for a field replaces an earlier one. None when no pair is valid.
std::optional<TotalsRequest> ParseTotals(std::string_view text);

// The totals row: "Totals" in the group column, else in the title column, and
// for each number or currency column with a requested stat, the stat over the
// rows' numbers ("Sum $1,234.50"). None without a form or without any such
// column.
std::optional<TextRow> ListTotals(const ListSource& source,
                                  const json::Value& data,
                                  const TotalsRequest& request);

// The table on landscape A4 pages ("List" when the title is empty; "Nothing
// to show." without headers). Errors are the writer's.
base::Result<std::string> RenderListWithTotals(
    std::string_view title, const std::vector<std::string>& headers,
    const std::vector<TextRow>& rows, const TextRow* totals);

// The pieces of the layout, exposed for their tests.
namespace layout {
// The title column's header from the labels of the title and suffix fields.
std::string TitleHeader(std::string_view title_label,
                        std::string_view suffix_label);
// Column widths from natural widths: scaled up to fill `table` when they
// fit; otherwise narrow columns keep their width and the rest share what is
// left.
std::vector<double> ColumnWidths(const std::vector<double>& natural,
                                 double table);
}  // namespace layout

}  // namespace orvane::pdf

#endif  // ORVANE_PDF_LIST_H_
