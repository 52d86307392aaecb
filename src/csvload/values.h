// Tests of single cell values and of value lists that type inference, coercion
// and the import planning share: no-value marks, tick marks, Access hyperlinks,
// money, percentages, shortened numbers, dates, and choice lists.
#ifndef ORVANE_CSVLOAD_VALUES_H_
#define ORVANE_CSVLOAD_VALUES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "design/field.h"

namespace orvane::csvload {

using Values = std::vector<std::string>;

bool IsExcelError(std::string_view v);
bool IsDashBlank(std::string_view v);
bool IsNoValueMark(std::string_view v);
Values WithoutExcelErrors(const Values& values);
bool IsTickMark(std::string_view v);
// The address of a Microsoft Access hyperlink cell.
std::optional<std::string> AccessHyperlink(std::string_view v);
bool LooksCurrency(std::string_view v);
bool HasSignificantLeadingZero(std::string_view v);
bool IsExcelShortened(std::string_view v);
bool IsLongWholeNumber(std::string_view v);
bool LooksDialled(std::string_view v);
bool IsClockToTheSecond(std::string_view v);
// The number before a "%", as written ("12.5%" gives 12.5).
std::optional<double> ParsePercent(std::string_view v);

struct DateColumn {
  bool is_date = false;
  bool ambiguous = false;
};
DateColumn LooksDateColumn(const Values& values);
// The date-order token the values prove, or empty.
std::string ColumnDateLayout(const Values& values);

Values DistinctPreservingOrder(const Values& values);
size_t PercentileLen(const Values& values, int percent);

std::optional<design::OptionList> ChoicesSplit(const Values& values,
                                               std::string_view sep,
                                               bool singles);
std::optional<design::OptionList> TickedChoicesWith(const Values& values,
                                                    bool singles);
std::optional<design::OptionList> QuotedTagColumn(const Values& values);
std::optional<design::OptionList> GluedChoices(const Values& distinct);
std::optional<std::vector<std::string>> QuotedTagCell(std::string_view v);
bool PartsStandAlone(const Values& values,
                     const std::vector<std::string>& multi,
                     std::string_view sep);

struct TypeGuess {
  std::string type;
  std::string reason;
  design::OptionList options;
  bool needs_date_format = false;
};
// The field type of a column from its trimmed non-blank values, with one
// sentence why.
TypeGuess InferType(const Values& values, size_t sampled_rows);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_VALUES_H_
