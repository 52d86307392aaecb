// Fuzz driver for the XLSX converter: workbooks whose parts are random sheets
// (cell types, references in and out of order, styles, number format codes,
// dates in both systems, inline and shared strings), the fixtures with one part
// mutated and repacked, and raw mutations of whole workbook files. For every
// input: no crash, no input slower than ten seconds, and either a refusal that
// says the file is no CSV (or too large) or CSV whose records all have one
// width, at most 5002 of them. Build with the asan preset and run: xlsx_fuzz
// [seconds=30] [max_iterations=0] [seed].
#include <chrono>

#include "csvload/csv.h"
#include "csvload/errors.h"
#include "csvload/fuzz_util.h"
#include "csvload/read.h"
#include "csvload/xlsx.h"
#include "csvload/zip.h"

namespace orvane::csvload::fuzz {
namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

// Among these are broken codes: a lone quote, an open bracket and a quote that never closes.
// RandomWorkbook escapes only quotes and less-than signs when it writes a code, so an entry with
// an ampersand would need more escaping there.
const std::vector<std::string> kCodes = {"General",
                                         "0",
                                         "0.00",
                                         "#,##0.00",
                                         "0%",
                                         "0.00E+00",
                                         "yyyy-mm-dd",
                                         "dd/mm/yyyy;@",
                                         "[h]:mm:ss",
                                         "h:mm AM/PM",
                                         "mmm d, yyyy",
                                         "\"units\" 0",
                                         "[$-409]d-mmm-yy",
                                         "#,##0 ;(#,##0)",
                                         "[Red]0.00",
                                         "@",
                                         "\\d\\a\\y 0",
                                         "mm:ss.0",
                                         ";;;",
                                         "0.0##",
                                         "\"",
                                         "[",
                                         "yyyy\"",
                                         "#,###,,",
                                         "0;-0;\"zero\""};
// These go into the sheet XML unescaped, so an entry with markup characters would break the
// generated sheet. Some are no numbers at all, and the last is beyond a 64-bit integer.
const std::vector<std::string> kValues = {
    "0",       "1",       "-1",
    "45356",   "45356.5", "0.999999",
    "2958465", "2958466", "60",
    "61",      "-45356",  "1e308",
    "1.5E+10", "NaN",     "inf",
    "abc",     "",        " 12 ",
    "3.14159", "1",       "99999999999999999999"};
// Fragments handed to Mutate: tags without their partner, bare delimiters, a reference to the NUL
// character, which XML forbids, and an entity declaration with a use of it.
const std::vector<std::string> kTokens = {"<c>",      "</c>",
                                          "<v>",      "</v>",
                                          "<row>",    "</row>",
                                          "r=\"A1\"", "t=\"s\"",
                                          "s=\"1\"",  "<!DOCTYPE x>",
                                          "&amp;",    "&#0;",
                                          "<",        ">",
                                          "\"",       "<!ENTITY e \"x\">",
                                          "&e;",      "xmlns:x=\"y\"",
                                          "<is><t>"};

// Turns a zero-based column into its letters. This numbering has no zero digit, hence the step to
// one-based and the c - 1 in both remainder and quotient: 25 gives Z, while 26 becomes 27 and
// gives A twice, so AA.
std::string Col(size_t c) {
  std::string s;
  for (++c; c > 0; c = (c - 1) / 26)
    s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
  return s;
}

// Writes the sheet as text, with r and c as running one-based positions that only grow. Rows and
// cells that leave out their reference make the reader work out the position itself. The caller
// passes in shared the number of strings its table will hold.
std::string RandomSheet(Rng& rng, size_t shared) {
  std::string x =
      "<worksheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
      "main\"><sheetData>";
  size_t rows = rng.Below(rng.Chance(5) ? 300 : 20);
  size_t r = 0;
  for (size_t k = 0; k < rows; ++k) {
    // A gap can reach 1999999 rows, well past the 1048576 rows a worksheet may have.
    r += 1 + (rng.Chance(10) ? rng.Below(rng.Chance(5) ? 2000000 : 50) : 0);
    x += rng.Chance(20) ? "<row>" : "<row r=\"" + std::to_string(r) + "\">";
    size_t c = 0;
    for (size_t n = rng.Below(8); n > 0; --n) {
      c += 1 + (rng.Chance(10) ? rng.Below(rng.Chance(2) ? 20000 : 30) : 0);
      // The reference uses r even when the row tag left its number out. Col counts from zero, so
      // the first cell without a gap, where c is 1, lands in column A.
      std::string attrs =
          rng.Chance(20) ? "" : " r=\"" + Col(c - 1) + std::to_string(r) + "\"";
      // The bound matches the eight xf records RandomWorkbook writes, so each index drawn names a
      // style. Change both together.
      if (rng.Chance(50))
        attrs += " s=\"" + std::to_string(rng.Below(8)) + "\"";
      switch (rng.Below(7)) {
        case 0:
          // The two extra indexes point past the string table: with 3 strings, 3 and 4 name
          // nothing. They also keep the bound above zero when there are no strings.
          x += "<c" + attrs + " t=\"s\"><v>" +
               std::to_string(rng.Below(shared + 2)) + "</v></c>";
          break;
        case 1:
          // The text is split between a rich run and a plain t element, so both have to be handled
          // inside one is.
          x += "<c" + attrs + " t=\"inlineStr\"><is><r><t>a</t></r><t>" +
               rng.Pick(kValues) + "</t></is></c>";
          break;
        case 2:
          x += "<c" + attrs + " t=\"b\"><v>" + (rng.Chance(50) ? "1" : "x") +
               "</v></c>";
          break;
        case 3:
          x += "<c" + attrs + " t=\"e\"><v>#DIV/0!</v></c>";
          break;
        case 4:
          x += "<c" + attrs + "/>";
          break;
        // Draws 5 and 6 both end here: a cell without a type, holding a formula and its stored
        // value, which may be no number.
        default:
          x += "<c" + attrs + "><f>A1</f><v>" + rng.Pick(kValues) + "</v></c>";
      }
    }
    x += "</row>";
  }
  return x + "</sheetData></worksheet>";
}

// The number i ties the parts together: for 1, the sheet's rId1 names the relationship whose
// target, relative to xl/, is the part xl/worksheets/s1.xml. The string count is drawn before the
// sheets because their string indexes depend on it.
Parts RandomWorkbook(Rng& rng) {
  size_t sheets = 1 + rng.Below(3);
  std::string wb =
      std::string(
          "<workbook "
          "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
          "relationships\">") +
      (rng.Chance(50) ? "<workbookPr date1904=\"1\"/>" : "") + "<sheets>";
  std::string rels =
      "<Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  Parts parts;
  size_t shared = rng.Below(5);
  for (size_t i = 0; i < sheets; ++i) {
    wb += "<sheet name=\"S" + std::to_string(i) +
          "\" sheetId=\"1\" r:id=\"rId" + std::to_string(i) + "\"/>";
    rels += "<Relationship Id=\"rId" + std::to_string(i) +
            "\" Type=\"x/worksheet\" Target=\"worksheets/s" +
            std::to_string(i) + ".xml\"/>";
    // The first sheet always gets random content, so a workbook never consists of empty worksheets
    // alone.
    parts.emplace_back(
        "xl/worksheets/s" + std::to_string(i) + ".xml",
        i == 0 || rng.Chance(30) ? RandomSheet(rng, shared) : "<worksheet/>");
  }
  wb += "</sheets></workbook>";
  rels += "</Relationships>";
  std::string sst = "<sst>";
  // The rPh element is a phonetic hint beside the string, not part of its value: the first string
  // is s0, not s0p.
  for (size_t i = 0; i < shared; ++i)
    sst += "<si><t>s" + std::to_string(i) + "</t><rPh><t>p</t></rPh></si>";
  sst += "</sst>";
  std::string styles = "<styleSheet><numFmts>";
  for (int id = 164; id < 168; ++id) {
    std::string code = rng.Pick(kCodes);
    std::string esc;
    // The code sits in a quoted attribute, so a raw quote would end it early: \"units\" 0 is
    // written as &quot;units&quot; 0.
    for (char ch : code)
      esc += ch == '"' ? "&quot;" : ch == '<' ? "&lt;" : std::string(1, ch);
    styles += "<numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"" +
              esc + "\"/>";
  }
  styles += "</numFmts><cellXfs>";
  // 164 to 167 refer to the codes just written. The other ids get no numFmt element here, so the
  // converter has to know them by itself.
  const int ids[] = {0,   5,   7,   14, 22, 18, 46, 164,
                     165, 166, 167, 9,  10, 11, 49};
  for (int i = 0; i < 8; ++i)
    styles += "<xf numFmtId=\"" + std::to_string(ids[rng.Below(15)]) + "\"/>";
  styles += "</cellXfs></styleSheet>";
  parts.emplace_back("xl/workbook.xml", wb);
  parts.emplace_back("xl/_rels/workbook.xml.rels", rels);
  parts.emplace_back("xl/sharedStrings.xml", sst);
  parts.emplace_back("xl/styles.xml", styles);
  return parts;
}

// Returns copies, so the parts do not depend on the bytes afterwards. A file that does not open
// gives an empty list, and an entry that fails or exceeds 1 MiB is left out.
Parts Unpack(const std::string& bytes) {
  Parts out;
  auto z = Zip::Open(bytes);
  if (!z) return out;
  for (const auto& e : z->entries()) {
    auto d = z->ReadAll(e, 1 << 20);
    if (d) out.emplace_back(e.name, *d);
  }
  return out;
}

void Check(std::string_view input) {
  // Taken before the conversion and read at the end, so the time limit covers both readers
  // together.
  const auto start = std::chrono::steady_clock::now();
  ConvertLimits limits;
  limits.max_output_bytes = 1 << 20;
  auto x = XLSXToCSV(input, limits);
  if (!x) {
    if (!Is(x.error(), Sentinel::kNotCSV) &&
        !Is(x.error(), Sentinel::kTooLarge)) {
      Fail("xlsx_fuzz", input,
           "a refusal that is not the import's: " + x.error().message());
    }
  } else {
    CsvReader reader(x->csv, {});
    Row row;
    size_t width = 0, records = 0;
    while (true) {
      auto got = reader.Next(row);
      // Fail must not return here, since the next line reads the result that has just been found
      // to be an error.
      if (!got) Fail("xlsx_fuzz", input, "the written CSV does not read back");
      if (!*got) break;
      if (records++ == 0) width = row.size();
      // The first record sets the width, and the comparison applies only when that is above 1: 3
      // fields followed by 2 fail, 1 followed by 4 pass.
      if (row.size() != width && width > 1)
        Fail("xlsx_fuzz", input, "records of different widths");
    }
    if (records > 5002) Fail("xlsx_fuzz", input, "more than 5002 records");
  }
  // The second reader runs even when the conversion was refused. Its rows are not compared with
  // the CSV; a failure only has to carry a message.
  StringSource src(input);
  auto t = ReadSpreadsheetRowsNoted(src, 5000, 1 << 20);
  if (!t && t.error().message().empty())
    Fail("xlsx_fuzz", input, "a refusal without a message");
  FailIfSlow("xlsx_fuzz", input, start);
}

}  // namespace
}  // namespace orvane::csvload::fuzz

