/*
 * Answers a data question over a RecordTable. Run builds that table from a list, RunRelated first
 * cuts the list by the relation and then calls Run, and RunOver borrows the table from a source;
 * the counting itself is Compute's. Compute selects what the filter admits, fixes the scan window,
 * applies the comparison, and then works out the groups or samples, the figure and the no-value
 * flag. Values are handled by entry id, where 0 means missing or null, so work done for one
 * distinct value serves the records that share it. The zone must be checked before Compute runs.
 */
#include "dataquery/run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <unordered_map>

#include "design/values.h"
#include "design/view_query.h"
#include "design/view_table.h"

namespace orvane::dataquery {
namespace {

using design::RecordTable;
using design::ValueColumn;

// Epoch milliseconds of the last moment of year 9999: past it a period key
// would no longer read as a date.
constexpr int64_t kLastBucketMs = 253402300799999;

// A filter with neither a field nor children asks nothing and is treated as no filter, both when
// columns are chosen and when rows are selected.
design::FilterPtr EffectiveFilter(const Query& q) {
  if (!q.filter) return nullptr;
  if (q.filter->field.empty() && q.filter->children.empty()) return nullptr;
  return q.filter;
}

// True for a lone condition on one field. Only then can an empty result be blamed on that one
// field having no values.
bool IsSingleCondition(const design::FilterPtr& f) {
  return f && !f->field.empty() && f->children.empty();
}

// Keeps the list free of blanks and repeats, so grouping by and summing the same field asks for
// one column.
void AddName(std::vector<std::string>& out, const std::string& name) {
  if (name.empty()) return;
  if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
}

// Every column the question reads.
std::vector<std::string> ColumnsOf(const Query& q,
                                   const design::FilterPtr& filter) {
  // Compute reaches fields through table.Find and treats a column it cannot find as having no
  // values. A field newly read there must therefore be added here too, or its values will silently
  // count as missing.
  design::View view;
  view.document_type = q.document_type;
  std::vector<std::string> cols = design::ViewQueryColumns(view, filter);
  AddName(cols, "title");
  AddName(cols, q.group_by);
  AddName(cols, q.aggregate_field);
  if (q.compare) {
    AddName(cols, q.compare->field);
    AddName(cols, q.compare->other_field);
  }
  for (const std::string& f : q.fields) AddName(cols, f);
  return cols;
}

std::string_view EntryText(const ValueColumn& c, uint32_t id) {
  return id == 0 ? std::string_view() : c.TextOf(id);
}

// A value's group value: its text form, trimmed; "(empty)" for none.
std::string GroupValueOf(const ValueColumn* c, uint32_t id) {
  // A missing column, a null and a blank text all end in the same "(empty)" group.
  if (c == nullptr || id == 0) return "(empty)";
  std::string_view t = design::TrimSpace(c->TextOf(id));
  return t.empty() ? std::string("(empty)") : std::string(t);
}

// A number is taken as epoch milliseconds and a string is parsed as a date; other kinds, such as
// booleans, give no instant.
std::optional<int64_t> EntryMillis(const ValueColumn& c, uint32_t id) {
  const design::ColumnEntry& e = c.entry(id);
  if (id == 0 || e.type == json::Type::kNull) return std::nullopt;
  if (e.has_number) return design::ClampToInt64(e.number);
  if (e.type == json::Type::kString) return design::ParseDateText(c.TextOf(id));
  return std::nullopt;
}

std::string PeriodKey(int64_t ms, std::string_view bucket,
                      const date::time_zone* zone) {
  using std::chrono::days;
  const auto instant =
      date::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms));
  // The period is the one on the zone's wall clock: 2024-02-29 23:30 UTC is already 2024-03-01 in
  // a zone one hour ahead, so its month key is 2024-03.
  const auto local = zone->to_local(instant);
  // floor rounds towards the past, so instants before 1970 land on their own day: in UTC, -1 ms is
  // 1969-12-31. A truncating cast would give 1970-01-01.
  const date::local_days ld = date::floor<days>(local);
  // Relabels the local day count as sys_days without converting between zones, because the
  // calendar types below work on sys_days.
  const date::sys_days d(ld.time_since_epoch());
  const date::year_month_day ymd(d);
  const int y = static_cast<int>(ymd.year());
  const unsigned m = static_cast<unsigned>(ymd.month());
  char buf[24];
  if (bucket == "week") {
    // The ISO week is the week of its Thursday; the Thursday's year is the
    // week's year.
    const unsigned wd = date::weekday(d).iso_encoding();
    // For Friday 2021-01-01, wd is 5 and the Thursday is 2020-12-31, so the ISO year is 2020.
    const date::sys_days thursday = d + days(4 - static_cast<int>(wd));
    const int iso_year =
        static_cast<int>(date::year_month_day(thursday).year());
    // January 4 always lies in ISO week 1, so stepping back to its Monday gives the start of the
    // year's weeks. For 2020 that is 2019-12-30; the Thursday 2020-12-31 is 367 days later, 367 /
    // 7 is 52, and the key becomes 2020-W53.
    const date::sys_days jan4 = date::sys_days(date::year(iso_year) / 1 / 4);
    const date::sys_days week1 =
        jan4 - days(date::weekday(jan4).iso_encoding() - 1);
    const int week = static_cast<int>((thursday - week1).count() / 7) + 1;
    std::snprintf(buf, sizeof buf, "%04d-W%02d", iso_year, week);
  } else if (bucket == "month") {
    std::snprintf(buf, sizeof buf, "%04d-%02u", y, m);
  } else if (bucket == "year") {
    std::snprintf(buf, sizeof buf, "%04d", y);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m,
                  static_cast<unsigned>(ymd.day()));
  }
  return buf;
}

