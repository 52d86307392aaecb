// Type inference from values, header keywords, field names and labels, and
// whole schemas.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include "csvload/keywords.h"
#include "csvload/labels.h"
#include "csvload/schema.h"
#include "csvload/values.h"
#include "csvload/words.h"

namespace orvane::csvload {
namespace {

using ::testing::ElementsAre;

// Keeps only each option's value, in order, so that a list of options can be compared with plain
// strings.
std::vector<std::string> OptionValues(const design::OptionList& o) {
  std::vector<std::string> out;
  for (const auto& x : o) out.push_back(x.value);
  return out;
}

// One row of the InferType table. The last member defaults to false, so only a row that expects an
// undecided day and month order has to spell it out.
struct TypeCase {
  std::string name;
  Values values;
  // Number of rows looked at, blank ones included, so it can be larger than the size of values:
  // TicksInSomeRows has three values in ten rows. The too-few and tick mark steps depend on that
  // difference.
  size_t sampled;
  std::string type;
  std::string reason;  // empty: not checked
  bool needs_date_format = false;
};

// Names the case in listings and failures instead of dumping its bytes.
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

class InferTypeTable : public ::testing::TestWithParam<TypeCase> {};

// The type and the date format flag are compared for every row, the reason only where the row
// gives one. A row with an empty reason can therefore reach the right type through a different
// step without failing.
TEST_P(InferTypeTable, DecidesTypeAndReason) {
  const TypeCase& c = GetParam();
  TypeGuess g = InferType(c.values, c.sampled);
  EXPECT_EQ(g.type, c.type);
  if (!c.reason.empty()) {
    EXPECT_EQ(g.reason, c.reason);
  }
  EXPECT_EQ(g.needs_date_format, c.needs_date_format);
}

// The count must not be negative, because the cast to size_t would turn it into a huge length.
Values Repeat(const std::string& v, int n) {
  return Values(static_cast<size_t>(n), v);
}

// Many rows come in pairs on either side of a limit: 4 values in 25 rows or in 19, sixteen digits
// or fifteen, three distinct values in four rows (0.75) or four in five (0.8), a longest text of
// 120 characters or 119. Others fix the order of the steps, such as ZerosAndOnes, which would also
// parse as numbers. OnlyErrors has to reach the last step, which it can do only if the error cells
// are still there when nothing else is: an empty list would meet the HTML test, as 0 >= 0. Each
// name becomes part of a test name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Ladder, InferTypeTable,
    ::testing::Values(
        TypeCase{
            "Nothing", {}, 0, "text", "no sample values; defaulted to text"},
        TypeCase{"OnlyErrors", Repeat("#N/A", 3), 3, "text",
                 "no stronger pattern matched; defaulted to text"},
        TypeCase{"TooFew",
                 {"a", "b", "c", "d"},
                 25,
                 "text",
                 "only 4 of 25 sampled rows had a value here, which is too few "
                 "to decide a type on"},
        TypeCase{"FewButSmallSample",
                 {"a", "b", "c", "d"},
                 19,
                 "text",
                 "no stronger pattern matched; defaulted to text"},
        TypeCase{"ZerosAndOnes",
                 {"0", "1", "1"},
                 3,
                 "checkbox",
                 "every value is yes/no, true/false or 1/0"},
        TypeCase{"MinusOne", {"-1", "0"}, 2, "checkbox", ""},
        TypeCase{"TicksInSomeRows", Repeat("x", 3), 10, "checkbox",
                 "every value is a tick mark and the other rows are blank"},
        TypeCase{"TicksInEveryRow", Repeat("x", 10), 10, "text", ""},
        TypeCase{"AccessWebLinks",
                 {"Site#https://a.example#", "Docs#https://b.example/x#top"},
                 2,
                 "url",
                 "every value is a Microsoft Access hyperlink"},
        TypeCase{
            "AccessMailLinks",
            {"Ann#mailto:ann@x.test#"},
            1,
            "email",
            "every value is a Microsoft Access hyperlink to an email address"},
        TypeCase{
            "Money",
            {"$1,234.56", "(12.50)", "USD 12"},
            3,
            "currency",
            "every value carries a currency symbol or accounting negative"},
        TypeCase{"MoneyWithLeadingZero",
                 {"$1,234.56", "(12.50)", "USD 12", "$012"},
                 4,
                 "text",
                 ""},
        TypeCase{"Percent",
                 {"12%", "7,5%"},
                 2,
                 "number",
                 "every value is a percentage"},
        TypeCase{"Shortened",
                 {"1.23457E+11", "123", "456"},
                 3,
                 "text",
                 "Excel shortened some of these long numbers before saving the "
                 "file (1.23457E+11), "
                 "so they are kept exactly as written"},
        TypeCase{"ExponentTen",
                 {"1.5E+10", "123", "456", "789"},
                 4,
                 "number",
                 "every value parses as a number"},
        TypeCase{"SixteenDigits",
                 {"1234567890123456", "2234567890123456"},
                 2,
                 "text",
                 ""},
        TypeCase{"FifteenDigits",
                 {"123456789012345", "223456789012345"},
                 2,
                 "number",
                 ""},
        TypeCase{"Dialled",
                 {"+1 555 0100", "+44 20 7946 0958"},
                 2,
                 "phone",
                 "every value looks like a phone number"},
        TypeCase{"DialledAndPlain",
                 {"+1 555 0100", "+44 20 7946 0958", "5550100"},
                 3,
                 "number",
                 ""},
        TypeCase{"LeadingZeros",
                 {"007", "042", "007", "042"},
                 4,
                 "select",
                 "a small set of values repeats across rows"},
        TypeCase{"AmbiguousDates",
                 {"03/04/2024", "05/06/2024"},
                 2,
                 "date",
                 "every value is a date, but dd/mm vs mm/dd cannot be told "
                 "from the data",
                 true},
        TypeCase{"ProvenDates",
                 {"03/04/2024", "05/06/2024", "25/06/2024"},
                 3,
                 "date",
                 "every value parses as a date"},
        TypeCase{"MidnightIsADate",
                 {"2024-03-04 00:00", "2024-03-05"},
                 2,
                 "date",
                 ""},
        TypeCase{"ClockMakesDateTime",
                 {"2024-03-04 09:30", "2024-03-05"},
                 2,
                 "datetime",
                 "every value is a date, and some carry a time of day"},
        TypeCase{"SecondsClock", Repeat("12:30:15", 3), 3, "text",
                 "every value is a time of day to the second, which records "
                 "when something happened"},
        TypeCase{"AccessTimes",
                 {"12/30/1899 9:05:00 AM", "12/30/1899 14:00:00"},
                 2,
                 "text",
                 "every value is a time of day (Access stores those on 30 Dec "
                 "1899)"},
        TypeCase{
            "NotPhones",
            {"192.168.100.200", "2024-03", "12345-6789", "978-3-16-148410-0"},
            4,
            "text",
            ""},
        TypeCase{"TickedChoices",
                 {"Red; Blue", "Red", "Blue", "Blue; Red"},
                 4,
                 "multiselect",
                 "each value lists several ticked choices from a small set"},
        TypeCase{"OneOffChoice",
                 {"Red; Blue", "Red", "Blue", "Green; Red"},
                 4,
                 "text",
                 ""},
        TypeCase{"GluedChoices",
                 {"Red", "Blue", "Red; Blue", "Green", "Red", "Blue"},
                 6,
                 "multiselect",
                 "a few values list several of the other choices, joined by ;"},
        TypeCase{"QuotedTags",
                 {"\"1\",\"2\"", "\"1\"", "\"2\",\"1\""},
                 3,
                 "multiselect",
                 "each value lists several quoted tags from a small set"},
        TypeCase{"ContactGroups",
                 {"* myContacts ::: Friends", "* myContacts ::: Work"},
                 2,
                 "multiselect",
                 "each value lists several labels from a small set"},
        TypeCase{
            "LinesOfLabels",
            {"a\nb", "a", "b\na", "b"},
            4,
            "multiselect",
            "each value lists several labels, one per line, from a small set"},
        TypeCase{"FreeLines",
                 {"first line\nsecond", "x"},
                 2,
                 "textarea",
                 "some values run over several lines"},
        TypeCase{"Html",
                 {"<p>Hi</p>", "plain"},
                 2,
                 "richtext",
                 "the values are written in HTML"},
        TypeCase{"FourInFive", {"a", "b", "c", "d", "a"}, 5, "text", ""},
        TypeCase{"ThreeInFour", {"a", "b", "c", "a"}, 4, "select", ""},
        TypeCase{"LongTexts",
                 {std::string(120, 'x'), "a", "b", "c", "d", "e", "f", "g", "h",
                  "i"},
                 10,
                 "textarea",
                 "most values are long enough to need a text box"},
        TypeCase{"AlmostLong",
                 {std::string(119, 'x'), "a", "b", "c", "d", "e", "f", "g", "h",
                  "i"},
                 10,
                 "text",
                 ""}),
    [](const auto& info) { return info.param.name; });

TEST(InferTypeOptions, ChoicesKeepFirstSpellingInOrder) {
  // Four distinct values in six rows give about 0.67, inside the limit for a small set, so the
  // column gets as far as the check for joined choices. The joined value adds no option of its
  // own.
  TypeGuess g =
      InferType({"Red", "Blue", "Red; Blue", "Green", "Red", "Blue"}, 6);
  EXPECT_THAT(OptionValues(g.options), ElementsAre("Red", "Blue", "Green"));
  // Layouts write out 2 January 2006, so 02/01/2006 stands for day first. The 25 cannot be a
  // month, which settles the order for the whole column: day first here, month first in the next
  // line. With 03/04/2024 alone both readings work, and the layout is empty.
  EXPECT_EQ(ColumnDateLayout({"03/04/2024", "25/06/2024"}), "02/01/2006");
  EXPECT_EQ(ColumnDateLayout({"03/04/2024", "06/25/2024"}), "01/02/2006");
  EXPECT_EQ(ColumnDateLayout({"03/04/2024"}), "");
}

// The predicate is a plain function pointer, so one table can cover all the header tests, and the
// same header can appear again with a different predicate.
struct KeywordCase {
  std::string header;
  bool (*test)(std::string_view);
  bool want;
};

void PrintTo(const KeywordCase& c, std::ostream* os) { *os << c.header; }

class Keywords : public ::testing::TestWithParam<KeywordCase> {};

TEST_P(Keywords, Named) {
  EXPECT_EQ(GetParam().test(GetParam().header), GetParam().want)
      << GetParam().header;
}

INSTANTIATE_TEST_SUITE_P(
    Headers, Keywords,
    ::testing::Values(KeywordCase{"Hourly Rate", MoneyNamed, true},
                      KeywordCase{"Bill Rate", MoneyNamed, true},
                      KeywordCase{"Interest Rate", MoneyNamed, false},
                      KeywordCase{"Tax Rate %", MoneyNamed, false},
                      KeywordCase{"Discount Pct", MoneyNamed, false},
                      KeywordCase{"Discount Pct", MeasureNamed, true},
                      KeywordCase{"Account", MeasureNamed, false},
                      KeywordCase{"Accounts", MeasureNamed, false},
                      KeywordCase{"Headcount", MeasureNamed, true},
                      KeywordCase{"Number of Guests", MeasureNamed, true},
                      KeywordCase{"Email Address", StreetAddressNamed, false},
                      KeywordCase{"IP Address", StreetAddressNamed, false},
                      KeywordCase{"Web Address", StreetAddressNamed, false},
                      KeywordCase{"Address Line 2", StreetAddressNamed, true},
                      KeywordCase{"Address Line 2", WholeAddressNamed, false},
                      KeywordCase{"Mailing Address", WholeAddressNamed, true},
                      KeywordCase{"Created At", DateNamed, true},
                      KeywordCase{"Shipped At", DateNamed, true},
                      KeywordCase{"At", DateNamed, false},
                      KeywordCase{"Total Time", DurationNamed, true},
                      KeywordCase{"Chip Time", DurationNamed, true},
                      KeywordCase{"Time", DurationNamed, false},
                      KeywordCase{"VAT Number", TaxNumberNamed, true},
                      KeywordCase{"Tax ID", TaxNumberNamed, true},
                      KeywordCase{"VAT", TaxNumberNamed, false},
                      KeywordCase{"EIN", TaxNumberNamed, true},
                      KeywordCase{"Order No", ReferenceNamed, true},
                      KeywordCase{"Phone No", ReferenceNamed, false},
                      KeywordCase{"SKU", ReferenceNamed, true},
                      KeywordCase{"SKU", CodeNamed, true},
                      KeywordCase{"Product Code", ReferenceNamed, true},
                      KeywordCase{"Product Code", CodeNamed, true},
                      KeywordCase{"Invoice #", ReferenceNamed, true},
                      KeywordCase{"Receipt Number", ReferenceNamed, true},
                      KeywordCase{"Card Number", CardDigitsNamed, true},
                      KeywordCase{"Last 4", CardDigitsNamed, true},
                      KeywordCase{"Last 4 Months", CardDigitsNamed, false},
                      KeywordCase{"Card #", CardDigitsNamed, true},
                      KeywordCase{"Shipping Zip", PostalCodeNamed, true},
                      KeywordCase{"Post Code", PostalCodeNamed, true},
                      KeywordCase{"ZIP", PostalCodeNamed, true},
                      KeywordCase{"Continue selling when out of stock",
                                  OutOfStockNamed, true},
                      KeywordCase{"Out Of Stock Policy", OutOfStockNamed, true},
                      KeywordCase{"Web Site", WebsiteNamed, true},
                      KeywordCase{"Tags", TagsNamed, true},
                      KeywordCase{"Internal Notes", NotesNamed, true}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so the spaces, # and % of a
      // header become underscores. The index keeps repeated headers apart: Discount Pct gives
      // Discount_Pct_4 and Discount_Pct_5.
      std::string n;
      // The cast is needed because std::isalnum is undefined for negative values, which a plain
      // char can hold.
      for (char c : info.param.header)
        n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n + "_" + std::to_string(info.index);
    });

TEST(Words, TokenizeAndKeys) {
  // In a run of capitals the last one starts the next word when a small letter follows it.
  EXPECT_THAT(Tokenize("HTMLParser"), ElementsAre("html", "parser"));
  EXPECT_THAT(Tokenize("CustomerID"), ElementsAre("customer", "id"));
  // A known ending is split off even where no capital marks it, so customerid and CustomerID give
  // the same words.
  EXPECT_THAT(Tokenize("customerid"), ElementsAre("customer", "id"));
  EXPECT_THAT(Tokenize("Barcode"), ElementsAre("bar", "code"));
  // The rule for runs of capitals applies here too: the D goes with the s, so this plural does not
  // yield the word id.
  EXPECT_THAT(Tokenize("IDs"), ElementsAre("i", "ds"));
  // Ending in id is not enough for a split; this word stays whole.
  EXPECT_THAT(Tokenize("xid"), ElementsAre("xid"));
  EXPECT_THAT(Tokenize("Order No."), ElementsAre("order", "no"));
  // Spaces, brackets and the currency sign all drop out, leaving one run of letters to compare.
  EXPECT_EQ(NormalizeHeader(" Unit Price (€) "), "unitprice");
  // Headers are compared by a fold that keeps every script's letters.
  const std::pair<std::string, std::string> folds[] = {
      {"E-mail", "email"},   {"Größe", "grösse"},       {"STRASSE", "strasse"},
      {"Straße", "strasse"}, {"顧客 番号", "顧客番号"}, {"Ｅｍａｉｌ", "email"},
      {"Имя", "имя"},
  };
  // The fold turns ß into ss, so Straße and STRASSE meet, but it keeps the ö of Größe. Full-width
  // letters become plain ones. Field names, tested further down, go further and remove the marks
  // from Latin letters.
  for (const auto& [h, want] : folds) EXPECT_EQ(NormalizeHeader(h), want) << h;
  // Both a role and a complete name part are needed: last_name has no role in front, and
  // owner_first lacks the word name.
  EXPECT_TRUE(IsRoleNamePart("billing_last_name"));
  EXPECT_FALSE(IsRoleNamePart("last_name"));
  EXPECT_FALSE(IsRoleNamePart("owner_first"));
  // Ten rows in which the first column is distinct, the second cycles through 0, 1 and 2, and the
  // third is constant. Only the first can be a key; Group ID fails on its repeated values in spite
  // of its header.
  std::vector<Row> rows;
  for (int i = 0; i < 10; ++i)
    rows.push_back({"A-" + std::to_string(i), std::to_string(i % 3), "x y"});
  EXPECT_THAT(KeyColumns({"Code", "Group ID", "Name"}, rows), ElementsAre(0));
}

TEST(Labels, NamesAndHumanLabels) {
  // Names keep the letters of every script: Latin letters lose their marks,
  // other scripts stay as written.
  std::vector<std::pair<std::string, std::string>> names = {
      {"First Name", "first_name"},   {" E-mail  Address ", "e_mail_address"},
      {"Prénom", "prenom"},           {"Straße", "strasse"},
      {"Müller GmbH", "muller_gmbh"}, {"Æble Łódź", "aeble_lodz"},
      {"顧客番号", "顧客番号"},       {"メール アドレス", "メール_アドレス"},
      {"Имя клиента", "имя_клиента"}, {"हिन्दी नाम", "हिन्दी_नाम"},
      {"Ｅｍａｉｌ", "email"},        {"#", "column_3"},
      {"2nd Phone", "column_3"}};
  // The second argument is the column's position counted from zero, so 2 gives column_3. That
  // fallback serves a header with no usable characters, such as #, and one that starts with a
  // digit, such as 2nd Phone.
  for (const auto& [h, want] : names) EXPECT_EQ(FieldNameFrom(h, 2), want) << h;
  // UniqueName adds each name it hands out to this set, which the test itself never fills. The
  // three calls therefore depend on their order, and email_3 follows only because email_2 is
  // already taken.
  std::set<std::string> taken;
  EXPECT_EQ(UniqueName("email", taken), "email");
  EXPECT_EQ(UniqueName("email", taken), "email_2");
  EXPECT_EQ(UniqueName("email", taken), "email_3");
  std::vector<std::pair<std::string, std::string>> labels = {
      {"first_name", "First Name"},
      {"FirstName", "First Name"},
      {"OrderID2", "Order ID 2"},
      {"*Email", "Email"},
      {"E-mail 1 - Value", "Email"},
      {"Phone 2 - Label", "Phone 2 Type"},
      {"sku", "SKU"},
      {"address2", "Address 2"},
      {"paypal_id", "PayPal ID"},
      {"LinkedInURL", "LinkedIn URL"},
      {"Name_First", "First Name"},
      {"ORDER_ID", "ORDER_ID"},
      {"Price (USD)", "Price (USD)"},
      {"élan vital", "Élan Vital"}};
  // Exported contact headers are shortened unevenly: the number 1 is dropped from E-mail 1 -
  // Value, while Phone 2 - Label keeps its 2 and has Label turned into Type. A single header in
  // capitals, ORDER_ID, is left alone, since only the whole row can show whether capitals are just
  // its style.
  for (const auto& [h, want] : labels) EXPECT_EQ(HumanLabel(h), want) << h;
}

TEST(Labels, WholeHeaderRows) {
  // Three headers share the prefix, which is enough to remove it even though Notes does not have
  // it.
  EXPECT_THAT(SharedPrefixLabels({"Contact - Name", "Contact - Email",
                                  "Contact - Phone", "Notes"}),
              ElementsAre("Name", "Email", "Phone", "Notes"));
  // Removing the prefix from the second header would give a second Email, so that one keeps its
  // full text while its neighbours are still shortened.
  EXPECT_THAT(
      SharedPrefixLabels({"Contact - Name", "Contact - Email",
                          "Contact - Phone", "Notes", "Email"}),
      ElementsAre("Name", "Contact - Email", "Phone", "Notes", "Email"));
  // Two headers with the same prefix are too few, and nothing is removed.
  EXPECT_THAT(
      SharedPrefixLabels({"Contact - Name", "Contact - Email", "Notes"}),
      ElementsAre("Contact - Name", "Contact - Email", "Notes"));
  // When every header is in capitals they are rewritten in title case, apart from a known
  // abbreviation such as ID. In the next check one mixed-case header is enough to leave them all
  // as they were.
  EXPECT_THAT(SharedPrefixLabels({"NAME", "EMAIL", "ID"}),
              ElementsAre("Name", "Email", "ID"));
  EXPECT_THAT(SharedPrefixLabels({"NAME", "EMAIL", "ID", "Mixed"}),
              ElementsAre("NAME", "EMAIL", "ID", "Mixed"));
  // Three hyphenated headers have their hyphens read as spaces. With only two, as in the next
  // check, the hyphens stay and just the first letter is raised.
  EXPECT_THAT(SharedPrefixLabels({"first-name", "last-name", "e-mail"}),
              ElementsAre("First Name", "Last Name", "E Mail"));
  EXPECT_THAT(SharedPrefixLabels({"first-name", "last-name"}),
              ElementsAre("First-name", "Last-name"));
  // The ending is dropped only while the shorter label is free. Beside a status column it stays,
  // so that the two can be told apart.
  EXPECT_THAT(SharedPrefixLabels({"status_friendly"}), ElementsAre("Status"));
  EXPECT_THAT(SharedPrefixLabels({"status", "status_friendly"}),
              ElementsAre("Status", "Status Friendly"));
}

// One column's inferred field in a table of the given header and column values.
InferredField Column(const Row& headers, const std::vector<Row>& rows, size_t j,
                     std::string_view hint = "") {
  // The whole table is inferred and one field picked from the result, because neighbouring columns
  // can change the outcome. The index j counts from zero and must be below the number of headers.
  return InferSchema(headers, rows, {}, hint)[j];
}

TEST(Schema, OverrideLadder) {
  // The column stands second, beside a column that identifies nothing: a first
  // column of distinct values would be taken for the table's key.
  auto one = [](const std::string& h, const Values& v) {
    std::vector<Row> rows;
    for (const auto& x : v) rows.push_back({"same", x});
    return Column({"Kind", h}, rows, 1);
  };
  // The values alone would not lead here: they hold one distinct word, and the select step asks
  // for at least two. It is the match with the header, together with the blank rows, that makes
  // this a checkbox.
  InferredField veg = one("Vegetarian", {"Vegetarian", "", "Vegetarian", "", "",
                                         "Vegetarian", "", "", "", ""});
  EXPECT_EQ(veg.field.type, "checkbox");
  EXPECT_EQ(
      veg.reason,
      "every value repeats the column's own name and the other rows are blank");
  // The word in brackets is enough for a match, and case is ignored.
  EXPECT_EQ(one("Dietary needs (Vegan)", {"vegan", "", "vegan", ""}).field.type,
            "checkbox");
  // InferType alone calls a column of 0 and 1 a checkbox; a header that names a quantity overrules
  // it.
  EXPECT_EQ(one("Qty", {"0", "1", "1", "0"}).field.type, "number");
  // Both barcode columns end up as text, but by different routes. Barcode Number is recognised by
  // its name, while plain Barcode is kept because its values identify the rows. With thirteen
  // digits neither reaches the step for sixteen-digit numbers, so the reasons are checked to tell
  // the routes apart.
  InferredField barcode =
      one("Barcode Number", {"4006381333931", "5012345678900"});
  EXPECT_EQ(barcode.field.type, "text");
  EXPECT_EQ(barcode.reason,
            "the column is named as a barcode, so its digits are kept exactly "
            "as written");
  InferredField bar = one("Barcode", {"4006381333931", "5012345678900"});
  EXPECT_EQ(bar.field.type, "text");
  EXPECT_EQ(bar.reason,
            "the values identify the rows rather than measure anything, so it "
            "is kept as written");
  // All four cells differ, so they could not pass as a plain select; the shared labels show only
  // once the cells are split at the commas.
  InferredField tags =
      one("Tags", {"red, blue", "blue", "green, red", "blue, green"});
  EXPECT_EQ(tags.field.type, "multiselect");
  // Two distinct values in four rows would fit the limits of the select step, yet a column of
  // clock times has to stay text.
  EXPECT_EQ(one("Start Time", {"9:00", "13:30", "9:00", "13:30"}).field.type,
            "text");
  // These digits parse as numbers and also repeat like a small set. The header keeps them as text.
  EXPECT_EQ(one("Zip", {"10001", "10001", "94105", "94105"}).field.type,
            "text");
  // The header lets whole numbers be read as Unix seconds. In the next check 946684799 is the last
  // second of 1999 in UTC, and that one early value keeps the whole column a number.
  EXPECT_EQ(one("Created At", {"1700000000", "1700003600"}).field.type,
            "datetime");
  EXPECT_EQ(one("Created At", {"1700000000", "946684799"}).field.type,
            "number");
  // Days without a year are accepted under this header, even mixed with a full date.
  EXPECT_EQ(one("Birthday", {"Mar 5", "12 June", "1990-03-05"}).field.type,
            "date");
  // There is no value to judge by, and InferType would answer text, so the type rests on the
  // header alone.
  EXPECT_EQ(one("Continue selling when out of stock", {"", "", ""}).field.type,
            "checkbox");
  // The time zone in brackets is taken out of the label.
  InferredField created =
      one("Created (UTC)", {"2024-03-04 10:30", "2024-03-05 11:00"});
  EXPECT_EQ(created.field.type, "datetime");
  EXPECT_EQ(created.field.label, "Created");
  // A length written with a colon is stored as a number, so the label has to name the unit that
  // number is in.
  InferredField dur = one("Duration", {"1:30", "0:45"});
  EXPECT_EQ(dur.field.type, "number");
  EXPECT_EQ(dur.field.label, "Duration (minutes)");
  // The unit in the values wins over the one in the header: 3d turns the (h) into days. The bare 0
  // has no unit and does not stand in the way.
  InferredField days = one("Time Spent (h)", {"3d", "0"});
  EXPECT_EQ(days.field.label, "Time Spent (days)");
  // The pound sign in the header supplies both the type and the currency code, and then leaves the
  // label. A dollar sign, checked next, also leaves the label but sets no code, since several
  // currencies share it.
  InferredField pound = one("Price (£)", {"12.50", "3.00"});
  EXPECT_EQ(pound.field.type, "currency");
  EXPECT_EQ(pound.field.currency, "GBP");
  EXPECT_EQ(pound.field.label, "Price");
  InferredField dollar = one("Total ($)", {"12", "3"});
  EXPECT_EQ(dollar.field.currency, "");
  EXPECT_EQ(dollar.field.label, "Total");
  // No number here is above 12, so the values alone leave the order open, and InferType flags the
  // same two dates. The pattern in the header settles it, which is why the flag must be false.
  InferredField dmy = one("Date (dd/mm/yyyy)", {"03/04/2024", "05/06/2024"});
  EXPECT_EQ(
      dmy.reason,
      "every value is a date, read day/month/year as the column's name says");
  EXPECT_FALSE(dmy.needs_date_format);
  EXPECT_EQ(dmy.field.label, "Date");
  InferredField pct = one("Discount", {"10%", "5%"});
  EXPECT_EQ(pct.field.unit, "%");
  // Two decimals follow from the way 12.50 is written; as a bare number it would need just one.
  EXPECT_EQ(one("Amount", {"12.50", "3.00"}).field.decimals, 2);
  // The unit is taken out of the cells, which leaves numbers, and moves to the label. Where the
  // header already names it, as in the check with (KG), the label keeps that spelling and gets no
  // second unit.
  InferredField kg = one("Weight", {"12 kg", "3.5 kg"});
  EXPECT_EQ(kg.field.type, "number");
  EXPECT_EQ(kg.field.label, "Weight (kg)");
  EXPECT_EQ(one("Weight (KG)", {"12 kg", "3.5 kg"}).field.label, "Weight (KG)");
}

TEST(Schema, WholeTables) {
  EXPECT_TRUE(InferSchema({}, {}, {}, "").empty());
  std::vector<Row> rows = {{"Ann", "Dr", "EUR", "12.50", "a@x.test",
                            "2024-03-04", "9:00", "a@x.test"},
                           {"Bob", "Mr", "EUR", "3.00", "b@x.test",
                            "2024-03-05", "14:30", "b@x.test"}};
  // The columns are chosen to affect each other: Title stands beside a first name, Price beside a
  // currency column, Date beside Time, and Email occurs twice.
  Row headers = {"First Name", "Title", "Currency", "Price",
                 "Email",      "Date",  "Time",     "Email"};
  // The third argument holds one list of further values per column, in header order. Only the
  // second Email column has any, so its sample shows whether they leak in.
  auto f = InferSchema(headers, rows,
                       {{}, {}, {}, {}, {}, {}, {}, {"c@x.test"}}, "");
  // Next to a first name, Title could be taken for Dr or Mr, yet the field is named as a job
  // title.
  EXPECT_EQ(f[1].field.name, "job_title");
  // The prices carry no symbol, so the currency comes from the Currency column, which must say the
  // same in every row.
  EXPECT_EQ(f[3].field.type, "currency");
  EXPECT_EQ(f[3].field.currency, "EUR");
  EXPECT_EQ(
      f[3].reason,
      "the column is named as money and every row's Currency column says EUR");
  EXPECT_EQ(f[4].field.name, "email");
  EXPECT_EQ(f[7].field.name, "email_2");
  EXPECT_THAT(f[7].sample_values,
              ElementsAre("a@x.test", "b@x.test"));  // siblings never sampled
  // The dates themselves have no time of day; the type comes from the separate Time column beside
  // them.
  EXPECT_EQ(f[5].field.type, "datetime");
  EXPECT_EQ(
      f[5].reason,
      "every value is a date, and its time of day is in the Time column, so a "
      "calendar can place it at that time");
  std::vector<Row> names;
  // Ann always gets Smith and Bob gets Jones, so each column has two distinct values in four rows.
  // That ratio of 0.5 would make a select, and only the headers prevent it.
  for (const char* n : {"Ann", "Bob", "Ann", "Bob"})
    names.push_back({n, n[0] == 'A' ? "Smith" : "Jones"});
  auto person =
      InferSchema({"Billing First Name", "Billing Last Name"}, names, {}, "");
  EXPECT_EQ(person[0].field.type, "text");
  EXPECT_EQ(person[1].reason,
            "the column is named as part of a person's name, so it is never a "
            "list of choices");
  // The question is the same in every row, so its text can serve as the label of the answers in
  // place of Response 1.
  auto survey = InferSchema({"Question 1", "Response 1"},
                            {{"How did you hear about us?", "Friend"},
                             {"How did you hear about us?", "Ad"}},
                            {}, "");
  EXPECT_EQ(survey[1].field.label, "How did you hear about us?");
}

// Every new field gets a label a person can tell from the others: a blank
// header is named by its column, a repeated one gets the next number.
TEST(Schema, LabelsAreReadableAndDistinct) {
  struct Case {
    std::string name;
    Row headers;
    std::vector<std::string> labels;
  };
  // Repeats are found without regard to case, but the label keeps its own spelling, hence PHONE 3.
  // A number that another header already uses is skipped, so the second Phone becomes Phone 3 when
  // Phone 2 exists. Blank headers count by position, not by how many are blank: the third column
  // is Column 3.
  const Case cases[] = {
      {"BlankHeader", {"Name", "", "City"}, {"Name", "Column 2", "City"}},
      {"RepeatedHeaders",
       {"Name", "Phone", "Phone", "PHONE"},
       {"Name", "Phone", "Phone 2", "PHONE 3"}},
      {"NumberAlreadyUsed",
       {"Phone", "Phone 2", "Phone"},
       {"Phone", "Phone 2", "Phone 3"}},
      {"TwoBlankHeaders", {"", "Name", ""}, {"Column 1", "Name", "Column 3"}},
  };
  for (const Case& c : cases) {
    // The cases share one test body, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.name);
    // Two rows of filler, as wide as the headers; only the labels are under test.
    std::vector<Row> rows = {Row(c.headers.size(), "x"),
                             Row(c.headers.size(), "y")};
    std::vector<std::string> labels;
    for (const InferredField& f : InferSchema(c.headers, rows, {}, ""))
      labels.push_back(f.field.label);
    // Comparing the whole list also checks that each header yields one field, in the same order.
    EXPECT_EQ(labels, c.labels);
  }
}

}  // namespace
}  // namespace orvane::csvload
