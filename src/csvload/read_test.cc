// Real-world-like files of every kind through the upload reader, and its
// refusals.
#include "csvload/read.h"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "csvload/dbf.h"
#include "csvload/errors.h"
#include "csvload/refuse.h"
#include "csvload/vcard.h"
#include "csvload/xlsx.h"
#include "csvload/zip.h"

namespace orvane::csvload {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Reads the file in binary mode, so carriage returns, byte order marks and UTF-16 bytes reach the
// reader unchanged. A file that cannot be opened gives an empty string, and the failure then shows
// up in the calling test's own checks.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(ORVANE_TEST_SRCDIR) + "/testdata/" + name,
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Packs entries into a deflated zip in memory.
std::string MakeZip(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  // The archive is written into this fixed buffer, so the packed form of the entries must fit in 8
  // MiB. Much larger contents are fine as long as they deflate well.
  std::vector<char> buf(8 << 20);
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& [name, data] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The header is written from the entry as it stands now, so its name, size and type have to be
    // set before this call, and the data follows it.
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  // Closing writes the zip's central directory, so the byte count in used is final only after
  // this. The buffer's tail past that count is not part of the archive.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

// Runs bytes through the whole upload path with the limits of the import itself, 5000 rows and 8
// MiB. Tests that need other limits call the reader directly.
base::Result<Table> Upload(std::string_view bytes) {
  StringSource src(bytes);
  return ReadSpreadsheetRowsNoted(src, kMaxRows, kMaxBytes);
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A refused file is
// reported with its message and an empty table comes back, so callers assert the row count before
// they index into the rows.
Table MustRead(const std::string& name) {
  auto t = Upload(Fixture(name));
  EXPECT_TRUE(t.has_value()) << name << ": " << (t ? "" : t.error().message());
  return t ? *t : Table{};
}

TEST(ReadFixtures, WindowsCodePageSemicolonFileKeepsQuotedSeparators) {
  Table t = MustRead("orders_cp1252_semicolon.csv");
  EXPECT_THAT(t.header, ElementsAre("Order No", "Customer", "Amount", "Note"));
  ASSERT_EQ(t.rows.size(), 3u);
  // The amount holds a comma and the note a semicolon, so this row checks both that the semicolon
  // won as the delimiter and that the quoted one did not split its cell. The euro sign is byte
  // 0x80 in Windows-1252 but a control character in Latin-1, so it also tells the two decodings
  // apart.
  EXPECT_THAT(t.rows[0], ElementsAre("1001", "Müller GmbH", "1.234,56 €",
                                     "Lieferung; später"));
  EXPECT_EQ(t.rows[1][1], "Café Noël");
  EXPECT_EQ(t.rows[2][1], "Smith \"Jr\" & Co");
}

TEST(ReadFixtures, Utf16EitherByteOrderReadsLikeUtf8) {
  Table plain = MustRead("members_utf8.tsv");
  EXPECT_THAT(plain.header, ElementsAre("Name", "Email", "Joined"));
  ASSERT_EQ(plain.rows.size(), 2u);
  // The UTF-8 table is pinned to literal values first. The UTF-16 files are then compared with it,
  // and without this step three equally wrong readings would agree.
  EXPECT_EQ(plain.rows[0][0], "Zoë");
  for (const char* f : {"members_utf16le.tsv", "members_utf16be.tsv"}) {
    Table t = MustRead(f);
    EXPECT_EQ(t.header, plain.header) << f;
    EXPECT_EQ(t.rows, plain.rows) << f;
  }
}

TEST(ReadFixtures, CarriageReturnLinesTitleLinesAndByteOrderMark) {
  Table t = MustRead("statement_cr.csv");
  // Getting these six names as the header needs the lines to be split at bare carriage returns and
  // the title lines above to be passed over.
  EXPECT_THAT(t.header, ElementsAre("Date", "Description", "Debit", "Credit",
                                    "Balance", "Ref"));
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0][1], "Coffee 12\" mug");  // a lazy quote stays text
}

TEST(ReadFixtures, PipeDelimitedWithQuotedDelimiterAndLineBreak) {
  Table t = MustRead("pipes.txt");
  EXPECT_THAT(t.header, ElementsAre("id", "title", "tags"));
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(t.rows[0][1], "Quoted | pipe");
  EXPECT_EQ(t.rows[1][1], "He said \"hi\"");
  // A line break inside quotes belongs to the cell. Had it ended the record, the count of three
  // rows above would fail too.
  EXPECT_EQ(t.rows[2][1], "line\nbreak");
}

TEST(ReadFixtures, GradebookPreambleAndReportFooterAreLeftOutWithNotes) {
  Table g = MustRead("gradebook.csv");
  ASSERT_EQ(g.rows.size(), 3u);
  // Ann comes first because the two describing rows between the headings and the records are gone,
  // not merely mentioned in a note.
  EXPECT_EQ(g.rows[0][0], "Ann");
  EXPECT_THAT(
      g.notes,
      ElementsAre("Left out 2 rows under the headings - they describe the "
                  "columns (dates, points, averages), not records."));
  Table r = MustRead("report_footer.csv");
  // The total row fills the same columns as the records, and goes all the
  // same: its first cell says what it is and the rest are sums.
  ASSERT_EQ(r.rows.size(), 3u);
  // ElementsAre checks order as well as text. Notes are kept in the order of the steps, so the
  // footer lines have to be dropped before the totals row is judged.
  EXPECT_THAT(
      r.notes,
      ElementsAre("Left out 2 lines at the end of the file - the report's own "
                  "footer (totals, copyright, who ran it), not records.",
                  "Left out 1 row of totals (\"Total\") - the file's own sum, "
                  "not a record."));
}

// A sales report with title lines and a total under twenty records, as a CSV
// file and as LibreOffice saved it with SUM formulas.
TEST(ReadFixtures, ReportTotalsAreLeftOutAndNamed) {
  // Both forms must give the same header, rows, line numbers and note, so the clean-up may not
  // depend on whether the table was converted from a workbook.
  for (const char* name : {"region_report.csv", "region_report.xlsx"}) {
    SCOPED_TRACE(name);
    Table t = MustRead(name);
    EXPECT_THAT(t.header, ElementsAre("Region", "Rep", "Units", "Amount"));
    ASSERT_EQ(t.rows.size(), 20u);
    for (const Row& r : t.rows) EXPECT_NE(r[0], "Total");
    // Rows 5 to 24 are exactly the 20 records. The title lines and the header above them count
    // towards the numbers even though they are not in the rows.
    EXPECT_EQ(t.lines.front(), 5);
    EXPECT_EQ(t.lines.back(), 24);
    EXPECT_THAT(t.notes, ElementsAre("Left out 1 row of totals (\"Total\") - "
                                     "the file's own sum, not a record."));
  }
}

TEST(ReadFixtures, LegacyCellsAreDecodedWhateverElseTheTextHolds) {
  // Clean UTF-8 apart from a vertical tab, and a page link of the notes
  // service.
  auto t = ReadAllRowsNoted(
      "Task,Note\nShip,line one\x0Bline two\n"
      "Plan,Plan "
      "(https://www.notion.so/Plan-0123456789abcdef0123456789abcdef)\n",
      kMaxRows, kMaxBytes);
  ASSERT_TRUE(t.has_value());
  // The vertical tab turns into a line break within the cell and does not start a new record.
  EXPECT_EQ(t->rows[0][1], "line one\nline two");
  // The link in parentheses is removed together with the space before it, so just the page's title
  // is left.
  EXPECT_EQ(t->rows[1][1], "Plan");
}

TEST(ReadFixtures, HeaderlessBankRowsGetTheirHeaders) {
  Table t = MustRead("bank_headerless.csv");
  EXPECT_THAT(t.header,
              ElementsAre("Date", "Amount", "Check Number", "Description"));
  ASSERT_EQ(t.rows.size(), 2u);
  // The headings are supplied by the reader, so the file's first line has to survive as the first
  // record and not be used up as a header.
  EXPECT_THAT(t.rows[0], ElementsAre("01/02/2024", "-12.50", "", "PAYEE ONE"));
}

TEST(ReadFixtures, DesktopWorkbookWithSharedStringsDatesAndMoney) {
  // Calls the converter directly to see its CSV text as written, before the header repair and
  // clean-up steps of the full reader change it.
  auto x = XLSXToCSV(Fixture("desktop.xlsx"));
  ASSERT_TRUE(x.has_value()) << x.error().message();
  EXPECT_EQ(x->sheet, "Members");
  // Cells are written as their number formats show them: the same kind of value appears as
  // 2024-03-07 in one column and 05/03/2024 in another. Money with a thousands comma must be
  // quoted, an error cell keeps its text, and an empty row is written as five commas so that later
  // rows keep their position.
  EXPECT_EQ(x->csv,
            "Name,Joined,Paid,Fee,Shift,Qty\n"
            "Zoë Ng,2024-03-05,2024-03-05 14:30,\"$1,234.50\",9:00,3.00\n"
            "\"Ann, Jr.\",2024-03-07,05/03/2024,($12.00),,TRUE\n"
            ",,,,,\n"
            "#N/A,,,$0.00,,\n");
}

TEST(ReadFixtures, LibreOfficeWorkbook) {
  auto x = XLSXToCSV(Fixture("librecalc.xlsx"));
  ASSERT_TRUE(x.has_value()) << x.error().message();
  // Numbers without a currency format are written plainly, with no grouping commas: 1000000.25
  // stays as it is and needs no quotes, unlike the note that contains a comma.
  EXPECT_EQ(x->csv,
            "Product,Sold on,Price,Notes\n"
            "Widget,2024-03-04,12.5,\"first, batch\"\n"
            "Gadget,2024-03-05 14:30,7,\n"
            "Gizmo,2023-12-31,1000000.25,CafÃ©\n");  // the producer read its
                                                     // source as Latin-1
}

TEST(ReadFixtures, StreamedWorkbookWithInlineStrings1904DatesAndSparseRows) {
  auto x = XLSXToCSV(Fixture("streamed.xlsx"));
  ASSERT_TRUE(x.has_value()) << x.error().message();
  // A serial of 0 keeps the reader's text; 43890 in the 1904 system is
  // 2024-03-01.
  EXPECT_EQ(x->csv,
            "Item,Due,Count,,\n"
            "Bolts,1904-01-01,12,,\n"
            ",,,,\n"
            ",,,,\n"
            "Nuts,,0.1,,\n"
            "Washers,2024-03-01,,,1\n");
  Table t = MustRead("streamed.xlsx");
  // The full reader drops the two blank rows, leaving three of five, and one of the two columns
  // without a heading. An unnamed column remains because the last record has a value there.
  EXPECT_THAT(t.header, ElementsAre("Item", "Due", "Count", ""));
  EXPECT_EQ(t.rows.size(), 3u);
}

// A currency format rounds only what the sheet shows: the money text keeps
// every decimal the cell stores, and at least the format's.
TEST(ReadFixtures, BuiltInCurrencyFormatsKeepTheStoredValue) {
  struct Case {
    // The number format id put into the styles part. Ids 5 and 6 are the built-in currency formats
    // without decimals, 7 and 8 those with two.
    int format;
    const char* stored;
    // The expected CSV field, not the bare money text, so an amount with a thousands comma carries
    // its quotes here.
    const char* money;
  };
  // Format 5 shows no decimals, so 1234 gives $1,234, but 12.5 gives $12.50 because rounding would
  // lose the stored half; cents then take at least two digits. Format 7 asks for two decimals yet
  // keeps all three of 12.345, and format 8 pads -3 to ($3.00), with parentheses for the sign.
  const Case cases[] = {
      {5, "12.5", "$12.50"},          {6, "0.5", "$0.50"},
      {5, "1234", "\"$1,234\""},      {6, "-12.5", "($12.50)"},
      {7, "1234.5", "\"$1,234.50\""}, {8, "-3", "($3.00)"},
      {7, "12.345", "$12.345"},       {5, "0.125", "$0.125"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.format << " " << c.stored);
    // The first xf is the default style and the second holds the format under test. The cell's
    // s="1" below is a zero-based index into this list, so the order of the two matters.
    const std::string styles =
        R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId=")" +
        std::to_string(c.format) + R"("/></cellXfs></styleSheet>)";
    const std::string sheet =
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
        R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Fee</t></is></c></row>)"
        R"(<row r="2"><c r="A2" s="1"><v>)" +
        std::string(c.stored) + R"(</v></c></row></sheetData></worksheet>)";
    // The workbook names the sheet by rId1 and the relationships part maps that id to the sheet's
    // path. The styles part has no relationship of its own, so it has to be found by its path.
    const std::string book = MakeZip({
        {"xl/workbook.xml",
         R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
         R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
         R"(<sheets><sheet name="Fees" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
         R"(</Relationships>)"},
        {"xl/worksheets/sheet1.xml", sheet},
        {"xl/styles.xml", styles},
    });
    auto x = XLSXToCSV(book);
    ASSERT_TRUE(x.has_value()) << x.error().message();
    EXPECT_EQ(x->csv, std::string("Fee\n") + c.money + "\n");
  }
}