bool KnownBucket(std::string_view b) {
  return b == "day" || b == "week" || b == "month" || b == "year";
}

std::optional<std::string> PeriodOf(std::optional<int64_t> ms,
                                    std::string_view bucket,
                                    const date::time_zone* zone) {
  // The range is checked before any calendar arithmetic. An instant outside it has no period, and
  // Compute then groups the value by its own text.
  if (!ms || *ms < -kLastBucketMs || *ms > kLastBucketMs) return std::nullopt;
  return PeriodKey(*ms, bucket, zone);
}

// Per-entry readings of one column, each worked out once.
class Readings {
 public:
  explicit Readings(ValueColumn* c) : c_(c) {}
  ValueColumn* column() const { return c_; }
  // Without a column every slot reads as id 0, so callers handle an unknown field just like a
  // missing value.
  uint32_t id(uint32_t slot) const { return c_ == nullptr ? 0 : c_->id(slot); }

  std::optional<int64_t> Millis(uint32_t id) {
    if (c_ == nullptr) return std::nullopt;
    if (millis_.empty()) millis_.assign(c_->entry_count(), kUnread);
    // Covers a column that has gained entries since the cache was first sized.
    if (id >= millis_.size()) millis_.resize(c_->entry_count(), kUnread);
    if (millis_[id] == kUnread) {
      auto ms = EntryMillis(*c_, id);
      millis_[id] = ms ? *ms : kNone;
      // A clamped number can land exactly on one of the two marker values. It is stored as "no
      // date", since the markers could not be told from a real reading.
      if (ms && (*ms == kUnread || *ms == kNone)) millis_[id] = kNone;
    }
    if (millis_[id] == kNone) return std::nullopt;
    return millis_[id];
  }

 private:
  // Two instants no date text gives (the far ends of 64 bits) stand for
  // "not yet read" and "no date".
  static constexpr int64_t kUnread = std::numeric_limits<int64_t>::min();
  static constexpr int64_t kNone = std::numeric_limits<int64_t>::min() + 1;
  ValueColumn* c_;
  std::vector<int64_t> millis_;
};

// An unknown operator holds for no record, so a question with a misspelt one counts zero rather
// than everything.
bool OrderHolds(std::string_view op, int cmp) {
  if (op == "eq") return cmp == 0;
  if (op == "neq") return cmp != 0;
  if (op == "gt") return cmp > 0;
  if (op == "gte") return cmp >= 0;
  if (op == "lt") return cmp < 0;
  if (op == "lte") return cmp <= 0;
  return false;
}

