/*
 * Checks how queries over records are read from JSON and answered: counts, groups, figures,
 * samples, rows, relations, and whether a result can be offered as a list. Small helpers turn JSON
 * text into documents and queries and run them at a fixed time, so expected values can be worked
 * out by hand from the payloads. Run takes a list of pointers, RunRelated takes two such lists,
 * and RunOver takes a table source. The last test uses Run's answer as the expected one for
 * RunOver, so what the earlier tests pin down for lists carries over to tables.
 */
#include "dataquery/run.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "design/test_json.h"
#include "design/view_table.h"

namespace orvane::dataquery {
namespace {

using design::test_json::J;
using design::test_json::Obj;

const date::time_zone* Utc() { return date::locate_zone("UTC"); }
// Fixed, so no result depends on the day the tests run. The value is in milliseconds since 1970,
// at midnight UTC.
design::ZonedTime Now() { return {1709251200000, Utc()}; }  // 2024-03-01

// The type is "order" even for the documents that stand for customers and jobs in RelatedRecords.
// The lists handed to Run and RunRelated decide which records take part, not the type named in the
// query.
model::Document Doc(std::string uuid, std::string_view payload,
                    std::string title = "", int64_t updated = 1) {
  model::Document d;
  d.uuid = std::move(uuid);
  d.type = "order";
  d.title = std::move(title);
  d.created_at = 1;
  d.updated_at = updated;
  d.payload = Obj(payload);
  return d;
}

// The pointers lead into v, so v must outlive them and must not grow or be reordered while they
// are in use.
std::vector<const model::Document*> Ptrs(
    const std::vector<model::Document>& v) {
  std::vector<const model::Document*> out;
  for (const model::Document& d : v) out.push_back(&d);
  return out;
}

// A query that cannot be read fails the test but still gives an empty Query, so the caller goes on
// without dereferencing an empty result.
Query Q(std::string_view json) {
  auto q = QueryFromJson(J(json));
  EXPECT_TRUE(q.has_value()) << json;
  return q ? *q : Query();
}

// The streamed message is evaluated only when the expectation fails, so r.error() is not touched
// on success.
Result RunList(const std::vector<model::Document>& docs, std::string_view q) {
  auto r = Run(Ptrs(docs), Q(q), Now());
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r ? *r : Result();
}

// Writes the groups in their given order as value=count, then a slash and the first six characters
// of the amount: 5.0 becomes "5.000000" and then "5.0000". A zero amount is left out, so a group
// that sums to 0 reads the same as one with no figure.
std::string GroupsText(const Result& r) {
  std::string out;
  for (const Group& g : r.groups) {
    out += g.value + "=" + std::to_string(g.count);
    if (g.amount != 0) out += "/" + std::to_string(g.amount).substr(0, 6);
    out += ";";
  }
  return out;
}

TEST(QueryJson, ReadsKnownKeysAndWritesOnlyTheSetOnes) {
  // The 7 in "fields" and the unknown key "mood" are dropped without failing the read, while a
  // filter that is a bare number, tried at the end, does fail it.
  Query q = Q(R"({"documentType":"order","groupBy":"status","limit":3,
      "compare":{"field":"a","op":"gt","otherField":"b"},
      "without":{"documentType":"job","field":"customer"},
      "fields":["phone",7],"mood":"curious",
      "filter":{"field":"status","op":"eq","value":"paid"}})");
  EXPECT_EQ(q.group_by, "status");
  EXPECT_EQ(q.limit, 3);
  ASSERT_TRUE(q.compare && q.without);
  EXPECT_EQ(q.compare->other_field, "b");
  EXPECT_EQ(q.fields, std::vector<std::string>{"phone"});
  EXPECT_EQ(json::WriteCanonical(QueryToJson(Q(R"({"documentType":"order"})"))),
            R"({"documentType":"order"})");
  // The trip through JSON has to be stable: what is written from q reads back into a query that
  // writes the same text.
  const json::Value round = QueryToJson(q);
  EXPECT_EQ(json::WriteCanonical(QueryToJson(*QueryFromJson(round))),
            json::WriteCanonical(round));
  EXPECT_FALSE(QueryFromJson(J(R"({"documentType":"o","filter":7})")));
}

// The count, groups, samples and rows scan at most 5,000 records.
TEST(Run, ScanStopsAtTheCap) {
  struct Case {
    int records;
    int64_t scanned;
    bool truncated;
  };
  // Exactly 5,000 records fit and are not truncated; one more sets the flag. No records at all
  // gives a result of zeros, not an error.
  for (const Case& c :
       {Case{5000, 5000, false}, Case{5001, 5000, true}, Case{0, 0, false}}) {
    std::vector<model::Document> docs;
    for (int i = 0; i < c.records; ++i)
      docs.push_back(Doc(std::to_string(i), R"({"n":1})"));
    std::vector<const model::Document*> ptrs = Ptrs(docs);
    // With this entry 5,000 records take up 5,001 places, so a cap that counted places instead of
    // records would report truncation here.
    ptrs.insert(ptrs.begin(), nullptr);  // empty entries are not counted
    // The namespace is needed: a test body is a member of a class derived from testing::Test,
    // whose own Run would otherwise be found first.
    auto r = dataquery::Run(ptrs, Q(R"({"documentType":"order"})"), Now());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->scanned, c.scanned) << c.records;
    EXPECT_EQ(r->truncated, c.truncated) << c.records;
    EXPECT_EQ(r->matched, c.scanned) << c.records;
  }
}

