/*
 * Works out what the cards of a dashboard show, as a JSON array with one object per card in card
 * order. Both entry points wrap their source of records in a CardRecords and hand it to Compute,
 * which resolves a card's filter, selects the admitted rows and folds one column into a series or
 * a figure, or merges the newest records of several types. Rows arrive in no set order, so each
 * fold either gives the same result in any order or sorts for itself. ResolveActivityActors is a
 * separate pass over finished cards.
 */
#include "design/dashboard_compute.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "design/grouping.h"
#include "design/overlay.h"
#include "design/view_query.h"

namespace orvane::design {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

// Stands in for a card limit below 1.
constexpr int64_t kDefaultActivityLimit = 8;
// Bounds the points FillDateBuckets makes: one mistyped year among daily dates could otherwise ask
// for hundreds of thousands of empty days. At 1000 a daily series is filled over less than three
// years.
constexpr int64_t kMaxFilledBuckets = 1000;

// Where a computation finds the records of its cards.
class CardRecords {
 public:
  virtual ~CardRecords() = default;
  // Runs fn over the slots of the type's table that the view's filter admits
  // (readable ones only), in slot order, with the column of `field` (null
  // when `field` is empty).
  virtual base::Status Select(
      const View& view, const Form* form, const std::string& field,
      const std::function<void(RecordTable&, const std::vector<uint32_t>&,
                               ValueColumn*)>& fn) = 0;
  // At least the newest `limit` records of the type, latest update first.
  virtual base::Result<std::vector<model::Document>> Newest(
      const std::string& type, int64_t limit) = 0;
};

// The step both sources share. The table must already hold the columns ColumnsFor names, as the
// card's column is only looked up here.
base::Status SelectFrom(
    RecordTable& table, const std::vector<uint8_t>& readable, const View& view,
    const Form* form, const std::string& field,
    const std::function<void(RecordTable&, const std::vector<uint32_t>&,
                             ValueColumn*)>& fn) {
  ViewLabels labels(nullptr);
  ViewQuery q;
  q.view = &view;
  q.form = form;
  q.filter = view.filter;
  q.readable = readable;
  q.all = true;
  // Cards count and add: the admitted rows in any order will do (a sum is
  // the same in every order, see StatValue), so none is sorted.
  q.unordered = true;
  ORVANE_ASSIGN_OR_RETURN(ViewSelection sel, SelectViewRows(table, q, labels));
  // The slots belong to `sel` and end with this call, so `fn` must take what it needs before it
  // returns. It does not run when the selection fails.
  fn(table, sel.slots, field.empty() ? nullptr : table.Find(field));
  return base::Ok();
}

// The columns the filter reads plus the card's own field, which is added only when the filter did
// not already ask for it.
std::vector<std::string> ColumnsFor(const View& view,
                                    const std::string& field) {
  std::vector<std::string> cols = ViewQueryColumns(view, view.filter);
  if (!field.empty() &&
      std::find(cols.begin(), cols.end(), field) == cols.end())
    cols.push_back(field);
  return cols;
}

// Every record of a type read once, kept for the rest of the computation.
class ListedRecords final : public CardRecords {
 public:
  // Keeps a reference, so the reader must outlive this object.
  explicit ListedRecords(const RecordLister& reader) : reader_(reader) {}

  // Builds a new table for each card, since the columns differ from card to card; the documents
  // behind it come from the cache.
  base::Status Select(
      const View& view, const Form* form, const std::string& field,
      const std::function<void(RecordTable&, const std::vector<uint32_t>&,
                               ValueColumn*)>& fn) override {
    ORVANE_ASSIGN_OR_RETURN(const std::vector<model::Document>* docs,
                            Read(view.document_type));
    RecordTable table;
    // Rows are numbered by their place in the list, which is what StatValue sorts by when it needs
    // the listing order.
    table.set_positional(true);
    table.AddColumns(ColumnsFor(view, field));
    table.Reserve(docs->size());
    for (size_t i = 0; i < docs->size(); ++i)
      table.Put(SlotRecordOf(static_cast<int64_t>(i), (*docs)[i], ""));
    return SelectFrom(table, {}, view, form, field, fn);
  }

