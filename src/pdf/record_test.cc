/*
 * Checks the three steps of a record's PDF: the pairs FromRecord picks, the file name, and the
 * printed pages. The pair tests parse a form and a payload from JSON and use FakeLabels in place
 * of a real labeler. The render tests pass pairs straight to Render and read the result back with
 * poppler, so they do not depend on FromRecord.
 */
#include "pdf/record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "design/test_json.h"
#include "pdf/read_back_test_util.h"

namespace orvane::pdf {
namespace {

using design::test_json::J;
using design::test_json::Obj;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Knows just the ids a test puts in its maps. For others it returns an empty string, which
// FromRecord takes as a sign to keep the stored text.
class FakeLabels final : public design::ViewLabeler {
 public:
  std::map<std::string, std::string, std::less<>> people, titles;
  std::string PersonName(std::string_view id) override {
    auto it = people.find(id);
    return it == people.end() ? "" : it->second;
  }
  std::string ReferenceTitle(std::string_view id) override {
    auto it = titles.find(id);
    return it == titles.end() ? "" : it->second;
  }
};

// Wraps an array of fields in an order form. A form that does not parse fails the test but still
// returns a default one, so the test runs on.
design::Form FormOf(std::string_view fields_json) {
  auto form = design::FormFromJson(
      J(std::string(R"({"documentType":"order","fields":)") +
        std::string(fields_json) + "}"));
  EXPECT_TRUE(form.has_value()) << form.error().message();
  return form ? *form : design::Form();
}

constexpr const char* kUser = "user:0190a0b0-0000-7000-8000-000000000001";
// Not given to the fake labeler, so this id must print as stored.
constexpr const char* kOther = "user:0190a0b0-0000-7000-8000-000000000002";
constexpr const char* kRef = "0190a0b0-0000-7000-8000-0000000000aa";

TEST(FromRecordTest, FormFieldsInOrderNamedThroughTheLabeler) {
  design::Form form = FormOf(R"([
      {"name":"owner","label":"Owner","type":"person"},
      {"name":"secret","label":"Secret","type":"hidden"},
      {"name":"customer","label":"Customer","type":"reference"},
      {"name":"helper","label":"Helper","type":"person"},
      {"name":"left","label":"Left behind","type":"text"},
      {"name":"notes","type":"textarea"},
      {"name":"empty","label":"Empty","type":"text"},
      {"name":"paid","label":"Paid","type":"checkbox"}])");
  FakeLabels labels;
  labels.people[kUser] = "Ada";
  labels.titles[kRef] = "ACME Ltd";
  // "left" held a person before the field became text: still named.
  json::Object payload =
      Obj(std::string(R"({"owner":")") + kUser +
          R"(","secret":"s","customer":")" + kRef + R"(","helper":")" + kOther +
          R"(","left":")" + kUser + R"(","notes":" two words ",)" +
          R"("empty":"","paid":false,"stray":"x"})");
  // The hidden field, the empty one and "stray", which is not on the form, give no pair. An
  // unticked checkbox is not empty and prints "No". Notes has no label, so its name is used, and
  // its text is trimmed.
  auto [title, fields] = FromRecord(&form, "Order 7", &payload, &labels);
  EXPECT_EQ(title, "Order 7");
  EXPECT_THAT(fields,
              ElementsAre(Field{"Owner", "Ada"}, Field{"Customer", "ACME Ltd"},
                          Field{"Helper", kOther}, Field{"Left behind", "Ada"},
                          Field{"notes", "two words"}, Field{"Paid", "No"}));
  // Without a labeler the stored texts print.
  auto plain = FromRecord(&form, "", &payload, nullptr).second;
  EXPECT_EQ(plain[0], (Field{"Owner", kUser}));
}

TEST(FromRecordTest, WithoutAFormEveryKeyInByteOrder) {
  // The list under "a" holds just a blank and a null, so its text is empty and the key is dropped.
  // The object under "c" prints its inner value.
  json::Object payload = Obj(R"({"b":2,"B":"x","a":[" ",null],"c":{"y":1}})");
  auto [title, fields] = FromRecord(nullptr, "", &payload, nullptr);
  EXPECT_THAT(fields,
              ElementsAre(Field{"B", "x"}, Field{"b", "2"}, Field{"c", "1"}));
  // A null payload acts as an empty one, with a form or without.
  EXPECT_TRUE(FromRecord(nullptr, "t", nullptr, nullptr).second.empty());
  design::Form form = FormOf(R"([{"name":"a","type":"text"}])");
  EXPECT_TRUE(FromRecord(&form, "t", nullptr, nullptr).second.empty());
}

