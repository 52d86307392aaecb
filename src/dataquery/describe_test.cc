/*
 * Checks the exact wording of the answers and of the label helpers. The fixture pairs a small shop
 * design with two stub lookups, and Say parses a JSON query and describes it against a result
 * built by hand, so no records are ever searched. Most tests are tables of cases compared with
 * full text, which means that a change to a word or a comma in the sentences shows up here. The
 * last two tests call BundleLabels and the formatting functions directly.
 */
#include "dataquery/describe.h"

#include <gtest/gtest.h>

#include "design/test_json.h"

namespace orvane::dataquery {
namespace {

using design::test_json::J;

// Label and options default to empty, so a field made without a label is shown by its name.
design::Field F(std::string name, std::string type, std::string label = "",
                design::OptionList options = {}) {
  design::Field f;
  f.name = std::move(name);
  f.type = std::move(type);
  f.label = std::move(label);
  f.options = std::move(options);
  return f;
}

// One form, "order", has a field for each type that Value treats specially, except multiselect.
// The other document types exist only for their labels: Category, Day and Key try the y rule of
// plurals, Class the final s.
design::Bundle Shop() {
  design::Form order;
  order.document_type = "order";
  // The "new" option has a blank label on purpose, so answers must show its raw value.
  order.fields = {
      F("status", "select", "Status", {{"paid", "Paid", ""}, {"new", "", ""}}),
      F("amount", "currency", "Amount"),
      F("weight", "number", "Weight"),
      F("due", "date", "Due"),
      F("shipped", "date", "Shipped"),
      F("owner", "person", "Owner"),
      F("customer", "reference", "Customer"),
      F("rush", "checkbox", "Rush"),
      F("name", "text", "Name"),
      F("phone", "text", "Phone")};
  design::Application app;
  auto type = [](std::string name, std::string label) {
    design::DocTypeDef d;
    d.name = std::move(name);
    d.label = std::move(label);
    return d;
  };
  app.document_types = {type("order", "Order"),  type("job", "Job"),
                        type("cat", "Category"), type("day", "Day"),
                        type("class", "Class"),  type("key", "Key")};
  return *design::NewBundle(app, {order}, {});
}

class DescribeTest : public testing::Test {
 protected:
  DescribeTest()
      : bundle_(Shop()),
        labels_(
            &bundle_,
            [](std::string_view id) -> std::pair<std::string, bool> {
              // A single known id; any other reports not found, which leaves the raw id in the
              // text.
              if (id == "c1") return {"Acme", true};
              return {"", false};
            },
            [](std::string_view who) {
              return who == "user:ann" ? std::string("Ann") : std::string();
            }) {}

  // The query text is streamed into the check so that a failing case shows which JSON did not
  // parse.
  std::string Say(std::string_view query, const Result& r) {
    auto q = QueryFromJson(J(query));
    EXPECT_TRUE(q.has_value()) << query;
    return Describe(labels_, *q, r);
  }