template <typename T>
int Cmp(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Decides the field-against-field condition for one slot, and holds for every slot when the
// question has none. It keeps column pointers taken from the table, so the table must outlive it.
class Comparison {
 public:
  Comparison(const std::optional<Compare>& c, RecordTable& table)
      : on_(c.has_value()),
        op_(c ? c->op : ""),
        a_(c ? table.Find(c->field) : nullptr),
        b_(c ? table.Find(c->other_field) : nullptr) {}

  bool Holds(uint32_t slot) {
    if (!on_) return true;
    const uint32_t ia = a_.id(slot), ib = b_.id(slot);
    // This comes before the operator, so "neq" is false too when one side is missing. A nonzero id
    // also implies a column, which is why the pointers below are not checked.
    if (ia == 0 || ib == 0) return false;  // missing or null
    const ValueColumn& ca = *a_.column();
    const ValueColumn& cb = *b_.column();
    const design::ColumnEntry& ea = ca.entry(ia);
    const design::ColumnEntry& eb = cb.entry(ib);
    // The left value picks the reading: a number needs a number on the right, a date needs
    // something that reads as an instant, and the rest is compared as text. As dates, "2024-03-05"
    // and a differently written form of the same instant are equal, which a text comparison would
    // miss.
    if (ea.has_number) {
      if (!eb.has_number) return false;
      return OrderHolds(op_, Cmp(ea.number, eb.number));
    }
    if (auto ma = a_.Millis(ia)) {
      auto mb = b_.Millis(ib);
      if (!mb) return false;
      return OrderHolds(op_, Cmp(*ma, *mb));
    }
    return OrderHolds(op_, Cmp(ca.TextOf(ia), cb.TextOf(ib)));
  }

 private:
  bool on_;
  std::string op_;
  Readings a_, b_;
};

// The running overall figure.
struct Figure {
  double sum = 0;
  double min = 0;
  double max = 0;
  int64_t numbers = 0;

  void Add(double x) {
    // A number that would carry the total past the largest figure is left
    // out, so the answer stays a number.
    const double next = sum + x;
    // With a sum of 1.7e308, adding 1e308 would give infinity. Such a number is skipped entirely:
    // it changes neither min nor max and is not counted in the average.
    if (!std::isfinite(next)) return;
    sum = next;
    // The first number must seed min and max. Starting from the default 0, the values 5 and 8
    // would report a minimum of 0.
    if (numbers == 0 || x < min) min = x;
    if (numbers == 0 || x > max) max = x;
    ++numbers;
  }
  // Call this only when `numbers` is above 0; otherwise "avg" divides zero by zero.
  double Of(std::string_view aggregate) const {
    if (aggregate == "sum") return sum;
    if (aggregate == "avg") return sum / static_cast<double>(numbers);
    if (aggregate == "min") return min;
    if (aggregate == "max") return max;
    return 0;
  }
};

// One group's running totals. `numbers` counts only the records that added to `sum`, so it can be
// lower than `count`.
struct Tally {
  int64_t count = 0;
  double sum = 0;
  int64_t numbers = 0;
};

// Where the records stand: which slots are given, and in which order they are
// scanned.
struct Scope {
  RecordTable* table = nullptr;
  std::vector<uint8_t> readable;  // per readers id; empty: all
  std::vector<uint8_t> keep;      // per slot; empty: all (a relation's cut)
};

bool Given(const Scope& sc, uint32_t s) {
  const RecordTable& t = *sc.table;
  if (!t.live(s)) return false;
  // `readable` is indexed by the record's readers id, not by its slot, so records with the same
  // readers share one verdict.
  if (!sc.readable.empty() && !sc.readable[t.readers(s)]) return false;
  return sc.keep.empty() || sc.keep[s] != 0;
}

base::Result<Result> Compute(Scope& sc, const Query& q,
                             const design::ZonedTime& now) {
  RecordTable& table = *sc.table;
  // Relative time values are fixed to `now` once, before selection, so every record is judged
  // against the same moment.
  const design::FilterPtr filter =
      design::ResolveTimeValues(EffectiveFilter(q), now);
  const bool has_amount = q.HasAmount();

  // Every record the filter admits, in slot order.
  design::View view;
  view.document_type = q.document_type;
  design::ViewQuery vq;
  vq.view = &view;
  vq.filter = filter;
  vq.readable = sc.readable;
  vq.all = true;
  vq.unordered = true;
  design::ViewLabels labels(nullptr);
  ORVANE_ASSIGN_OR_RETURN(design::ViewSelection sel,
                          design::SelectViewRows(table, vq, labels),
                          "data question");

  // The listing order: the store's (latest update, then latest row, first),
  // or the list's own for a table made from a list.
  auto before = [&](uint32_t a, uint32_t b) {
    if (table.positional()) return table.rowid(a) < table.rowid(b);
    if (table.updated_at(a) != table.updated_at(b))
      return table.updated_at(a) > table.updated_at(b);
    return table.rowid(a) > table.rowid(b);
  };

  // The scan window: the first kScanCap given records in listing order.
  Result r;
  std::vector<uint32_t> given;
  given.reserve(table.live_count());
  for (uint32_t s = 0; s < table.size(); ++s)
    if (Given(sc, s)) given.push_back(s);
  std::optional<uint32_t> last_scanned;
  if (static_cast<int64_t>(given.size()) > kScanCap) {
    r.truncated = true;
    r.scanned = kScanCap;
    // Puts the 5000th record of the listing order in its place without sorting the rest. This
    // shuffles `given`, which from here on serves only as a set.
    std::nth_element(given.begin(), given.begin() + (kScanCap - 1), given.end(),
                     before);
    last_scanned = given[kScanCap - 1];
  } else {
    r.scanned = static_cast<int64_t>(given.size());
  }
  auto scanned = [&](uint32_t s) {
    // In the window means not listed after its last record. With no last record, everything given
    // fits.
    return !last_scanned || !before(*last_scanned, s);
  };

  Comparison compare(q.compare, table);
  Readings agg(has_amount ? table.Find(q.aggregate_field) : nullptr);
  Figure figure;
  std::vector<uint32_t> matches;
  for (uint32_t s : sel.slots) {
    if (!sc.keep.empty() && sc.keep[s] == 0) continue;
    if (!compare.Holds(s)) continue;
    // Counted before the window test, so it covers every match. If 6000 records are given and all
    // match, amount_matched is 6000 while matched is 5000.
    ++r.amount_matched;
    if (has_amount && agg.column() != nullptr) {
      const design::ColumnEntry& e = agg.column()->entry(agg.id(s));
      if (e.has_number) figure.Add(e.number);
    }
    if (scanned(s)) matches.push_back(s);
  }
  // The selection came in slot order; sorting makes the samples and rows below the first ones in
  // listing order.
  std::sort(matches.begin(), matches.end(), before);
  r.matched = static_cast<int64_t>(matches.size());

  // Counting, grouping, samples and rows over the scanned matches.
  ValueColumn* title = table.Find("title");
  Readings group(q.group_by.empty() ? nullptr : table.Find(q.group_by));
  const bool bucketed = !q.bucket.empty();
  std::vector<int32_t> key_of_entry;  // entry -> index into keys, -1 unread
  std::vector<std::string> keys;
  std::vector<Tally> tallies;
  std::unordered_map<std::string, int32_t> key_index;
  for (uint32_t s : matches) {
    if (q.group_by.empty()) {
      // Samples and rows stop together once there are enough titles. An untitled match adds a row
      // but no sample, so the two lists do not line up by index.
      if (r.samples.size() >= kSampleCap) continue;
      const uint32_t tid = title != nullptr ? title->id(s) : 0;
      const std::string t(design::TrimSpace(
          title != nullptr ? EntryText(*title, tid) : std::string_view()));
      if (!t.empty()) r.samples.push_back(t);
      if (!q.fields.empty()) {
        Row row;
        row.title = t;
        for (const std::string& f : q.fields) {
          const ValueColumn* c = table.Find(f);
          row.values[f] =
              c == nullptr ? "" : std::string(EntryText(*c, c->id(s)));
        }
        r.rows.push_back(std::move(row));
      }
      continue;
    }
    const uint32_t gid = group.id(s);
    // Without a group column every id is 0, one slot is enough, and all matches fall into
    // "(empty)".
    if (gid >= key_of_entry.size())
      key_of_entry.resize(
          std::max<size_t>(gid + 1, group.column() != nullptr
                                        ? group.column()->entry_count()
                                        : 1),
          -1);
    // The key is worked out once per distinct value. Several values can share a key, such as "
    // Open" and "Open" after trimming or two days of one month, and key_index brings them to the
    // same tally.
    if (key_of_entry[gid] < 0) {
      std::optional<std::string> key;
      if (bucketed && KnownBucket(q.bucket) && group.column() != nullptr)
        key = PeriodOf(group.Millis(gid), q.bucket, now.zone);
      // Also reached for a bucketed value that is no date: "soon" forms a group of its own under
      // that text.
      if (!key) key = GroupValueOf(group.column(), gid);
      auto [it, fresh] =
          key_index.emplace(*key, static_cast<int32_t>(keys.size()));
      // keys and tallies grow together, since one index serves both.
      if (fresh) {
        keys.push_back(*key);
        tallies.emplace_back();
      }
      key_of_entry[gid] = it->second;
    }
    Tally& t = tallies[static_cast<size_t>(key_of_entry[gid])];
    ++t.count;
    if (has_amount && agg.column() != nullptr) {
      const design::ColumnEntry& e = agg.column()->entry(agg.id(s));
      // The overflow guard of Figure::Add, applied to the group's own sum.
      if (e.has_number && std::isfinite(t.sum + e.number)) {
        t.sum += e.number;
        ++t.numbers;
      }
    }
  }

  // Nothing matched a single condition: say so when its field is empty in
  // every record, so the answer points at the field rather than the value.
  if (r.matched == 0 && IsSingleCondition(filter)) {
    const ValueColumn* c = table.Find(filter->field);
    bool any = false;
    if (c != nullptr) {
      // -1 is unread, 0 empty, 1 filled. The loop runs over every given record, not just the
      // scanned ones, because one filled value beyond the window is enough to clear the flag.
      std::vector<int8_t> filled(c->entry_count(), -1);
      for (uint32_t s : given) {
        const uint32_t id = c->id(s);
        if (filled[id] < 0) filled[id] = GroupValueOf(c, id) != "(empty)";
        if (filled[id] > 0) {
          any = true;
          break;
        }
      }
    }
    r.no_values = !any;
  }

  if (has_amount) {
    if (figure.numbers > 0) {
      r.amount = figure.Of(q.aggregate);
    } else {
      // No match had a usable number. If some given record does hold one in this field, the answer
      // is a figure of 0; if none does, the figure stays absent and the field is reported as
      // empty. For a figure question this replaces the flag set by the single-condition check
      // above.
      r.no_values = true;
      const ValueColumn* c = agg.column();
      bool any = false;
      if (c != nullptr) {
        for (uint32_t s : given) {
          if (c->entry(c->id(s)).has_number) {
            any = true;
            break;
          }
        }
      }
      if (any) {
        r.no_values = false;
        r.amount = 0;
      }
    }
  }

  for (size_t i = 0; i < keys.size(); ++i) {
    Group g;
    g.value = keys[i];
    g.count = tallies[i].count;
    // A group without numbers keeps the amount 0, and the test also keeps the average from
    // dividing by zero.
    if (has_amount && tallies[i].numbers > 0) {
      g.amount = q.aggregate == "avg"
                     ? tallies[i].sum / static_cast<double>(tallies[i].numbers)
                     : tallies[i].sum;
    }
    r.groups.push_back(std::move(g));
  }
  std::sort(r.groups.begin(), r.groups.end(),
            [&](const Group& a, const Group& b) {
              // Period groups run by key; the zero-padded parts make text order follow time order,
              // and "(empty)" sorts ahead of the digits. Other groups run largest first, with
              // equal ones ordered by value so the result is stable. q.limit is not applied here:
              // every group is returned.
              if (!bucketed) {
                if (has_amount && a.amount != b.amount)
                  return a.amount > b.amount;
                if (!has_amount && a.count != b.count) return a.count > b.count;
              }
              return a.value < b.value;
            });
  return r;
}

// A table of the listed records, in their order.
std::unique_ptr<RecordTable> TableOf(
    const std::vector<const model::Document*>& records,
    const std::vector<std::string>& columns) {
  auto table = std::make_unique<RecordTable>();
  // Makes Compute order by row id alone. Row ids are handed out in list order below, so the
  // caller's order is kept whatever the update times are.
  table->set_positional(true);
  table->AddColumns(columns);
  table->Reserve(records.size());
  int64_t rowid = 0;
  for (const model::Document* d : records) {
    if (d == nullptr) continue;
    table->Put(design::SlotRecordOf(rowid++, *d, ""));
  }
  return table;
}

// PeriodKey dereferences the zone, so each entry point that takes a moment refuses a null one
// first.
base::Status CheckZone(const design::ZonedTime& now) {
  if (now.zone == nullptr)
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "data question: moment without a time zone");
  return base::Ok();
}

}  // namespace