// The overall figure covers every matching record, past the scan's cap, and
// only those the comparison admits.
TEST(Run, FigureCoversEveryMatchAndRespectsTheComparison) {
  std::vector<model::Document> docs;
  double paid_total = 0, over_total = 0;
  int64_t over = 0;
  for (int i = 0; i < 6000; ++i) {
    // Even records are paid, so 3,000 of all 6,000 match but only 2,500 of the first 5,000. That
    // gap tells a figure over all records from one over the scanned ones.
    const bool paid = i % 2 == 0;
    const int amount = i % 7, cost = 3;
    docs.push_back(Doc(std::to_string(i),
                       "{\"status\":\"" + std::string(paid ? "paid" : "new") +
                           "\",\"amount\":" + std::to_string(amount) +
                           ",\"cost\":" + std::to_string(cost) + "}"));
    if (paid) paid_total += amount;
    // Amounts run from 0 to 6 against a cost of 3, so only 4, 5 and 6 are over.
    if (paid && amount > cost) {
      over_total += amount;
      ++over;
    }
  }
  const std::string filter =
      R"("filter":{"field":"status","op":"eq","value":"paid"})";
  Result r = RunList(docs, R"({"documentType":"order","aggregate":"sum",
      "aggregateField":"amount",)" +
                               filter + "}");
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.matched, 2500);
  EXPECT_EQ(r.amount_matched, 3000);
  // Sums of small whole numbers are exact in a double, so plain equality is enough.
  EXPECT_EQ(r.amount, paid_total);

  r = RunList(docs, R"({"documentType":"order","aggregate":"avg",
      "aggregateField":"amount","compare":{"field":"amount","op":"gt",
      "otherField":"cost"},)" +
                        filter + "}");
  // The count behind the figure, which is also the divisor of the average, takes in records that
  // pass both the filter and the comparison, not all 3,000 paid ones.
  EXPECT_EQ(r.amount_matched, over);
  EXPECT_DOUBLE_EQ(*r.amount, over_total / static_cast<double>(over));

  for (auto [agg, want] : {std::pair{"min", 0.0}, std::pair{"max", 6.0},
                           std::pair{"median", 0.0}}) {
    r = RunList(docs, std::string(R"({"documentType":"order","aggregate":")") +
                          agg + R"(","aggregateField":"amount"})");
    EXPECT_EQ(r.amount, want) << agg;
  }
}