  // Must be declared before labels_: members are built in declaration order, and labels_ is given
  // a pointer to this one and uses it in every test of the fixture.
  design::Bundle bundle_;
  BundleLabels labels_;
};

// Sets only the counts; groups, rows, samples and amount are filled in by the tests that need
// them.
Result Counted(int64_t matched, int64_t scanned, bool truncated = false) {
  Result r;
  r.matched = matched;
  r.scanned = scanned;
  r.truncated = truncated;
  return r;
}

// Groups g0, g1 and so on with counts 100, 99, 98 downwards, already in descending order. The
// matched total is their sum, so 3 groups give 297 and 10 give 955; since scanned equals it, no
// share appears.
Result WithGroups(int n, bool amount = false) {
  Result r = Counted(0, 0);
  for (int i = 0; i < n; ++i) {
    Group g;
    g.value = "g" + std::to_string(i);
    g.count = 100 - i;
    // Group g1 gets 10.5 * 99 = 1039.5, seen in the tests as "1,039.50".
    if (amount) g.amount = 10.5 * (100 - i);
    r.groups.push_back(g);
    r.matched += g.count;
  }
  r.scanned = r.matched;
  // A fixed overall figure, deliberately independent of the group amounts: two groups add up to
  // 2089.5, yet the heading must show the result's own 1,234.50.
  if (amount) r.amount = 1234.5;
  return r;
}

constexpr std::string_view kPaid =
    R"({"documentType":"order","filter":{"field":"status","op":"eq","value":"paid"}})";

TEST_F(DescribeTest, CountsAndShares) {
  struct Case {
    std::string query;
    Result result;
    std::string text;
  };
  // Two samples for 12 matches, so a narrowed question must end with "and 10 more", while the same
  // result under a plain question lists none.
  Result sampled = Counted(12, 40);
  sampled.samples = {"A-1", "A-2"};
  // The three shares cover exact, downward and upward rounding: 12 of 40 is 30%, 1 of 3 is (100 +
  // 1) / 3 = 33%, and 2 of 3 is (200 + 1) / 3 = 67%. The relation and comparison cases check that
  // "where" appears once and a later condition joins with "and".
  const Case cases[] = {
      {std::string(kPaid), Counted(12, 40),
       "12 of 40 orders (30%) where Status is Paid."},
      {std::string(kPaid), Counted(1, 3),
       "1 of 3 orders (33%) where Status is Paid."},
      {std::string(kPaid), Counted(2, 3),
       "2 of 3 orders (67%) where Status is Paid."},
      {std::string(kPaid), sampled,
       "12 of 40 orders (30%) where Status is Paid: A-1, A-2, and 10 more."},
      // Every record matched: no share.
      {std::string(kPaid), Counted(3, 3), "3 orders where Status is Paid."},
      // A question that does not narrow lists no samples.
      {R"({"documentType":"order"})", sampled, "12 orders."},
      {R"({"documentType":"order"})", Counted(1, 1), "1 order."},
      // Cut short: never a share, and no samples.
      {std::string(kPaid), Counted(4321, 5000, true),
       "more than 4321 orders where Status is Paid."},
      {R"({"documentType":"customer","without":{"documentType":"job","field":"c"}})",
       Counted(10, 40), "10 of 40 customers (25%) with no job."},
      {R"({"documentType":"order","with":{"documentType":"job","field":"c"},
          "compare":{"field":"shipped","op":"gt","otherField":"due"}})",
       Counted(2, 4),
       "2 of 4 orders (50%) with at least one job where Shipped is after Due."},
      {R"({"documentType":"order","filter":{"field":"status","op":"eq","value":"new"},
          "compare":{"field":"amount","op":"lte","otherField":"weight"}})",
       Counted(2, 4),
       "2 of 4 orders (50%) where Status is new and Amount is at most Weight."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Say(c.query, c.result), c.text) << c.query;
}

TEST_F(DescribeTest, FilterPhrases) {
  struct Case {
    std::string filter;
    std::string phrase;
  };
  // Each case needs a different path through FilterPhrase or Value. "mood" is not in the design
  // and "starts_with" is not in the operator table, so both fall back to their own text. In the
  // nested case the child with a blank field vanishes without leaving a joint, and the inner group
  // shrinks to its weight condition.
  const Case cases[] = {
      {R"({"field":"status","op":"in","value":["paid","new","gone"]})",
       "Status is Paid or new or gone"},
      {R"({"field":"due","op":"lt","value":"2024-03-05"})",
       "Due is before Mar 5, 2024"},
      {R"({"field":"amount","op":"gte","value":1234.5})",
       "Amount is at least 1,234.50"},
      {R"({"field":"phone","op":"empty"})", "Phone is empty"},
      {R"({"field":"phone","op":"eq","value":null})", "Phone is"},
      {R"({"field":"due","op":"within","value":"last_7_days"})",
       "Due is within in the last 7 days"},
      {R"({"field":"due","op":"anniversary","value":"next_month"})",
       "Due falls, any year, next month"},
      {R"({"field":"rush","op":"eq","value":true})", "Rush is yes"},
      {R"({"field":"owner","op":"eq","value":"user:ann"})", "Owner is Ann"},
      {R"({"field":"customer","op":"eq","value":"c1"})", "Customer is Acme"},
      {R"({"field":"mood","op":"starts_with","value":"x"})",
       "mood starts with x"},
      {R"({"kind":"or","children":[{"field":"status","op":"eq","value":"paid"},
          {"kind":"and","children":[{"field":"","op":"eq","value":"x"},
          {"field":"weight","op":"gt","value":2}]}]})",
       "Status is Paid or Weight is more than 2"},
  };
  for (const Case& c : cases) {
    const std::string q =
        R"({"documentType":"order","filter":)" + c.filter + "}";
    // With nothing scanned there is no share, so the head is always "0 orders" and only the phrase
    // varies.
    EXPECT_EQ(Say(q, Counted(0, 0)), "0 orders where " + c.phrase + ".")
        << c.filter;
  }
}