TEST(ReadFixtures, WorkbookRefusals) {
  // A document type in any part is refused, so no entity is ever expanded.
  const std::string streamed = Fixture("streamed.xlsx");
  auto parts = Zip::Open(streamed);
  ASSERT_TRUE(parts.has_value());
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& e : parts->entries()) {
    std::string data = *parts->ReadAll(e, 1 << 20);
    if (e.name == "xl/worksheets/sheet1.xml") {
      // Expanded, entity b would be just 32 letters, four times the eight of a. The refusal
      // therefore has to come from the document type being there and not from any size limit.
      data =
          "<!DOCTYPE w [<!ENTITY a \"aaaaaaaa\"><!ENTITY b "
          "\"&a;&a;&a;&a;\">]>" +
          data;
    }
    entries.emplace_back(e.name, data);
  }
  // All other parts are copied from a workbook that converts, so the added document type is the
  // one thing that can cause the refusal.
  auto doctype = XLSXToCSV(MakeZip(entries));
  ASSERT_FALSE(doctype.has_value());
  EXPECT_TRUE(Is(doctype.error(), Sentinel::kNotCSV));
  // With several sheets holding data the converter does not pick one. The message names them so
  // that the user can choose.
  auto three = XLSXToCSV(Fixture("three_sheets.xlsx"));
  ASSERT_FALSE(three.has_value());
  EXPECT_TRUE(Is(three.error(), Sentinel::kNotCSV));
  EXPECT_THAT(three.error().message(),
              HasSubstr("this Excel workbook has 3 sheets with data (Jan, Feb, "
                        "Mar). Open it"));
}

