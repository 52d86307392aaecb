// XLSX workbooks: the one sheet with data becomes CSV text, with dates in any
// date format written as ISO days and amounts in the built-in currency formats
// written as dollar money. The workbook is read from a bounded ZIP with
// streamed XML (no document tree of a whole sheet is ever built); a DOCTYPE or
// entity declaration is refused.
#ifndef ORVANE_CSVLOAD_XLSX_H_
#define ORVANE_CSVLOAD_XLSX_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "csvload/read.h"

namespace orvane::csvload {

struct XlsxResult {
  std::string csv;
  std::string sheet;
};

base::Result<XlsxResult> XLSXToCSV(std::string_view bytes,
                                   const ConvertLimits& limits = {});

// Whether a number format code shows a date (a "d" or "y" outside quotes,
// brackets and escapes).
bool IsDateFormatCode(std::string_view code);
// Commas between thousands of the whole part ("1234567.5" gives "1,234,567.5").
std::string GroupThousands(std::string_view number);

namespace xlsx_internal {

// A style's number format: a built-in id, or a custom code.
struct NumFmt {
  int id = 0;
  std::string code;  // empty for built-in formats
};
// The display text of a stored number under a format, in the 1900 or 1904 date
// system.
std::string FormatNumber(std::string_view raw, const NumFmt& fmt,
                         bool date1904);
// Serial date to a date and time, rounded to the second; nothing for serials
// that do not name a real day.
std::optional<std::string> SerialToIso(double serial, bool date1904);
// Dollar money text of a stored amount with at least d decimals, and every
// decimal the amount has ("$1,234.50", "($12)", "$12.50" for 12.5 with none).
std::string Money(double value, int decimals);

}  // namespace xlsx_internal
}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_XLSX_H_
