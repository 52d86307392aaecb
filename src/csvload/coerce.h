// Cell text into typed record values: numbers and money in many national forms,
// dates in a chosen day/month order, date-times with and without zones, yes/no
// words, choices and lists of choices. One row becomes a record payload plus a
// Problem for every cell that does not fit its field.
#ifndef ORVANE_CSVLOAD_COERCE_H_
#define ORVANE_CSVLOAD_COERCE_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "csvload/text.h"
#include "design/field.h"

namespace orvane::csvload {

// One planned column: its header, its position in a data row, and the field
// that takes its values (none when the column is not imported).
struct PlanColumn {
  std::string header;
  size_t index = 0;
  std::optional<design::Field> field;
};

// Several headers that landed on one field: the field's title and the
// headers, in header order.
struct Collision {
  std::string field;
  std::vector<std::string> headers;
};

// The mapping of a file's columns onto the fields of one record type
// (BuildPlan, plan.h, makes the whole of it).
struct Plan {
  std::string doc_type;
  std::vector<PlanColumn> columns;  // one per header, in header order
  std::map<size_t, size_t>
      twins;  // date column index to the time column completing it
  std::vector<std::string> notes;     // headers a fallback rule matched
  std::vector<std::string> unfilled;  // fillable fields no header fills
  std::vector<Collision> collisions;

  // The columns that have a field, in header order.
  std::vector<const PlanColumn*> Mapped() const;

  // Notes on columns whose numbers a spreadsheet program shortened before
  // saving.
  std::vector<std::string> ShortenedNumberNotes(
      const std::vector<Row>& rows) const;
};

// One cell that did not fit.
struct Problem {
  int64_t row = 0;
  std::string column;
  std::string value;
  base::Error err{base::ErrorKind::kInvalidArgument};
  // "row %d, column %q: %v (value %q)"
  std::string String() const;
};

struct RowResult {
  json::Object payload;
  std::vector<Problem> problems;
};

RowResult RowPayload(int64_t row_number, const Row& row, std::string_view token,
                     const Plan& plan);
base::Result<json::Value> Coerce(std::string_view cell, std::string_view token,
                                 const design::Field& field);

base::Result<std::string> MatchOptionOf(std::string_view cell,
                                        const design::Field& field);
std::optional<std::string> MatchOption(const design::OptionList& options,
                                       std::string_view cell);
std::vector<std::string> SplitListCell(std::string_view cell);

std::optional<double> ParseNumber(std::string_view text);
struct CurrencySplit {
  std::string code;  // empty when none
  std::string rest;
};
CurrencySplit SplitCurrencyCode(std::string_view text);
bool IsCurrencyCode(std::string_view upper);
std::optional<std::string> StripDeclaredUnit(std::string_view label,
                                             std::string_view cell);
std::string TrimTrailingSeparator(std::string_view cell,
                                  const design::Field& field);
bool IsExportedNull(std::string_view cell, const design::Field& field);
bool IsZeroDate(std::string_view cell);

// The field's label, or its name when the label is blank.
std::string_view LabelOrName(const design::Field& field);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_COERCE_H_
