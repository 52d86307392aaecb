// The clean-up steps every imported table passes through: legacy text, blank
// columns and rows, rows that describe the columns, report footers, summary
// rows, contact slot marks and spreadsheet text escapes. They never fail; the
// three that remove rows say so in a note.
#ifndef ORVANE_CSVLOAD_CLEANUP_H_
#define ORVANE_CSVLOAD_CLEANUP_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "csvload/text.h"

namespace orvane::csvload {

using Notes = std::vector<std::string>;
// The spreadsheet row of each data row. The steps that remove rows remove
// their numbers too; null when nobody keeps them.
using RowLines = RowNumbers;
// Removes the numbers of the rows from `from` up to `to` (not included),
// when numbers are kept.
void EraseLines(RowLines* lines, size_t from, size_t to);

// Vertical tabs become line feeds, repetitions (0x1D) become lines, a notes
// service's page links are dropped, and a cell that is not UTF-8 is read as
// Windows-1252.
void DecodeLegacy(Row& row);
void DecodeLegacyAll(Row& header, std::vector<Row>& rows);
std::string JoinRepetitions(std::string_view cell);
std::string StripNotionPageRefs(std::string_view cell);

void DropBlankColumns(Row& header, std::vector<Row>& rows);
void DropBlankRows(std::vector<Row>& rows, RowLines* lines = nullptr);
void DropColumnPreamble(std::vector<Row>& rows, Notes& notes,
                        RowLines* lines = nullptr);
bool NumericColumn(std::span<const Row> rows, size_t column);
void DropReportFooter(std::vector<Row>& rows, Notes& notes,
                      RowLines* lines = nullptr);
void DropSummaryRows(Row& header, std::vector<Row>& rows, Notes& notes,
                     RowLines* lines = nullptr);
// "a", "a" and "b", "a", "b" and "c" in double quotes.
std::string QuoteList(const std::vector<std::string>& names);
void StripGoogleSlotMarkers(const Row& header, std::vector<Row>& rows);
void UnwrapTextFormulas(std::vector<Row>& rows);
void StripTextEscapes(std::vector<Row>& rows);

// The file's own total, average or count: the row's first filled cell is a
// summary word ("Total", "Grand Total:", "Average") and every filled cell
// after it is an amount, at least one.
bool IsSummaryRow(const Row& row);
// Which rows are summary rows; none when they would be as many as the other
// rows (a table of statistics is the person's own data, not totals).
std::vector<bool> SummaryRows(const std::vector<Row>& rows);
struct TrimmedRows {
  std::vector<Row> kept;
  std::vector<std::string>
      left_out;  // the trimmed summary words of the rows left out
};
// The rows without their summary rows; the one rule of uploads and of the
// tabs of a shared spreadsheet.
TrimmedRows TrimSummaryRows(std::vector<Row> rows);
// Leaves out the summary rows of a read table, with a note naming them.
void DropTotalRows(std::vector<Row>& rows, Notes& notes,
                   RowLines* lines = nullptr);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_CLEANUP_H_
