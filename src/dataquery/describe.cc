/*
 * Builds the English answer from a parsed query and its result. Describe first writes a head
 * (count, share, filter, relation and comparison), then chooses a body: no values, groups,
 * looked-up rows, samples or a single figure. Names and values reach the text through Words, which
 * wraps the labeler for the length of one call. The formatting helpers at the end, PlainFigure,
 * GroupThousands and BucketLabel, are also what BundleLabels writes its values with.
 */
#include "dataquery/describe.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "design/filter_time.h"
#include "design/values.h"

namespace orvane::dataquery {
namespace {

// How many groups are listed when the query sets no limit of 1 or more.
constexpr size_t kDefaultShownGroups = 25;
constexpr size_t kNamedLeaders = 5;

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Empty text is not a number here, so a yes means at least one digit.
bool Digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(),
                                   [](char c) { return c >= '0' && c <= '9'; });
}

// Gives 0 when nothing parses, so callers check with Digits first. Leading zeros go: "09" becomes
// 9.
int Int(std::string_view s) {
  int n = 0;
  std::from_chars(s.data(), s.data() + s.size(), n);
  return n;
}

std::string Underscores(std::string_view op) {
  std::string s(op);
  std::replace(s.begin(), s.end(), '_', ' ');
  return s;
}

bool IsDateType(std::string_view t) { return t == "date" || t == "datetime"; }

// What the sentences ask of the labeler, with the optional parts tested once.
class Words {
 public:
  // The casts give null when the labeler does not also implement the side interface; Num, Val and
  // Type then use their plain fallbacks. Only a reference to the labeler is kept, so it must
  // outlive this object, while the record type is copied.
  Words(const Labeler& l, const Query& q)
      : l_(l),
        values_(dynamic_cast<const ValueLabeler*>(&l)),
        types_(dynamic_cast<const TypedLabeler*>(&l)),
        t_(q.document_type) {}

  std::string Coll(int64_t n) const { return l_.Collection(t_, n); }
  std::string CollOf(std::string_view type, int64_t n) const {
    return l_.Collection(type, n);
  }
  std::string Label(std::string_view f) const { return l_.Field(t_, f); }
  std::string Num(std::string_view f, double x) const {
    return values_ != nullptr ? values_->Number(t_, f, x) : PlainFigure(x);
  }
  std::string Val(std::string_view f, std::string_view s) const {
    return values_ != nullptr ? values_->Value(t_, f, s) : std::string(s);
  }
  // An empty type is not a date type, so without a typed labeler the conditions read "is more
  // than" instead of "is after".
  std::string Type(std::string_view f) const {
    return types_ != nullptr ? types_->FieldType(t_, f) : std::string();
  }

 private:
  const Labeler& l_;
  const ValueLabeler* values_;
  const TypedLabeler* types_;
  std::string t_;
};

// An empty date_words means the same words serve dates too. An operator outside the table is
// spelled out, "starts_with" as "starts with", and an empty one reads "is".
std::string OperatorWords(std::string_view op, bool date) {
  struct W {
    std::string_view op, words, date_words;
  };
  static constexpr W kWords[] = {
      {"eq", "is", ""},
      {"neq", "is not", ""},
      {"contains", "contains", ""},
      {"gt", "is more than", "is after"},
      {"lt", "is less than", "is before"},
      {"gte", "is at least", "is on or after"},
      {"lte", "is at most", "is on or before"},
      {"empty", "is empty", ""},
      {"not_empty", "is not empty", ""},
      {"in", "is", ""},
      {"within", "is within", ""},
      {"not_within", "is not within", ""},
      {"anniversary", "falls, any year,", ""},
  };
  for (const W& w : kWords) {
    if (w.op != op) continue;
    return std::string(date && !w.date_words.empty() ? w.date_words : w.words);
  }
  std::string s = Underscores(op);
  return s.empty() ? "is" : s;
}