TEST(Run, NoValuesAndZeroFigures) {
  std::vector<model::Document> docs = {
      Doc("1", R"({"status":"new","amount":5})"),
      Doc("2", R"({"status":"new","amount":"7.5"})"),
      Doc("3", R"({"status":"new","amount":"NaN"})")};
  // Each query is a fragment placed after documentType. An amount of nullopt means no figure at
  // all, which is not the same as a figure of 0.
  struct Case {
    std::string query;
    bool no_values;
    std::optional<double> amount;
  };
  const Case cases[] = {
      // No record fills the field: the answer says so, with no figure.
      {R"("aggregate":"sum","aggregateField":"weight")", true, std::nullopt},
      // The filter admits none, but the field does hold numbers: 0.
      {R"("aggregate":"sum","aggregateField":"amount",
          "filter":{"field":"status","op":"eq","value":"paid"})",
       false, 0.0},
      // Text that reads as a number counts; "NaN" does not.
      {R"("aggregate":"sum","aggregateField":"amount")", false, 12.5},
      {R"("aggregate":"avg","aggregateField":"amount")", false, 6.25},
      // Nothing matches a condition on a field no record fills.
      {R"("filter":{"field":"colour","op":"eq","value":"red"})", true,
       std::nullopt},
      // Nothing matches, but the field is filled: just none.
      {R"("filter":{"field":"status","op":"eq","value":"paid"})", false,
       std::nullopt},
  };
  // Only 5 and the text "7.5" count as numbers, so the sum is 12.5 and the average 12.5 / 2 =
  // 6.25: "NaN" is left out of the divisor too.
  for (const Case& c : cases) {
    Result r = RunList(docs, R"({"documentType":"order",)" + c.query + "}");
    EXPECT_EQ(r.no_values, c.no_values) << c.query;
    EXPECT_EQ(r.amount, c.amount) << c.query;
  }
  // An overflowing total leaves the number out rather than giving infinity.
  std::vector<model::Document> huge = {Doc("1", R"({"amount":1e308})"),
                                       Doc("2", R"({"amount":1e308})")};
  // 1e308 + 1e308 is above the largest double, about 1.8e308, so one of the two is skipped and the
  // total stays at 1e308.
  Result r = RunList(
      huge,
      R"({"documentType":"order","aggregate":"sum","aggregateField":"amount"})");
  EXPECT_EQ(r.amount, 1e308);
}

TEST(Run, ComparesTwoFieldsOfARecord) {
  struct Case {
    std::string payload;
    std::string op;
    bool holds;
  };
  // Two numbers, or texts that read as numbers, compare as numbers; two dates compare as moments,
  // so midnight UTC of March 1 is an hour after 23:00Z the day before; other texts compare as
  // text. When the two sides are of different kinds, or one is missing or null, the comparison
  // does not hold, not even for "neq" or for null against null. An unknown operator does not hold
  // either.
  const Case cases[] = {
      {R"({"a":9.99,"b":9.50})", "gt", true},
      {R"({"a":"9.99","b":9.5})", "gte", true},
      {R"({"a":9.5,"b":"x"})", "neq", false},  // a number against no number
      {R"({"a":"2024-03-01","b":"2024-02-29T23:00:00Z"})", "gt", true},
      {R"({"a":"2024-03-01","b":"soon"})", "neq", false},  // a date, no date
      {R"({"a":"apple","b":"banana"})", "lt", true},
      {R"({"a":"same","b":"same"})", "eq", true},
      {R"({"a":1})", "neq", false},  // missing
      {R"({"a":null,"b":null})", "eq", false},
      {R"({"a":1,"b":2})", "like", false},
  };
  for (const Case& c : cases) {
    std::vector<model::Document> docs = {Doc("1", c.payload)};
    Result r = RunList(docs, R"({"documentType":"order","compare":{"field":"a",
        "op":")" + c.op + R"(","otherField":"b"}})");
    EXPECT_EQ(r.matched, c.holds ? 1 : 0) << c.payload << " " << c.op;
  }
}

