// The title field of a new record type, its suffix, and the header words of
// identifiers and codes.
#include "csvload/titles.h"

#include <gtest/gtest.h>

#include <ostream>

#include "csvload/words.h"

namespace orvane::csvload {
namespace {

// The type defaults to "text" because the later title rules look at the type as well as the name.
design::Field F(std::string name, std::string type = "text") {
  design::Field f;
  f.name = std::move(name);
  f.type = std::move(type);
  return f;
}

// One table row: the columns and facts given, and the title and suffix expected. An empty suffix
// means that no column should follow the title.
struct TitleCase {
  std::string name;
  std::vector<design::Field> fields;
  std::set<std::string> blank;
  std::set<std::string> weak;
  std::string title;
  std::string suffix;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TitleCase. It makes a failing case show its name instead of a dump of its bytes.
void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

class TitleTable : public ::testing::TestWithParam<TitleCase> {};

TEST_P(TitleTable, PicksTitleAndSuffix) {
  const TitleCase& c = GetParam();
  // Variety stays empty, so no select column can win on how much its values vary.
  ColumnFacts facts;
  facts.blank = c.blank;
  facts.weak = c.weak;
  std::string title = TitleFieldOfFile(c.fields, facts);
  EXPECT_EQ(title, c.title);
  // The suffix is asked for the title actually returned, not the expected one, so a wrong title
  // can fail both checks.
  EXPECT_EQ(TitleSuffixField(c.fields, facts, title), c.suffix);
}

// Several rows exercise an override of the general pick. In JobTitleFirstSurname the "_title" rule
// picks "job_title", which then gives way to "first_name"; in ItemLosesToFirstName "item" gives
// way likewise. SelectAccountBlankPayee skips the blank payee and reaches "memo".
// TicketWithoutSummary falls back to the general rules, which pass over "ticket_id" and take
// "owner". OnlyBlankTextThenFirst reaches the last fallback, the first column.
INSTANTIATE_TEST_SUITE_P(
    Rules, TitleTable,
    ::testing::Values(
        TitleCase{"FirstLastEmail",
                  {F("first_name"), F("last_name"), F("email", "email")},
                  {},
                  {},
                  "first_name",
                  "last_name"},
        TitleCase{"LastBeforeFirst",
                  {F("last_name"), F("first_name")},
                  {},
                  {},
                  "first_name",
                  "last_name"},
        TitleCase{
            "JobTitleAndName", {F("job_title"), F("name")}, {}, {}, "name", ""},
        TitleCase{"JobTitleFirstSurname",
                  {F("job_title"), F("first_name"), F("surname")},
                  {},
                  {},
                  "first_name",
                  "surname"},
        TitleCase{"ItemLosesToFirstName",
                  {F("item"), F("first_name"), F("last_name")},
                  {},
                  {},
                  "first_name",
                  "last_name"},
        TitleCase{"TicketSummary",
                  {F("ticket_id"), F("status", "select"), F("summary")},
                  {},
                  {},
                  "summary",
                  ""},
        TitleCase{"TicketWithoutSummary",
                  {F("ticket_id"), F("status", "select"), F("owner")},
                  {},
                  {},
                  "owner",
                  ""},
        TitleCase{"SelectAccountGivesPayee",
                  {F("account_name", "select"), F("payee"), F("memo")},
                  {},
                  {},
                  "payee",
                  ""},
        TitleCase{"SelectAccountBlankPayee",
                  {F("account_name", "select"), F("payee"), F("memo")},
                  {"payee"},
                  {},
                  "memo",
                  ""},
        TitleCase{"OnlyBlankTextThenFirst",
                  {F("notes"), F("amount", "number")},
                  {"notes"},
                  {},
                  "notes",
                  ""},
        TitleCase{"NoFirstNameWordNoSuffix",
                  {F("company"), F("city")},
                  {},
                  {},
                  "company",
                  ""},
        TitleCase{"PrefixedFirstName",
                  {F("contact_first_name"), F("contact_surname"), F("city")},
                  {},
                  {},
                  "contact_first_name",
                  "contact_surname"},
        TitleCase{"WeakTextLosesToStrong",
                  {F("code"), F("city"), F("notes")},
                  {},
                  {"city"},
                  "code",
                  ""},
        TitleCase{"EmailWhenNoStrongText",
                  {F("count", "number"), F("email", "email")},
                  {},
                  {},
                  "email",
                  ""},
        TitleCase{"NoFields", {}, {}, {}, "", ""}));

TEST(TitleWordsTest, RoleNamePartsIdentifiersAndThingCodes) {
  struct Case {
    std::string header;
    bool identifier;
    bool thing_code;
  };
  // Each row holds a header, then the answers expected of IdentifierHeader and ThingCodeHeader.
  // The second can be true only where the first is, since ThingCodeHeader starts with that test.
  // "Order #" and "Order#" take different paths to the same answer, and the empty header covers
  // the case of no words.
  const Case cases[] = {
      {"Order #", true, false},     {"Order#", true, false},
      {"Invoice No", true, false},  {"SKU", true, false},
      {"custno", true, false},      {"Zipcode", true, false},
      {"Customer", false, false},   {"Notes", false, false},
      {"Part No", true, true},      {"Item #", true, true},
      {"partno", true, true},       {"Product Code", true, true},
      {"Customer ID", true, false}, {"Order No", true, false},
      {"no", true, false},          {"", false, false},
  };
  for (const Case& c : cases) {
    // Adds the header to any failure in this pass of the loop, as the expectations alone would not
    // tell the rows apart.
    SCOPED_TRACE(c.header);
    EXPECT_EQ(IdentifierHeader(c.header), c.identifier);
    EXPECT_EQ(ThingCodeHeader(c.header), c.thing_code);
  }
  // A suffix with no stem is not a run-together word, though the table above expects the header
  // "no" to be an identifier through the last-word list.
  EXPECT_FALSE(RunTogetherIdentifier("no"));
  // A surname part counts as a role's only with a role in front: "billing_last_name" does and
  // plain "last_name" does not. The temporary vector lives until the loop ends because the range
  // holds it.
  for (auto [name, role] :
       std::vector<std::pair<std::string, bool>>{{"billing_last_name", true},
                                                 {"contact_surname", true},
                                                 {"last_name", false},
                                                 {"owner_first", false}}) {
    EXPECT_EQ(IsRoleNamePart(name), role) << name;
  }
}

}  // namespace
}  // namespace orvane::csvload