// Wording for one field against another, where equality reads "is the same as" because a label
// follows, not a value.
std::string ComparisonWords(std::string_view op, bool date) {
  if (date) {
    if (op == "gt") return "is after";
    if (op == "gte") return "is on or after";
    if (op == "lt") return "is before";
    if (op == "lte") return "is on or before";
  }
  if (op == "eq") return "is the same as";
  if (op == "neq") return "is not the same as";
  if (op == "gt") return "is more than";
  if (op == "gte") return "is at least";
  if (op == "lt") return "is less than";
  if (op == "lte") return "is at most";
  return Underscores(op);
}

std::string OperandText(const json::Value& v) {
  return design::ValueText(v, design::NumberForm::kDouble);
}

// Recurses through groups and returns an empty string for whatever has nothing to say: a null
// filter, a condition without a field, or a group of such parts.
std::string FilterPhrase(const Words& w, const design::Filter* f) {
  if (f == nullptr) return "";
  if (f->IsGroup()) {
    const char* joint = f->kind == "and" ? " and " : " or ";
    std::string out;
    for (const design::FilterPtr& c : f->children) {
      std::string p = FilterPhrase(w, c.get());
      // Skipped before the joint is added, so an empty child leaves no stray " and " or " or "
      // behind.
      if (p.empty()) continue;
      if (!out.empty()) out += joint;
      out += p;
    }
    return out;
  }
  if (f->field.empty()) return "";
  const std::string subject = w.Label(f->field);
  const std::string words = OperatorWords(f->op, IsDateType(w.Type(f->field)));
  // A non-empty list is read out with each element labelled on its own, as in "Status is Paid or
  // new or gone". Any other operand of "in" goes on to the single-value path.
  if (f->op == "in" && f->value && f->value->is_array() &&
      !f->value->as_array().empty()) {
    std::string joined;
    for (const json::Value& e : f->value->as_array()) {
      if (!joined.empty()) joined += " or ";
      joined += w.Val(f->field, OperandText(e));
    }
    return fmt::format("{} {} {}", subject, words, joined);
  }
  const std::string text =
      f->value && !f->value->is_null() ? OperandText(*f->value) : "";
  if (f->op == "empty" || f->op == "not_empty" || text.empty())
    return fmt::format("{} {}", subject, words);
  // The operand here names a window such as "last_7_days" and is not a stored value of the field,
  // so it bypasses the labeler.
  if (f->op == "within" || f->op == "not_within" || f->op == "anniversary")
    return fmt::format("{} {} {}", subject, words, design::WindowPhrase(text));
  return fmt::format("{} {} {}", subject, words, w.Val(f->field, text));
}

// A filter with neither a field nor children counts as no filter; Describe applies the same test
// before phrasing it.
bool Narrows(const Query& q) {
  const bool filter =
      q.filter && (!q.filter->field.empty() || !q.filter->children.empty());
  return filter || q.without || q.with || q.compare;
}

std::string Verb(std::string_view aggregate) {
  if (aggregate == "sum") return "summed";
  if (aggregate == "avg") return "averaged";
  if (aggregate == "min") return "at its lowest";
  if (aggregate == "max") return "at its highest";
  return "across";
}

// The records a figure speaks for: every matching record, which is more than
// the scanned matches when the scan was cut short.
int64_t FigureCount(const Result& r) {
  return std::max(r.amount_matched, r.matched);
}

// With a bucket the group's value is a period key such as "2024-02"; without one it is a stored
// value of the grouping field.
std::string GroupName(const Words& w, const Query& q, const Group& g) {
  return q.bucket.empty() ? w.Val(q.group_by, g.value)
                          : BucketLabel(q.bucket, g.value);
}