TEST(ReadFixtures, DbaseTableWithMemoFileInAZip) {
  Table t = MustRead("customers3.zip");
  EXPECT_THAT(t.header, ElementsAre("ID", "name", "joined", "unit_price",
                                    "active", "notes"));
  ASSERT_EQ(t.rows.size(), 3u);  // the deleted record is gone
  // A negative currency field of a table is written with the minus before the dollar sign, unlike
  // the parentheses of workbook currency formats. The memo's line break is kept inside the cell.
  EXPECT_THAT(t.rows[0], ElementsAre("1", "Ann Émile", "2024-02-29", "-$12.50",
                                     "true", "Called twice,\nprefers e-mail"));
  // 2023 had no 29 February, so the date field cannot be turned into 2023-02-29. Its stored digits
  // are passed on as text and the value is not lost.
  EXPECT_THAT(t.rows[1], ElementsAre("3", "Bob", "20230229", "", "",
                                     "Pays in cash, café owner"));
  EXPECT_THAT(t.rows[2], ElementsAre("4", "Cy", "", "$7.25", "", ""));
}

TEST(ReadFixtures, FoxProTableWithMemoOfAnotherStem) {
  Table t = MustRead("stock.zip");
  EXPECT_THAT(t.header,
              ElementsAre("code", "qty", "weight", "price", "stamp", "memo"));
  ASSERT_EQ(t.rows.size(), 2u);
  // The memo text and, in the next record, the table's own code field both hold Cyrillic, so both
  // files have to be decoded to UTF-8.
  EXPECT_THAT(t.rows[0], ElementsAre("A-1", "-42", "2.5", "$12.50",
                                     "1970-01-01 12:00:00", "Привет, мир"));
  EXPECT_THAT(t.rows[1], ElementsAre("Ж-2", "7", "0.1", "-$5.00", "",
                                     "Line one\nLine two"));
}

