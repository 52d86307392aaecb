// The default views of a record type an import creates: which columns its
// table view shows, in which order, and whether a calendar view is made and
// which fields place its entries.
#ifndef ORVANE_CSVLOAD_DEFAULTVIEW_H_
#define ORVANE_CSVLOAD_DEFAULTVIEW_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "csvload/titles.h"
#include "design/field.h"

namespace orvane::csvload {

// The field names of the table view's columns, title first; none when the
// view would list every field anyway (it then shows them all).
std::optional<std::vector<std::string>> DefaultViewColumns(
    const std::vector<design::Field>& fields, std::string_view title,
    std::string_view suffix, const ColumnFacts& facts);

// Whether every value of a column repeats words of the title in its row.
bool EchoesTitle(const std::vector<std::string>& column,
                 const std::vector<std::string>& title);
// Lower-cased runs of letters and digits of any script.
std::vector<std::string> Words(std::string_view text);
// Fields of exported list items that only project the title.
std::vector<std::string> ListsTitleProjections(
    const std::vector<design::Field>& fields);

// The calendar view of the new fields ("documentType" left empty for the
// caller), or none when no field makes a good start.
std::optional<json::Object> CalendarView(
    const std::vector<design::Field>& fields, std::string_view label,
    std::string_view title);

bool RecordStamp(std::string_view name);
bool EndNamed(std::string_view name);
bool PlannedDayNamed(std::string_view name);
bool WindowNamed(std::string_view name);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_DEFAULTVIEW_H_