// Needs at least one name, since back() on an empty vector is undefined. Two give "a and b"; seven
// give "a, b, c, d, e and 2 more".
std::string Names(const std::vector<std::string>& names) {
  if (names.size() == 1) return names[0];
  std::string out;
  if (names.size() <= kNamedLeaders) {
    for (size_t i = 0; i + 1 < names.size(); ++i) {
      if (i > 0) out += ", ";
      out += names[i];
    }
    return out + " and " + names.back();
  }
  for (size_t i = 0; i < kNamedLeaders; ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out + fmt::format(" and {} more", names.size() - kNamedLeaders);
}

// Needs at least one group, because front() is read; Grouped calls it only with two or more. It
// ranks a copy by amount when the result has one, otherwise by count.
std::string Winner(const Words& w, const Query& q, const Result& r) {
  const bool amount = r.amount.has_value();
  auto metric = [&](const Group& g) {
    return amount ? g.amount : static_cast<double>(g.count);
  };
  std::vector<Group> groups = r.groups;
  std::stable_sort(
      groups.begin(), groups.end(),
      [&](const Group& a, const Group& b) { return metric(a) > metric(b); });
  std::vector<std::string> names;
  for (const Group& g : groups) {
    // After the descending sort the ties for first place stand together at the front, so the first
    // different metric ends them. The stable sort keeps tied names in result order.
    if (metric(g) != metric(groups.front())) break;
    names.push_back(GroupName(w, q, g));
  }
  const std::string who = Names(names);
  const Group& top = groups.front();
  if (amount) {
    std::string what = w.Label(q.aggregate_field);
    if (q.aggregate == "avg") what = "average " + what;
    const std::string figure = w.Num(q.aggregate_field, top.amount);
    if (names.size() == 1)
      return fmt::format("{} has the highest {}: {} ({} {}).", who, what,
                         figure, top.count, w.Coll(top.count));
    return fmt::format("{} are tied for the highest {}, at {} each.", who, what,
                       figure);
  }
  // A count of 2 is passed just to get the plural name: "the most orders".
  if (names.size() == 1)
    return fmt::format("{} has the most {}: {} of {}.", who, w.Coll(2),
                       top.count, r.matched);
  return fmt::format("{} are tied for the most {}, with {} each (of {}).", who,
                     w.Coll(2), top.count, r.matched);
}

// Writes the title and then the requested fields in query order. A field whose value repeats the
// title, ignoring case and outer spaces, is dropped: " acme LTD " is not listed after "Acme Ltd".
std::string RowText(const Words& w, const Query& q, const Row& row) {
  const std::string title = design::LowerText(design::TrimSpace(row.title));
  std::string listed;
  for (const std::string& f : q.fields) {
    auto it = row.values.find(f);
    // A field missing from the row is treated as blank text, which BundleLabels shows as
    // "(empty)".
    const std::string value = it == row.values.end() ? "" : it->second;
    if (!title.empty() && design::LowerText(design::TrimSpace(value)) == title)
      continue;
    if (!listed.empty()) listed += " · ";
    listed += w.Label(f) + ": " + w.Val(f, value);
  }
  std::string out = row.title.empty() ? "Untitled" : row.title;
  if (!listed.empty()) out += " — " + listed;
  return out;
}

std::string Grouped(const Words& w, const Query& q, const Result& r,
                    const std::string& head) {
  // A limit of 1 asks for the winner, but with a single group there is no contest and the normal
  // list is used.
  if (q.limit == 1 && r.groups.size() > 1) return Winner(w, q, r);
  std::string heading = head;
  if (r.amount) {
    const int64_t n = FigureCount(r);
    heading = fmt::format("{} {} across {} {}: {}", w.Label(q.aggregate_field),
                          Verb(q.aggregate), n, w.Coll(n),
                          w.Num(q.aggregate_field, *r.amount));
  }
  heading += ", by " + w.Label(q.group_by);
  if (!q.bucket.empty()) heading += " per " + q.bucket;
  std::vector<Group> groups = r.groups;
  size_t shown = kDefaultShownGroups;
  // A limit of 0 or below keeps the default number of groups.
  if (q.limit >= 1) {
    shown = static_cast<size_t>(q.limit);
    // Said only if the limit leaves groups out: 3 of 10 is "(top 3)", 3 of 3 is not.
    if (groups.size() > shown) heading += fmt::format(" (top {})", q.limit);
    if (!q.bucket.empty()) {
      // Periods come in time order; the top ones are the busiest.
      const bool amount = r.amount.has_value();
      // Must run before the list is cut, or the earliest periods would be shown. Being stable, it
      // keeps ties in time order: counts 5, 9, 1, 9 for January to April put February before
      // April. Groups without a bucket are left in the order the result gave them.
      std::stable_sort(
          groups.begin(), groups.end(), [&](const Group& a, const Group& b) {
            return amount ? a.amount > b.amount : a.count > b.count;
          });
    }
  }
  // Keeps the loop below inside the vector when there are fewer groups than the limit.
  shown = std::min(shown, groups.size());
  std::string out = heading + ":\n";
  for (size_t i = 0; i < shown; ++i) {
    const Group& g = groups[i];
    if (r.amount) {
      out += fmt::format("- {}: {} ({})\n", GroupName(w, q, g),
                         w.Num(q.aggregate_field, g.amount), g.count);
    } else {
      out += fmt::format("- {}: {}\n", GroupName(w, q, g), g.count);
    }
  }
  if (groups.size() > shown)
    out += fmt::format("- and {} more\n", groups.size() - shown);
  return out;
}

}  // namespace