TEST(ReadFixtures, BareTablesAndMissingMemoFile) {
  // Passing nullopt means that no memo file came with the table. The whole table is refused, since
  // importing it with an empty notes column would lose data without a word.
  auto bare = DbfToCSV(Fixture("customers3.dbf"), std::nullopt);
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(bare.error().message(),
            "this file is not a CSV: the notes in the NOTES column of this "
            "table are kept in a "
            "separate memo file, the .dbt with the same name next to it, which "
            "was not "
            "included. Put the .dbf and its .dbt in one zip and import that, "
            "and the notes come "
            "with it. Nothing was imported");
  // Here a memo file is given but belongs to another table, so the record's pointers do not fit
  // it. That is refused as well, with a different message that names the column.
  auto mismatched = DbfToCSV(Fixture("customers3.dbf"), Fixture("stock.fpt"));
  ASSERT_FALSE(mismatched.has_value());
  EXPECT_THAT(mismatched.error().message(),
              HasSubstr("the NOTES column of this table points at"));
}

TEST(ReadFixtures, VCardsOfThreeVersions) {
  auto v21 = VCardToCSV(Fixture("contacts21.vcf"));
  ASSERT_TRUE(v21.has_value());
  // The columns are those the contacts use, so each of the three files gets its own header. The
  // break in this note is a carriage return and line feed, while the escaped one in the next file
  // comes out as a line feed alone.
  EXPECT_EQ(*v21,
            "Name,First Name,Last Name,Email,Mobile,Fax,Note\n"
            "Jane Doe,Jane,Doe,jane@example.com,+1 555 0100,+1 555 0199,\"Met "
            "at the café,likes "
            "tea\r\nand cake\"\n");
  auto v30 = VCardToCSV(Fixture("contacts30.vcf"));
  ASSERT_TRUE(v30.has_value());
  // Repeated values get numbered columns, and the header covers every contact: the first card has
  // three addresses, so the second, with one, is padded with eight empty cells after it.
  EXPECT_EQ(*v30,
            "Name,First Name,Last Name,Company,Email,Email 2,Email "
            "3,Mobile,Mobile 2,Phone,"
            "Address,Birthday,Note\n"
            "\"Acme, Inc. Sales\",,,\"Acme, Inc., "
            "Sales\",a@acme.test,b@acme.test,c@acme.test,"
            "555-0101,555-0102,555-0103,\"12 High St, Unit 4, Leeds LS1 1AA, "
            "UK\",1985-07-04,"
            "\"This note is folded across lines\nand escaped\"\n"
            "Rick Roe,Rick,Roe,,rick@example.net,,,,,,,,\n");
  auto v40 = VCardToCSV(Fixture("contacts40.vcf"));
  ASSERT_TRUE(v40.has_value());
  // A contact without a name takes its email address as the name. A birthday without a year stays
  // in the card's own form, --0412, because there is no full date to write.
  EXPECT_EQ(*v40,
            "Name,Email,Home Phone,Birthday,Website\n"
            "Ana Lima,,+55-11-5555-0100,1990-05-17,https://ana.example\n"
            "only@example.com,only@example.com,,--0412,\n");
}

