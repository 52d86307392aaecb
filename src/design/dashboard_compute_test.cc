/*
 * Runs dashboard computation without a store: card definitions written as JSON are parsed,
 * computed over records held in memory, and the resulting card objects are compared, mostly as
 * short texts. The fixture holds a bundle, the records by type and a count of reads by type. A
 * test fills the records first and then asks for cards, since the lister hands out whatever is
 * there at that moment. The tests that need a missing bundle or a failing reader call the
 * computation directly with a lister of their own.
 */
#include "design/dashboard_compute.h"

#include <gtest/gtest.h>

#include <map>

#include "design/test_json.h"

namespace orvane::design {
namespace {

using test_json::J;
using test_json::Obj;

Field F(std::string name, std::string type, std::vector<Option> options = {}) {
  Field f;
  f.name = std::move(name);
  f.type = std::move(type);
  f.options = std::move(options);
  return f;
}

// The gaps are deliberate inputs: the choice "sent" has an empty label and the type "note" has
// neither label nor icon, so tests can see the raw value or type name shown instead. The order of
// the choices and of the two types also shows up in expected results.
Bundle OrderBundle() {
  Form form;
  form.document_type = "order";
  form.fields = {
      F("status", "select",
        {{"new", "New", ""}, {"paid", "Paid", ""}, {"sent", "", ""}}),
      F("tags", "multiselect", {{"a", "Ay", ""}, {"b", "Bee", ""}}),
      F("amount", "currency"), F("due", "date"), F("owner", "person")};
  Application app;
  DocTypeDef order, note;
  order.name = "order";
  order.label = "Order";
  order.icon = "cart";
  note.name = "note";
  app.document_types = {order, note};
  return *NewBundle(app, {form}, {});
}

// Creator and last changer differ so that a test can tell which of the two an activity item
// picked. The uuid is copied, not moved, because the title is built from it afterwards.
model::Document Doc(std::string uuid, std::string type, int64_t created,
                    int64_t updated, std::string_view payload = "{}") {
  model::Document d;
  d.uuid = uuid;
  d.type = std::move(type);
  d.title = "T" + uuid;
  d.created_at = created;
  d.updated_at = updated;
  d.created_by = "maker";
  d.updated_by = "changer";
  d.payload = Obj(payload);
  return d;
}

// GoogleTest builds a new fixture object for each test, so records and read counts start empty
// there. Loops over cases inside one test share them and must clear the records themselves.
class DashboardComputeTest : public testing::Test {
 protected:
  // The card objects of a dashboard of the given cards over `records_`.
  json::Array Cards(std::string_view widgets) {
    auto d = DashboardFromJson(J(std::string(R"({"name":"d","widgets":)") +
                                 std::string(widgets) + "}"));
    EXPECT_TRUE(d.has_value()) << d.error().message();
    // The moment is milliseconds since the epoch, midnight UTC at the start of 1 March 2024; the
    // date filter test relies on it.
    auto out = ComputeDashboardDataAt(
        *d, &bundle_, "user:me", ZonedTime{1709251200000, LocalZone()},
        [this](std::string_view type)
            -> base::Result<std::vector<model::Document>> {
          ++reads_[std::string(type)];
          if (type == "broken")
            return base::Fail(base::ErrorKind::kIo, "list broke");
          // A type without records reads as an empty list, not as an error, because the map lookup
          // creates an empty entry.
          return records_[std::string(type)];
        });
    // EXPECT is used because ASSERT needs a function returning void. A failed computation gives an
    // empty array, so callers check the size before they index into the cards.
    EXPECT_TRUE(out.has_value()) << out.error().message();
    return out ? *out : json::Array();
  }
  // Writes the points in card order as "label=value;", so one string comparison checks labels,
  // counts and order together. The card must have a series whose values are integers.
  static std::string Series(const json::Value& card) {
    std::string out;
    for (const json::Value& p : card.Find("series")->as_array())
      out += p.Find("label")->as_string() + "=" +
             std::to_string(*p.Find("value")->GetInt64()) + ";";
    return out;
  }
  // Appends to the existing orders and numbers from o0 on each call, so a second call without
  // clearing would repeat uuids. All times are equal, which leaves the reader order as the given
  // order.
  void Orders(const std::vector<std::string>& payloads) {
    for (size_t i = 0; i < payloads.size(); ++i)
      records_["order"].push_back(
          Doc("o" + std::to_string(i), "order", 1, 1, payloads[i]));
  }

