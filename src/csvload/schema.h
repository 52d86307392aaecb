// Schema inference: one proposed field per column of a clean table, with its
// name, label, type, options, currency, unit and decimals, and one sentence
// saying why. The type comes first from the values; then the column's name
// overrules or sharpens it where values cannot tell (a barcode is digits but no
// number, a Unix time under "Created" is a moment).
#ifndef ORVANE_CSVLOAD_SCHEMA_H_
#define ORVANE_CSVLOAD_SCHEMA_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csvload/text.h"
#include "csvload/values.h"
#include "design/field.h"

namespace orvane::csvload {

struct InferredField {
  design::Field field;  // name, label, type, options, currency, unit, decimals
  std::string column;   // the header as in the file
  std::string reason;   // lower-case first letter, no closing full stop
  bool needs_date_format = false;
  std::vector<std::string>
      sample_values;  // the first three of the column's own values
};

// siblings: per header, values of like-named columns of other tables (may be
// short).
std::vector<InferredField> InferSchema(const Row& headers,
                                       const std::vector<Row>& rows,
                                       const std::vector<Values>& siblings,
                                       std::string_view currency_hint);
std::vector<InferredField> InferSchemaWith(const Row& headers,
                                           const std::vector<Row>& rows,
                                           const std::vector<Values>& siblings);

// The trimmed non-blank cells of a column, in row order.
Values ColumnValues(const std::vector<Row>& rows, size_t index);
// The one currency code all values name, or empty.
std::string CurrencyCode(const Values& values);
std::string SharedCurrencyColumn(const Row& headers,
                                 const std::vector<Row>& rows);
// The currency a header names in a closing parenthesis ("Price (€)"); an empty
// code for a bare dollar sign.
std::optional<std::string> HeaderCurrency(std::string_view header);
struct HeaderDate {
  std::string layout;  // a date-order token, or empty for year-month-day
  std::string stripped;
};
std::optional<HeaderDate> HeaderDateFormat(std::string_view text);
std::string HeaderDateLayout(std::string_view header);
std::optional<std::string> SharedUnit(const Values& values);
bool EchoesHeader(std::string_view header, const Values& values,
                  size_t row_count);
bool NamesItself(std::string_view header, std::string_view cell);
void PairTimeTwins(const Row& headers, const std::vector<Row>& rows,
                   std::vector<InferredField>& fields);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_SCHEMA_H_