std::string PlainFigure(double x) {
  if (!std::isfinite(x)) return fmt::format("{}", x);
  if (x == std::trunc(x)) return fmt::format("{:.0f}", x);
  // Rounding comes first, then the trimming: 2.5 goes "2.50" to "2.5", and 2.004 goes "2.00" to
  // "2." to "2".
  std::string s = fmt::format("{:.2f}", x);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  // A small negative such as -0.001 rounds to "-0.00" and trims to "-0".
  if (s == "-0") s = "0";
  return s;
}

std::string GroupThousands(std::string_view decimal) {
  std::string sign;
  // The sign is set aside so that it does not count as a digit; otherwise "-999" would become
  // "-,999".
  if (!decimal.empty() && decimal.front() == '-') {
    sign = "-";
    decimal.remove_prefix(1);
  }
  // Without a point, substr with npos takes the whole text and the fraction stays empty.
  const size_t dot = decimal.find('.');
  std::string_view whole = decimal.substr(0, dot);
  std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : decimal.substr(dot);
  std::string grouped;
  for (size_t i = 0; i < whole.size(); ++i) {
    // A comma goes wherever a multiple of three digits remains. In "1234567" that is at i = 1 with
    // 6 left and i = 4 with 3 left, giving "1,234,567"; i > 0 prevents a leading comma.
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
    grouped += whole[i];
  }
  return sign + grouped + std::string(fraction);
}

std::string BucketLabel(std::string_view bucket, std::string_view key) {
  if (bucket == "day") {
    // The length test must come first, as it keeps the indexes and substr positions that follow in
    // range.
    if (key.size() == 10 && key[4] == '-' && key[7] == '-' &&
        Digits(key.substr(0, 4)) && Digits(key.substr(5, 2)) &&
        Digits(key.substr(8, 2))) {
      const int m = Int(key.substr(5, 2)), d = Int(key.substr(8, 2));
      // The month check protects the kMonths index. The day is checked only against 31, not
      // against the length of its month, and a key out of range falls through unchanged.
      if (m >= 1 && m <= 12 && d >= 1 && d <= 31)
        return fmt::format("{} {}, {}", kMonths[m - 1], d, key.substr(0, 4));
    }
  } else if (bucket == "week") {
    // substr throws when its start lies past the end, so the size is tested before the parts are
    // cut out.
    if (key.size() == 8 && key.substr(4, 2) == "-W" &&
        Digits(key.substr(0, 4)) && Digits(key.substr(6, 2)))
      return fmt::format("week {} of {}", Int(key.substr(6, 2)),
                         key.substr(0, 4));
  } else if (bucket == "month") {
    if (key.size() == 7 && key[4] == '-' && Digits(key.substr(0, 4)) &&
        Digits(key.substr(5, 2))) {
      const int m = Int(key.substr(5, 2));
      if (m >= 1 && m <= 12)
        return fmt::format("{} {}", kMonths[m - 1], key.substr(0, 4));
    }
  }
  return std::string(key);
}