  Bundle bundle_ = OrderBundle();
  // Each vector is handed out as it stands, so a test that depends on the latest update coming
  // first must insert its records in that order.
  std::map<std::string, std::vector<model::Document>> records_;
  std::map<std::string, int> reads_;
};

TEST_F(DashboardComputeTest, BarGroupsInChoiceOrderThenTextThenNoValue) {
  // Eleven orders: the third and the four that only have tags lack a status, giving the 5 without
  // a value. For the tags card the first seven and the empty list give 8.
  Orders({R"({"status":"zeta"})", R"({"status":"paid"})", R"({})",
          R"({"status":"alpha"})", R"({"status":"sent"})",
          R"({"status":"new"})", R"({"status":"paid"})",
          R"({"tags":["a","b"]})", R"({"tags":["b","a"]})",
          R"({"tags":["a","b"]})", R"({"tags":[]})"});
  json::Array cards = Cards(R"([
      {"id":"1","type":"bar","documentType":"order","field":"status"},
      {"id":"2","type":"pie","documentType":"order","field":"tags"},
      {"id":"3","type":"bar","documentType":"order","field":"status",
       "filter":{"field":"status","op":"in","value":["paid","new"]}}])");
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(Series(cards[0]),
            "New=1;Paid=2;sent=1;alpha=1;zeta=1;(No value)=5;");
  // A combination of choices is one group, named by its choices' labels.
  EXPECT_EQ(Series(cards[1]), "Ay, Bee=2;Bee, Ay=1;(No value)=8;");
  // The filter removes records before grouping, so choices it excludes leave no zero points and no
  // group without a value.
  EXPECT_EQ(Series(cards[2]), "New=1;Paid=2;");
  // One read of the type serves every card.
  EXPECT_EQ(reads_["order"], 1);
}

TEST_F(DashboardComputeTest, LineBucketsFillGapsUpToAThousand) {
  struct Case {
    std::string name, bucket;
    std::vector<std::string> dates;
    std::string want;
  };
  // Day keys are the first ten characters: the time after "2024-03-04" is dropped, "abcdefghijk"
  // loses its last letter, and "short" is too short to give a point. From 2020-01-01 to 2022-12-31
  // there are 1096 days, past the fill limit of 1000, so only the two real days remain.
  const Case cases[] = {
      {"DaysFilled",
       "day",
       {"2024-03-01", "2024-03-04T10:00", "short", ""},
       "2024-03-01=1;2024-03-02=0;2024-03-03=0;2024-03-04=1;"},
      {"OneMonth", "month", {"2024-03-01", "2024-03-30"}, "2024-03=2;"},
      {"MonthsAcrossAYear",
       "month",
       {"2023-11-05", "2024-01-02"},
       "2023-11=1;2023-12=0;2024-01=1;"},
      // 1 January 2021 is in the last ISO week of 2020.
      {"WeekOfNewYear",
       "week",
       {"2021-01-01", "2021-01-11"},
       "2020-W53=1;2021-W01=0;2021-W02=1;"},
      {"TooManyDays",
       "day",
       {"2020-01-01", "2022-12-31"},
       "2020-01-01=1;2022-12-31=1;"},
      {"OtherWordIsDay",
       "hour",
       {"2024-03-01", "2024-03-02"},
       "2024-03-01=1;2024-03-02=1;"},
      {"NotADateKeptAsText",
       "day",
       {"2024-03-01", "2024-03-03", "abcdefghijk"},
       "2024-03-01=1;2024-03-02=0;2024-03-03=1;abcdefghij=1;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the orders of earlier cases would be counted again in this one.
    records_.clear();
    std::vector<std::string> payloads;
    for (const std::string& d : c.dates)
      payloads.push_back(R"({"due":")" + d + R"("})");
    Orders(payloads);
    json::Array cards =
        Cards(R"([{"id":"l","type":"line","documentType":"order",)"
              R"("field":"due","bucket":")" +
              c.bucket + R"("}])");
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(Series(cards[0]), c.want);
  }
}