TEST(Run, GroupsByValueAndPeriod) {
  // " a " is trimmed and grouped as "a". Records 4 and 5 both land in "(empty)", one blank and one
  // missing, and their sum is 2 because only record 4 has an x, given as text.
  std::vector<model::Document> docs = {
      Doc("1", R"({"s":"b","d":"2020-12-31","x":1})"),
      Doc("2", R"({"s":" a ","d":"2021-01-03","x":5})"),
      Doc("3", R"({"s":"b","d":"2024-12-30","x":1})"),
      Doc("4", R"({"s":"","d":"soon","x":"2"})"), Doc("5", R"({"d":null})")};
  struct Case {
    std::string query;
    std::string groups;
  };
  // With an aggregate the amounts decide the order: a with 5 comes before the two groups with 2,
  // though it has fewer records. With a known period the keys decide it, so "(empty)" with 1
  // stands ahead of 2020-W53 with 2.
  const Case cases[] = {
      // Counts high to low, ties by key; blank and missing are "(empty)".
      {R"("groupBy":"s")", "(empty)=2;b=2;a=1;"},
      {R"("groupBy":"s","aggregate":"sum","aggregateField":"x")",
       "a=1/5.0000;(empty)=2/2.0000;b=2/2.0000;"},
      // The ISO week of the last days of December can be the next year's
      // first; text that is no date groups by its value.
      {R"("groupBy":"d","bucket":"week")",
       "(empty)=1;2020-W53=2;2025-W01=1;soon=1;"},
      {R"("groupBy":"d","bucket":"month")",
       "(empty)=1;2020-12=1;2021-01=1;2024-12=1;soon=1;"},
      {R"("groupBy":"d","bucket":"year")",
       "(empty)=1;2020=1;2021=1;2024=1;soon=1;"},
      // An unknown period word groups by value.
      {R"("groupBy":"d","bucket":"fortnight")",
       "(empty)=1;2020-12-31=1;2021-01-03=1;2024-12-30=1;soon=1;"},
      // A field no record holds: one group of every match.
      {R"("groupBy":"nothing")", "(empty)=5;"},
  };
  // 2021-01-03 is a Sunday and ends the ISO week that began on 2020-12-28, so it joins 2020-12-31
  // in 2020-W53. 2024-12-30 is a Monday and opens 2025-W01.
  for (const Case& c : cases) {
    Result r = RunList(docs, R"({"documentType":"order",)" + c.query + "}");
    EXPECT_EQ(GroupsText(r), c.groups) << c.query;
    EXPECT_TRUE(r.samples.empty()) << c.query;
  }
}

TEST(Run, PeriodsAreTakenInTheZone) {
  const date::time_zone* ny = date::locate_zone("America/New_York");
  // Midnight UTC of the first of March is still February in New York.
  EXPECT_EQ(BucketKeyOf(J(R"("2024-03-01")"), "day", ny), "2024-02-29");
  EXPECT_EQ(BucketKeyOf(J(R"("2024-03-01")"), "day", Utc()), "2024-03-01");
  // A number is read as milliseconds since 1970; this one is the same midnight as the text above.
  EXPECT_EQ(BucketKeyOf(J("1709251200000"), "month", Utc()), "2024-03");
  // An unknown period gives no key, which fits the grouping by plain value seen for "fortnight".
  EXPECT_EQ(BucketKeyOf(J(R"("2024-03-01")"), "quarter", Utc()), std::nullopt);
}

TEST(Run, SamplesAndRowsOfMatches) {
  std::vector<model::Document> docs;
  for (int i = 0; i < 10; ++i)
    docs.push_back(Doc(std::to_string(i),
                       R"({"phone":"55)" + std::to_string(i) + R"("})"));
  // No titles: no sample is gathered, so every match gives a row.
  Result r = RunList(docs, R"({"documentType":"order","fields":["phone","fax"],
      "filter":{"field":"phone","op":"not_empty"}})");
  EXPECT_EQ(r.rows.size(), 10u);
  EXPECT_TRUE(r.samples.empty());
  EXPECT_EQ(r.rows[3].values.at("phone"), "553");
  // A field the record lacks still gets an entry with empty text, so at() does not throw.
  EXPECT_EQ(r.rows[3].values.at("fax"), "");

  // With titles, the samples stop at eight and the rows stop with them, though all ten records
  // match. Leading spaces are trimmed from sample and row titles alike.
  for (int i = 0; i < 10; ++i) docs[i].title = "  Order " + std::to_string(i);
  r = RunList(docs, R"({"documentType":"order","fields":["phone"]})");
  EXPECT_EQ(r.samples.size(), 8u);
  EXPECT_EQ(r.rows.size(), 8u);
  EXPECT_EQ(r.samples.front(), "Order 0");
  EXPECT_EQ(r.rows.front().title, "Order 0");
}

