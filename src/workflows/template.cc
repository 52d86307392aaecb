/*
 * Turns token paths into values, and values into text. Resolve tries a trailing date offset first
 * and hands the bare path to ResolvePlain, which picks a resolver by the first segment; record
 * paths go on through DocPath and FieldPath, which call each other to cross a link.
 * SubstituteString keeps a lone token's value in its own kind, while tokens inside longer text go
 * through DisplayText, which asks FieldAt for a form field to choose labels, money or date text. A
 * value that is not found travels up as nullopt. The context is passed const, yet SeqPath writes
 * drawn numbers into its shared tables.
 */
#include "workflows/template.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "base/numtext.h"
#include "design/record_check.h"
#include "design/values.h"
#include "workflows/calc.h"
#include "workflows/schedule.h"
#include "workflows/tokens.h"
#include "workflows/values.h"

namespace orvane::workflows {
namespace {

using Parts = std::vector<std::string_view>;

// Indexed by month minus one, so ShortDate checks for 1 to 12 before it reads this.
constexpr std::array<std::string_view, 12> kMonths = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Offsets beyond this many units are refused: they only ever come from a
// mistyped token, and the calendar arithmetic must stay within years 0–9999.
constexpr int64_t kMaxOffsetAmount = 100000;

// Days count from 1970-01-01, which is day 0. For years 0 to 9999 the padding makes the text
// exactly ten characters, the length by which ShiftDate, DateText and ShortDate recognise a bare
// date.
std::string DateOf(int64_t days) {
  date::year_month_day ymd{date::sys_days{date::days{days}}};
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// Rounds towards minus infinity, for a positive b. One second before 1970 must fall on day -1:
// FloorDiv(-1, 86400) is -((1 + 86399) / 86400) = -1, where plain division would give day 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The local reading (seconds as if UTC) of a moment in a zone.
int64_t LocalSeconds(int64_t unix_s, const date::time_zone* zone) {
  auto info = zone->get_info(date::sys_seconds{std::chrono::seconds{unix_s}});
  return unix_s + info.offset.count();
}

// The zone must not be null here; RFC3339In tests for that before it calls.
int64_t OffsetSeconds(int64_t unix_s, const date::time_zone* zone) {
  return zone->get_info(date::sys_seconds{std::chrono::seconds{unix_s}})
      .offset.count();
}

// Adds calendar months to a day number; a day the month lacks rolls forward
// (31 August + 1 month is 1 October).
int64_t AddMonths(int64_t days, int64_t months) {
  date::year_month_day ymd{date::sys_days{date::days{days}}};
  // Counts months from year 0 so that moves across a year end need no special case. January 2025
  // minus one month gives 2025 * 12 + 0 - 1 = 24299, which splits into year 2024 and month 24299 -
  // 24288 + 1 = 12.
  int64_t index = static_cast<int>(ymd.year()) * 12LL +
                  (static_cast<unsigned>(ymd.month()) - 1) + months;
  int64_t y = FloorDiv(index, 12);
  int64_t m = index - y * 12 + 1;
  date::sys_days first{date::year{static_cast<int>(y)} /
                       date::month{static_cast<unsigned>(m)} / date::day{1}};
  // Starting from the first of the month and adding days is what lets a day past the month's end
  // roll into the next month.
  return first.time_since_epoch().count() + static_cast<unsigned>(ymd.day()) -
         1;
}

// Four-digit years keep the output of DateOf at ten characters.
bool YearInRange(int64_t days) {
  date::year_month_day ymd{date::sys_days{date::days{days}}};
  int y = static_cast<int>(ymd.year());
  return y >= 0 && y <= 9999;
}

// Moves a date or moment by an offset; nullopt when it cannot.
std::optional<json::Value> ShiftDate(const json::Value& base, const Offset& o,
                                     const date::time_zone* zone) {
  // A plus sign is cut off before parsing and a minus sign is kept. The amount must hold at least
  // one character, since its first one is read here.
  auto amount =
      base::ParseInt64(o.amount[0] == '+' ? o.amount.substr(1) : o.amount);
  if (!amount || *amount > kMaxOffsetAmount || *amount < -kMaxOffsetAmount)
    return std::nullopt;
  auto ms = design::ToMillis(&base);
  if (!ms) return std::nullopt;
  // A ten-character text is a date without a time. It is moved without a zone and the result is
  // again a bare date, so a zone's offset cannot push it to a neighbouring day.
  const bool date_only = base.is_string() && base.as_string().size() == 10;
  const date::time_zone* z = date_only ? nullptr : zone;
  const int64_t unix_s = FloorDiv(*ms, 1000);
  // Minutes and hours are added to the moment itself, so a clock change in between does not alter
  // the elapsed time. The longer units below move the calendar day and keep the time on the clock
  // instead.
  if (o.unit == "m" || o.unit == "h") {
    const int64_t step = o.unit == "m" ? 60 : 3600;
    const int64_t moved = unix_s + *amount * step;
    if (date_only) return json::Value(DateOf(FloorDiv(moved, 86400)));
    return json::Value(RFC3339In(moved * 1000, z));
  }
  const int64_t local = z != nullptr ? LocalSeconds(unix_s, z) : unix_s;
  int64_t day = FloorDiv(local, 86400);
  // The time of day is set aside while only the day number moves, then added back before the wall
  // time is turned into a moment again.
  const int64_t tod = local - day * 86400;
  if (o.unit == "d") {
    day += *amount;
  } else if (o.unit == "w") {
    day += 7 * *amount;
  } else if (o.unit == "mo") {
    day = AddMonths(day, *amount);
  } else {
    // Any other unit counts as twelve months, with the same rolling of days: 29 February 2024 plus
    // one becomes 1 March 2025.
    day = AddMonths(day, 12 * *amount);
  }
  if (!YearInRange(day)) return std::nullopt;
  if (date_only) return json::Value(DateOf(day));
  // The zone's offset may differ on the new day, so the moment is worked out afresh from the wall
  // time. That keeps 09:00 at 09:00 across a clock change.
  const int64_t moved = WallToUnixSeconds(z, day * 86400 + tod);
  return json::Value(RFC3339In(moved * 1000, z));
}

// ---- People. ----

std::optional<json::Value> PersonPath(const TemplateContext& ctx,
                                      std::string_view id,
                                      std::string_view attr) {
  if (id.empty()) return std::nullopt;
  PeopleLookup* people = ctx.env != nullptr ? ctx.env->people : nullptr;
  if (id.starts_with("group:")) {
    // Answered before the check for a lookup because the id alone is enough; the other group
    // attributes need the directory.
    if (attr == "uuid") return json::Value(id.substr(6));
    if (people == nullptr) return std::nullopt;
    if (attr == "name") {
      std::string n = people->Name(id);
      if (n.empty()) return std::nullopt;
      return json::Value(std::move(n));
    }
    if (attr == "members") {
      json::Array out;
      for (std::string& m : people->Members(id)) out.push_back(json::Value(m));
      if (out.empty()) return std::nullopt;
      return json::Value(std::move(out));
    }
    // A group's address is a list even when just one member has an address, so callers must handle
    // both an array and a plain text. Members without an address are left out.
    if (attr == "email" || attr == "emails") {
      json::Array out;
      for (const std::string& m : people->Members(id)) {
        std::string e = people->Email(m);
        if (!e.empty()) out.push_back(json::Value(std::move(e)));
      }
      if (out.empty()) return std::nullopt;
      return json::Value(std::move(out));
    }
    return std::nullopt;
  }
  if (attr == "uuid") {
    // "user:42" gives "42"; an id without the prefix is returned whole.
    return json::Value(id.starts_with("user:") ? id.substr(5) : id);
  }
  if (attr == "identity") return json::Value(id);
  if (people == nullptr) return std::nullopt;
  if (attr == "name" || attr == "email" || attr == "emails") {
    std::string v = attr == "name" ? people->Name(id) : people->Email(id);
    // An empty answer from the lookup counts as not found, so the caller's own fallback applies
    // instead of a blank value.
    if (v.empty()) return std::nullopt;
    return json::Value(std::move(v));
  }
  return std::nullopt;
}

// Declared early because FieldPath and DocPath call each other. The depth is 0 for the starting
// record and 1 for a record reached through a link.
std::optional<json::Value> DocPath(const TemplateContext& ctx,
                                   const model::Document& r, Parts parts,
                                   int depth);

std::optional<json::Value> FieldPath(const TemplateContext& ctx,
                                     const model::Document& r,
                                     const Parts& parts, int depth) {
  // The path is first walked literally through nested payload objects. Only when that fails is the
  // first field read as people or as a link to another record, so a stored nested value wins over
  // both.
  if (parts.empty() || !r.payload) return std::nullopt;
  const json::Object* obj = &*r.payload;
  const json::Value* cur = nullptr;
  bool walked = true;
  for (std::string_view part : parts) {
    cur = obj != nullptr ? obj->Find(part) : nullptr;
    if (cur == nullptr) {
      walked = false;
      break;
    }
    // A value that is not an object leaves obj null, so a further segment ends the walk as not
    // found.
    obj = cur->is_object() ? &cur->as_object() : nullptr;
  }
  if (walked) return *cur;
  if (parts.size() < 2) return std::nullopt;
  const json::Value* v = r.payload->Find(parts[0]);
  if (v == nullptr) return std::nullopt;
  if (v->is_array() && parts.size() == 2) {
    std::string_view attr = parts[1];
    // Each list entry is asked for the singular attribute, so both "email" and "emails" work on a
    // list of people.
    if (attr.ends_with('s')) attr.remove_suffix(1);
    json::Array out;
    for (const json::Value& e : v->as_array()) {
      if (!e.is_string() || !IsPersonText(e.as_string())) continue;
      auto a = PersonPath(ctx, e.as_string(), attr);
      if (!a) continue;
      // A group in the list stands for its members: each contributes.
      if (a->is_array()) {
        for (const json::Value& x : a->as_array())
          out.push_back(json::Value(Stringify(x)));
      } else {
        out.push_back(json::Value(Stringify(*a)));
      }
    }
    if (out.empty()) return std::nullopt;
    return json::Value(std::move(out));
  }
  if (v->is_string() && IsPersonText(v->as_string())) {
    // A person has no nested attributes, so exactly one segment may follow the field.
    if (parts.size() != 2) return std::nullopt;
    return PersonPath(ctx, v->as_string(), parts[1]);
  }
  // Only one link is followed, which also stops records that link to each other from recursing
  // without end. In "doc.deal.owner.email" the deal is the one link, and the owner's address can
  // still be read because a person lookup does not depend on depth.
  if (v->is_string() && IsRecordIdShape(v->as_string()) && depth == 0 &&
      ctx.env != nullptr && ctx.env->docs != nullptr) {
    auto linked = ctx.env->docs->Get(v->as_string());
    if (!linked) return std::nullopt;
    return DocPath(ctx, *linked, Parts(parts.begin() + 1, parts.end()), 1);
  }
  return std::nullopt;
}

std::optional<json::Value> DocPath(const TemplateContext& ctx,
                                   const model::Document& r, Parts parts,
                                   int depth) {
  if (parts.empty()) return std::nullopt;
  // Built-in names are tested before payload fields. A payload field that is itself called "title"
  // is reached only as "payload.title".
  std::string_view first = parts[0];
  if (first == "link") {
    std::string base = ctx.env != nullptr ? ctx.env->link_base : "";
    if (base.empty()) return json::Value("");
    while (base.ends_with('/')) base.pop_back();
    // Slashes at the end of the base are gone by now, so the fragment follows it directly.
    return json::Value(base + "#/app/" + r.app_uuid + "/doc/" + r.uuid);
  }
  if (first == "type") return json::Value(r.type);
  if (first == "uuid") return json::Value(r.uuid);
  if (first == "title") return json::Value(TitleOrUntitled(r.title));
  if (first == "payload") {
    if (parts.size() < 2) return std::nullopt;
    return FieldPath(ctx, r, Parts(parts.begin() + 1, parts.end()), depth);
  }
  return FieldPath(ctx, r, parts, depth);
}

// Makes an absent field and one that cannot be read as a number look alike to Aggregate, which
// skips both.
std::optional<double> ToNumber(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  return design::ToNumber(*v);
}

// Records without a readable number do not count towards n either: amounts of 10, nothing and 20
// average 15, not 10. With no numbers at all the sum is 0, while avg, min and max are not found.
std::optional<json::Value> Aggregate(const std::vector<model::Document>& docs,
                                     std::string_view op,
                                     std::string_view field) {
  double sum = 0, lo = 0, hi = 0;
  int64_t n = 0;
  for (const model::Document& d : docs) {
    const json::Value* v = d.payload ? d.payload->Find(field) : nullptr;
    auto x = ToNumber(v);
    if (!x) continue;
    // The first number seeds both bounds; otherwise the starting zeros would win against
    // all-positive or all-negative amounts.
    if (n == 0 || *x < lo) lo = *x;
    if (n == 0 || *x > hi) hi = *x;
    sum += *x;
    ++n;
  }
  if (op == "sum") return NumberValueOr(n == 0 ? 0 : TidyFloat(sum));
  if (n == 0) return std::nullopt;
  if (op == "avg")
    return NumberValueOr(TidyFloat(sum / static_cast<double>(n)));
  // Whatever is not "min" is answered as the maximum here, so the caller must pass one of the four
  // known operations, as QueryPath does.
  return NumberValueOr(op == "min" ? lo : hi);
}

std::optional<json::Value> QueryPath(const TemplateContext& ctx,
                                     const Parts& parts) {
  if (parts.size() < 3) return std::nullopt;
  // Reads results already placed in the run's tables; no query is run here. A name without an
  // entry is not found, whereas an entry with no records still has a count of 0.
  auto it = ctx.tables->queries.find(parts[1]);
  if (it == ctx.tables->queries.end()) return std::nullopt;
  const std::vector<model::Document>& docs = it->second;
  std::string_view op = parts[2];
  const size_t n = parts.size();
  if (op == "count" && n == 3)
    return json::Value(static_cast<int64_t>(docs.size()));
  if (op == "list" && n == 3) return json::Value(JoinTitles(docs));
  if (op == "lines") {
    if (n == 3) return json::Value(BulletTitles(docs));
    std::string out;
    for (const model::Document& d : docs) {
      if (!out.empty()) out += '\n';
      std::string title = TitleOrUntitled(d.title);
      out += "\xE2\x80\xA2 " + title;
      bool first = true;
      // The form may be null. The fields are then still printed, only without a field definition
      // to guide the money text.
      FormPtr form = ctx.env != nullptr && ctx.env->form_for
                         ? ctx.env->form_for(d.type)
                         : nullptr;
      for (size_t i = 3; i < n; ++i) {
        // The "payload" prefix keeps a field named like a built-in, such as "type", from giving
        // the record's own type.
        Parts path = {"payload", parts[i]};
        auto v = DocPath(ctx, d, path, 0);
        if (!v) continue;
        std::string e(TrimBlank(Stringify(*v)));
        // Blank values are dropped, and so is a field that repeats the title, which is already at
        // the head of the line.
        if (e.empty() || e == title) continue;
        std::string shown = e;
        const design::Field* f =
            form != nullptr ? form->FieldByName(parts[i]) : nullptr;
        // Money is tried first, then a ten-character text is tried as a date; a value that fits
        // neither is printed as it is.
        if (auto [money, ok] = design::MoneyText(f, &*v); ok) {
          shown = money;
        } else if (auto sd =
                       shown.size() == 10 ? ShortDate(shown) : std::nullopt) {
          shown = *sd;
        }
        out += first ? " \xE2\x80\x94 " : " \xC2\xB7 ";
        out += shown;
        // Cleared only once something was printed, so a skipped field does not use up the dash
        // that must follow the title.
        first = false;
      }
    }
    return json::Value(std::move(out));
  }
  if (op == "first") {
    if (docs.empty()) return std::nullopt;
    if (n == 3) return json::Value(TitleOrUntitled(docs.front().title));
    // Drops "query", the query's name and "first", and resolves the rest like a "doc" path,
    // including its one allowed link.
    return DocPath(ctx, docs.front(), Parts(parts.begin() + 3, parts.end()), 0);
  }
  if ((op == "sum" || op == "avg" || op == "min" || op == "max") && n == 4)
    return Aggregate(docs, op, parts[3]);
  if (op == "emails" && n == 4) {
    json::Array out;
    std::set<std::string, std::less<>> seen;
    for (const model::Document& d : docs) {
      const json::Value* v = d.payload ? d.payload->Find(parts[3]) : nullptr;
      if (v == nullptr || !v->is_string()) continue;
      auto e = PersonPath(ctx, v->as_string(), "email");
      if (!e) continue;
      // A group gives its members' addresses; each counts once.
      std::vector<std::string> addrs;
      if (e->is_array()) {
        for (const json::Value& x : e->as_array())
          addrs.push_back(Stringify(x));
      } else {
        addrs.push_back(Stringify(*e));
      }
      for (std::string& a : addrs) {
        // The insert copies the address into the set before the move empties it, so these two must
        // stay in this order.
        if (!a.empty() && seen.insert(a).second)
          out.push_back(json::Value(std::move(a)));
      }
    }
    // Unlike a field path, this gives an empty list rather than not found when no address turns
    // up.
    return json::Value(std::move(out));
  }
  return std::nullopt;
}

std::optional<json::Value> SeqPath(const TemplateContext& ctx,
                                   const Parts& parts) {
  if (parts.size() < 2 || ctx.env == nullptr || !ctx.env->sequence)
    return std::nullopt;
  std::string_view name = parts[1];
  // A number is drawn once per name and then reused, so all tokens that share these tables print
  // the same number for that name.
  auto it = ctx.tables->seqs.find(name);
  int64_t value = 0;
  if (it != ctx.tables->seqs.end()) {
    value = it->second;
  } else {
    auto drawn = ctx.env->sequence(name);
    if (!drawn) return std::nullopt;
    value = *drawn;
    // Stored only after a successful draw; after a failed one, the next token with this name asks
    // again.
    ctx.tables->seqs.emplace(std::string(name), value);
  }
  if (parts.size() == 2) return json::Value(value);
  if (parts.size() == 3 && parts[2].starts_with("pad")) {
    auto width = base::ParseInt64(parts[2].substr(3));
    std::string_view digits = parts[2].substr(3);
    // The first character is checked because a sign is no part of a width: "pad+4" is refused
    // while "pad4" is accepted.
    if (!width || digits.empty() || digits[0] == '+' || digits[0] == '-' ||
        *width < 1 || *width > 12)
      return std::nullopt;
    // The sign stays outside the width: with pad4, 42 becomes "0042" and -42 becomes "-0042". A
    // longer number is never cut, so 12345 stays whole.
    std::string text = std::to_string(value < 0 ? -value : value);
    if (text.size() < static_cast<size_t>(*width))
      text.insert(0, static_cast<size_t>(*width) - text.size(), '0');
    if (value < 0) text.insert(0, "-");
    return json::Value(std::move(text));
  }
  return std::nullopt;
}

std::optional<json::Value> ResolvePlain(const TemplateContext& ctx,
                                        std::string_view path) {
  Parts parts = SplitPath(path);
  // Relies on SplitPath giving at least one segment.
  std::string_view root = parts[0];
  const size_t n = parts.size();
  if (root == "doc" || root == "prev") {
    const DocPtr& r = root == "doc" ? ctx.doc : ctx.prev;
    if (n < 2 || r == nullptr) return std::nullopt;
    return DocPath(ctx, *r, Parts(parts.begin() + 1, parts.end()), 0);
  }
  if (root == "actor" || root == "owner") {
    if (n != 2) return std::nullopt;
    // Without an env the owner is empty text, which PersonPath answers as not found.
    std::string id = root == "actor"      ? ctx.actor
                     : ctx.env != nullptr ? ctx.env->owner
                                          : std::string();
    return PersonPath(ctx, id, parts[1]);
  }
  if (root == "today" && n == 1) {
    // The day is taken from the local reading: at 23:30 UTC in a zone two hours ahead, today is
    // already the next date.
    int64_t local = LocalSeconds(FloorDiv(ctx.Now().unix_ms, 1000), ctx.Zone());
    return json::Value(DateOf(FloorDiv(local, 86400)));
  }
  if (root == "now" && n == 1)
    return json::Value(RFC3339In(ctx.Now().unix_ms, ctx.Zone()));
  if (root == "ai" && n == 2) {
    auto it = ctx.tables->ai.find(parts[1]);
    if (it == ctx.tables->ai.end()) return std::nullopt;
    return json::Value(it->second);
  }
  if (root == "calc" && n == 2) {
    if (ctx.calcs == nullptr) return std::nullopt;
    auto it = ctx.calcs->find(parts[1]);
    if (it == ctx.calcs->end()) return std::nullopt;
    return it->second;
  }
  if (root == "seq") return SeqPath(ctx, parts);
  if (root == "query") return QueryPath(ctx, parts);
  return std::nullopt;
}

// ---- Display text. ----

const design::OptionList* OptionsOf(const design::Field& f,
                                    design::OptionList& shelved) {
  if (!f.options.empty()) return &f.options;
  // The shelved options are a temporary, so they are stored in the caller's variable. The returned
  // pointer may point into it and is valid only as long as that variable lives.
  shelved = f.ShelvedOptions();
  return shelved.empty() ? nullptr : &shelved;
}

std::string TimeOfDay12(int64_t local_s) {
  int64_t tod = local_s - FloorDiv(local_s, 86400) * 86400;
  int h = static_cast<int>(tod / 3600), m = static_cast<int>(tod / 60 % 60);
  // Hours 0 and 12 both show as 12: 00:05 is "12:05 AM", 12:05 is "12:05 PM" and 13:05 is "1:05
  // PM".
  int h12 = h % 12 == 0 ? 12 : h % 12;
  return fmt::format("{}:{:02d} {}", h12, m, h < 12 ? "AM" : "PM");
}

// The text of a date or date-and-time value for a date or datetime field.
std::optional<std::string> DateText(const design::Field& f,
                                    const json::Value& v,
                                    const date::time_zone* zone) {
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.as_string();
  // A bare date never gets a time, even in a datetime field.
  if (s.size() == 10) {
    if (auto sd = ShortDate(s)) return sd;
    return std::nullopt;
  }
  int64_t local = 0;
  if (s.size() > 10 && s[10] == 'T') {
    // A wall time has no zone and is read as it stands; anything with a zone
    // is shown in the run's zone.
    std::string wall = s.size() == 16 ? s + ":00" : s;
    // Nineteen characters hold just the date, the T and HH:MM:SS, so a zone at the end makes the
    // text longer. A text of 16 characters stops at the minutes and had its seconds added just
    // above.
    const bool zoneless = wall.size() == 19;
    auto ms = design::ParseDateText(wall);
    if (!ms) return std::nullopt;
    local = zoneless ? FloorDiv(*ms, 1000)
                     : LocalSeconds(FloorDiv(*ms, 1000), zone);
  } else {
    return std::nullopt;
  }
  std::string date = DateOf(FloorDiv(local, 86400));
  std::string out = *ShortDate(date);
  if (f.type == "datetime") out += " at " + TimeOfDay12(local);
  return out;
}

// Only sums and averages get thousands commas; min, max and first are left to print as held.
bool IsTotalPath(std::string_view path) {
  Parts p = SplitPath(path);
  return p.size() == 4 && p[0] == "query" && (p[2] == "sum" || p[2] == "avg");
}

// The field's option labels come first, then money, date text, grouped totals and last the plain
// text. A form field's own formatting therefore wins over the general rules.
std::string DisplayText(const TemplateContext& ctx, std::string_view path,
                        const std::string& token_text) {
  auto v = Resolve(ctx, path);
  if (v) {
    FieldRef f = FieldAt(ctx, path);
    if (f) {
      design::OptionList shelved;
      if (const design::OptionList* opts = OptionsOf(*f.field, shelved)) {
        // Empty text means no label was found, and the raw value is shown in its place.
        auto label_of = [&](const json::Value& x) -> std::string {
          if (x.is_string()) {
            for (const design::Option& o : *opts) {
              if (o.value == x.as_string() && !o.label.empty()) return o.label;
            }
          }
          return "";
        };
        if (v->is_string()) {
          std::string l = label_of(*v);
          if (!l.empty()) return l;
        } else if (v->is_array() && !v->as_array().empty()) {
          std::string out;
          for (const json::Value& e : v->as_array()) {
            if (!out.empty()) out += ", ";
            std::string l = label_of(e);
            out += l.empty() ? TemplateString(e) : l;
          }
          return out;
        }
      }
      if (f.field->type == "currency") {
        if (auto [money, ok] = design::MoneyText(f.field, &*v); ok)
          return money;
      }
      if (f.field->type == "date" || f.field->type == "datetime") {
        if (auto d = DateText(*f.field, *v, ctx.Zone())) return *d;
      }
    }
    if (v->is_number() && IsTotalPath(path))
      return GroupedNumber(v->number_text());
    return TemplateString(*v);
  }
  if (ctx.env != nullptr && ctx.env->dry_run && ctx.prev == nullptr &&
      path.starts_with("prev.")) {
    // In a dry run there is no earlier version to read, so the current record stands in for it,
    // only to find the field. The text then shows the field's label, never the current value as if
    // it were the old one.
    TemplateContext stand_in = ctx;
    stand_in.prev = ctx.doc;
    FieldRef f = FieldAt(stand_in, path);
    std::string label =
        f && !f.field->label.empty() ? f.field->label : std::string("value");
    return "\xE2\x80\xB9the previous " + label + "\xE2\x80\xBA";
  }
  // A missing record value prints as nothing, while any other unresolved token stays visible as it
  // was written.
  if (NamesRecordValue(path)) return "";
  return token_text;
}

void BlankWalk(json::Value& v) {
  // SubstituteString leaves a lone token in place when it is not found; this turns such a leftover
  // into empty text. Tokens inside longer text are not touched here.
  if (v.is_string()) {
    if (auto path = WholeToken(v.as_string()); path && NamesRecordValue(*path))
      v = json::Value("");
    return;
  }
  if (v.is_array()) {
    for (json::Value& e : v.as_array()) BlankWalk(e);
  } else if (v.is_object()) {
    for (auto& [k, e] : v.as_object()) BlankWalk(e);
  }
}

void CollectFields(const json::Value& v, std::set<std::string>& out) {
  if (v.is_string()) {
    for (const TokenMatch& m : FindTokens(v.as_string())) {
      std::string f = RecordFieldOfPath(m.path);
      if (!f.empty()) out.insert(std::move(f));
    }
  } else if (v.is_array()) {
    for (const json::Value& e : v.as_array()) CollectFields(e, out);
  } else if (v.is_object()) {
    for (const auto& [k, e] : v.as_object()) CollectFields(e, out);
  }
}

}  // namespace

const date::time_zone* TemplateContext::Zone() const {
  if (env != nullptr && env->location != nullptr) return env->location;
  return design::LocalZone();
}

design::ZonedTime TemplateContext::Now() const {
  design::ZonedTime t;
  // Without an env, a default-built one supplies the clock.
  t.unix_ms = env != nullptr ? env->Now() : Env{}.Now();
  t.zone = Zone();
  return t;
}

// When the offset cannot be applied, because the base is missing, is no date or moves out of
// range, the whole path is tried again as it stands. A name that merely ends like an offset can
// thus still resolve.
std::optional<json::Value> Resolve(const TemplateContext& ctx,
                                   std::string_view path) {
  if (path.empty()) return std::nullopt;
  if (auto o = SplitOffset(path)) {
    if (auto base = ResolvePlain(ctx, o->base)) {
      if (auto shifted = ShiftDate(*base, *o, ctx.Zone())) return shifted;
    }
  }
  return ResolvePlain(ctx, path);
}

json::Value SubstituteString(std::string_view text,
                             const TemplateContext& ctx) {
  // A lone token takes this way so that a number, list or object keeps its kind; the path below
  // can only give text.
  if (auto path = WholeToken(text)) {
    if (auto v = Resolve(ctx, *path)) return std::move(*v);
    return json::Value(text);
  }
  std::vector<TokenMatch> tokens = FindTokens(text);
  if (tokens.empty()) return json::Value(text);
  std::string out;
  // Marks the end of the text already copied. The tokens must therefore come in order and without
  // overlap. Inserted text goes straight to the output and is not searched for tokens again.
  size_t at = 0;
  for (const TokenMatch& m : tokens) {
    out.append(text.substr(at, m.begin - at));
    out += DisplayText(ctx, m.path,
                       std::string(text.substr(m.begin, m.end - m.begin)));
    at = m.end;
  }
  out.append(text.substr(at));
  return json::Value(std::move(out));
}

json::Value SubstituteValue(const json::Value& v, const TemplateContext& ctx) {
  if (v.is_string()) return SubstituteString(v.as_string(), ctx);
  if (v.is_array()) {
    json::Array out;
    out.reserve(v.as_array().size());
    for (const json::Value& e : v.as_array())
      out.push_back(SubstituteValue(e, ctx));
    return json::Value(std::move(out));
  }
  if (v.is_object()) {
    json::Object out;
    out.reserve(v.as_object().size());
    for (const auto& [k, e] : v.as_object())
      out.Set(k, SubstituteValue(e, ctx));
    return json::Value(std::move(out));
  }
  return v;
}

// The returned FieldRef carries the form along with the field because the field pointer points
// into that form.
FieldRef FieldAt(const TemplateContext& ctx, std::string_view path) {
  FieldRef none;
  if (ctx.env == nullptr || !ctx.env->form_for) return none;
  Parts parts = SplitPath(path);
  auto field_of = [&](std::string_view type, std::string_view name) {
    FieldRef ref;
    ref.form = ctx.env->form_for(type);
    if (ref.form != nullptr) ref.field = ref.form->FieldByName(name);
    // Form and field are set together or not at all, so a caller never sees a form without its
    // field.
    if (ref.field == nullptr) ref.form = nullptr;
    return ref;
  };
  if (parts[0] == "doc" || parts[0] == "prev") {
    const DocPtr& r = parts[0] == "doc" ? ctx.doc : ctx.prev;
    if (r == nullptr || parts.size() < 2) return none;
    size_t i = 1;
    if (parts[1] == "payload") i = 2;
    // Cannot go below zero: there are at least two segments here, and i is 2 only when the second
    // is "payload". One segment left names a field of this record; two mean a link and a field of
    // the linked record.
    const size_t left = parts.size() - i;
    if (left == 1) return field_of(r->type, parts[i]);
    if (left == 2) {
      const json::Value* ref =
          r->payload ? r->payload->Find(parts[i]) : nullptr;
      if (ref == nullptr || !ref->is_string() ||
          !IsRecordIdShape(ref->as_string()) || ctx.env->docs == nullptr)
        return none;
      auto linked = ctx.env->docs->Get(ref->as_string());
      if (!linked) return none;
      return field_of(linked->type, parts[i + 1]);
    }
    return none;
  }
  if (parts[0] == "query" && parts.size() == 4) {
    auto it = ctx.tables->query_types.find(parts[1]);
    // The field is looked up on the form of the record type noted for this query, so it is found
    // even when the query returned no records.
    if (it == ctx.tables->query_types.end() || it->second.empty()) return none;
    std::string_view op = parts[2];
    if (op != "avg" && op != "sum" && op != "max" && op != "min" &&
        op != "first")
      return none;
    return field_of(it->second, parts[3]);
  }
  return none;
}

// Meant to run after substitution: it does not try to resolve anything, so a lone record token
// that could still be found would be blanked too. The names in keep are compared with the
// top-level keys only.
void BlankUnresolvedRecordValues(
    json::Object& params, const std::set<std::string, std::less<>>& keep) {
  for (auto& [k, v] : params) {
    if (keep.contains(k)) continue;
    BlankWalk(v);
  }
}

bool NamesRecordValue(std::string_view path) {
  Parts p = SplitPath(WithoutOffset(path));
  return p.size() >= 2 && (p[0] == "doc" || p[0] == "prev");
}

// "doc.status" and "doc.payload.status" both give "status". "doc.title" gives empty text because
// it is a built-in, but "doc.payload.title" gives "title". Longer paths through a link or person
// name no field of this record.
std::string RecordFieldOfPath(std::string_view path) {
  Parts p = SplitPath(WithoutOffset(path));
  if (p[0] != "doc" && p[0] != "prev") return "";
  if (p.size() >= 2 && p[1] == "payload")
    return p.size() == 3 ? std::string(p[2]) : "";
  if (p.size() == 2) {
    std::string_view f = p[1];
    if (f == "link" || f == "type" || f == "uuid" || f == "title" ||
        f == "payload")
      return "";
    return std::string(f);
  }
  return "";
}

std::vector<std::string> RecordFieldsNamedByTokens(const json::Value& v) {
  std::set<std::string> fields;
  CollectFields(v, fields);
  // Coming from a set, the names are sorted and free of duplicates.
  return {fields.begin(), fields.end()};
}

std::string TemplateString(const json::Value& v) {
  if (v.is_array()) {
    std::string out;
    for (const json::Value& e : v.as_array()) {
      if (!out.empty()) out += ", ";
      out += TemplateString(e);
    }
    return out;
  }
  if (v.is_object()) {
    std::vector<const json::Object::Member*> members;
    for (const auto& m : v.as_object()) members.push_back(&m);
    // Sorting by key makes the text independent of the order in which the object holds its
    // members.
    std::sort(members.begin(), members.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    std::string out;
    for (const auto* m : members) {
      if (!out.empty()) out += '\n';
      out += m->first + ": " + TemplateString(m->second);
    }
    return out;
  }
  return Stringify(v);
}

std::string GroupedNumber(std::string_view text) {
  // Text with an exponent is returned unchanged, since counting its characters in threes would put
  // commas in the wrong places.
  if (text.find_first_of("eE+") != std::string_view::npos)
    return std::string(text);
  std::string sign;
  // The sign is taken off before counting; otherwise "-123" would have four characters and come
  // out as "-,123". A comma goes wherever a multiple of three digits is left, so 1234567.5 becomes
  // "1,234,567.5".
  if (text.starts_with('-')) {
    sign = "-";
    text.remove_prefix(1);
  }
  size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  std::string_view rest = dot == std::string_view::npos ? "" : text.substr(dot);
  std::string grouped;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
    grouped += whole[i];
  }
  return sign + grouped + std::string(rest);
}

std::optional<std::string> ShortDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  // With all eight positions known to be digits, the std::stoi calls below cannot throw.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  const int y = std::stoi(std::string(s.substr(0, 4)));
  const int m = std::stoi(std::string(s.substr(5, 2)));
  const int d = std::stoi(std::string(s.substr(8, 2)));
  if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  if (y == 0) return fmt::format("{} {}", kMonths[m - 1], d);
  return fmt::format("{} {}, {}", kMonths[m - 1], d, y);
}

std::string JoinTitles(const std::vector<model::Document>& docs) {
  if (docs.empty()) return "none";
  std::vector<std::string> t;
  for (const model::Document& d : docs) t.push_back(TitleOrUntitled(d.title));
  if (t.size() == 1) return t[0];
  std::string out;
  // Stops before the last title, which is joined with "and" after the loop.
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    if (i > 0) out += ", ";
    out += t[i];
  }
  return out + " and " + t.back();
}