struct RefusalCase {
  // Also becomes part of the test's name through the generator at the end of the suite, so it must
  // be unique and made of letters, digits or underscores.
  std::string name;
  std::string bytes;
  std::string want;  // the message, or its start
};

// Names the case in listings and failures instead of dumping its bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class UploadRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Compares only the start of the message, so a case can give the telling first words and leave out
// the advice that follows.
TEST_P(UploadRefusal, SaysWhatToBring) {
  auto t = Upload(GetParam().bytes);
  ASSERT_FALSE(t.has_value());
  EXPECT_THAT(t.error().message(), ::testing::StartsWith(GetParam().want));
}

// Cases with a NUL byte give their length explicitly, because a string built from a plain literal
// stops at the first NUL. The Access case starts with one and would shrink to an empty upload,
// meeting the wrong refusal. Its 19 bytes are 4 of signature and 15 of text, and the length must
// change with the literal.
INSTANTIATE_TEST_SUITE_P(
    Refusals, UploadRefusal,
    ::testing::Values(
        RefusalCase{"Empty", "", "could not read the header row: EOF"},
        RefusalCase{"BlankLines", "\n\r\n\n",
                    "could not read the header row: EOF"},
        RefusalCase{"Pdf", "%PDF-1.7\n...",
                    "this file is not a CSV: this is a PDF"},
        RefusalCase{
            "OldExcel", std::string("\xD0\xCF\x11\xE0rest", 8),
            "this file is not a CSV: this is an old Excel workbook (.xls)"},
        RefusalCase{"Access",
                    std::string("\x00\x01\x00\x00Standard Jet DB", 19),
                    "This is an Access database (.mdb)"},
        RefusalCase{"NulByte", std::string("a,b\n1,\x00\n", 8),
                    "this file is not a CSV: this is not a text file"},
        RefusalCase{
            "ZipOfNothing", std::string("PK\x03\x04junk", 8),
            "this file is not a CSV: this is an Excel workbook (.xlsx)"},
        RefusalCase{
            "DataHeader", "2024-01-05,Ann\n2024-01-06,Bob\n",
            "this file does not appear to have a header row: column 1 is "
            "\"2024-01-05\", which is a date, not a field name."},
        RefusalCase{"MoneyHeader", "Name,$12.50\nAnn,1\n",
                    "this file does not appear to have a header row: column 2 "
                    "is \"$12.50\", "
                    "which is an amount of money"},
        RefusalCase{"NoContacts", "BEGIN:VCARD\nFN:x\nBEGIN:VCARD\n",
                    "this file is not a CSV: this contacts file (.vcf) has no "
                    "contacts in it"}),
    [](const auto& info) { return info.param.name; });

// A one-sheet workbook of the given sheet XML rows.
std::string OneSheetBook(const std::string& rows) {
  // There is no shared strings or styles part, so text cells in rows must be inline strings. The
  // rows are put into the sheet as they are and have to be well-formed XML.
  return MakeZip({
      {"xl/workbook.xml",
       R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
       R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
       R"(<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
       R"(</Relationships>)"},
      {"xl/worksheets/sheet1.xml",
       R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
           rows + "</sheetData></worksheet>"},
  });
}