TEST(Run, RelatedRecords) {
  std::vector<model::Document> customers, jobs;
  for (int i = 0; i < 40; ++i)
    customers.push_back(Doc("c" + std::to_string(i), "{}"));
  // Jobs point at c0 to c29 by uuid, which leaves c30 to c39 with no job: 30 "with" and 10
  // "without".
  for (int i = 0; i < 30; ++i)
    jobs.push_back(Doc("j" + std::to_string(i),
                       R"({"customer":"c)" + std::to_string(i) + R"("})"));
  // A second job for c0 must not count that customer twice, so "with" stays at 30.
  jobs.push_back(Doc("j-twice", R"({"customer":"c0"})"));
  struct Case {
    std::string relation;
    int64_t matched, scanned;
  };
  // An empty field name relates nothing, so "without" then leaves nobody out and all 40 match. The
  // scanned count is of customers, not jobs.
  for (const Case& c :
       {Case{R"("without":{"documentType":"job","field":"customer"})", 10, 40},
        Case{R"("with":{"documentType":"job","field":"customer"})", 30, 40},
        // "without" wins when both are given.
        Case{R"("with":{"documentType":"job","field":"customer"},
                "without":{"documentType":"job","field":"customer"})",
             10, 40},
        Case{R"("without":{"documentType":"job","field":""})", 40, 40}}) {
    auto r = RunRelated(Ptrs(customers), Ptrs(jobs),
                        Q(R"({"documentType":"customer",)" + c.relation + "}"),
                        Now());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->matched, c.matched) << c.relation;
    EXPECT_EQ(r->scanned, c.scanned) << c.relation;
  }
}

TEST(Listable, OnlyPlainFilteredMatchesAreOffered) {
  Result found;
  // A complete result with matches and no figure, so in the loop below only the query decides the
  // answer.
  found.matched = 3;
  const std::string f = R"("filter":{"field":"s","op":"eq","value":"x"})";
  struct Case {
    std::string query;
    bool listable;
  };
  for (const Case& c :
       {Case{f, true}, Case{R"("groupBy":"s")", false},
        Case{f + R"(,"groupBy":"s")", false},
        Case{f + R"(,"compare":{"field":"a","op":"eq","otherField":"b"})",
             false},
        Case{f + R"(,"with":{"documentType":"j","field":"c"})", false},
        Case{R"("filter":{})", false}}) {
    EXPECT_EQ(Listable(found, Q(R"({"documentType":"o",)" + c.query + "}")),
              c.listable)
        << c.query;
  }
  Query q = Q(R"({"documentType":"o",)" + f + "}");
  // Here the query suits a list and the result rules it out: cut short, without a match, or
  // carrying a figure. The figure is 0 because its presence counts, not its value.
  Result cut = found;
  cut.truncated = true;
  Result none;
  Result figure = found;
  figure.amount = 0;
  EXPECT_FALSE(Listable(cut, q));
  EXPECT_FALSE(Listable(none, q));
  EXPECT_FALSE(Listable(figure, q));
}

// The record tables give the same answer as the list the store would give
// (latest update first), including past the scan's cap and for records the
// viewer may not read.
class TableSource final : public design::ViewSource {
 public:
  // Keeps a reference, so the vector must outlive the source.
  explicit TableSource(const std::vector<model::Document>& docs)
      : docs_(docs) {}
  // Builds a new table for each call, with the same records whatever type is named. The table and
  // the readable flags live only until this call ends, so fn must not keep references to them.
  base::Status WithTable(
      std::string_view, const std::vector<std::string>& columns,
      const std::function<base::Status(
          design::RecordTable&, const std::vector<uint8_t>&)>& fn) override {
    design::RecordTable table;
    table.AddColumns(columns);
    // Row numbers follow the order of docs, starting at 1, so equal update times can be settled by
    // position. Every fifth record (i = 4, 9, 14) gets a reader list.
    for (size_t i = 0; i < docs_.size(); ++i)
      table.Put(design::SlotRecordOf(static_cast<int64_t>(i) + 1, docs_[i],
                                     i % 5 == 4 ? "[\"user:x\"]" : "null"));
    // The flags are indexed by the id of a readers text, not by row, so records that share an id
    // share a flag. Only the text "null" is marked readable.
    std::vector<uint8_t> readable(table.readers_count(), 1);
    for (uint32_t id = 0; id < table.readers_count(); ++id)
      readable[id] = table.ReadersText(id) == "null";
    return fn(table, readable);
  }
  // Returns an empty map whatever rows are asked for, so agreement with the list cannot rest on
  // records fetched here.
  base::Result<std::map<int64_t, model::Document>> Records(
      const std::vector<int64_t>&) override {
    return std::map<int64_t, model::Document>();
  }