TEST_F(DescribeTest, Groups) {
  struct Case {
    std::string query;
    Result result;
    std::string first_line;
    std::string last_line;
    // Counts the heading and any closing "more" line: 30 groups give 1 + 25 + 1 = 27, a limit of 3
    // on 10 groups gives 1 + 3 + 1 = 5, and 3 on 3 gives 4.
    size_t lines;
  };
  // Periods in time order with counts 5, 9, 1, 9 and 7, 31 in all. February and April tie for the
  // most, and the "(empty)" group must pass through the month label unchanged.
  Result months = Counted(0, 0);
  for (auto [key, count] : {std::pair{"2024-01", 5}, std::pair{"2024-02", 9},
                            std::pair{"2024-03", 1}, std::pair{"2024-04", 9},
                            std::pair{"(empty)", 7}}) {
    months.groups.push_back(Group{key, count, 0});
    months.matched += count;
  }
  months.scanned = months.matched;
  const Case cases[] = {
      {R"({"documentType":"order","groupBy":"status"})", WithGroups(30),
       "2565 orders, by Status:", "- and 5 more", 27},
      {R"({"documentType":"order","groupBy":"status","limit":3})",
       WithGroups(10), "955 orders, by Status (top 3):", "- and 7 more", 5},
      {R"({"documentType":"order","groupBy":"status","limit":3})",
       WithGroups(3), "297 orders, by Status:", "- g2: 98", 4},
      // The busiest periods, not the earliest; ties keep time order.
      {R"({"documentType":"order","groupBy":"due","bucket":"month","limit":3})",
       months, "31 orders, by Due per month (top 3):", "- and 2 more", 5},
      {R"({"documentType":"order","groupBy":"status","aggregate":"sum",
          "aggregateField":"amount"})",
       WithGroups(2, true),
       "Amount summed across 199 orders: 1,234.50, by Status:",
       "- g1: 1,039.50 (99)", 3},
  };
  for (const Case& c : cases) {
    const std::string text = Say(c.query, c.result);
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
      const size_t nl = text.find('\n', start);
      // On the last line nl is npos, and npos - start is still longer than the rest of the text,
      // so substr takes everything to the end.
      lines.push_back(text.substr(start, nl - start));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    // Stops the test on a wrong count, since comparing the first and last lines would then say
    // little.
    ASSERT_EQ(lines.size(), c.lines) << text;
    EXPECT_EQ(lines.front(), c.first_line) << text;
    EXPECT_EQ(lines.back(), c.last_line) << text;
  }
  // The table sees only the first and last lines, so the order between them is checked here:
  // February before April, then the 7 without a date.
  EXPECT_EQ(
      Say(R"({"documentType":"order","groupBy":"due","bucket":"month","limit":3})",
          months),
      "31 orders, by Due per month (top 3):\n- Feb 2024: 9\n- Apr 2024: 9\n"
      "- (empty): 7\n- and 2 more");
}