std::string BulletTitles(const std::vector<model::Document>& docs) {
  std::string out;
  for (const model::Document& d : docs) {
    if (!out.empty()) out += '\n';
    out += "\xE2\x80\xA2 " + TitleOrUntitled(d.title);
  }
  return out;
}

// A null zone means UTC. Milliseconds are rounded down, so -1 ms reads 1969-12-31T23:59:59Z rather
// than midnight.
std::string RFC3339In(int64_t unix_ms, const date::time_zone* zone) {
  const int64_t s = FloorDiv(unix_ms, 1000);
  const int64_t off = zone != nullptr ? OffsetSeconds(s, zone) : 0;
  const int64_t local = s + off;
  const int64_t day = FloorDiv(local, 86400);
  const int64_t tod = local - day * 86400;
  std::string out = fmt::format("{}T{:02d}:{:02d}:{:02d}", DateOf(day),
                                tod / 3600, tod / 60 % 60, tod % 60);
  if (off == 0) return out + "Z";
  // Hours and minutes are taken from the size of the offset and the sign is printed apart: -12600
  // seconds gives "-03:30".
  const int64_t a = off < 0 ? -off : off;
  return out + fmt::format("{}{:02d}:{:02d}", off < 0 ? '-' : '+', a / 3600,
                           a / 60 % 60);
}

}  // namespace orvane::workflows