// What is too large or cannot be read is said as it is, and a file of
// another program is named as such, with the conversion it needs.
TEST(ReadLimits, SaysWhatIsTooLargeOrUnreadable) {
  std::vector<std::pair<std::string, std::string>> csvs;
  // 4000 entries stay below the count at which opening a zip is itself refused, which 5000 reaches
  // in a later test, so this archive gets as far as being described by its contents.
  for (int i = 0; i < 4000; ++i) {
    csvs.emplace_back("orders/part" + std::to_string(i) + ".csv", "a,b\n1,2\n");
  }
  struct Case {
    std::string name, bytes, want;
  };
  // XFD is column 16384, exactly the column cap, and row 4999 is within the row limit, so neither
  // of those refuses the first case. Its table would need 16383 commas on each of 4999 rows, about
  // 82 million bytes, which is over the 64 MiB a conversion may write.
  const Case cases[] = {
      // Two cells far apart: a small file whose table would be all blanks.
      {"FarApartCells",
       OneSheetBook(
           R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Name</t></is></c></row>)"
           R"(<row r="4999"><c r="XFD4999" t="inlineStr"><is><t>x</t></is></c></row>)"),
       "this file is not a CSV: the sheet \"Sheet1\" reaches from A1 to "
       "XFD4999 (16384 columns and 4999 rows) but only 2 of its cells hold "
       "anything; written out as a table it would be larger than an import can "
       "hold. Delete the empty rows and columns beyond your data (or copy the "
       "data to a new sheet), save it and bring that"},
      {"OpenDocumentSheet", Fixture("region_report.ods"),
       "this file is not a CSV: this is an OpenDocument spreadsheet (.ods). "
       "In LibreOffice Calc choose File, Save As and the type \"Excel "
       "2007-365 (.xlsx)\", or \"Text CSV (.csv)\" for one sheet, then bring "
       "that file"},
      {"ZipOfCsvFiles", MakeZip(csvs),
       "this file is not a CSV: this is a zip archive of 4000 files (4000 "
       ".csv), not one table. Unzip it and bring the files one at a time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringSource src(c.bytes);
    auto t = ReadSpreadsheetRowsNoted(src, kMaxRows, kMaxBytes);
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().message(), c.want);
    // The upload itself is small, so it must not count as too large: that would tell the user to
    // shrink a file whose size is not the trouble.
    EXPECT_FALSE(Is(t.error(), Sentinel::kTooLarge));
    // The first source has been read, so the second entry point gets a fresh one. Both must refuse
    // with the same words, as the page may use either.
    StringSource again(c.bytes);
    auto csv = UploadAsCSV(again, kMaxBytes);
    ASSERT_FALSE(csv.has_value());
    EXPECT_EQ(csv.error().message(), c.want);
  }
}

TEST(ReadLimits, RowAndByteLimitsAreExact) {
  std::string rows = "a,b\n";
  // The header does not count towards the limit: 5001 lines give 5000 records and pass, and one
  // more record is refused outright, not cut off.
  for (int i = 0; i < 5000; ++i) rows += "x,1\n";
  auto ok = ReadAllRowsNoted(rows, 5000, kMaxBytes);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->rows.size(), 5000u);
  auto over = ReadAllRowsNoted(rows + "y,2\n", 5000, kMaxBytes);
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(Is(over.error(), Sentinel::kTooManyRows));
  // Four bytes of header and 96 of data make exactly 100, which is still allowed. The extra byte
  // added below makes 101 and is refused.
  std::string text = "a,b\n" + std::string(100 - 4, 'x');
  EXPECT_TRUE(ReadAllRowsNoted(text, 10, 100).has_value());
  auto big = ReadAllRowsNoted(text + "y", 10, 100);
  ASSERT_FALSE(big.has_value());
  EXPECT_TRUE(Is(big.error(), Sentinel::kTooLarge));
}

TEST(ReadLimits, ConvertedUploadsOverTheLimitAreRefusedWholeNotCut) {
  // A cut contacts file would silently lose its last contacts.
  std::string cards;
  while (cards.size() < 2000) cards += "BEGIN:VCARD\nFN:Someone\nEND:VCARD\n";
  // Each card takes 33 bytes, so the text holds 61 cards in 2013 bytes. The reader takes at most
  // 1001 of them, one past the limit, and that extra byte is how it knows there is more.
  // Converting what it had would give about 30 contacts and no sign of the rest.
  StringSource src(cards);
  auto t = ReadSpreadsheetRowsNoted(src, kMaxRows, 1000);
  ASSERT_FALSE(t.has_value());
  EXPECT_TRUE(Is(t.error(), Sentinel::kTooLarge));
}

TEST(ReadLimits, ATableOfEmptyCellsIsRefusedNotHeld) {
  // 2100 rows of 2000 mostly empty cells: 4 MB of commas would be held as 4.2
  // million strings.
  std::string padded = "a,b\n";
  // A line is 2001 bytes, so the text is about 4.2 MB, and its rows and columns are also within
  // their limits. Only the product, 2100 times 2000 or 4200000 cells, passes the cap of 4194304.
  for (int i = 0; i < 2100; ++i) padded += "x" + std::string(1999, ',') + "\n";
  auto t = ReadAllRowsNoted(padded, kMaxRows, kMaxBytes);
  ASSERT_FALSE(t.has_value());
  EXPECT_THAT(t.error().message(), HasSubstr("more than 4194304 cells"));
}