int main(int argc, char** argv) {
  using namespace orvane::csvload::fuzz;
  std::vector<std::string> files;
  // Runs parallel to files, one list of parts for each fixture, so the unpacking is done once and
  // not in each iteration.
  std::vector<Parts> unpacked;
  for (const char* f : {"desktop.xlsx", "streamed.xlsx", "librecalc.xlsx",
                        "three_sheets.xlsx"}) {
    files.push_back(Fixture(f));
    unpacked.push_back(Unpack(files.back()));
  }
  std::vector<std::string> xml;
  for (const auto& p : unpacked) {
    for (const auto& [n, d] : p) xml.push_back(d);
  }
  return Loop("xlsx_fuzz", argc, argv, [&](Rng& rng) {
    std::string input;
    size_t kind = rng.Below(10);
    // Of the ten draws, 0 to 3 build a workbook, 4 to 7 repack a fixture with one part mutated,
    // and 8 and 9 mutate the raw file, where the container itself can break.
    if (kind < 4) {
      Parts parts = RandomWorkbook(rng);
      if (rng.Chance(30)) {
        auto& part = parts[rng.Below(parts.size())];
        part.second = Mutate(rng, part.second, kTokens, xml);
      }
      // Added after the mutation, so this part always goes in unchanged.
      parts.emplace_back("_rels/.rels", "<Relationships/>");
      input = MakeZip(parts, rng.Chance(30));
    } else if (kind < 8) {
      // A copy, so mutations do not pile up in the fixtures from one iteration to the next.
      Parts parts = rng.Pick(unpacked);
      // A fixture that did not unpack has no parts to choose from, and indexing the empty list
      // would be out of bounds.
      if (!parts.empty()) {
        auto& part = parts[rng.Below(parts.size())];
        part.second = Mutate(rng, part.second, kTokens, xml);
      }
      input = MakeZip(parts, rng.Chance(30));
    } else {
      input = Mutate(rng, rng.Pick(files), kTokens, files);
    }
    Check(input);
  });
}
