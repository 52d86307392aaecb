// The default table and calendar views of a record type an import creates.
#include "csvload/defaultview.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

namespace orvane::csvload {
namespace {

// Sets only the name, type and label; the other members keep their defaults. The type defaults to
// "text", so a case spells out a type only where the choice of columns depends on it.
design::Field F(std::string name, std::string type = "text",
                std::string label = "") {
  design::Field f;
  f.name = std::move(name);
  f.type = std::move(type);
  f.label = std::move(label);
  return f;
}

struct ViewCase {
  std::string name;
  std::vector<design::Field> fields;
  std::string title;
  std::string suffix;
  ColumnFacts facts;
  std::string columns;  // names joined by ","; "-" for none
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in a
// failure instead of the raw bytes of the struct.
void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.name; }

class DefaultViewTable : public ::testing::TestWithParam<ViewCase> {};

TEST_P(DefaultViewTable, PicksColumns) {
  const ViewCase& c = GetParam();
  auto cols = DefaultViewColumns(c.fields, c.title, c.suffix, c.facts);
  // The "-" is kept only when no column list comes back. An empty list would give "" instead, so
  // the two outcomes cannot be mistaken for each other.
  std::string got = "-";
  if (cols) {
    got.clear();
    for (const std::string& n : *cols) got += (got.empty() ? "" : ",") + n;
  }
  EXPECT_EQ(got, c.columns);
}

// Yields f0 to f(n-1), all of type text, so that only their number and order can decide the
// outcome.
std::vector<design::Field> Texts(int n) {
  std::vector<design::Field> out;
  for (int i = 0; i < n; ++i) out.push_back(F("f" + std::to_string(i)));
  return out;
}

// The sets hold field names. `sample` maps a field name to its values, row by row, so the same
// index in two lists means the same row.
ColumnFacts Facts(std::set<std::string> blank, std::set<std::string> weak,
                  std::set<std::string> opaque = {},
                  std::map<std::string, std::vector<std::string>> sample = {}) {
  ColumnFacts f;
  f.blank = std::move(blank);
  f.weak = std::move(weak);
  f.opaque = std::move(opaque);
  f.sample = std::move(sample);
  return f;
}

// Twelve fields are cut to eight, with or without a title. In PeopleFront the title "company"
// leads, full_name, email and phone move ahead of notes, and id is dropped; once the email field
// is gone, full_name falls back behind notes while phone still moves up. In EchoOfTitleLeftOut
// "North" and "south" each occur in the depot of their own row, so region goes, while x with its
// empty values stays.
INSTANTIATE_TEST_SUITE_P(
    Columns, DefaultViewTable,
    ::testing::Values(
        ViewCase{"FiveAllShown", Texts(5), "f0", "", {}, "-"},
        ViewCase{"TwelveWithTitle",
                 Texts(12),
                 "f0",
                 "",
                 {},
                 "f0,f1,f2,f3,f4,f5,f6,f7"},
        ViewCase{"TwelveWithoutTitle",
                 Texts(12),
                 "",
                 "",
                 {},
                 "f0,f1,f2,f3,f4,f5,f6,f7"},
        ViewCase{"PeopleFront",
                 {F("id"), F("company"), F("notes"), F("full_name"),
                  F("email", "email"), F("phone", "phone")},
                 "company",
                 "",
                 {},
                 "company,full_name,email,phone,notes"},
        ViewCase{"NoEmailNoPersonFront",
                 {F("id"), F("company"), F("notes"), F("full_name"),
                  F("phone", "phone")},
                 "company",
                 "",
                 {},
                 "company,phone,notes,full_name"},
        ViewCase{"PersonNameOfTypeEmail",
                 {F("subject"), F("requester", "email"), F("cc", "email"),
                  F("a"), F("b"), F("c"), F("d"), F("e"), F("f2")},
                 "subject",
                 "",
                 {},
                 "subject,requester,cc,a,b,c,d,e"},
        ViewCase{"WeakOnlyWhenRoomLeft",
                 {F("t"), F("w"), F("s1"), F("s2"), F("s3"), F("s4"), F("s5"),
                  F("s6"), F("s7")},
                 "t",
                 "",
                 Facts({}, {"w"}),
                 "t,s1,s2,s3,s4,s5,s6,s7"},
        ViewCase{"EchoOfTitleLeftOut",
                 {F("depot"), F("region"), F("stock", "number"), F("x")},
                 "depot",
                 "",
                 Facts({}, {}, {},
                       {{"depot", {"North Depot", "South Depot"}},
                        {"region", {"North", "south"}},
                        {"stock", {"4", "5"}},
                        {"x", {"", ""}}}),
                 "depot,stock,x"},
        ViewCase{"AllOthersBlankStayEligible",
                 {F("t"), F("a"), F("b"), F("c"), F("d"), F("e"), F("g"),
                  F("h"), F("i")},
                 "t",
                 "",
                 Facts({"a", "b", "c", "d", "e", "g", "h", "i"}, {}),
                 "t,a,b,c,d,e,g,h"},
        ViewCase{"HiddenKinds",
                 {F("name"), F("uuid"), F("guid"), F("notes", "textarea"),
                  F("hash"), F("blank"), F("city")},
                 "name",
                 "",
                 Facts({"blank"}, {}, {"hash"}),
                 "name,city"},
        ViewCase{"SuffixLeftOut",
                 {F("first_name"), F("last_name"), F("email", "email"), F("a"),
                  F("b"), F("c"), F("d"), F("e"), F("f")},
                 "first_name",
                 "last_name",
                 {},
                 "first_name,email,a,b,c,d,e,f"},
        ViewCase{"ListExportColumns",
                 {F("title"), F("item_type"), F("path"), F("a")},
                 "title",
                 "",
                 {},
                 "title,a"}));

// The label is fixed to "Gig", which is where the "Gig Calendar" in the expected text comes from.
// The default title "name" matters even in cases that have no such field.
std::string Cal(const std::vector<design::Field>& fields,
                std::string_view title = "name") {
  auto v = CalendarView(fields, "Gig", title);
  return v ? json::WriteCompact(json::Value(*v)) : "-";
}

TEST(CalendarViewTest, StartEndAndWindow) {
  // A date-time alone is not enough: created_at is refused as a start, and with no other candidate
  // there is no view.
  EXPECT_EQ(Cal({F("name"), F("created_at", "datetime")}), "-");
  // Comparing the whole text pins the keys, their order and the sort by the start field. The cases
  // below check only the fragment they are about.
  EXPECT_EQ(
      Cal({F("name"), F("starts_at", "datetime")}),
      R"({"name":"Gig Calendar","documentType":"","displayMode":"calendar","icon":"calendar","calendarLayout":{"start":"starts_at"},"columns":[{"field":"name"},{"field":"starts_at"}],"sort":[{"field":"starts_at"}]})");
  // A date-time start is not tested for an end name.
  EXPECT_THAT(Cal({F("ends_at", "datetime"), F("starts_at", "datetime")}),
              ::testing::HasSubstr(R"("calendarLayout":{"start":"ends_at"})"));
  // A field of type date has to have a fitting name: due_date gives no view, while event_date in
  // the next case does.
  EXPECT_EQ(Cal({F("due_date", "date")}), "-");
  EXPECT_THAT(
      Cal({F("event_date", "date"), F("event_end_date", "date")}),
      ::testing::HasSubstr(
          R"("calendarLayout":{"start":"event_date","end":"event_end_date"})"));
  // end_time is a plain text field here, so an end can be picked without having a date type.
  EXPECT_THAT(Cal({F("event_date", "date"), F("end_time")}),
              ::testing::HasSubstr(R"("end":"end_time")"));
  // The window field stands before the date in the list and is still found, so field order does
  // not decide its role.
  EXPECT_THAT(
      Cal({F("time_slot", "select"), F("event_date", "date")}),
      ::testing::HasSubstr(
          R"("calendarLayout":{"start":"event_date","window":"time_slot"})"));
  // The same time_slot field is ignored once the start is a date-time; it serves as a window only
  // beside a plain date.
  EXPECT_THAT(Cal({F("starts_at", "datetime"), F("time_slot", "select")}),
              ::testing::Not(::testing::HasSubstr("window")));
  // With an empty title the columns hold the start field alone, not an entry with an empty name.
  EXPECT_THAT(Cal({F("starts_at", "datetime")}, ""),
              ::testing::HasSubstr(R"("columns":[{"field":"starts_at"}])"));
}

}  // namespace
}  // namespace orvane::csvload