TEST_F(DescribeTest, Winners) {
  struct Case {
    std::string query;
    std::vector<Group> groups;
    bool amount;
    std::string text;
  };
  // Left without its closing brace so that each case can either close the object or add the
  // average first.
  const std::string by_status =
      R"({"documentType":"order","groupBy":"status","limit":1)";
  const std::string avg = R"(,"aggregate":"avg","aggregateField":"amount")";
  // The cases cover a tie and a clear win, by count and by amount. The 1500 average wins although
  // its group has one record against nine, which shows that amounts outrank counts. Seven groups
  // share 7.00, so five are named and two are counted; the group at 3 is not part of the tie.
  const Case cases[] = {
      {by_status + "}",
       {{"new", 5, 0}, {"paid", 5, 0}},
       false,
       "new and Paid are tied for the most orders, with 5 each (of 10)."},
      {by_status + "}",
       {{"paid", 6, 0}, {"new", 4, 0}},
       false,
       "Paid has the most orders: 6 of 10."},
      {by_status + avg + "}",
       {{"paid", 1, 1500}, {"new", 9, 20}},
       true,
       "Paid has the highest average Amount: 1,500.00 (1 order)."},
      {by_status + avg + "}",
       {{"a", 1, 7},
        {"b", 1, 7},
        {"c", 1, 7},
        {"d", 1, 7},
        {"e", 1, 7},
        {"f", 1, 7},
        {"g", 1, 7},
        {"h", 1, 3}},
       true,
       "a, b, c, d, e and 2 more are tied for the highest average Amount, "
       "at 7.00 each."},
  };
  for (const Case& c : cases) {
    Result r = Counted(10, 10);
    r.groups = c.groups;
    // Only its presence matters: it switches the winner to amounts, while the figure printed comes
    // from the winning group.
    if (c.amount) r.amount = 1;
    EXPECT_EQ(Say(c.query, r), c.text) << c.query;
  }
}

TEST_F(DescribeTest, FiguresAndLookups) {
  Result sum = Counted(12, 12);
  sum.amount = 1234.5;
  EXPECT_EQ(
      Say(R"({"documentType":"order","aggregate":"sum","aggregateField":"amount",
                    "filter":{"field":"status","op":"eq","value":"paid"}})",
          sum),
      "Amount summed across 12 orders where Status is Paid: 1,234.50.");
  // Cut short, the figure still speaks for every matching record.
  Result cut = Counted(5000, 5000, true);
  // The figure loses its third decimal and is grouped behind the minus sign. As amount_matched is
  // larger than the 5000 scanned matches, the sentence counts 80000 records and does not say "more
  // than".
  cut.amount = -1234567.891;
  cut.amount_matched = 80000;
  EXPECT_EQ(
      Say(R"({"documentType":"order","aggregate":"min","aggregateField":"amount"})",
          cut),
      "Amount at its lowest across 80000 orders: -1,234,567.89.");
  // Weight is a plain number field, so trailing zeros are trimmed, whereas a currency field would
  // show 3.00.
  for (auto [x, text] : {std::pair{2.25, "2.25"}, std::pair{3.0, "3"},
                         std::pair{2.004, "2"}, std::pair{2.5, "2.5"}}) {
    Result avg = Counted(2, 2);
    avg.amount = x;
    EXPECT_EQ(
        Say(R"({"documentType":"order","aggregate":"avg","aggregateField":"weight"})",
            avg),
        std::string("Weight averaged across 2 orders: ") + text + ".");
  }
  // The query has no aggregate field, so the message must take Status from its single-condition
  // filter.
  Result none = Counted(0, 3);
  none.no_values = true;
  EXPECT_EQ(Say(std::string(kPaid), none),
            "No order has a value in Status, so I cannot answer that from this "
            "field. The data may be in a different field - check the "
            "collection's fields, or ask me to show them.");

  // One match: its fields, the one repeating the title left out.
  Result one = Counted(1, 9);
  // The name differs from the title only in case and outer spaces, so it must not be repeated
  // after it.
  one.rows = {Row{"Acme Ltd", {{"name", " acme LTD "}, {"phone", "555"}}}};
  const std::string lookup =
      R"({"documentType":"order","fields":["name","phone"],)"
      R"("filter":{"field":"name","op":"contains","value":"acme"}})";
  EXPECT_EQ(Say(lookup, one), "Acme Ltd — Phone: 555.");
  Result many = Counted(3, 9);
  // The first row has no title, so it reads "Untitled", keeps its name field and shows the blank
  // phone as "(empty)". The second drops the name equal to its title. Three matches against two
  // rows leave "and 1 more".
  many.rows = {Row{"", {{"name", "x"}, {"phone", ""}}},
               Row{"B", {{"name", "B"}, {"phone", "1"}}}};
  EXPECT_EQ(
      Say(lookup, many),
      "3 of 9 orders (33%) where Name contains acme:\n"
      "- Untitled — Name: x · Phone: (empty)\n- B — Phone: 1\n- and 1 more");
}