TEST_F(DashboardComputeTest, StatAddsOnlyFiniteNumbers) {
  struct Case {
    std::string name, agg, field;
    std::vector<std::string> amounts;  // JSON values
    double want;
  };
  // An average divides by the values that count as numbers: 1, 2 and "no" give 3 / 2 = 1.5, not 3
  // / 3. A sum without a field counts records, so 1, 2, 3 gives 3 and not 6. In the overflow case
  // a second 1e308 would make 2e308, above the largest double of about 1.8e308, so it is skipped
  // while the later -1 is still added.
  const Case cases[] = {
      {"TextNumbersCount",
       "sum",
       "amount",
       {R"("12.50")", "3", R"("$12")"},
       15.5},
      {"AvgOfNothingIsZero", "avg", "amount", {R"("x")", "true", "null"}, 0},
      {"SumWithoutFieldCounts", "sum", "", {"1", "2", "3"}, 3},
      {"Count", "count", "amount", {"1", R"("x")"}, 2},
      {"Avg", "avg", "amount", {"1", "2", R"("no")"}, 1.5},
      {"NotFiniteLeftOut",
       "sum",
       "amount",
       {R"("NaN")", R"("Infinity")", R"("-inf")", "2"},
       2},
      // The second value would carry the sum past the largest double.
      {"OverflowLeftOut", "sum", "amount", {"1e308", "1e308", "-1"}, 1e308 - 1},
      // Rounded once, as the exact sum is: the same in any order (added
      // one by one in this order, the 1 would be lost).
      {"ExactSum", "sum", "amount", {"1e16", "1", "-1e16"}, 1},
      {"ExactSumOtherOrder", "sum", "amount", {"1", "1e16", "-1e16"}, 1},
      {"ExactAvg", "avg", "amount", {"0.1", "0.2", "0.3"}, 0.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    records_.clear();
    std::vector<std::string> payloads;
    for (const std::string& a : c.amounts)
      payloads.push_back(R"({"amount":)" + a + "}");
    Orders(payloads);
    json::Array cards =
        Cards(R"([{"id":"s","type":"stat","documentType":"order","agg":")" +
              c.agg + R"(","field":")" + c.field + R"("}])");
    ASSERT_EQ(cards.size(), 1u);
    auto v = cards[0].Find("value")->GetDouble();
    ASSERT_TRUE(v.has_value());
    EXPECT_DOUBLE_EQ(*v, c.want);
    // Whatever the values, the answer can be written.
    EXPECT_FALSE(json::WriteCompact(json::Value(cards)).empty());
  }
}

TEST_F(DashboardComputeTest, FiltersUseThePrincipalAndTheMoment) {
  // "@me" stands for the principal passed in, "user:me", which matches the first and third order.
  // "today" matches the first and second, due on the day of the fixed moment.
  Orders({R"({"owner":"user:me","due":"2024-03-01"})",
          R"({"owner":"user:you","due":"2024-03-01"})",
          R"({"owner":"user:me","due":"2023-01-01"})"});
  json::Array cards = Cards(R"([
      {"id":"a","type":"stat","documentType":"order","agg":"count",
       "filter":{"field":"owner","op":"eq","value":"@me"}},
      {"id":"b","type":"stat","documentType":"order","agg":"count",
       "filter":{"field":"due","op":"within","value":"today"}}])");
  EXPECT_EQ(cards[0].Find("value")->GetDouble(), 2);
  EXPECT_EQ(cards[1].Find("value")->GetDouble(), 2);
}

TEST_F(DashboardComputeTest, CommonKeysSizesAndKinds) {
  EXPECT_TRUE(Cards("[]").empty());
  json::Array cards = Cards(R"([
      {"id":"h","type":"heading","title":"Top"},
      {"id":"t","type":"table","view":"all"},
      {"id":"s","type":"stat","documentType":"order"},
      {"id":"b","type":"bar","documentType":"order","field":"status"}])");
  ASSERT_EQ(cards.size(), 4u);
  // Comparing the whole text also fixes the key order and shows that a heading carries no data
  // key.
  EXPECT_EQ(json::WriteCompact(json::Value(cards[0])),
            R"({"id":"h","type":"heading","title":"Top","size":"large"})");
  EXPECT_EQ(cards[1].Find("view")->as_string(), "all");
  EXPECT_EQ(cards[1].Find("title")->as_string(), "");
  const char* sizes[] = {"large", "medium", "medium", "large"};
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(cards[i].Find("size")->as_string(), sizes[i]) << i;
  // Without a bundle nothing names the choices.
  records_["order"].push_back(Doc("x", "order", 1, 1, R"({"status":"paid"})"));
  auto d = DashboardFromJson(J(R"({"name":"d","widgets":[
      {"id":"b","type":"bar","documentType":"order","field":"status"}]})"));
  // Called directly because the fixture helper always passes its bundle. The label is now the
  // stored "paid" instead of "Paid".
  auto bare = ComputeDashboardDataAt(
      *d, nullptr, "user:me", ZonedTime{0, LocalZone()},
      [this](std::string_view t) { return records_[std::string(t)]; });
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(Series((*bare)[0]), "paid=1;");
}

