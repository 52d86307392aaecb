// What the template builders share: small makers for filters, references,
// columns and colour maps, workflow definitions written as JSON text, sample
// records with fresh identifiers, and the calendar rules by which sample dates
// are written and moved.
#ifndef ORVANE_TEMPLATES_KIT_H_
#define ORVANE_TEMPLATES_KIT_H_

#include <date/date.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "design/field.h"
#include "design/filter.h"
#include "design/form.h"
#include "design/view.h"
#include "model/document.h"
#include "templates/templates.h"

namespace orvane::templates::kit {

// ---- Design items. ----

// A condition of field, operator and value, stored without a kind.
design::FilterPtr Cond(std::string field, std::string op, json::Value value);
// A condition without a value ("empty", "not_empty").
design::FilterPtr Cond(std::string field, std::string op);
design::FilterPtr And(std::vector<design::FilterPtr> children);
design::FilterPtr Or(std::vector<design::FilterPtr> children);

// A reference to one record type; `reverse_label` names the list the target's
// page shows of the referring records (none when empty).
design::ReferenceConfig Ref(std::string target, std::string reverse_label = "");
// A reference that also lists its allowed types.
design::ReferenceConfig RefTypes(std::vector<std::string> types,
                                 std::string reverse_label = "");

// Columns of (field, label); the first is "wide", as every template's first
// column is.
std::vector<design::Column> Columns(
    std::initializer_list<std::pair<std::string_view, std::string_view>> cols);
// Columns that carry only their field.
std::vector<design::Column> BareColumns(
    std::initializer_list<std::string_view> fields);

// Grouping by a choice field, with the colour of every option that has one;
// no colour map when none has.
design::GroupBy GroupByOptions(const design::Form& form,
                               std::string_view field);

// The display settings every template uses.
json::Object Display(std::string_view accent);

// Navigation: a dashboard entry with its label, and entries naming views.
design::NavItem NavDashboard(std::string name, std::string label);
std::vector<design::NavItem> NavViews(
    std::initializer_list<std::string_view> views);

// ---- Workflows. ----

// A definition object from its JSON text. The texts are the program's own, so
// one that does not parse is a programming error: the process stops with the
// parser's message (every template is built by the tests).
json::Object Json(std::string_view text);

// A record trigger of `kind` on `type`; with field names, it fires only on an
// update that changes one of them.
json::Object Trigger(std::string_view kind, std::string_view type,
                     std::initializer_list<std::string_view> changed = {});
// A hosted workflow of the keys name, scope, trigger, steps and prompt.
json::Object HostedWorkflow(std::string_view name, json::Object trigger,
                            std::vector<json::Value> steps,
                            std::string_view prompt);
// The steps of `a` followed by those of `b`.
std::vector<json::Value> Concat(std::vector<json::Value> a,
                                std::vector<json::Value> b);

// ---- Sample records. ----

// A record of `type` with a fresh identifier.
model::Document Record(std::string type, std::string title,
                       json::Object payload,
                       std::optional<std::string> parent = std::nullopt);

// A JSON number from a double, in its shortest form.
json::Value Number(double d);

// Reads of a row of a sample table; a missing key reads as empty.
std::string Str(const json::Value& row, std::string_view key);
const json::Array& Rows(const json::Value& row, std::string_view key);
// A copy of the value (null when absent).
json::Value Val(const json::Value& row, std::string_view key);

// ---- Dates. ----

// The local calendar day of `now`.
date::local_days Today(const BuildTime& now);
// "YYYY-MM-DD".
std::string DayText(date::local_days day);
// The day `days` calendar days after today (before, when negative).
std::string DaysFromToday(const BuildTime& now, int days);
// Years, months and days added to a day the way a calendar clock does it: a
// day past the end of its month runs into the next (31 September is 1
// October, 29 February of a common year is 1 March).
date::local_days AddDate(date::local_days day, int years, int months, int days);
// Today's month and day in `year`, a day past the month's end running into
// the next (29 February of a common year is 1 March).
std::string SameDayIn(const BuildTime& now, int year);
// A date written exactly "YYYY-MM-DD" (four, two and two digits) that names a
// real day; nothing otherwise.
std::optional<date::local_days> ParseDay(std::string_view text);
// Midnight UTC of a day, in Unix milliseconds.
int64_t UtcMidnightMillis(int y, unsigned m, unsigned d);
// Whole periods of `period_ms` from `anchor_ms` to `now_ms`, truncated toward
// zero (negative before the anchor).
int64_t WholePeriods(int64_t now_ms, int64_t anchor_ms, int64_t period_ms);

}  // namespace orvane::templates::kit

#endif  // ORVANE_TEMPLATES_KIT_H_