TEST(BundleLabels, NamesAndValues) {
  design::Bundle b = Shop();
  // Null lookups become empty functions, so people and references must come back as raw text
  // instead of being called for.
  BundleLabels l(&b, nullptr, nullptr);
  struct Coll {
    std::string type;
    int64_t n;
    std::string name;
  };
  // "Box" is not a declared type, so its own name is lowered and gets a plain s. Zero takes the
  // plural, and "class" reads the same for 1 and 5.
  for (const Coll& c :
       {Coll{"cat", 2, "categories"}, Coll{"cat", 1, "category"},
        Coll{"day", 2, "days"}, Coll{"key", 0, "keys"},
        Coll{"class", 1, "class"}, Coll{"class", 5, "class"},
        Coll{"Box", 2, "boxs"}, Coll{"order", 0, "orders"}})
    EXPECT_EQ(l.Collection(c.type, c.n), c.name) << c.type << c.n;

  struct Val {
    std::string field, raw, text;
  };
  // Text that does not fit its field type comes back as stored: "abc" in a currency field, and a
  // date with a time attached, which is longer than the ten characters of a day key.
  for (const Val& v :
       {Val{"amount", "-1234.5", "-1,234.50"}, Val{"amount", "abc", "abc"},
        Val{"weight", "3.0", "3"}, Val{"due", "2024-03-05", "Mar 5, 2024"},
        Val{"due", "2024-03-05T10:00", "2024-03-05T10:00"},
        Val{"status", "new", "new"}, Val{"status", "", "(empty)"},
        Val{"owner", "user:ann", "user:ann"},  // no people lookup
        Val{"rush", "false", "no"}, Val{"nothing", "x", "x"}})
    EXPECT_EQ(l.Value("order", v.field, v.raw), v.text) << v.field << v.raw;
  EXPECT_EQ(l.Field("order", "weight"), "Weight");
  EXPECT_EQ(l.Field("order", "mood"), "mood");
  EXPECT_EQ(l.FieldType("", "phone"), "text");  // any form
  // Without a design no field type is known, so the amount is written as a plain "1234.5" and not
  // as the currency text "1,234.50".
  BundleLabels bare(nullptr, nullptr, nullptr);
  EXPECT_EQ(bare.Collection("Order", 2), "orders");
  EXPECT_EQ(bare.Number("order", "amount", 1234.5), "1234.5");
}

TEST(BucketLabel, PeriodKeys) {
  struct Case {
    std::string bucket, key, label;
  };
  // "2024-13" has the right shape but no such month, and "year" is not a known bucket; both must
  // come back unchanged, as must words that are not keys at all.
  for (const Case& c :
       {Case{"day", "2024-03-05", "Mar 5, 2024"},
        Case{"week", "2024-W09", "week 9 of 2024"},
        Case{"week", "(empty)", "(empty)"},
        Case{"month", "2024-12", "Dec 2024"},
        Case{"month", "2024-13", "2024-13"}, Case{"year", "2024", "2024"},
        Case{"day", "soon", "soon"}})
    EXPECT_EQ(BucketLabel(c.bucket, c.key), c.label) << c.key;
  EXPECT_EQ(GroupThousands("1234567.5"), "1,234,567.5");
  // Three digits behind a minus need no comma, while four do: the sign must not be counted as a
  // digit.
  EXPECT_EQ(GroupThousands("-999"), "-999");
  EXPECT_EQ(GroupThousands("-1000"), "-1,000");
}

}  // namespace
}  // namespace orvane::dataquery