TEST(ReadLimits, AVeryWideLineIsRefusedNotHeld) {
  // 20000 commas make 20001 cells on a single line, in a file of about 20 KB that neither the byte
  // nor the row limit would stop.
  std::string wide = std::string(20000, ',') + "\n";
  auto t = ReadAllRowsNoted("a,b\n" + wide, kMaxRows, kMaxBytes);
  ASSERT_FALSE(t.has_value());
  EXPECT_TRUE(Is(t.error(), Sentinel::kNotCSV));
}

TEST(ReadLimits, ZipBombsAreRefusedNotRead) {
  std::string blanks(64 << 20, ' ');
  std::string sheet = "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>a" +
                      blanks + "</t></is></c></row></sheetData></worksheet>";
  // The workbook parts of the streamed fixture around a sheet of 64 MiB of
  // blanks.
  const std::string streamed = Fixture("streamed.xlsx");
  auto fixture = Zip::Open(streamed);
  ASSERT_TRUE(fixture.has_value());
  std::vector<std::pair<std::string, std::string>> parts;
  for (const auto& e : fixture->entries()) {
    auto data = fixture->ReadAll(e, 1 << 20);
    ASSERT_TRUE(data.has_value()) << e.name << ": " << data.error().message();
    // Every part but the sheet is kept as it was, so the workbook is recognised and the converter
    // gets as far as unpacking the sheet.
    parts.emplace_back(e.name,
                       e.name == "xl/worksheets/sheet1.xml" ? sheet : *data);
  }
  std::string bomb = MakeZip(parts);
  // Makes sure the packed file is far below the 8 MiB upload limit. Otherwise the refusal below
  // could come from the upload's size and would say nothing about unpacking.
  ASSERT_LT(bomb.size(), 1u << 20);
  auto t = Upload(bomb);
  ASSERT_FALSE(t.has_value());
  EXPECT_THAT(t.error().message(),
              ::testing::StartsWith(
                  "this file is not a CSV: the part xl/worksheets/sheet1.xml "
                  "of this file unpacks to far more than it takes up packed"));
  // The same inside a zip of tables.
  auto tables = Upload(MakeZip({{"big.dbf", blanks}}));
  // This archive takes the path for zipped tables and not the workbook path, so that one needs its
  // own guard against contents that unpack to far more than their packed size.
  ASSERT_FALSE(tables.has_value());
  EXPECT_THAT(tables.error().message(), HasSubstr("zip bomb"));
}

TEST(ReadLimits, TooManyZipEntriesAreRefused) {
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 5000; ++i)
    many.emplace_back("f" + std::to_string(i) + ".dbf", "");
  // The entries are empty, so nothing but their number can be the reason. The refusal comes from
  // opening the zip, before any entry is read.
  auto z = Zip::Open(MakeZip(many));
  ASSERT_FALSE(z.has_value());
  EXPECT_THAT(z.error().message(), HasSubstr("this zip holds 5000 files"));
}

TEST(Naming, ProgramFilesAndZipNames) {
  // A returned error means refusal and an empty optional means the name is fine. The extension is
  // matched without regard to case, and the message uses the file name without its folder.
  auto p = RefuseProgramFile("app/MAIN.PRG");
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(Is(*p, Sentinel::kProgramFile));
  // One error answers to both sentinels, so code that handles any non-CSV file also catches
  // program files without knowing about them.
  EXPECT_TRUE(Is(*p, Sentinel::kNotCSV));
  EXPECT_THAT(p->message(),
              ::testing::StartsWith("MAIN.PRG is a program file"));
  EXPECT_FALSE(RefuseProgramFile("data.csv").has_value());
  // The extension is taken from the last part of the path, so a folder called dir.exe does not
  // condemn the file in it.
  EXPECT_FALSE(RefuseProgramFile("dir.exe/README").has_value());
  // A name that says nothing, such as a numbered Archive, gives way to the name of the table
  // inside the zip. The next check shows that a telling name like clients.zip is kept.
  EXPECT_EQ(UploadName("Archive (2).zip", Fixture("customers3.zip")),
            "CUSTOMERS3.DBF");
  EXPECT_EQ(UploadName("clients.zip", Fixture("customers3.zip")),
            "clients.zip");
  // The flag says whether the collection was created and the number how many fields were. What was
  // created is added to the refusal because it remains after the failed import; with neither, the
  // message stays unchanged.
  EXPECT_EQ(RefusalMessage("no records were imported", true, 3),
            "no records were imported. the collection and 3 fields had to be "
            "created before "
            "the values could be checked, so they are still there");
  EXPECT_EQ(RefusalMessage("x", false, 1),
            "x. 1 field had to be created before the values could be checked, "
            "so they are still "
            "there");
  EXPECT_EQ(RefusalMessage("x", false, 0), "x");
}