  base::Result<std::vector<model::Document>> Newest(const std::string& type,
                                                    int64_t) override {
    // The whole list: a reader need not list in update order, and the
    // items are sorted after.
    ORVANE_ASSIGN_OR_RETURN(const std::vector<model::Document>* docs,
                            Read(type));
    // A copy, because the cached list may serve other cards of the same type.
    return *docs;
  }

 private:
  base::Result<const std::vector<model::Document>*> Read(
      const std::string& type) {
    // A failed read is not kept. A map's elements stay where they are when others are added, so
    // the pointers handed out hold as long as this object does.
    auto it = read_.find(type);
    if (it != read_.end()) return &it->second;
    auto listed = reader_(type);
    if (!listed) return base::Fail(std::move(listed).error());
    return &read_.emplace(type, std::move(*listed)).first->second;
  }

  const RecordLister& reader_;
  std::map<std::string, std::vector<model::Document>, std::less<>> read_;
};

class TableRecords final : public CardRecords {
 public:
  // Both references must outlive the object.
  TableRecords(ViewSource& source, const NewestLister& newest)
      : source_(source), newest_(newest) {}

  base::Status Select(
      const View& view, const Form* form, const std::string& field,
      const std::function<void(RecordTable&, const std::vector<uint32_t>&,
                               ValueColumn*)>& fn) override {
    // The table is lent for the length of the callback, so selecting and folding both happen
    // inside it.
    return source_.WithTable(
        view.document_type, ColumnsFor(view, field),
        [&](RecordTable& table, const std::vector<uint8_t>& readable) {
          return SelectFrom(table, readable, view, form, field, fn);
        });
  }

  base::Result<std::vector<model::Document>> Newest(const std::string& type,
                                                    int64_t limit) override {
    return newest_(type, limit);
  }

 private:
  ViewSource& source_;
  const NewestLister& newest_;
};

// ---- Dates. ----

std::optional<sys_days> ParseYmd(std::string_view s) {
  // Takes exactly "YYYY-MM-DD"; a longer timestamp has to be cut to ten characters first, as
  // DashBucketKey does.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto num = [&](size_t at, size_t len, int& out) {
    auto [p, ec] = std::from_chars(s.data() + at, s.data() + at + len, out);
    return ec == std::errc() && p == s.data() + at + len;
  };
  int y = 0, m = 0, d = 0;
  // from_chars accepts a minus sign, so without this "-123-01-01" would pass as the year -123.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  if (!num(0, 4, y) || !num(5, 2, m) || !num(8, 2, d)) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(y),
                                  std::chrono::month(static_cast<unsigned>(m)),
                                  std::chrono::day(static_cast<unsigned>(d))};
  // Refuses days a month does not have: 2023-02-30 would otherwise turn into 2 March.
  if (!ymd.ok()) return std::nullopt;
  return sys_days(ymd);
}