// Uses the same PeriodOf as the grouping, so keys are formed alike. `zone` is not checked here and
// must not be null.
std::optional<std::string> BucketKeyOf(const json::Value& value,
                                       std::string_view bucket,
                                       const date::time_zone* zone) {
  if (!KnownBucket(bucket)) return std::nullopt;
  return PeriodOf(design::ToMillis(&value), bucket, zone);
}

// Does not look at the question's relation; a caller that has one must cut the list first, as
// RunRelated does.
base::Result<Result> Run(const std::vector<const model::Document*>& records,
                         const Query& q, const design::ZonedTime& now) {
  ORVANE_RETURN_IF_ERROR(CheckZone(now));
  auto table = TableOf(records, ColumnsOf(q, EffectiveFilter(q)));
  Scope sc;
  sc.table = table.get();
  return Compute(sc, q, now);
}

base::Result<Result> RunRelated(
    const std::vector<const model::Document*>& records,
    const std::vector<const model::Document*>& related, const Query& q,
    const design::ZonedTime& now) {
  const Relation* rel = q.relation();
  if (rel == nullptr || rel->field.empty()) return Run(records, q, now);
  ORVANE_RETURN_IF_ERROR(CheckZone(now));
  // The texts found in the relation field of the related records. A record counts as pointed at
  // when its uuid equals one of them exactly.
  std::set<std::string, std::less<>> pointed;
  for (const model::Document* d : related) {
    if (d == nullptr || !d->payload) continue;
    const json::Value* v = d->payload->Find(rel->field);
    if (v == nullptr) continue;
    std::string text = design::ValueText(v);
    if (!text.empty()) pointed.insert(std::move(text));
  }
  const bool without = q.without.has_value();
  std::vector<const model::Document*> kept;
  int64_t given = 0;
  for (const model::Document* d : records) {
    if (d == nullptr) continue;
    ++given;
    // "with" keeps the records pointed at (true != false), "without" keeps those not pointed at
    // (false != true).
    if (pointed.contains(d->uuid) != without) kept.push_back(d);
  }
  ORVANE_ASSIGN_OR_RETURN(Result r, Run(kept, q, now));
  // The share is of every record asked about, not only of the kept ones.
  if (r.scanned < given && given <= kScanCap) r.scanned = given;
  return r;
}

base::Result<Result> RunOver(design::ViewSource& source, const Query& q,
                             const design::ZonedTime& now) {
  ORVANE_RETURN_IF_ERROR(CheckZone(now));
  // Refused before the source is touched, since Compute would otherwise ignore the relation and
  // count too many records.
  if (const Relation* rel = q.relation(); rel != nullptr && !rel->field.empty())
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "data question: related records are asked over a list");
  std::optional<Result> out;
  ORVANE_RETURN_IF_ERROR(source.WithTable(
      q.document_type, ColumnsOf(q, EffectiveFilter(q)),
      [&](RecordTable& table,
          const std::vector<uint8_t>& readable) -> base::Status {
        Scope sc;
        sc.table = &table;
        sc.readable = readable;
        ORVANE_ASSIGN_OR_RETURN(Result r, Compute(sc, q, now));
        out = std::move(r);
        return base::Ok();
      }));
  // Relies on WithTable having run the callback whenever it reports success; only the callback
  // fills `out`.
  return std::move(*out);
}

}  // namespace orvane::dataquery
