/*
 * Checks the generated payloads column by column, reading one field across the whole batch so that
 * the pattern over the indexes shows. The first test puts one field of nearly each type on a form
 * and pins the clock, which makes dates exact. The second covers fields for which no value can be
 * made, and the cases that return no payloads. Fields come from F and are adjusted before they are
 * copied into the form, so later changes must go through form.fields.
 */
#include "design/sampledata.h"

#include <gtest/gtest.h>

#include "design/test_json.h"

namespace orvane::design {
namespace {

using test_json::Obj;

// The label stays empty, so generated text uses the field's name unless a test sets a label.
Field F(std::string name, std::string type, bool required = false) {
  Field f;
  f.name = std::move(name);
  f.type = std::move(type);
  f.required = required;
  return f;
}

// Values are shown as compact JSON, so strings keep their quotes. A missing key shows as a bare
// dash and cannot be confused with an empty string.
std::vector<std::string> Column(const std::vector<json::Object>& payloads,
                                std::string_view field) {
  std::vector<std::string> out;
  for (const auto& p : payloads) {
    const json::Value* v = p.Find(field);
    out.push_back(v ? json::WriteCompact(*v) : "-");
  }
  return out;
}

// 2024-03-10 12:00 UTC.
ZonedTime Noon(std::string_view zone = "UTC") {
  // The zone result is dereferenced unchecked, so the name must be one that LocateZone knows.
  return ZonedTime{1710072000000, *LocateZone(zone)};
}

TEST(GenerateDocumentsTest, FillsByTypeAndIndex) {
  Form form;
  Field name = F("name", "text", true);
  name.label = "Name";
  Field qty = F("qty", "number");
  qty.min = 5;
  qty.max = 7;
  Field quarter = F("q", "number");
  quarter.min = 0;
  quarter.max = 1;
  quarter.step = 0.25;
  Field high = F("high", "currency");
  high.min = 150;
  Field rating = F("stars", "rating");
  rating.max = 3;
  // A maximum below 1 is not usable for a rating, so this field is expected to run up to 5 like
  // one with no maximum.
  Field small = F("small", "rating");
  small.max = 0.5;
  Field status = F("status", "select");
  status.options = {{"a", "", ""}, {"b", "", ""}};
  Field empty_select = F("empty", "select");
  empty_select.label = "Kind";
  Field hidden = F("h", "hidden");
  hidden.default_value = json::Value("x");
  form.fields = {name,
                 qty,
                 quarter,
                 high,
                 rating,
                 small,
                 status,
                 empty_select,
                 hidden,
                 F("mail", "email"),
                 F("site", "url"),
                 F("tel", "phone"),
                 F("day", "date"),
                 F("at", "datetime"),
                 F("ok", "checkbox"),
                 F("nps", "nps"),
                 F("who", "person"),
                 F("slide", "slider"),
                 F("calc", "computed", true),
                 F("pic", "attachment", true),
                 F("where", "address"),
                 F("tags", "multiselect")};
  // Only the first payload gets given values. They include a zero and a false, which must survive,
  // and an empty day, which must not.
  const std::vector<json::Object> given = {
      Obj(R"({"name":"Given","qty":0,"ok":false,"stray":1,"day":""})")};
  auto out = GenerateDocuments(&form, 6, given, "user:me", nullptr, Noon());
  ASSERT_EQ(out.size(), 6u);
  using V = std::vector<std::string>;
  EXPECT_EQ(Column(out, "name"),
            (V{R"("Given")", R"("Name 2")", R"("Name 3")", R"("Name 4")",
               R"("Name 5")", R"("Name 6")"}));
  // The given 0 stays although it lies below the minimum of 5, since given values are not checked
  // against the range. From index 1 on, the three allowed values repeat: 5 + 1 % 3 is 6.
  EXPECT_EQ(Column(out, "qty"), (V{"0", "6", "7", "5", "6", "7"}));
  // Five values fit between 0 and 1 at a step of 0.25, so the sixth payload starts again at 0.
  EXPECT_EQ(Column(out, "q"), (V{"0", "0.25", "0.5", "0.75", "1", "0"}));
  // The minimum of 150 is above the default top of 100, which leaves a range of one value.
  EXPECT_EQ(Column(out, "high"), (V{"150", "150", "150", "150", "150", "150"}));
  EXPECT_EQ(Column(out, "stars"), (V{"1", "2", "3", "1", "2", "3"}));
  EXPECT_EQ(Column(out, "small"), (V{"1", "2", "3", "4", "5", "1"}));
  EXPECT_EQ(Column(out, "status")[3], R"("b")");
  EXPECT_EQ(Column(out, "empty")[0], R"("Kind 1")");
  EXPECT_EQ(Column(out, "h")[0], R"("x")");
  EXPECT_EQ(Column(out, "mail")[1], R"("person2@example.com")");
  EXPECT_EQ(Column(out, "site")[1], R"("https://example.com/2")");
  EXPECT_EQ(Column(out, "tel")[1], R"("(555) 101-0037")");
  EXPECT_EQ(Column(out, "day")[0], R"("2024-03-10")");  // "" is replaced
  EXPECT_EQ(Column(out, "day")[2], R"("2024-03-12")");
  EXPECT_EQ(Column(out, "at")[1], R"("2024-03-11T12:00:00Z")");
  // Even indexes generate true, so the leading false can only be the given one.
  EXPECT_EQ(Column(out, "ok"),
            (V{"false", "false", "true", "false", "true", "false"}));
  EXPECT_EQ(Column(out, "nps")[5], "5");
  EXPECT_EQ(Column(out, "who")[0], R"("user:me")");
  EXPECT_EQ(Column(out, "slide"), (V{"0", "1", "2", "3", "4", "5"}));
  // The computed and attachment fields are marked required, yet all six payloads were kept. The
  // address type has no generator, and the multiselect has no options to pick from.
  for (const char* never : {"calc", "pic", "where", "tags", "stray"})
    EXPECT_EQ(Column(out, never)[1], "-") << never;

  // Date-times keep the zone's wall clock across a change of offset.
  auto ny =
      GenerateDocuments(&form, 2, {}, "", nullptr, Noon("America/New_York"));
  // Noon UTC on this day reads 08:00 in New York, and the offset is written out because it is not
  // zero.
  EXPECT_EQ(Column(ny, "at"), (V{R"("2024-03-10T08:00:00-04:00")",
                                 R"("2024-03-11T08:00:00-04:00")"}));
  EXPECT_EQ(Column(ny, "who")[0], R"("user")");
}

TEST(GenerateDocumentsTest, RequiredFieldsWithoutAValueDropTheRecord) {
  Form form;
  Field tags = F("tags", "multiselect", true);
  Field client = F("client", "reference", true);
  client.reference = ReferenceConfig{};
  client.reference->target_type = "client";
  form.fields = {F("name", "text"), tags};
  // A required multiselect without options can never be filled, so all three payloads are dropped
  // although name could be.
  EXPECT_TRUE(GenerateDocuments(&form, 3, {}, "", nullptr).empty());
  form.fields[1].required = false;
  auto optional = GenerateDocuments(&form, 2, {}, "", nullptr);
  ASSERT_EQ(optional.size(), 2u);
  // An optional field that cannot be filled is left out, not set to null or an empty array.
  EXPECT_EQ(optional[0].Find("tags"), nullptr);

  form.fields = {client};
  std::vector<std::string> asked;
  ReferenceLookup none =
      [&](std::string_view type) -> base::Result<std::vector<std::string>> {
    asked.emplace_back(type);
    return std::vector<std::string>{};
  };
  EXPECT_TRUE(GenerateDocuments(&form, 2, {}, "", none).empty());
  // Two payloads mean two lookups: the answer is not remembered, and dropping the first payload
  // does not end the loop.
  EXPECT_EQ(asked, (std::vector<std::string>{"client", "client"}));
  ReferenceLookup two =
      [](std::string_view) -> base::Result<std::vector<std::string>> {
    return std::vector<std::string>{"c1", "c2"};
  };
  // With two ids for three payloads, index 2 wraps round to the first id.
  EXPECT_EQ(Column(GenerateDocuments(&form, 3, {}, "", two), "client"),
            (std::vector<std::string>{R"("c1")", R"("c2")", R"("c1")"}));
  EXPECT_TRUE(GenerateDocuments(nullptr, 3, {}, "", nullptr).empty());
  EXPECT_TRUE(GenerateDocuments(&form, 0, {}, "", two).empty());
}

}  // namespace
}  // namespace orvane::design