// The padding to fixed widths makes four-digit years sort as text in date order, which the series
// rely on.
std::string YmdText(sys_days d, bool month_only) {
  std::chrono::year_month_day ymd(d);
  char buf[16];
  if (month_only) {
    std::snprintf(buf, sizeof buf, "%04d-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()));
  } else {
    std::snprintf(
        buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  }
  return buf;
}

// The Monday of ISO week 1 of an ISO year.
sys_days IsoYearStart(int year) {
  // 4 January is in ISO week 1 whatever its weekday. In 2020 it was a Saturday (6), so the year
  // starts five days earlier, on 2019-12-30.
  sys_days jan4 = sys_days(std::chrono::year(year) / 1 / 4);
  unsigned wd = std::chrono::weekday(jan4).iso_encoding();  // Mon 1 .. Sun 7
  return jan4 - days(wd - 1);
}

// Any bucket other than "week" and "month", the empty one included, gives the day.
std::string DateBucketKey(sys_days d, std::string_view bucket) {
  if (bucket == "week") {
    unsigned wd = std::chrono::weekday(d).iso_encoding();
    // A week belongs to the ISO year its Thursday is in. 2021-01-01 is a Friday (5), so its
    // Thursday is 2020-12-31, 367 days after 2019-12-30: 367 / 7 + 1 = 53, and the key is
    // "2020-W53". The cast keeps 4 - 5 from wrapping as unsigned.
    sys_days thursday = d + days(4 - static_cast<int>(wd));
    int iso_year =
        static_cast<int>(std::chrono::year_month_day(thursday).year());
    int week =
        static_cast<int>((thursday - IsoYearStart(iso_year)).count() / 7) + 1;
    return fmt::format("{}-W{:02d}", iso_year, week);
  }
  return YmdText(d, bucket == "month");
}

// The inverse of DateBucketKey: a week gives its Monday, a month its first day.
std::optional<sys_days> ParseDateBucketKey(std::string_view key,
                                           std::string_view bucket) {
  std::optional<sys_days> d;
  if (bucket == "week") {
    if (key.size() != 8 || key.substr(4, 2) != "-W") return std::nullopt;
    for (size_t i : {0, 1, 2, 3, 6, 7})
      if (key[i] < '0' || key[i] > '9') return std::nullopt;
    int y = 0, w = 0;
    std::from_chars(key.data(), key.data() + 4, y);
    std::from_chars(key.data() + 6, key.data() + 8, w);
    d = IsoYearStart(y) + days(7 * (w - 1));
  } else if (bucket == "month") {
    if (key.size() != 7) return std::nullopt;
    d = ParseYmd(std::string(key) + "-01");
  } else {
    d = ParseYmd(key);
  }
  // Writing the date back catches keys that look right but name no bucket. "2021-W53" leads to
  // 2022-01-03, whose key is "2022-W01", so it is refused.
  if (!d || DateBucketKey(*d, bucket) != key) return std::nullopt;
  return d;
}

// The day of the month is kept, so `d` should be a first of the month, as FillDateBuckets passes
// it: a month after 31 January would be no valid date.
sys_days AddMonths(sys_days d, int k) {
  std::chrono::year_month_day ymd(d);
  return sys_days(ymd + std::chrono::months(k));
}

// ---- Values. ----

// The text a line card buckets: text itself, nothing as "", anything else in
// its text form.
std::string DateTextOf(const json::Value& v) {
  if (v.is_null()) return "";
  if (auto s = v.GetString()) return std::string(*s);
  // The digits are bucketed as text, so 20240115, with eight characters, is too short for
  // DashBucketKey and drops out of the series.
  if (v.type() == json::Type::kNumber) return v.number_text();
  if (auto b = v.GetBool()) return *b ? "true" : "false";
  std::string out;
  json::AppendCompact(out, v);
  return out;
}

std::optional<double> ParseWholeDouble(std::string_view s) {
  // from_chars does not take a leading plus.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double d = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  // The whole text must be the number: "12 kg" stops early and is none, and so is "1e999", which
  // is out of range.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return d;
}

// Null when there is no bundle, form or such field; GroupByCount then shows the keys without
// option labels.
const Field* CardField(const Bundle* bundle, const Widget& w) {
  if (bundle == nullptr) return nullptr;
  const Form* form = bundle->FormFor(w.document_type);
  return form == nullptr ? nullptr : form->FieldByName(w.field);
}

json::Value Point(std::string label, int64_t value) {
  json::Object p;
  p.Set("label", std::move(label));
  p.Set("value", value);
  return json::Value(std::move(p));
}

// Counts per group key of the admitted slots, keys in first-seen order.
struct KeyCounts {
  // Holds each key once, and `counts` has an entry for each of them.
  std::vector<std::string> keys;
  std::map<std::string, int64_t, std::less<>> counts;
};

KeyCounts CountKeys(
    const std::vector<uint32_t>& slots, ValueColumn* col,
    const std::function<std::string(const json::Value&)>& key_of,
    bool skip_empty) {
  KeyCounts out;
  // Without a column each slot counts as holding null. For a line card that is an empty key, which
  // is skipped, so its series is empty.
  if (col == nullptr) {
    std::string k = key_of(json::Value());
    if (!slots.empty() && !(skip_empty && k.empty())) {
      out.keys.push_back(k);
      out.counts[k] = static_cast<int64_t>(slots.size());
    }
    return out;
  }
  // Counted per distinct value first, so each value is read once.
  std::vector<int64_t> per_entry(col->entry_count(), 0);
  std::vector<uint32_t> first_seen;
  for (uint32_t s : slots) {
    uint32_t id = col->id(s);
    // The count is tested before it grows, so an id is noted at its first slot only.
    if (per_entry[id]++ == 0) first_seen.push_back(id);
  }
  for (uint32_t id : first_seen) {
    std::string k = key_of(col->ValueOf(id));
    if (skip_empty && k.empty()) continue;
    // Different values can share a key: by month, 2 records of "2024-01-03" and 3 of "2024-01-15"
    // both go to "2024-01". The second emplace finds the first's count and makes it 5.
    auto [it, fresh] = out.counts.emplace(k, 0);
    if (fresh) out.keys.push_back(k);
    it->second += per_entry[id];
  }
  return out;
}

json::Array GroupByCount(const Field* field, const std::vector<uint32_t>& slots,
                         ValueColumn* col) {
  KeyCounts kc = CountKeys(
      slots, col, [](const json::Value& v) { return GroupKeyOf(&v); }, false);
  OptionList choices;
  if (field != nullptr) {
    choices = field->options;
    // A select or multiselect without options gets no substitute; other kinds of field fall back
    // to ShelvedOptions.
    if (choices.empty() && field->type != "select" &&
        field->type != "multiselect")
      choices = field->ShelvedOptions();
  }
  std::map<std::string, size_t, std::less<>> position;
  std::map<std::string, std::string, std::less<>> label;
  for (size_t i = 0; i < choices.size(); ++i) {
    // emplace keeps the first of two options with the same value, so that one sets the place in
    // the series.
    position.emplace(choices[i].value, i + 1);
    if (!choices[i].label.empty())
      label.emplace(choices[i].value, choices[i].label);
  }
  // Listed options come first in their own order, then other keys by their bytes, then the empty
  // key. With options "b", "a", the keys "", "c", "a", "b" come out as "b", "a", "c", "". Keys are
  // distinct, so the order of the rows does not show.
  std::stable_sort(kc.keys.begin(), kc.keys.end(),
                   [&](const std::string& a, const std::string& b) {
                     if (a.empty() != b.empty()) return b.empty();
                     if (a.empty()) return false;
                     auto pa = position.find(a), pb = position.find(b);
                     bool ca = pa != position.end(), cb = pb != position.end();
                     if (ca != cb) return ca;
                     if (ca) return pa->second < pb->second;
                     return a < b;
                   });
  json::Array series;
  for (const std::string& k : kc.keys) {
    std::string text;
    if (k.empty()) {
      text = "(No value)";
    } else if (auto it = label.find(k); it != label.end()) {
      text = it->second;
    } else if (auto values = GroupKeyValues(k)) {
      // A key made of several values shows them joined by commas, each by its label where it has
      // one. The whole key was looked up first, so an option with exactly that value wins.
      for (size_t i = 0; i < values->size(); ++i) {
        if (i > 0) text += ", ";
        auto l = label.find((*values)[i]);
        text += l != label.end() ? l->second : (*values)[i];
      }
    } else {
      text = k;
    }
    series.push_back(Point(std::move(text), kc.counts[k]));
  }
  return series;
}

json::Array DateBuckets(const Widget& w, const std::vector<uint32_t>& slots,
                        ValueColumn* col) {
  const std::string bucket = w.bucket;
  KeyCounts kc = CountKeys(
      slots, col,
      [&](const json::Value& v) {
        // Text under ten characters gives an empty key, which CountKeys is told here to skip:
        // records without a date are not on the line.
        return DashBucketKey(DateTextOf(v), bucket);
      },
      true);
  std::vector<std::string> keys = kc.keys;
  // FillDateBuckets may hand its input back as it is, so it has to be in order already.
  std::sort(keys.begin(), keys.end());
  json::Array series;
  for (const std::string& k : FillDateBuckets(std::move(keys), bucket)) {
    // A bucket that was filled in has no count and shows as 0.
    auto it = kc.counts.find(k);
    series.push_back(Point(k, it == kc.counts.end() ? 0 : it->second));
  }
  return series;
}

// The sum of numbers rounded once, as the exact sum rounds: the same in
// whatever order they are added (Shewchuk's partials, rounded half-even as a
// whole). The numbers must stay far below the largest double.
class ExactSum {
 public:
  // Adds x to each partial in turn and keeps the rounding error of each step as a partial of its
  // own, so nothing is lost. After 1e16 and 1 the partials are 1 and 1e16; another 1 makes them
  // the single 1e16 + 2, where plain doubles would stay at 1e16.
  void Add(double x) {
    size_t i = 0;
    for (double y : partials_) {
      // The formula for `lo` gives the exact error only when x is the larger in magnitude.
      if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
      const double hi = x + y;
      const double lo = y - (hi - x);
      // Writing into the list being read is fine: `i` grows by at most one per element, so it
      // never passes the one in hand.
      if (lo != 0) partials_[i++] = lo;
      x = hi;
    }
    partials_.resize(i);
    partials_.push_back(x);
  }

  double Value() const {
    size_t n = partials_.size();
    if (n == 0) return 0;
    double hi = partials_[--n];
    double lo = 0;
    // From the largest partial down, until one no longer fits into `hi` exactly. Those below it
    // are too small to matter, except in a tie.
    while (n > 0) {
      const double x = hi;
      const double y = partials_[--n];
      hi = x + y;
      lo = y - (hi - x);
      if (lo != 0) break;
    }
    // A remainder of exactly half a unit in the last place rounds to even
    // only when the partials below it do not tip it.
    if (n > 0 && ((lo < 0 && partials_[n - 1] < 0) ||
                  (lo > 0 && partials_[n - 1] > 0))) {
      // Twice the remainder adds exactly only if it was half a unit. With partials 1e-20, 1 and
      // 1e16, `hi` is 1e16 and `lo` is 1; 1e16 + 2 differs by exactly 2, and the 1e-20 above the
      // half tips the result up to it.
      const double y = lo * 2;
      const double x = hi + y;
      if (y == x - hi) hi = x;
    }
    return hi;
  }

 private:
  // From small to large in magnitude, none overlapping another; their exact sum is the sum of what
  // was added.
  std::vector<double> partials_;
};

// Beyond this a sum of a million numbers could leave the doubles.
constexpr double kHugeNumber = 0x1p1000;

double StatValue(const Widget& w, const RecordTable& table,
                 const std::vector<uint32_t>& slots, ValueColumn* col) {
  if (w.agg == "count" || w.field.empty())
    return static_cast<double>(slots.size());
  // No column means no record has a value to add.
  if (col == nullptr) return 0;
  // Each distinct value is read as a number once.
  std::vector<double> number(col->entry_count(), 0);
  std::vector<uint8_t> state(col->entry_count(), 0);  // 0 unread, 1 no, 2 yes
  // Settled over all values before any is added, as a single huge one changes how the whole sum is
  // made.
  bool huge = false;
  for (uint32_t s : slots) {
    uint32_t id = col->id(s);
    if (state[id] != 0) continue;
    const ColumnEntry& e = col->entry(id);
    if (e.type == json::Type::kNumber && e.has_number && e.number != 0) {
      // A stored number reads as the column read it (zero aside: a number
      // too small for a double is none to a card, zero to the column).
      state[id] = 2;
      number[id] = e.number;
      if (std::fabs(e.number) >= kHugeNumber) huge = true;
      continue;
    }
    json::Value v = col->ValueOf(id);
    // Text that reads as a number counts like one: "12.5" adds 12.5.
    auto d = DashFloat(&v);
    state[id] = d ? 2 : 1;
    if (d) number[id] = *d;
    if (d && std::fabs(*d) >= kHugeNumber) huge = true;
  }
  double sum = 0;
  int64_t counted = 0;
  if (!huge) {
    ExactSum exact;
    // Goes by slot and not by distinct value, so a number held by three records is added three
    // times.
    for (uint32_t s : slots) {
      const uint32_t id = col->id(s);
      // What is no number is left out of the average's divisor too: 4, "x" and 8 give 12 over 2,
      // which is 6.
      if (state[id] != 2) continue;
      exact.Add(number[id]);
      ++counted;
    }
    sum = exact.Value();
  } else {
    // Numbers near the largest double are added in the listing order, and a
    // value that would carry the sum past the largest number is left out, so
    // the figure stays a number the answer can hold.
    std::vector<uint32_t> listed = slots;
    // The result depends on the order here, and the selection came unsorted. Tables built from a
    // list go by place; others go by latest update, then by higher row id.
    std::sort(listed.begin(), listed.end(), [&](uint32_t a, uint32_t b) {
      if (table.positional()) return table.rowid(a) < table.rowid(b);
      if (table.updated_at(a) != table.updated_at(b))
        return table.updated_at(a) > table.updated_at(b);
      return table.rowid(a) > table.rowid(b);
    });
    for (uint32_t s : listed) {
      const uint32_t id = col->id(s);
      if (state[id] != 2) continue;
      double next = sum + number[id];
      // After 1.5e308, adding 1e308 would overflow, so it is passed over and not counted, while a
      // later -1e308 still goes in.
      if (!std::isfinite(next)) continue;
      sum = next;
      ++counted;
    }
  }
  // With nothing counted the average is 0, not the NaN of 0 / 0.
  if (w.agg == "avg")
    return counted == 0 ? 0 : sum / static_cast<double>(counted);
  return sum;
}

// ---- Activity. ----

struct ActivityItem {
  // Kept beside the JSON so that sorting need not look into it.
  int64_t updated_at = 0;
  json::Value item;
};

base::Result<json::Array> Activity(const Bundle* bundle, const Widget& w,
                                   CardRecords& records) {
  const int64_t limit = w.limit < 1 ? kDefaultActivityLimit : w.limit;
  const Application* app = bundle != nullptr ? bundle->App() : nullptr;
  std::vector<std::string> types = w.document_types;
  // A card that names no types follows those the app declares; without an app it stays empty.
  if (types.empty() && app != nullptr)
    for (const DocTypeDef& d : app->document_types) types.push_back(d.name);
  std::vector<ActivityItem> items;
  for (const std::string& type : types) {
    // The name stands in when the type is not declared or has no label.
    std::string type_label = type, icon;
    if (app != nullptr) {
      for (const DocTypeDef& d : app->document_types) {
        if (d.name != type) continue;
        if (!d.label.empty()) type_label = d.label;
        icon = d.icon;
        break;
      }
    }
    // The full limit is asked of each type, since the newest records may all be of one type.
    ORVANE_ASSIGN_OR_RETURN(std::vector<model::Document> docs,
                            records.Newest(type, limit));
    for (const model::Document& d : docs) {
      // Equal times mean the record was not touched after it was made, so its creator is named;
      // otherwise whoever updated it last.
      const bool added = d.created_at == d.updated_at;
      json::Object o;
      o.Set("uuid", d.uuid);
      o.Set("type", type);
      o.Set("typeLabel", type_label);
      o.Set("icon", icon);
      o.Set("title", d.title);
      o.Set("updatedAt", d.updated_at);
      o.Set("createdAt", d.created_at);
      o.Set("verb", added ? "added" : "updated");
      o.Set("who", added ? d.created_by : d.updated_by);
      items.push_back({d.updated_at, json::Value(std::move(o))});
    }
  }
  // Items of the same time keep the order of the types, and within a type the order they were read
  // in.
  std::stable_sort(items.begin(), items.end(),
                   [](const ActivityItem& a, const ActivityItem& b) {
                     return a.updated_at > b.updated_at;
                   });
  json::Array out;
  // The cut comes after the merge: with a limit of 8 and three types, up to 24 or more items
  // compete for 8 places.
  for (size_t i = 0; i < items.size() && static_cast<int64_t>(i) < limit; ++i)
    out.push_back(std::move(items[i].item));
  return out;
}

// The first card that fails ends the whole computation, and no cards are returned.
base::Result<json::Array> Compute(const Dashboard& dashboard,
                                  const Bundle* bundle,
                                  std::string_view principal,
                                  const ZonedTime& now, CardRecords& records) {
  // Worked out over all the cards at once, then read by the card's index.
  const std::vector<std::string> sizes = LayoutWidgetSizes(dashboard.widgets);
  json::Array cards;
  cards.reserve(dashboard.widgets.size());
  for (size_t i = 0; i < dashboard.widgets.size(); ++i) {
    const Widget& w = dashboard.widgets[i];
    json::Object o;
    o.Set("id", w.id);
    o.Set("type", w.type);
    o.Set("title", w.title);
    o.Set("size", sizes[i]);
    if (w.type == "heading") {
      // Nothing more.
    } else if (w.type == "table") {
      o.Set("view", w.view);
    } else if (w.type == "activity") {
      ORVANE_ASSIGN_OR_RETURN(json::Array items, Activity(bundle, w, records));
      o.Set("items", json::Value(std::move(items)));
    } else {
      const Form* form =
          bundle != nullptr ? bundle->FormFor(w.document_type) : nullptr;
      // Made for this card alone. SelectFrom keeps a pointer to it, so it has to live until Select
      // returns.
      View view;
      view.document_type = w.document_type;
      // The stored filter is resolved from the inside out: held choices by the form, then the
      // principal, then the current time.
      view.filter = ResolveTimeValues(
          ResolveUserValue(WithHeldChoices(w.filter, form), principal), now);
      const Field* field = CardField(bundle, w);
      ORVANE_RETURN_IF_ERROR(records.Select(
          view, form, w.field,
          [&](RecordTable& table, const std::vector<uint32_t>& slots,
              ValueColumn* col) {
            // Runs inside Select while the table is on hand, and writes straight into the card's
            // object.
            if (w.type == "bar" || w.type == "pie") {
              o.Set("series", json::Value(GroupByCount(field, slots, col)));
            } else if (w.type == "line") {
              o.Set("series", json::Value(DateBuckets(w, slots, col)));
            } else if (w.type == "stat") {
              auto v = json::Value::FromDouble(StatValue(w, table, slots, col));
              // A figure JSON cannot hold is shown as 0.
              o.Set("value", v ? std::move(*v) : json::Value(int64_t{0}));
            }
          }));
    }
    cards.emplace_back(std::move(o));
  }
  return cards;
}

}  // namespace

std::string DashBucketKey(std::string_view text, std::string_view bucket) {
  // An empty key means no date.
  if (text.size() < 10) return "";
  if (bucket == "month") return std::string(text.substr(0, 7));
  if (bucket == "week") {
    // Text that starts with no real date falls through and is grouped by its first ten characters.
    if (auto d = ParseYmd(text.substr(0, 10))) return DateBucketKey(*d, "week");
  }
  return std::string(text.substr(0, 10));
}

// Adds the empty buckets between the first and the last date, so a line does not jump over gaps.
// `sorted` must be in order, because it is returned unchanged when there are fewer than two dates
// or too many buckets.
std::vector<std::string> FillDateBuckets(std::vector<std::string> sorted,
                                         std::string_view bucket) {
  std::vector<std::string> others;
  std::optional<sys_days> first, last;
  int dated = 0;
  for (const std::string& k : sorted) {
    auto d = ParseDateBucketKey(k, bucket);
    // Keys that are no dates are kept, but have no part in the range.
    if (!d) {
      others.push_back(k);
      continue;
    }
    ++dated;
    if (!first || *d < *first) first = d;
    if (!last || *d > *last) last = d;
  }
  if (dated < 2) return sorted;
  int64_t n = 0;
  if (bucket == "week") {
    // Both are Mondays, so the division is exact: weeks 1 and 4 are 21 days apart, giving 3 + 1 =
    // 4 buckets.
    n = (*last - *first).count() / 7 + 1;
  } else if (bucket == "month") {
    std::chrono::year_month_day a(*first), b(*last);
    // Both ends count: from 2023-11 to 2024-02 is 12 * 1 + 2 - 11 + 1 = 4.
    n = 12 * (static_cast<int>(b.year()) - static_cast<int>(a.year())) +
        static_cast<int>(static_cast<unsigned>(b.month())) -
        static_cast<int>(static_cast<unsigned>(a.month())) + 1;
  } else {
    n = (*last - *first).count() + 1;
  }
  if (n > kMaxFilledBuckets) return sorted;
  std::vector<std::string> out = std::move(others);
  for (int64_t k = 0; k < n; ++k) {
    // Each date is stepped from the first one, and DateBucketKey writes the same keys the counts
    // are stored under.
    sys_days d = bucket == "week"    ? *first + days(7 * k)
                 : bucket == "month" ? AddMonths(*first, static_cast<int>(k))
                                     : *first + days(k);
    out.push_back(DateBucketKey(d, bucket));
  }
  // Puts the undated keys back among the dates by their text.
  std::sort(out.begin(), out.end());
  return out;
}

// Numbers and text can give a figure; null, booleans, arrays and objects give none.
std::optional<double> DashFloat(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  std::optional<double> d;
  if (value->type() == json::Type::kNumber) {
    d = ParseWholeDouble(value->number_text());
  } else if (auto s = value->GetString()) {
    d = ParseWholeDouble(*s);
  }
  // "NaN" and "Infinity" read as numbers but are no figure anyone can add.
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

base::Result<json::Array> ComputeDashboardDataAt(const Dashboard& dashboard,
                                                 const Bundle* bundle,
                                                 std::string_view principal,
                                                 const ZonedTime& now,
                                                 const RecordLister& reader) {
  // The cache lasts for this one call, so the next call reads the records again.
  ListedRecords records(reader);
  return Compute(dashboard, bundle, principal, now, records);
}

base::Result<json::Array> ComputeDashboardData(const Dashboard& dashboard,
                                               const Bundle* bundle,
                                               std::string_view principal,
                                               const ZonedTime& now,
                                               ViewSource& source,
                                               const NewestLister& newest) {
  TableRecords records(source, newest);
  return Compute(dashboard, bundle, principal, now, records);
}

// Adds "whoName" beside "who" in the items of activity cards. Anything of another shape is passed
// over, and without a labeler nothing changes.
void ResolveActivityActors(json::Array& cards, ViewLabeler* labeler) {
  if (labeler == nullptr) return;
  std::map<std::string, std::string, std::less<>> names;
  for (json::Value& card : cards) {
    if (!card.is_object()) continue;
    json::Object& o = card.as_object();
    const json::Value* type = o.Find("type");
    if (type == nullptr || type->GetString() != "activity") continue;
    json::Value* items = o.Find("items");
    if (items == nullptr || !items->is_array()) continue;
    for (json::Value& item : items->as_array()) {
      if (!item.is_object()) continue;
      const json::Value* who = item.as_object().Find("who");
      auto text = who != nullptr ? who->GetString() : std::nullopt;
      if (!text || text->empty()) continue;
      auto it = names.find(*text);
      // An empty name is remembered as well, so the labeler is asked once per person however many
      // items they have.
      if (it == names.end())
        it =
            names.emplace(std::string(*text), labeler->PersonName(*text)).first;
      if (!it->second.empty()) item.as_object().Set("whoName", it->second);
    }
  }
}

}  // namespace orvane::design
