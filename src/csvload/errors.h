// The import's refusals. Each is a base::Error whose message is the whole
// sentence a user sees; callers recognise them with Is(error, Sentinel), which
// looks at a payload that survives wrapping, never at the text.
#ifndef ORVANE_CSVLOAD_ERRORS_H_
#define ORVANE_CSVLOAD_ERRORS_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::csvload {

enum class Sentinel : unsigned {
  kNotCSV = 1u << 0,          // "this file is not a CSV"
  kAccessDatabase = 1u << 1,  // "this file is an Access database"
  kParadoxTable = 1u << 2,    // "this file is a Paradox table"
  kProgramFile = 1u << 3,     // "this file is a program, not a table"
  kTooLarge = 1u << 4,        // "csv is larger than the import limit"
  kTooManyRows = 1u << 5,     // "csv has more rows than the import limit"
};

// The bare text of a sentinel.
std::string_view SentinelText(Sentinel s);

// True when the error is, or wraps, the sentinel (typed refusals match more
// than one).
bool Is(const base::Error& error, Sentinel s);

// The bare sentinel errors.
base::Error ErrTooLarge();
base::Error ErrTooManyRows();

// "this file is not a CSV: <advice>", matching kNotCSV.
base::Error NotCSV(std::string_view advice);

// The three typed refusals: their own sentence, matching kNotCSV and their own
// sentinel.
base::Error ProgramFileError(std::string_view base_name);
base::Error AccessFileError(std::string_view ext);
base::Error ParadoxFileError();

// The payload of a date whose day/month order is open (see coerce.h).
struct AmbiguousDate {
  std::string value;
};
inline constexpr std::string_view kAmbiguousDateMessage =
    "ambiguous date: could be day/month or month/day \xE2\x80\x94 the wrong "
    "reading looks "
    "exactly like the right one, so the day/month order has to be stated for "
    "this column";
base::Error AmbiguousDateError(std::string value);
// The ambiguous date an error carries, or null.
const AmbiguousDate* AsAmbiguousDate(const base::Error& error);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_ERRORS_H_
