/*
 * Picks the columns a table's default view shows and builds a calendar view when a field looks
 * like the day something takes place. Both work from the field list alone plus, for the columns,
 * facts gathered from the data such as blank, weak and opaque names and sample cells.
 * DefaultViewColumns first drops unsuitable fields, then fills a limited number of places, and
 * last puts the picks in display order. CalendarView looks for a start field first, because the
 * end and window it accepts depend on where the start stands and on its type. Field names are
 * judged by whole words between underscores or by exact match, so the word lists are lowercase.
 */
#include "csvload/defaultview.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <set>

#include "csvload/text.h"
#include "csvload/words.h"

namespace orvane::csvload {
namespace {

constexpr std::array<std::string_view, 12> kViewFieldTypes = {
    "text", "email",    "phone",    "url",    "number",      "currency",
    "date", "datetime", "checkbox", "select", "multiselect", "reference"};
// Compared with the whole name, so "record_id" is left out of the view but "order_id" is not.
constexpr std::array<std::string_view, 7> kIdLikeHeaders = {
    "id", "record_id", "object_id", "row_id", "internal_id", "uuid", "guid"};
// Consulted only when the view also has an email candidate.
constexpr std::array<std::string_view, 8> kPersonNameHeaders = {
    "full_name",    "fullname",  "display_name",   "displayname",
    "contact_name", "requester", "requester_name", "customer_name"};
// Words that mark a date as the trace of record keeping, which keeps it from starting a calendar.
constexpr std::array<std::string_view, 19> kStampWords = {
    "last",      "paid",      "sent",       "added",     "joined",
    "signed",    "submit",    "created",    "updated",   "enrolled",
    "exported",  "imported",  "modified",   "completed", "processed",
    "submitted", "timestamp", "registered", "submission"};
constexpr std::array<std::string_view, 10> kEndWords = {
    "to",    "end",    "out",      "ends",     "stop",
    "until", "finish", "checkout", "finished", "departure"};
// A plain date needs one of these words to start a calendar; a datetime does not.
constexpr std::array<std::string_view, 26> kPlannedWords = {
    "gig",         "job",      "move",      "show",        "tour",
    "trip",        "class",    "event",     "party",       "shoot",
    "visit",       "lesson",   "pickup",    "booking",     "install",
    "meeting",     "project",  "service",   "session",     "wedding",
    "ceremony",    "delivery", "scheduled", "appointment", "performance",
    "installation"};
constexpr std::array<std::string_view, 3> kWindowWords = {"slot", "window",
                                                          "timeslot"};
constexpr std::array<std::string_view, 10> kClockHeaders = {
    "timein",   "timeend",   "timeout",   "clockin",   "endtime",
    "clockout", "begintime", "starttime", "timestart", "finishtime"};

template <size_t N>
bool In(const std::array<std::string_view, N>& set, std::string_view w) {
  return std::find(set.begin(), set.end(), w) != set.end();
}

// Matches whole parts between underscores: "trip_date" has the part "trip", while "trips_date"
// does not match it.
template <size_t N>
bool AnyPart(std::string_view name,
             const std::array<std::string_view, N>& set) {
  for (const std::string& part : Split(name, "_")) {
    if (In(set, part)) return true;
  }
  return false;
}

// Counts the Unicode number categories beyond decimal digits too, so a Roman numeral sign or a
// superscript two stays inside a word.
bool LetterOrDigit(char32_t c) {
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return IsLetter(c) || cat == UTF8PROC_CATEGORY_ND ||
         cat == UTF8PROC_CATEGORY_NL || cat == UTF8PROC_CATEGORY_NO;
}

// Joins the words without separators, so "Ship-To" and "ship to" both become "shipto" and compare
// equal.
std::string Reduced(std::string_view text) {
  std::string out;
  for (const std::string& w : Words(text)) out += w;
  return out;
}

const std::vector<std::string>* SampleOf(const ColumnFacts& facts,
                                         std::string_view name) {
  auto it = facts.sample.find(std::string(name));
  return it == facts.sample.end() ? nullptr : &it->second;
}

bool ClockTimeText(const design::Field& f) {
  return f.type == "text" && (In(kClockHeaders, NormalizeHeader(f.name)) ||
                              In(kClockHeaders, NormalizeHeader(f.label)));
}

}  // namespace

// Lowercases the text and cuts it at each code point that is neither letter nor number: "O'Neil,
// 2nd" gives "o", "neil" and "2nd".
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  std::string lower = Lower(text);
  size_t i = 0;
  while (i < lower.size()) {
    size_t start = i;
    char32_t c = NextRune(lower, i);
    if (LetterOrDigit(c)) {
      // Copies all the bytes of the code point, since NextRune has moved i past it.
      cur.append(lower, start, i - start);
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      // A moved-from string has no promised content, so it is cleared before the next word.
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// True when each filled cell uses only words of the title in the same row: "Smith" beside "Anna
// Smith" echoes, "Smith Jr" does not. Both samples must list the same rows in the same order, as
// cells are paired by index.
bool EchoesTitle(const std::vector<std::string>& column,
                 const std::vector<std::string>& title) {
  bool examined = false;
  for (size_t i = 0; i < column.size(); ++i) {
    if (column[i].empty()) continue;
    // A value with no title beside it tells the reader something new, so the column is no echo.
    if (i >= title.size() || title[i].empty()) return false;
    std::vector<std::string> have = Words(title[i]);
    std::set<std::string> in_title(have.begin(), have.end());
    for (const std::string& w : Words(column[i])) {
      if (!in_title.count(w)) return false;
    }
    examined = true;
  }
  // A column with no filled cells has proved nothing and does not count as an echo.
  return examined;
}

// Finds columns such as "Client: Name (linked to item)" that stand beside a column labelled
// "Client". The part before the first colon must equal another label once both are reduced;
// without that partner the column stays.
std::vector<std::string> ListsTitleProjections(
    const std::vector<design::Field>& fields) {
  std::set<std::string> labels;
  for (const design::Field& f : fields) labels.insert(Reduced(f.label));
  std::vector<std::string> out;
  for (const design::Field& f : fields) {
    size_t colon = f.label.find(':');
    if (colon == std::string::npos) continue;
    std::string lower = Lower(Trim(f.label));
    if (lower.size() < 16 || !lower.ends_with("(linked to item)")) continue;
    if (labels.count(Reduced(std::string_view(f.label).substr(0, colon)))) {
      out.push_back(f.name);
    }
  }
  return out;
}

std::optional<std::vector<std::string>> DefaultViewColumns(
    const std::vector<design::Field>& fields, std::string_view title,
    std::string_view suffix, const ColumnFacts& facts) {
  std::set<std::string> hidden;
  auto has = [&](std::string_view name) {
    return std::any_of(fields.begin(), fields.end(),
                       [&](const design::Field& f) { return f.name == name; });
  };
  if (has("item_type") && has("path")) {
    hidden.insert("item_type");
    hidden.insert("path");
  }
  // Blank columns are hidden only if some column besides the title has data; otherwise a table
  // with no rows would lose nearly its whole view.
  bool others_filled =
      std::any_of(fields.begin(), fields.end(), [&](const design::Field& f) {
        return f.name != title && !facts.blank.count(f.name);
      });
  if (others_filled) hidden.insert(facts.blank.begin(), facts.blank.end());
  for (const std::string& n : ListsTitleProjections(fields)) hidden.insert(n);
  hidden.insert(facts.opaque.begin(), facts.opaque.end());

  const std::vector<std::string>* title_sample =
      title.empty() ? nullptr : SampleOf(facts, title);
  // Stands in for a missing sample. EchoesTitle is false for an empty column, so a field without
  // sample cells is kept.
  static const std::vector<std::string> kNone;
  std::vector<const design::Field*> candidates;
  for (const design::Field& f : fields) {
    if (f.name.empty() || f.name == title || f.name == suffix ||
        In(kIdLikeHeaders, f.name) || hidden.count(f.name) ||
        !In(kViewFieldTypes, f.type)) {
      continue;
    }
    if (!title.empty()) {
      const std::vector<std::string>* own = SampleOf(facts, f.name);
      if (EchoesTitle(own ? *own : kNone, title_sample ? *title_sample : kNone))
        continue;
    }
    candidates.push_back(&f);
  }
  // The title takes a place of its own, so the view has at most eight columns either way.
  const size_t limit = title.empty() ? 8 : 7;
  std::set<std::string> picked;
  std::vector<std::string> front;
  auto full = [&] { return picked.size() >= limit; };
  auto in_front = [&](const std::string& n) {
    return std::find(front.begin(), front.end(), n) != front.end();
  };
  // With an email present the table probably lists people, so the first person-name column moves
  // up front.
  bool any_email =
      std::any_of(candidates.begin(), candidates.end(),
                  [](const auto* f) { return f->type == "email"; });
  if (any_email && !full()) {
    for (const design::Field* f : candidates) {
      if (In(kPersonNameHeaders, f->name)) {
        front.push_back(f->name);
        picked.insert(f->name);
        break;
      }
    }
  }
  // The first email and then the first phone follow. A name column that is itself of type email is
  // already in front and must not be listed twice.
  for (std::string_view type : {"email", "phone"}) {
    if (full()) break;
    for (const design::Field* f : candidates) {
      if (f->type != type) continue;
      if (!in_front(f->name)) {
        front.push_back(f->name);
        picked.insert(f->name);
      }
      break;
    }
  }
  // Strong columns fill the places first and weak ones get what is left: with a title, five strong
  // and four weak candidates give five and two. Names picked for the front are in the set already
  // and cost no second place.
  for (bool weak_pass : {false, true}) {
    for (const design::Field* f : candidates) {
      if (full()) break;
      const bool weak = facts.weak.count(f->name) != 0;
      if (weak != weak_pass) continue;
      picked.insert(f->name);
    }
  }
  std::vector<std::string> result;
  if (!title.empty()) result.emplace_back(title);
  for (const std::string& n : front) result.push_back(n);
  // The other picks return to table order, so a weak column stands where the table has it and not
  // at the end.
  for (const design::Field* f : candidates) {
    if (picked.count(f->name) && !in_front(f->name)) result.push_back(f->name);
  }
  // No list is returned when it would be as long as the table itself, even if its order would
  // differ.
  if (result.size() < fields.size()) return result;
  return std::nullopt;
}

// "entry_date" is matched whole because "entry" alone is not a stamp word.
bool RecordStamp(std::string_view name) {
  return name == "entry_date" || AnyPart(name, kStampWords);
}
bool EndNamed(std::string_view name) { return AnyPart(name, kEndWords); }
bool PlannedDayNamed(std::string_view name) {
  return AnyPart(name, kPlannedWords);
}
bool WindowNamed(std::string_view name) { return AnyPart(name, kWindowWords); }

// Returns nothing when no field can serve as the start. The first datetime that is no record stamp
// wins, wherever it stands; only without one are plain dates tried, so "event_date" can start a
// calendar and "due_date" cannot.
std::optional<json::Object> CalendarView(
    const std::vector<design::Field>& fields, std::string_view label,
    std::string_view title) {
  size_t start = fields.size();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].type == "datetime" && !RecordStamp(fields[i].name)) {
      start = i;
      break;
    }
  }
  if (start == fields.size()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      const design::Field& f = fields[i];
      if (f.type == "date" && PlannedDayNamed(f.name) && !RecordStamp(f.name) &&
          !EndNamed(f.name)) {
        start = i;
        break;
      }
    }
  }
  if (start == fields.size()) return std::nullopt;
  const std::string& start_name = fields[start].name;
  const bool date_based = fields[start].type == "date";
  json::Object layout{{"start", json::Value(start_name)}};
  json::Array columns;
  auto column = [](const std::string& name) {
    return json::Value(json::Object{{"field", json::Value(name)}});
  };
  if (!title.empty() && title != start_name)
    columns.push_back(column(std::string(title)));
  columns.push_back(column(start_name));
  // Only fields after the start are considered as its end.
  for (size_t i = start + 1; i < fields.size(); ++i) {
    const design::Field& f = fields[i];
    if (!EndNamed(f.name)) continue;
    // A plain date can end only a date-based calendar; beside a datetime start it is passed over
    // and the search goes on. Datetimes and clock-time texts fit both.
    if (f.type == "datetime" || (date_based && f.type == "date") ||
        ClockTimeText(f)) {
      layout.Set("end", json::Value(f.name));
      columns.push_back(column(f.name));
      break;
    }
  }
  // A date has no time of day, so a column such as "time_slot" can supply it. The search covers
  // all fields, including those before the start.
  if (date_based) {
    for (const design::Field& f : fields) {
      if ((f.type == "text" || f.type == "select") && WindowNamed(f.name)) {
        layout.Set("window", json::Value(f.name));
        columns.push_back(column(f.name));
        break;
      }
    }
  }
  json::Object view;
  view.Set("name", json::Value(std::string(label) + " Calendar"));
  view.Set("documentType", json::Value(""));
  view.Set("displayMode", json::Value("calendar"));
  view.Set("icon", json::Value("calendar"));
  view.Set("calendarLayout", json::Value(std::move(layout)));
  view.Set("columns", json::Value(std::move(columns)));
  view.Set("sort", json::Value(json::Array{column(start_name)}));
  return view;
}

}  // namespace orvane::csvload