TEST(Sniffing, DelimiterChoice) {
  // The comma stands inside quotes and is not counted, so the semicolon leads with two on each
  // line. In the next check both marks occur once a line.
  EXPECT_EQ(SniffDelimiter("a;b;c\n\"x, y\";2;3\n", false), ';');
  EXPECT_EQ(SniffDelimiter("a,b;c\n1,2;3\n", false),
            ',');  // a tie goes to the comma
  // Without any candidate in the sample the comma is the fallback, and the text reads as a table
  // of one column.
  EXPECT_EQ(SniffDelimiter("single\ncolumn\n", false), ',');
  EXPECT_EQ(SniffDelimiter("a\tb\tc\n1\t2\t3\n", false), '\t');
}

TEST(HeaderRow, PickHeaderRowSkipsTitles) {
  std::vector<Row> rows = {
      {"Report"}, {"Account Activity"}, {"a", "b", "c", "d", "e", "f"}};
  EXPECT_EQ(PickHeaderRow(rows), 2);
  // These two checks bracket the rule for a wider row further down: four cells beat the two above
  // them, but three do not, so a first row that is just one cell short is still taken as the
  // header.
  EXPECT_EQ(PickHeaderRow({{"t1", "t2"}, {"a", "b", "c", "d"}}), 1);
  EXPECT_EQ(PickHeaderRow({{"t1", "t2"}, {"a", "b", "c"}}), 0);
  // A single filled cell is not enough for a header, so there is no row to pick and the result is
  // -1.
  EXPECT_EQ(PickHeaderRow({{"only"}, {""}}), -1);
}

}  // namespace
}  // namespace orvane::csvload

namespace orvane::csvload {
namespace {

// Every data row keeps the row a spreadsheet shows it on, whatever the
// reading left out above, between or below it.
TEST(RowNumbers, EachRowKeepsItsSpreadsheetRow) {
  struct Case {
    std::string name;
    std::string text;
    // One number per data row, counted from 1 with the header and everything left out included.
    std::vector<int64_t> lines;
  };
  // In TitlesAndEmptyLines the title is row 1, the header 3 and A 4; two empty lines then put B on
  // 7. In CellOverTwoLines the quoted break makes A span two text lines, yet a spreadsheet shows
  // it as one row, so B is on 3 and not 4. In BlocksUnderGroupLines the repeated header on row 6
  // is dropped but still counted, which puts B on 7 and C on 8.
  const Case cases[] = {
      {"Plain", "Name,Qty\nA,1\nB,2\n", {2, 3}},
      {"TitlesAndEmptyLines",
       "Stock report\n\nName,Qty\nA,1\n\n\nB,2\n",
       {4, 7}},
      {"CellOverTwoLines", "Name,Note\nA,\"one\ntwo\"\nB,x\n", {2, 3}},
      {"CarriageReturnsAlone", "Name,Qty\rA,1\r\rB,2\r", {2, 4}},
      {"BlankRowsOfCells", "Name,Qty\nA,1\n,\nB,2\n", {2, 4}},
      {"RowsDescribingTheColumns",
       "Student,ID,Quiz 1,Quiz 2\nPoints Possible,,10,10\nAnn,1,9,8\n"
       "Bo,2,7,6\nCy,3,5,4\n",
       {3, 4, 5}},
      {"ReportFooter",
       "Name,Qty,Price\nA,1,2\nB,2,3\nC,3,4\nGenerated by: Stock tool\n",
       {2, 3, 4}},
      {"SurveyWithTwoHeaderRows",
       "Who,How did you hear,\n,Response,Open-Ended Response\nAda,Friend,"
       "Loved it\nBo,Ad,Fine\n",
       {3, 4}},
      {"BlocksUnderGroupLines",
       "Sales\nNorth\nName,Qty,Price\nA,1,2\nSouth\nName,Qty,Price\nB,2,3\n"
       "C,3,4\n",
       {4, 7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = ReadAllRowsNoted(c.text, kMaxRows, kMaxBytes);
    ASSERT_TRUE(t.has_value()) << t.error().message();
    EXPECT_EQ(t->lines, c.lines);
    // The two vectors run in parallel, so a step that removes a row has to remove its number too,
    // or the later rows would be named wrongly.
    EXPECT_EQ(t->lines.size(), t->rows.size());
  }
  // A row that cannot be read is named the same way.
  std::string wide =
      "Title\n\nName,Qty\nA,1\n" + std::string(16400, ',') + "\n";
  auto refused = ReadAllRowsNoted(wide, kMaxRows, kMaxBytes);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().message(),
              ::testing::StartsWith("could not read row 5: "));
}

}  // namespace
}  // namespace orvane::csvload
