// Names from files: record types, export noise, known exports, app names and
// the word functions of the import's sentences.
#include "csvload/names.h"

#include <gtest/gtest.h>

namespace orvane::csvload {
namespace {

TEST(NamesTest, RecordTypesFromFileNames) {
  // Position and wording both matter. A season and year at the end are dropped ("Registrations
  // Spring 2024") but kept in front ("Spring 2024 Registrations"). "Guest List" names its guests,
  // while "Guest List 2024" keeps all its words. A roster holds members, but a class roster holds
  // students. The leading dot of ".csv" starts no extension, so the stem gives "csv"; "###" leaves
  // no letters and falls back to "imported". Full-width letters fold to plain ones.
  const std::pair<std::string, std::string> cases[] = {
      {"customers-export-2024-03-05.csv", "customer"},
      {"Registrations Spring 2024.xlsx", "registration"},
      {"Team Roster.csv", "member"},
      {"Events Calendar.csv", "event"},
      {".csv", "csv"},
      {"###.csv", "imported"},
      {"Customer Report.csv", "customer_report"},
      {"sales_report.csv", "sale"},
      {"orders_export.csv", "order"},
      {"Guest List.xlsx", "guest"},
      {"Guest List 2024.xlsx", "guest_list_2024"},
      {"Roster.csv", "member"},
      {"Class Roster.csv", "student"},
      {"Content Calendar.csv", "content_calendar"},
      {"social_media_calendar.csv", "social_media_calendar"},
      {"calendar.csv", "event"},
      {"Q3 Registrations FY2024.csv", "registration"},
      {"Donors FY24.csv", "donor"},
      {"Subscribers Q1 2024.csv", "subscriber"},
      {"Spring 2024 Registrations.xlsx", "spring_2024_registration"},
      {"volunteer_list.csv", "volunteer"},
      {"staff_directory.csv", "staff"},
      {"dir/sub\\tblCustomers.csv", "customer"},
      {"myPayPalExport.csv", "my_paypal_export"},
      // Letters of every script stay letters of the name.
      {"Müller Kunden.csv", "müller_kunden"},
      {"Café Orders.csv", "café_order"},
      {"顧客リスト.csv", "顧客リスト"},
      {"Клиенты 2024.xlsx", "клиенты_2024"},
      {"ＡＢＣ Ｏｒｄｅｒｓ.csv", "abc_order"},
  };
  // Each pair runs on its own, and the file name is printed on a mismatch, so one failing case
  // does not hide the others.
  for (const auto& [file, type] : cases) {
    EXPECT_EQ(DocTypeFromFilename(file), type) << file;
  }
}

TEST(NamesTest, LabelsOfNamesKeepTheirLetters) {
  // Upper-casing must reach beyond ASCII: "élan" becomes "Élan", while a script without letter
  // case passes through unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"müller_kunden", "Müller Kunden"}, {"café_order", "Café Order"},
      {"élan_vital", "Élan Vital"},       {"顧客リスト", "顧客リスト"},
      {"line_item", "Line Item"},
  };
  for (const auto& [name, label] : cases) {
    EXPECT_EQ(TypeLabel(name), label) << name;
  }
}

TEST(NamesTest, WordFunctions) {
  // The rules go by spelling, so the order in which they are tried shows in the results. "entries"
  // turns its ending into "y" and "series" follows it to "sery", but the short "ties" gives "tie".
  // "status" and "address" end in "s" and stay whole, and "quizzes" also loses its doubled letter.
  const std::pair<std::string, std::string> singular[] = {
      {"status", "status"},  {"address", "address"}, {"analysis", "analysis"},
      {"campus", "campus"},  {"data", "data"},       {"buses", "bus"},
      {"boxes", "box"},      {"classes", "class"},   {"causes", "cause"},
      {"ties", "tie"},       {"series", "sery"},     {"news", "new"},
      {"focuses", "focuse"}, {"entries", "entry"},   {"quizzes", "quiz"},
      {"houses", "house"},   {"statuses", "status"}, {"dishes", "dish"}};
  for (const auto& [word, want] : singular) {
    EXPECT_EQ(Singularize(word), want) << word;
  }
  // Brand names with inner capitals stay in one piece: the split falls around PayPal, not inside
  // it.
  EXPECT_EQ(SplitCamelWords("myPayPalExport"), "my PayPal Export");
  EXPECT_EQ(SplitCamelWords("eBaySales"), "eBay Sales");
  EXPECT_EQ(SplitCamelWords("HubSpotContacts"), "HubSpot Contacts");
  // The same text shows how two splitters differ: this one leaves it alone, the next parts the
  // list word "Roster" from "club".
  EXPECT_EQ(SplitCamelWords("2024_clubRoster"), "2024_clubRoster");
  EXPECT_EQ(SplitListWord("2024_clubRoster"), "2024_club Roster");
  EXPECT_EQ(SplitAtCapitals("myFile"), "my File");
  EXPECT_EQ(SplitAtCapitals("iPhone"), "iPhone");
  EXPECT_EQ(TitleCase("paypal payments"), "PayPal Payments");
  EXPECT_EQ(TitleCase("ebay listings"), "eBay Listings");
  // An underscore does not begin a new word for TitleCase; TypeLabel below is the one that turns
  // it into a space.
  EXPECT_EQ(TitleCase("order_item"), "Order_item");
  EXPECT_EQ(TypeLabel("line_item"), "Line Item");
  EXPECT_EQ(AsSentence("file is empty"), "File is empty.");
  EXPECT_EQ(AsSentence("Why?"), "Why?");
  // The escapes are the UTF-8 bytes of "été": the spaces go, the two-byte first letter is
  // upper-cased and a full stop is added.
  EXPECT_EQ(AsSentence("  \xC3\xA9t\xC3\xA9 "), "\xC3\x89t\xC3\xA9.");
  // Blank text stays empty rather than becoming a lone full stop.
  EXPECT_EQ(AsSentence("  "), "");
  // Capitals count only in a header that also has lower-case letters. "SKU code" shows that SKU is
  // written that way on purpose, while "SKU" and "ORDER SKU" are capitals throughout and change
  // nothing.
  EXPECT_EQ(KeepHeaderCapitals("Sku Stock", {"SKU code", "Qty"}), "SKU Stock");
  EXPECT_EQ(KeepHeaderCapitals("Sku Stock", {"SKU"}), "Sku Stock");
  EXPECT_EQ(KeepHeaderCapitals("Sku Stock", {"ORDER SKU"}), "Sku Stock");
  // A byte order mark before the first header must not hide the word behind it.
  EXPECT_EQ(KeepHeaderCapitals("Vat Rate", {"\xEF\xBB\xBFVAT rate"}),
            "VAT Rate");
}

TEST(NamesTest, GuessedCollectionQuestion) {
  // The existing types appear as labels in alphabetical order, so "task", "event" reads "Event,
  // Task".
  EXPECT_EQ(GuessedCollectionQuestion("member", true, {"task", "event"}),
            "This will create a NEW collection called \"Member\", because the "
            "name came from the file name rather than from you. This app "
            "already has Event, Task. If the rows belong in one of those, go "
            "back and choose it \xE2\x80\x94 importing here puts them "
            "somewhere new instead.");
  // Nothing is asked when the guess matches an existing type in another letter case, when the name
  // was not guessed, or when the app has no types yet.
  EXPECT_EQ(GuessedCollectionQuestion("member", true, {"Member"}), "");
  EXPECT_EQ(GuessedCollectionQuestion("member", false, {"task"}), "");
  EXPECT_EQ(GuessedCollectionQuestion("member", true, {}), "");
}

TEST(NamesTest, ExportNoiseSteps) {
  // One call may remove several layers: "hubspot-crm-exports-all-contacts-2024-03-05-1" loses its
  // prefix, date, part number and "all". Near misses guard against cutting too much. Of two
  // ten-digit endings only 1709650000 goes, "Sheet" without a number stays, and " - Copy" is left
  // alone since nothing else would remain. "unsubscribed" survives where "subscribed" is dropped,
  // because it changes which people the list holds. The capital in "tblCustomers" marks off the
  // prefix; "tblcustomers" has none and stays whole.
  const std::pair<std::string, std::string> cases[] = {
      {"contacts_1709650000", "contacts"},
      {"contacts_9999999999", "contacts_9999999999"},
      {"Customers ()", "Customers ()"},
      {" - Copy", " - Copy"},
      {"Customers - Copy (2)", "Customers"},
      {"Budget - Sheet1", "Budget"},
      {"Budget - Sheet", "Budget - Sheet"},
      {"Volunteer Signup - Form Responses 1", "Volunteer Signup"},
      {"Signup (Responses)", "Signup"},
      {"unsubscribed_members_export_3f9a2b1c0d", "unsubscribed_members"},
      {"subscribed_members_export_3f9a2b1c0d", "members"},
      {"wc-product-export-5-3-2024-1709650000000", "products"},
      {"hubspot-crm-exports-deals-2024-03-05", "deals"},
      {"hubspot-crm-exports-all-contacts-2024-03-05-1", "contacts"},
      {"myname-collection-20240105-1530", "records"},
      {"user-wantlist-20240105-1530", "wantlist"},
      {"photos_001", "photos"},
      {"Projects-Grid view", "Projects"},
      {"dbo.Customers", "Customers"},
      {"qry_Orders", "Orders"},
      {"tblCustomers", "Customers"},
      {"tblcustomers", "tblcustomers"},
      {"members2024-01-05", "members"},
      {"2024-01-05_2024-01-31_orders", "orders"},
      {"orders_20240101_20240131", "orders"},
      {"sales_export_2024-01-05", "sales"},
      {"Customer Search Results", "Customers"},
      {"All Contacts", "Contacts"},
      {"All Saints", "All Saints"},
      {"AllContacts", "AllContacts"},
      {"All Staff", "All Staff"},
      {"orders_export_1", "orders"},
      {"ghost.members.2024-03-05", "members"},
      {"members_12345", "members"},
      {"Tasks 0123456789abcdef0123456789abcdef_all", "Tasks"},
      {"meetup_member_list_on_03-05-24", "meetup_member_list"},
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(StripExportPrefix(name), want) << name;
  }
  // The dot between digits stays, so 2024.1 remains one number.
  EXPECT_EQ(SplitInnerDots("club.roster.2024.1"), "club roster 2024.1");
  // Dots at either end, or before a space, separate no words and are kept.
  EXPECT_EQ(SplitInnerDots(".a. b."), ".a. b.");
  EXPECT_EQ(FlattenSeparatorsKeepingDates("sales_2024-03-05_final"),
            "sales 2024-03-05 final");
  // Only text wholly in capitals is softened, and "USA" keeps its capitals even then.
  EXPECT_EQ(SoftenShouting("CUSTOMER LIST USA"), "customer list USA");
  EXPECT_EQ(SoftenShouting("Mixed Case"), "Mixed Case");
}

TEST(NamesTest, KnownExportsAndUploads) {
  struct Case {
    std::string file;
    std::vector<std::string> headers;
    std::string known;
    std::string type;
  };
  // The headers can decide alone: "download.csv" is a PayPal export with one set and unrecognised
  // with another. An empty known name still yields a type from the file name. The two answers may
  // also differ in wording, as the menu sheet is called "Menu" but holds records of type "item".
  // "Grades.csv" becomes "student" when its columns describe people and "grade" when they hold a
  // score.
  const Case cases[] = {
      {"download.csv",
       {"Date", "Gross", "Fee", "Net", "Transaction ID"},
       "PayPal payments",
       "paypal_payment"},
      {"download.csv", {"Date", "Gross"}, "", "download"},
      {"0123456789abcdef0123456789abcdef.csv",
       {"ISBN/UID", "Read Status", "Moods"},
       "Books",
       "book"},
      {"customers-2024-03-05.csv",
       {"Customer Code", "Points Balance", "Total Visits", "Total Spent"},
       "Customers",
       "customer"},
      {"attendee_81234567890.csv",
       {"Attended", "User Name (Original Name)", "Join Time",
        "Time in Session (minutes)"},
       "Zoom attendees",
       "zoom_attendee"},
      {"email_list.my-letter.csv",
       {"email", "active_subscription", "expiry", "email_disabled",
        "created_at"},
       "Substack subscribers",
       "substack_subscriber"},
      {"menu_square_import.csv", {"Name", "Price"}, "Menu", "item"},
      {"square_import.csv", {"Item Name", "Price"}, "Items", "item"},
      {"Grades.csv", {"Student Name", "Email Address"}, "", "student"},
      {"Grades.csv", {"Student Name", "Score"}, "", "grade"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(KnownExportName(c.file, c.headers), c.known);
    EXPECT_EQ(DocTypeFromUpload(c.file, c.headers), c.type);
  }
}

TEST(NamesTest, AppNamesFromFiles) {
  // App names keep more than record types do: the date in "sales_2024-03-05_final" survives here,
  // and "Copy of" stays while the sheet suffix goes. For ".csv" the result is a general phrase,
  // where the record type would be "csv".
  const std::pair<std::string, std::string> cases[] = {
      {"CUSTOMER LIST USA.csv", "Customer List USA"},
      {".csv", "Your spreadsheet"},
      {"club.roster.2024.1.csv", "Club Roster 2024.1"},
      {"Copy of Budget - Sheet1.csv", "Copy Of Budget"},
      {"folder/sales_2024-03-05_final.csv", "Sales 2024-03-05 Final"},
      {"hubspot-crm-exports-all-contacts-2024-03-05-1.csv", "Contacts"},
      {"myPayPalExport.xlsx", "My PayPal Export"},
  };
  for (const auto& [file, want] : cases) {
    EXPECT_EQ(AppNameFromFilename(file), want) << file;
  }
}

}  // namespace
}  // namespace orvane::csvload
