/*
 * Pulls records one by one from the CSV reader into rows and refuses the whole tab once a cap is
 * passed.
 */
#include "csvload/csv.h"
#include "csvload/errors.h"
#include "sheetimport/plan.h"

namespace orvane::sheetimport {

base::Result<std::vector<csvload::Row>> ReadRows(std::string_view csv) {
  csvload::CsvReader::Options options;
  options.max_fields = kMaxRowCells;
  csvload::CsvReader reader(csv, options);
  std::vector<csvload::Row> rows;
  size_t cells = 0;
  csvload::Row row;
  while (true) {
    auto more = reader.Next(row);
    if (!more) return base::Fail(std::move(more).error());
    if (!*more) break;
    cells += row.size();
    // Tested only when a further record exists, so 25000 rows pass and the next is refused.
    if (rows.size() == kMaxTabRows) {
      return base::Fail(csvload::ErrTooManyRows());
    }
    if (cells > kMaxTabCells) {
      return base::Fail(base::ErrorKind::kTooLarge,
                        "this tab has more than " +
                            std::to_string(kMaxTabCells) +
                            " cells, more than the import can take");
    }
    rows.push_back(std::move(row));
    // The moved-from row is reset so that Next gets an empty one.
    row = {};
  }
  if (!rows.empty() && !rows[0].empty() &&
      rows[0][0].starts_with("\xEF\xBB\xBF")) {
    // The mark is three bytes long in UTF-8.
    rows[0][0].erase(0, 3);
  }
  return rows;
}

}  // namespace orvane::sheetimport