std::string Describe(const Labeler& labeler, const Query& q, const Result& r) {
  const Words w(labeler, q);
  // A hollow filter becomes null here, so later steps need only one test.
  const design::Filter* filter =
      q.filter && (!q.filter->field.empty() || !q.filter->children.empty())
          ? q.filter.get()
          : nullptr;

  // The head: how many, and of what.
  std::string head;
  // A scan cut short knows only a lower bound for the matches, so no share is given.
  if (r.truncated) {
    head = fmt::format("more than {} {}", r.matched, w.Coll(r.matched));
  } else if (Narrows(q) && r.scanned > 0 && r.matched < r.scanned) {
    // Integer rounding to the nearest percent by adding half the divisor: 2 of 3 is (200 + 1) / 3
    // = 67, and 12 of 40 is (1200 + 20) / 40 = 30. The check above rules out division by zero.
    const int64_t percent = (100 * r.matched + r.scanned / 2) / r.scanned;
    head = fmt::format("{} of {} {} ({}%)", r.matched, r.scanned,
                       w.Coll(r.scanned), percent);
  } else {
    head = fmt::format("{} {}", r.matched, w.Coll(r.matched));
  }
  const std::string phrase = FilterPhrase(w, filter);
  if (!phrase.empty()) head += " where " + phrase;
  // If both relations are set, only the "with no" one is worded.
  if (q.without) {
    head += " with no " + w.CollOf(q.without->document_type, 1);
  } else if (q.with) {
    head += " with at least one " + w.CollOf(q.with->document_type, 1);
  }
  if (q.compare && !q.compare->field.empty() &&
      !q.compare->other_field.empty()) {
    // The comparison joins a filter already worded with "and"; otherwise it opens its own "where".
    head += phrase.empty() ? " where " : " and ";
    head +=
        w.Label(q.compare->field) + " " +
        ComparisonWords(q.compare->op, IsDateType(w.Type(q.compare->field))) +
        " " + w.Label(q.compare->other_field);
  }

  std::string out;
  // Comes before the other bodies, so groups, rows and amounts are ignored once the field is known
  // to hold no values.
  if (r.no_values) {
    std::string field = q.aggregate_field;
    // Without an aggregate field, the field of a single-condition filter is the one to name; a
    // group has no single field to blame.
    if (field.empty() && filter != nullptr && !filter->IsGroup())
      field = filter->field;
    out = fmt::format(
        "No {} has a value in {}, so I cannot answer that from this field. The "
        "data may be in a different field - check the collection's fields, or "
        "ask me to show them.",
        w.Coll(1), w.Label(field));
  } else if (!r.groups.empty()) {
    out = Grouped(w, q, r, head);
  } else if (!r.amount) {
    if (!q.fields.empty() && !r.rows.empty() && !r.truncated) {
      // With exactly one match its row is the whole answer, and the counting head is left out.
      if (r.matched == 1) {
        out = RowText(w, q, r.rows.front()) + ".";
      } else {
        out = head + ":\n";
        for (const Row& row : r.rows) out += "- " + RowText(w, q, row) + "\n";
        const int64_t rows = static_cast<int64_t>(r.rows.size());
        if (r.matched > rows)
          out += fmt::format("- and {} more\n", r.matched - rows);
      }
    } else if (!Narrows(q) || r.samples.empty() || r.truncated) {
      // Samples are listed only for a narrowed question whose scan ran to the end; otherwise the
      // head stands alone.
      out = head + ".";
    } else {
      out = head + ": ";
      for (size_t i = 0; i < r.samples.size(); ++i) {
        if (i > 0) out += ", ";
        out += r.samples[i];
      }
      const int64_t samples = static_cast<int64_t>(r.samples.size());
      // The samples may be fewer than the matches: 12 matched with 2 samples adds "and 10 more".
      if (r.matched > samples)
        out += fmt::format(", and {} more", r.matched - samples);
      out += ".";
    }
  } else {
    const int64_t n = FigureCount(r);
    // This sentence replaces the head and counts through FigureCount, so a truncated scan does not
    // bring in "more than".
    std::string alone =
        fmt::format("{} {} across {} {}", w.Label(q.aggregate_field),
                    Verb(q.aggregate), n, w.Coll(n));
    if (!phrase.empty()) alone += " where " + phrase;
    out = fmt::format("{}: {}.", alone, w.Num(q.aggregate_field, *r.amount));
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace orvane::dataquery