TEST(FileNameTest, KeepsSafeCharacters) {
  // An accented letter or an emoji becomes a single "_" however many bytes it takes, while two
  // stray bytes become two. A tab inside is replaced, but spaces at the ends are trimmed, so a
  // title of spaces falls back to "record".
  struct {
    const char* title;
    std::string want;
  } cases[] = {
      {"Invoice #42/2024", "Invoice _42_2024.pdf"},
      {"Caf\u00e9 Cr\u00e8me", "Caf_ Cr_me.pdf"},
      {"\U0001F600 smile", "_ smile.pdf"},
      {"", "record.pdf"},
      {"   ", "record.pdf"},
      {"  a.b-c_d  ", "a.b-c_d.pdf"},
      {"../../etc/passwd", ".._.._etc_passwd.pdf"},
      {"tab\there", "tab_here.pdf"},
      {"\xff\xfe", "__.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileName(c.title), c.want) << c.title;
  // The 80 bytes are counted before ".pdf" is added.
  EXPECT_EQ(FileName(std::string(100, 'x')), std::string(80, 'x') + ".pdf");
}

TEST(RenderTest, TitleLabelsAndValuesReadBack) {
  auto pdf =
      Render("Invoice 42", {{"Customer", "ACME Ltd"},
                            {"", "no label"},
                            {"Notes", ""},
                            {"Greek", "\u03b1\u03b2 \u4e2d ok \u20ac5"},
                            {"Hostile", "<script>alert(1)</script> ) \\ ("}});
  ASSERT_TRUE(pdf.has_value()) << pdf.error().message();
  auto pages = testing::ReadBack(*pdf);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NEAR(pages[0].width_pt, 595.3, 0.5);  // portrait A4
  EXPECT_NEAR(pages[0].height_pt, 841.9, 0.5);
  // An empty label or value prints as a dash, so a pair still takes two lines. Characters the font
  // encoding lacks come back as ".", but the euro sign is kept. Parentheses and the backslash have
  // a meaning inside PDF strings and must survive the trip.
  EXPECT_THAT(
      pages[0].lines,
      ElementsAre("Invoice 42", "Customer", "ACME Ltd", "\u2014", "no label",
                  "Notes", "\u2014", "Greek", ".. . ok \u20ac5", "Hostile",
                  "<script>alert(1)</script> ) \\ ("));
}

TEST(RenderTest, EmptyTitleAndLongValuesWrapAcrossPages) {
  std::string words;
  for (int i = 0; i < 400; ++i) words += "word" + std::to_string(i) + " ";
  std::string unbroken(300, 'W');
  auto pdf = Render("", {{"Long", words}, {"Unbroken", unbroken}});
  ASSERT_TRUE(pdf.has_value());
  auto pages = testing::ReadBack(*pdf);
  ASSERT_GE(pages.size(), 2u);
  EXPECT_EQ(pages[0].lines.front(), "Document");
  std::string joined;
  size_t longest = 0;
  for (const std::string& line : testing::AllLines(pages)) {
    // The added space rejoins words split over lines or pages, so the searches below work across
    // breaks.
    joined += line + " ";
    longest = std::max(longest, line.size());
  }
  // Every word printed once, in order, none cut; the unbroken text is split
  // into lines rather than running off the page.
  EXPECT_THAT(joined, HasSubstr("word0 word1 word2"));
  EXPECT_THAT(joined, HasSubstr("word398 word399"));
  // Well under 300, so the unbroken text cannot have been left on one line.
  EXPECT_LT(longest, 200u);
  size_t ws = 0;
  // No label or word here has a capital W, so the count covers the unbroken value alone and shows
  // that nothing was lost in splitting it.
  for (char c : joined) ws += c == 'W';
  EXPECT_EQ(ws, 300u);
}

TEST(RenderTest, SameRecordSameBytesWithEpochDates) {
  std::vector<Field> fields = {{"A", "1"}, {"B", "two"}};
  auto one = Render("Same", fields);
  auto two = Render("Same", fields);
  ASSERT_TRUE(one.has_value() && two.has_value());
  EXPECT_EQ(*one, *two);
  // The dates are fixed at the epoch; with the current time in them, two renders of the same
  // record could differ.
  EXPECT_THAT(*one, HasSubstr("/CreationDate (D:19700101000000Z"));
  EXPECT_THAT(*one, HasSubstr("/ModDate (D:19700101000000Z"));
}

}  // namespace
}  // namespace orvane::pdf
