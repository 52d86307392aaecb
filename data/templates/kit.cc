/*
 * Builds the pieces that templates are made of: filters, columns, references, navigation items,
 * workflow JSON and example documents, along with the calendar arithmetic behind their dates. The
 * builders take their strings and lists by value and move them into the result, or copy from
 * views, so most results stand on their own; Rows is the exception, as it hands back a reference.
 * The date helpers work on whole local days: Today turns the build time into a day in the chosen
 * zone, the others add to it, and DayText writes it in the form that ParseDay reads.
 */
#include "templates/kit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/log.h"
#include "base/uuid.h"

namespace orvane::templates::kit {

design::FilterPtr Cond(std::string field, std::string op, json::Value value) {
  auto f = std::make_shared<design::Filter>();
  f->field = std::move(field);
  f->op = std::move(op);
  f->value = std::move(value);
  return f;
}

// Leaves the filter's value untouched, for operators such as "not_empty" that compare with
// nothing.
design::FilterPtr Cond(std::string field, std::string op) {
  auto f = std::make_shared<design::Filter>();
  f->field = std::move(field);
  f->op = std::move(op);
  return f;
}

namespace {

design::FilterPtr Group(std::string kind,
                        std::vector<design::FilterPtr> children) {
  auto f = std::make_shared<design::Filter>();
  f->kind = std::move(kind);
  f->children = std::move(children);
  return f;
}

}  // namespace

design::FilterPtr And(std::vector<design::FilterPtr> children) {
  return Group("and", std::move(children));
}

design::FilterPtr Or(std::vector<design::FilterPtr> children) {
  return Group("or", std::move(children));
}

// An empty reverse_label leaves reverse unset instead of creating a list with a blank label.
design::ReferenceConfig Ref(std::string target, std::string reverse_label) {
  design::ReferenceConfig r;
  r.target_type = std::move(target);
  if (!reverse_label.empty()) {
    r.reverse =
        design::ReverseList{.hidden = false, .label = std::move(reverse_label)};
  }
  return r;
}

design::ReferenceConfig RefTypes(std::vector<std::string> types,
                                 std::string reverse_label) {
  // The first type is copied out before the whole list is moved into target_types below; the other
  // way round, front() would read a moved-from vector. An empty list gives an empty target_type.
  design::ReferenceConfig r = Ref(types.empty() ? std::string() : types.front(),
                                  std::move(reverse_label));
  r.target_types = std::move(types);
  return r;
}

std::vector<design::Column> Columns(
    std::initializer_list<std::pair<std::string_view, std::string_view>> cols) {
  std::vector<design::Column> out;
  out.reserve(cols.size());
  for (const auto& [field, label] : cols) {
    // out.empty() is evaluated before the push, so it is true for the first column alone. With
    // name, arrived and event, name becomes "wide" and the other two get an empty width.
    out.push_back(design::Column{.field = std::string(field),
                                 .label = std::string(label),
                                 .width = out.empty() ? "wide" : ""});
  }
  return out;
}

std::vector<design::Column> BareColumns(
    std::initializer_list<std::string_view> fields) {
  std::vector<design::Column> out;
  for (std::string_view f : fields) {
    out.push_back(design::Column{.field = std::string(f)});
  }
  return out;
}

// An unknown field yields a grouping with no colours, and options without a colour are skipped.
// For the statuses coming, waiting and cancelled, the sorted map reads cancelled, coming, waiting.
design::GroupBy GroupByOptions(const design::Form& form,
                               std::string_view field) {
  design::GroupBy g;
  g.field = std::string(field);
  if (const design::Field* f = form.FieldByName(field)) {
    for (const design::Option& o : f->options) {
      if (!o.color.empty()) g.color_map.emplace_back(o.value, o.color);
    }
  }
  // The order the design codec reads a colour map back in.
  std::stable_sort(
      g.color_map.begin(), g.color_map.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  return g;
}

json::Object Display(std::string_view accent) {
  return json::Object{{"accent", json::Value(accent)},
                      {"density", json::Value("comfortable")}};
}

design::NavItem NavDashboard(std::string name, std::string label) {
  return design::NavItem{.dashboard = std::move(name),
                         .label = std::move(label)};
}

std::vector<design::NavItem> NavViews(
    std::initializer_list<std::string_view> views) {
  std::vector<design::NavItem> out;
  for (std::string_view v : views) {
    out.push_back(design::NavItem{.view = std::string(v)});
  }
  return out;
}

// Meant for text compiled into the program, where a parse failure is a programming error; it logs
// the reason and aborts, so do not pass it user input.
json::Object Json(std::string_view text) {
  auto v = json::Parse(text);
  if (!v || !v->is_object()) {
    base::Logf("templates", "built-in workflow does not parse: {}",
               v ? std::string("not an object") : v.error().message());
    std::abort();
  }
  return std::move(v->as_object());
}

// With no changed fields the where key is left out altogether; otherwise each field adds its own
// "changed" condition.
json::Object Trigger(std::string_view kind, std::string_view type,
                     std::initializer_list<std::string_view> changed) {
  json::Object t{{"kind", json::Value(kind)},
                 {"documentType", json::Value(type)}};
  if (changed.size() > 0) {
    json::Array where;
    for (std::string_view f : changed) {
      where.push_back(json::Value(json::Object{
          {"field", json::Value(f)}, {"op", json::Value("changed")}}));
    }
    t.Set("where", json::Value(std::move(where)));
  }
  return t;
}

json::Object HostedWorkflow(std::string_view name, json::Object trigger,
                            std::vector<json::Value> steps,
                            std::string_view prompt) {
  return json::Object{{"name", json::Value(name)},
                      {"scope", json::Value("hosted")},
                      {"trigger", json::Value(std::move(trigger))},
                      {"steps", json::Value(json::Array(std::move(steps)))},
                      {"prompt", json::Value(prompt)}};
}

std::vector<json::Value> Concat(std::vector<json::Value> a,
                                std::vector<json::Value> b) {
  for (json::Value& v : b) a.push_back(std::move(v));
  return a;
}

// Each call gives a new uuid, available to the caller at once for references from other records.
// The app's uuid is not set here.
model::Document Record(std::string type, std::string title,
                       json::Object payload,
                       std::optional<std::string> parent) {
  model::Document d;
  d.uuid = base::NewUUID();
  d.type = std::move(type);
  d.title = std::move(title);
  d.payload = std::move(payload);
  d.parent_uuid = std::move(parent);
  return d;
}

// A double that FromDouble rejects becomes 0 instead of an error.
json::Value Number(double d) {
  auto v = json::Value::FromDouble(d);
  return v ? std::move(*v) : json::Value(0);
}

// A missing key and a value of another type both give an empty string, so callers cannot tell them
// apart from real empty text.
std::string Str(const json::Value& row, std::string_view key) {
  const json::Value* v = row.Find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// The result refers into row, or to a shared empty array when the key is missing or not an array,
// so row must outlive it.
const json::Array& Rows(const json::Value& row, std::string_view key) {
  static const json::Array kNone;
  const json::Value* v = row.Find(key);
  return v != nullptr && v->is_array() ? v->as_array() : kNone;
}

json::Value Val(const json::Value& row, std::string_view key) {
  const json::Value* v = row.Find(key);
  return v != nullptr ? *v : json::Value();
}

// The instant is converted to local time before being cut down to a day, because the date can
// differ by zone: 03:00 UTC on 10 January is still 9 January in New York. Without a zone in now,
// the one from design::LocalZone is used.
date::local_days Today(const BuildTime& now) {
  using std::chrono::milliseconds;
  const auto sys = date::sys_time<milliseconds>(milliseconds(now.unix_ms));
  const date::time_zone* zone =
      now.zone != nullptr ? now.zone : design::LocalZone();
  return date::floor<date::days>(zone->to_local(sys));
}

// Zero padding keeps the text at ten characters for four-digit years, which ParseDay requires, and
// makes plain string order match date order.
std::string DayText(date::local_days day) {
  const date::year_month_day ymd(day);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()));
  return buf;
}

std::string DaysFromToday(const BuildTime& now, int days) {
  return DayText(Today(now) + date::days(days));
}

// Moves by years and months to the first of the target month, then adds the day of the month and
// days. A day the month lacks therefore rolls over: 31 January 2025 plus one month is 1 February
// plus 30 days, 3 March.
date::local_days AddDate(date::local_days day, int years, int months,
                         int days) {
  const date::year_month_day ymd(day);
  // Months counted from year 0 so that the carry into the year is a plain
  // floor division, whatever the sign.
  int64_t month_index = int64_t(int(ymd.year())) * 12 +
                        (unsigned(ymd.month()) - 1) + int64_t(years) * 12 +
                        months;
  // Division truncates toward zero, so negative indexes are rounded down by hand. Index -1 gives
  // year -1, and the next line then gives month 12.
  int64_t year =
      month_index >= 0 ? month_index / 12 : -((-month_index + 11) / 12);
  unsigned month = unsigned(month_index - year * 12) + 1;
  const date::local_days first =
      date::local_days(date::year(int(year)) / date::month(month) / 1);
  return first + date::days(int(unsigned(ymd.day())) - 1 + days);
}

// Counts from the first of the month as AddDate does, so 29 February in a year without one becomes
// 1 March.
std::string SameDayIn(const BuildTime& now, int year) {
  const date::year_month_day today(Today(now));
  const date::local_days first(date::year(year) / today.month() / 1);
  return DayText(first + date::days(int(unsigned(today.day())) - 1));
}

// Accepts exactly YYYY-MM-DD. The length is checked first so that the fixed positions can be read,
// and ok() then refuses days that do not exist, such as 2025-02-30.
std::optional<date::local_days> ParseDay(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto digits = [&](size_t from, size_t n, int& out) {
    out = 0;
    for (size_t i = from; i < from + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, m, d;
  if (!digits(0, 4, y) || !digits(5, 2, m) || !digits(8, 2, d))
    return std::nullopt;
  const date::year_month_day ymd{date::year(y), date::month(unsigned(m)),
                                 date::day(unsigned(d))};
  if (!ymd.ok()) return std::nullopt;
  return date::local_days(ymd);
}

// Uses UTC throughout, unlike Today, so the result does not depend on the zone.
int64_t UtcMidnightMillis(int y, unsigned m, unsigned d) {
  const date::sys_days day(date::year(y) / date::month(m) / date::day(d));
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             day.time_since_epoch())
      .count();
}

// With a period of 7 days, 20 days after the anchor gives 2, and 3 days before it gives 0, not -1.
// period_ms must not be zero.
int64_t WholePeriods(int64_t now_ms, int64_t anchor_ms, int64_t period_ms) {
  // Integer division truncates toward zero, as the rule asks for negative
  // spans too.
  return (now_ms - anchor_ms) / period_ms;
}

}  // namespace orvane::templates::kit
