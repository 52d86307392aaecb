// Header words and link keys, and update by key.
#include "csvload/linkkeys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "csvload/matchkey.h"
#include "csvload/words.h"

namespace orvane::csvload {
namespace {

using ::testing::ElementsAre;

// Dereferences the parse result unchecked, so the text must be a valid JSON object.
json::Object Obj(std::string_view text) {
  return json::Parse(text)->as_object();
}

TEST(LinkKeysTest, TokensAndTargets) {
  // A capital followed by a small letter opens a new word, so the plural "IDs" splits into "i" and
  // "ds" and yields no "id" word.
  EXPECT_THAT(Tokenize("IDs"), ElementsAre("i", "ds"));
  EXPECT_THAT(Tokenize("custid"), ElementsAre("cust", "id"));
  // An "id" tail is split off "custid" but not off "xid" or "paid", so words that merely end in
  // these letters are not read as keys.
  EXPECT_THAT(Tokenize("xid"), ElementsAre("xid"));
  EXPECT_THAT(Tokenize("CustomerID"), ElementsAre("customer", "id"));
  EXPECT_THAT(Tokenize("paid"), ElementsAre("paid"));
  struct Case {
    std::string header, target, source;
    bool names;
  };
  // The target's name alone is not enough: an id word must follow it. A word in front can spoil
  // the match ("old"), and "order" in front is accepted only when the source type is order.
  const Case cases[] = {
      {"customer_id", "customer", "", true},
      {"CustomerID", "customers", "", true},
      {"Customer No", "tblCustomers", "", true},
      {"customer", "customer", "", false},
      {"customer_name", "customer", "", false},
      {"old_customer_id", "customer", "", false},
      {"Customers ID", "customer", "", false},
      {"billing_customer_id", "customer", "", true},
      {"ship_to_customer_id", "customer", "", true},
      {"order_customer_id", "customer", "order", true},
      {"order_customer_id", "customer", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NamesTarget(c.header, c.target, c.source), c.names) << c.header;
  }
  EXPECT_EQ(EntityOf("tblCustomers"), "customer");
  EXPECT_TRUE(Blankish(" N/A "));
  EXPECT_FALSE(Blankish("0"));
}

TEST(LinkKeysTest, KeyColumnsAndLevels) {
  Row headers = {"id", "code", "ref", "note"};
  std::vector<Row> rows;
  for (int i = 0; i < 10; ++i) {
    // Row 9 gets a blank code, which leaves 9 of 10 filled, just enough for a key column.
    rows.push_back({"K" + std::to_string(i),
                    i < 9 ? "C" + std::to_string(i) : "",
                    "A " + std::to_string(i), "n"});
  }
  // "code" is filled in 90 % of the rows; "ref" holds values with a space.
  EXPECT_THAT(KeyColumns(headers, rows), ElementsAre(0, 1));
  // Now 8 of 10 codes are filled, and the column drops out.
  rows[8][1] = "";
  EXPECT_THAT(KeyColumns(headers, rows), ElementsAre(0));
  rows[1][0] = "K0";  // a repeat
  EXPECT_THAT(KeyColumns(headers, rows), ElementsAre());

  // Exact repeats stay equal at every level, so the result falls back to 0.
  EXPECT_EQ(BuildKeyIndex({"A1", "A1"}).level, 0);
  // Dropping leading zeros at level 5 would make both values "7", so level 4 is the loosest that
  // keeps them apart.
  EXPECT_EQ(BuildKeyIndex({"007", "7"}).level, 4);
  // At level 5 these become "x", "1000", "2", "ab" and "12", still five different keys.
  EXPECT_EQ(BuildKeyIndex({"{X}", "1,000", "2.00", "Ab", "0012"}).level, 5);
  // A value of zeros alone loses all its digits and ends as "". The comma in "1,2x" stays because
  // the text is not a number with thousands separators.
  const std::pair<std::string, std::string> levels[] = {
      {" {AB-1} ", "ab-1"}, {"1,234", "1234"}, {"12.000", "12"},
      {"0042", "42"},       {"000", ""},       {"1,2x", "1,2x"}};
  for (const auto& [value, want] : levels) {
    EXPECT_EQ(NormLevel(value, 5), want) << value;
  }
  // Level 0 only trims: the braces and the capitals stay.
  EXPECT_EQ(NormLevel(" {AB} ", 0), "{AB}");
}

TEST(LinkKeysTest, KeyStringOfStoredValues) {
  json::Object o = Obj(
      R"({"t":"x","i":-12,"e":1e21,"f":2.5,"b":true,"n":null,"l":[1,"a"]})");
  EXPECT_EQ(KeyString(o.Find("t")), "x");
  EXPECT_EQ(KeyString(o.Find("i")), "-12");
  // 1e21 is beyond the range of a 64-bit integer, yet it must come out in plain digits to equal
  // the text of a cell.
  EXPECT_EQ(KeyString(o.Find("e")), "1000000000000000000000");
  EXPECT_EQ(KeyString(o.Find("f")), "2.5");
  EXPECT_EQ(KeyString(o.Find("b")), "true");
  EXPECT_EQ(KeyString(o.Find("n")), "");
  EXPECT_EQ(KeyString(o.Find("missing")), "");
  EXPECT_EQ(KeyString(o.Find("l")), "[1,\"a\"]");
  // A double with a whole value must give neither an exponent nor a ".0" tail, or it would not
  // match the cell "1234567".
  auto million = json::Value::FromDouble(1234567.0);
  EXPECT_EQ(KeyString(&*million), "1234567");
}

TEST(MatchKeyTest, Candidates) {
  Row headers = {"Code", "Name", "Short"};
  // A single row offers no candidates, even though its values are trivially distinct.
  EXPECT_THAT(KeyCandidates(headers, {{"A1", "x", "1"}}), ElementsAre());
  // The second row has no third cell, which counts as a blank and rules out "Short".
  EXPECT_THAT(KeyCandidates(headers, {{"A1", "x", "1"}, {"B2", "y"}}),
              ElementsAre("Code", "Name"));
  // "A1" and "a1" are the same key once case is ignored, so "Code" is out.
  EXPECT_THAT(KeyCandidates(headers, {{"A1", "x", "1"}, {"a1", "y", "2"}}),
              ElementsAre("Name", "Short"));
  EXPECT_THAT(KeyCandidates(headers, {{"A1", " ", "1"}, {"B1", "y", "2"}}),
              ElementsAre("Code", "Short"));
}

TEST(MatchKeyTest, PlanMatchTable) {
  // The keys are stored in lower case because the lookup is asked with trimmed, lower-cased keys:
  // " X1 " has to find "x1". "dup" stands for a key held by two records.
  std::map<std::string, std::vector<std::string>> stored = {
      {"x1", {"u-1"}}, {"dup", {"u-2", "u-3"}}, {"1234567", {"u-4"}}};
  auto lookup = [&](const std::string& key) {
    auto it = stored.find(key);
    return it == stored.end() ? std::vector<std::string>{} : it->second;
  };
  struct Case {
    std::string name;
    std::string field;
    std::vector<std::string> payloads;
    std::string error;  // empty: planned
    std::string updates;
    std::string creations;
    bool has_column = true;  // the file has a column for the field
  };
  // With no row numbers given, messages count the header as row 1, so payload 0 is row 2. In
  // "Mixed", payload 0 finds no record and is a creation, while payloads 1 and 2 update u-1 and
  // u-4, the latter through a numeric value.
  const Case cases[] = {
      {"NoField",
       " ",
       {R"({"code":"x1"})"},
       "no column was chosen to match on",
       "",
       ""},
      {"Missing",
       "code",
       {R"({"name":"a"})"},
       "this file has no Code column, so there is nothing to match your "
       "records on",
       "",
       "",
       false},
      // A blank cell leaves the field out of the row's payload.
      {"BlankCell",
       "code",
       {R"({"code":"x1"})", R"({"name":"a"})"},
       "row 3 has no Code, and a blank cannot be matched to a record - fill it "
       "in or import without matching",
       "",
       ""},
      {"Blank",
       "code",
       {R"({"code":"x1"})", R"({"code":" "})"},
       "row 3 has no Code, and a blank cannot be matched to a record - fill it "
       "in or import without matching",
       "",
       ""},
      {"CaseClash",
       "code",
       {R"({"code":"X7"})", R"({"code":"x7"})"},
       "rows 2 and 3 both have the Code \"X7\" and \"x7\", so neither can be "
       "the one to update",
       "",
       ""},
      {"SameClash",
       "code",
       {R"({"code":"X7"})", R"({"code":"X7"})"},
       "rows 2 and 3 both have the Code \"X7\", so neither can be the one to "
       "update",
       "",
       ""},
      {"HeldTwice",
       "code",
       {R"({"code":"x1"})", R"({"code":"DUP"})"},
       "your app already has 2 records with the Code \"DUP\", so this row has "
       "no single record to update",
       "",
       ""},
      {"Mixed",
       "code",
       {R"({"code":"new"})", R"({"code":" X1 "})", R"({"code":1234567})"},
       "",
       "1:u-1 2:u-4",
       "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<json::Object> payloads;
    for (const auto& p : c.payloads) payloads.push_back(Obj(p));
    auto plan = PlanMatch(c.field, payloads, lookup, {}, nullptr, c.has_column);
    if (!c.error.empty()) {
      ASSERT_FALSE(plan.has_value());
      EXPECT_EQ(plan.error().message(), c.error);
      // A refused plan has no value, so the checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    // Both lists are flattened to text with zero-based payload indexes, such as "1:u-1 2:u-4", so
    // one comparison covers content and order.
    std::string updates, creations;
    for (const auto& u : plan->updates) {
      updates +=
          (updates.empty() ? "" : " ") + std::to_string(u.row) + ":" + u.uuid;
    }
    for (size_t i : plan->creations) {
      creations += (creations.empty() ? "" : " ") + std::to_string(i);
    }
    EXPECT_EQ(updates, c.updates);
    EXPECT_EQ(creations, c.creations);
  }
}

TEST(MatchKeyTest, KeysAcrossPartsAndSamePayload) {
  // A key met in an earlier part of the import refuses this one, with the
  // file's row numbers.
  std::vector<json::Object> payloads = {Obj(R"({"code":"A"})"),
                                        Obj(R"({"code":"B"})")};
  // Gives the file row where the key was met before, or 0 for none. The key arrives in lower case,
  // although the message quotes "B" as written.
  auto earlier = [](const std::string& key, int64_t row) -> int64_t {
    return key == "b" && row != 7 ? 7 : 0;
  };
  // The payloads are rows 2002 and 2003 of the file. "A" passes, and "B" at 2003 clashes with row
  // 7 of the earlier part.
  auto plan = PlanMatch("code", payloads, nullptr, {2002, 2003}, earlier);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().message(),
            "rows 7 and 2003 both have the Code \"B\", so neither can be the "
            "one to update");
  // The order of members does not matter, but the kind of a value does: the number 1 differs from
  // the text "1".
  EXPECT_TRUE(
      SamePayload(Obj(R"({"a":1,"b":"x"})"), Obj(R"({"b":"x","a":1})")));
  EXPECT_FALSE(SamePayload(Obj(R"({"a":1})"), Obj(R"({"a":"1"})")));
}

}  // namespace
}  // namespace orvane::csvload