 private:
  const std::vector<model::Document>& docs_;
};

TEST(RunOver, AgreesWithTheListedRecords) {
  // A fixed seed, so a failing run can be repeated.
  std::mt19937 rng(7);
  std::vector<model::Document> docs;
  const char* status[] = {"new", "paid", "sent"};
  // Hiding every fifth of 7,000 records leaves 5,600 readable, which is 600 past the scan's cap.
  for (int i = 0; i < 7000; ++i) {
    std::string p = "{\"status\":\"" + std::string(status[rng() % 3]) + "\"";
    if (rng() % 4 != 0) p += ",\"amount\":" + std::to_string(rng() % 500);
    p += ",\"cost\":" + std::to_string(rng() % 500);
    // Months 1 to 9 and days 10 to 19 give a valid date each time without further padding.
    p += ",\"due\":\"2024-0" + std::to_string(1 + rng() % 9) + "-1" +
         std::to_string(rng() % 10) + "\"}";
    // Only 3,000 update times for 7,000 records, so ties are certain and the rule for equal times
    // is put to use.
    docs.push_back(Doc(std::to_string(i), p, "T" + std::to_string(i),
                       static_cast<int64_t>(rng() % 3000)));
  }
  // The store's listing: readable only, latest update then latest row first.
  std::vector<const model::Document*> listed;
  // Must mirror the i % 5 test in TableSource, or the two sides would see different records.
  for (size_t i = 0; i < docs.size(); ++i)
    if (i % 5 != 4) listed.push_back(&docs[i]);
  std::stable_sort(listed.begin(), listed.end(),
                   [&](const model::Document* a, const model::Document* b) {
                     if (a->updated_at != b->updated_at)
                       return a->updated_at > b->updated_at;
                     // Both pointers lead into docs, so the higher address is the later record,
                     // the one with the higher row number in the table.
                     return a > b;  // later rows first
                   });
  TableSource source(docs);
  const std::string f =
      R"("filter":{"field":"status","op":"in","value":["paid","sent"]})";
  for (
      std::string q : {
          std::string(R"({"documentType":"order"})"),
          R"({"documentType":"order",)" + f + "}",
          R"({"documentType":"order","groupBy":"status","aggregate":"avg",
               "aggregateField":"amount",)" +
              f + "}",
          std::string(
              R"({"documentType":"order","groupBy":"due","bucket":"month"})"),
          R"({"documentType":"order","aggregate":"max","aggregateField":"amount",
               "compare":{"field":"amount","op":"lt","otherField":"cost"},)" +
              f + "}",
          std::string(R"({"documentType":"order","fields":["cost"],
               "filter":{"field":"amount","op":"gte","value":490}})"),
      }) {
    // Both answers stop at 5,000 of the 5,600 records, so they can agree in general only if
    // RunOver takes rows in the order of the sorted list.
    auto want = dataquery::Run(listed, Q(q), Now());
    auto got = RunOver(source, Q(q), Now());
    ASSERT_TRUE(want.has_value() && got.has_value()) << q;
    EXPECT_EQ(got->matched, want->matched) << q;
    EXPECT_EQ(got->scanned, want->scanned) << q;
    EXPECT_EQ(got->truncated, want->truncated) << q;
    EXPECT_EQ(got->amount, want->amount) << q;
    EXPECT_EQ(got->amount_matched, want->amount_matched) << q;
    EXPECT_EQ(GroupsText(*got), GroupsText(*want)) << q;
    EXPECT_EQ(got->samples, want->samples) << q;
    EXPECT_EQ(got->rows.size(), want->rows.size()) << q;
  }
  // RunOver is given a single source, so a relation to another type is refused as an invalid
  // argument; RunRelated takes both lists and answers such queries.
  auto related = RunOver(
      source,
      Q(R"({"documentType":"order","with":{"documentType":"j","field":"o"}})"),
      Now());
  ASSERT_FALSE(related.has_value());
  EXPECT_EQ(related.error().kind(), base::ErrorKind::kInvalidArgument);
}

}  // namespace
}  // namespace orvane::dataquery
