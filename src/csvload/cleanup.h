// The clean-up steps every imported table passes through: legacy text, blank
// columns and rows, rows that describe the columns, report footers, summary
// rows, contact slot marks and spreadsheet text escapes. They never fail; the
// three that remove rows say so in a note.
#ifndef ORVANE_CSVLOAD_CLEANUP_H_
#define ORVANE_CSVLOAD_CLEANUP_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "csvload/text.h"

namespace orvane::csvload {

using Notes = std::vector<std::string>;

// Vertical tabs become line feeds, repetitions (0x1D) become lines, a notes
// service's page links are dropped, and a cell that is not UTF-8 is read as
// Windows-1252.
void DecodeLegacy(Row& row);
void DecodeLegacyAll(Row& header, std::vector<Row>& rows);
std::string JoinRepetitions(std::string_view cell);
std::string StripNotionPageRefs(std::string_view cell);

void DropBlankColumns(Row& header, std::vector<Row>& rows);
void DropBlankRows(std::vector<Row>& rows);
void DropColumnPreamble(std::vector<Row>& rows, Notes& notes);
bool NumericColumn(std::span<const Row> rows, size_t column);
void DropReportFooter(std::vector<Row>& rows, Notes& notes);
void DropSummaryRows(Row& header, std::vector<Row>& rows, Notes& notes);
// "a", "a" and "b", "a", "b" and "c" in double quotes.
std::string QuoteList(const std::vector<std::string>& names);
void StripGoogleSlotMarkers(const Row& header, std::vector<Row>& rows);
void UnwrapTextFormulas(std::vector<Row>& rows);
void StripTextEscapes(std::vector<Row>& rows);

// A total or average row under a header of width cells.
bool IsSummaryRow(const Row& row, size_t width);
struct TrimmedRows {
  std::vector<Row> kept;
  std::vector<std::string>
      left_out;  // the trimmed first cells of the summary rows
};
TrimmedRows TrimSummaryRows(std::vector<Row> rows, size_t width);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_CLEANUP_H_