TEST_F(DashboardComputeTest, ReaderErrorEndsTheComputation) {
  // The activity card lists "order" first, which reads without error, so the failure of a later
  // type must still discard the whole answer.
  for (std::string_view card :
       {R"({"id":"a","type":"stat","documentType":"broken"})",
        R"({"id":"a","type":"activity","documentTypes":["order","broken"]})"}) {
    auto d = DashboardFromJson(J(std::string(R"({"name":"d","widgets":[)") +
                                 std::string(card) + "]}"));
    auto out = ComputeDashboardDataAt(
        *d, &bundle_, "user:me", ZonedTime{0, LocalZone()},
        [](std::string_view type)
            -> base::Result<std::vector<model::Document>> {
          if (type == "broken")
            return base::Fail(base::ErrorKind::kIo, "list broke");
          return std::vector<model::Document>{};
        });
    ASSERT_FALSE(out.has_value()) << card;
    EXPECT_TRUE(out.error().Is(base::ErrorKind::kIo));
    EXPECT_EQ(out.error().message(), "list broke");
  }
}

TEST_F(DashboardComputeTest, ActivityMergesTypesNewestFirst) {
  // Twelve records share the update time 100, so only the tie rule decides their order.
  for (int i = 0; i < 6; ++i) {
    records_["order"].push_back(Doc("o" + std::to_string(i), "order", 1, 100));
    records_["note"].push_back(Doc("n" + std::to_string(i), "note", 50, 100));
  }
  // Added long ago, never changed: still "added" by its creator.
  records_["note"].push_back(Doc("old", "note", 7, 7));
  // Placed in front because the reader must list the latest update first.
  records_["note"].insert(records_["note"].begin(),
                          Doc("new", "note", 200, 300));
  // Limits of 0 and -3 both fall back to 8 items, while 20 exceeds the 14 records and returns them
  // all. The first card names no types and follows those of the bundle in order, so orders come
  // before notes there.
  json::Array cards = Cards(R"([
      {"id":"a","type":"activity","limit":0},
      {"id":"b","type":"activity","limit":-3,"documentTypes":["note"]},
      {"id":"c","type":"activity","limit":20,"documentTypes":["note","order"]}])");
  auto uuids = [](const json::Value& card) {
    std::string out;
    for (const json::Value& it : card.Find("items")->as_array())
      out += it.Find("uuid")->as_string() + " ";
    return out;
  };
  // Equal times keep the order of the types followed, then reader order.
  EXPECT_EQ(uuids(cards[0]), "new o0 o1 o2 o3 o4 o5 n0 ");
  EXPECT_EQ(uuids(cards[1]), "new n0 n1 n2 n3 n4 n5 old ");
  EXPECT_EQ(uuids(cards[2]), "new n0 n1 n2 n3 n4 n5 o0 o1 o2 o3 o4 o5 old ");
  // A reference into the cards, not a copy, so the names added to the cards further down are
  // visible through it.
  const json::Array& items = cards[2].Find("items")->as_array();
  EXPECT_EQ(json::WriteCompact(items.back()),
            R"({"uuid":"old","type":"note","typeLabel":"note","icon":"",)"
            R"("title":"Told","updatedAt":7,"createdAt":7,"verb":"added",)"
            R"("who":"maker"})");
  // Index 8 is o1, after "new", six notes and o0. It was created at 1 and updated at 100, so it
  // reads as "updated" by the last changer.
  EXPECT_EQ(items[8].Find("typeLabel")->as_string(), "Order");
  EXPECT_EQ(items[8].Find("icon")->as_string(), "cart");
  EXPECT_EQ(items[8].Find("verb")->as_string(), "updated");
  EXPECT_EQ(items[8].Find("who")->as_string(), "changer");
  EXPECT_EQ(reads_["note"], 1);

  // Counts the questions and knows only "maker"; the empty answer for anyone else must leave the
  // item without a "whoName" key.
  class Names : public ViewLabeler {
   public:
    std::string PersonName(std::string_view id) override {
      ++asked;
      return id == "maker" ? "Ann" : "";
    }
    std::string ReferenceTitle(std::string_view) override { return ""; }
    int asked = 0;
  } names;
  ResolveActivityActors(cards, &names);
  EXPECT_EQ(names.asked, 2);  // "maker" and "changer", each once
  EXPECT_EQ(items.back().Find("whoName")->as_string(), "Ann");
  EXPECT_EQ(items[8].Find("whoName"), nullptr);
  ResolveActivityActors(cards, nullptr);  // nothing happens
}

}  // namespace
}  // namespace orvane::design
