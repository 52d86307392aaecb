/*
 * Turns the bytes of an uploaded table into a header, rows, the spreadsheet number of each row and
 * notes on what was left out. Workbooks, database tables and contact files are first converted to
 * CSV text; that text is then decoded, its delimiter guessed from a sample and its header row
 * found, after which the remaining records are read and cleaned up. Input is read to one byte past
 * the limit, so that too much data can be told from data that just fits. The header search and the
 * main loop share one reader, so records the search has taken must be handed on with it.
 */
#include "csvload/read.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "base/numtext.h"
#include "base/quote.h"
#include "csvload/cleanup.h"
#include "csvload/csv.h"
#include "csvload/dbf.h"
#include "csvload/encoding.h"
#include "csvload/errors.h"
#include "csvload/refuse.h"
#include "csvload/repair.h"
#include "csvload/vcard.h"
#include "csvload/xlsx.h"
#include "csvload/zip.h"

namespace orvane::csvload {
namespace {

// Only this much of the start is used to recognise the text and guess its delimiter. A sample of
// exactly this size is treated as cut off, so its last line is not trusted.
constexpr size_t kSniffBytes = 8192;

// Checks the shape only: "99/99/2024" matches as well as "2024-01-31 9:05 PM", since the digits
// are counted but their values are not checked. The static is built on first use and then shared.
const RE2& HeaderDatePattern() {
  static const RE2 re(
      R"(^\d{1,4}[-/]\d{1,2}[-/]\d{1,4}( \d{1,2}:\d{2}(:\d{2})?( ?[AaPp][Mm])?)?$)");
  return re;
}

// A currency sign is required, so a bare "12.50" does not match here and is left to
// ParseLooseNumber. "($1,234.50)", "-$5" and "$-5" all match. The signs are spelled out as UTF-8
// bytes, which RE2 reads as single characters inside the brackets.
const RE2& HeaderMoneyPattern() {
  static const RE2 re(
      "^\\(?-?[$\xC2\xA3\xE2\x82\xAC\xC2\xA5\xEF\xBF\xA5\xE2\x82\xB9]-?\\d[\\d,"
      "]*(\\.\\d+)?\\)?$");
  return re;
}

base::Error HeaderReadError(const base::Error& cause) {
  return base::Error(cause).Wrap("could not read the header row");
}

// `data` and `lines` run in parallel. In the headerless case `data` holds every record read and
// `above` stays empty.
struct HeaderScan {
  Row header;
  std::vector<Row> data;       // records read after the header
  std::vector<int64_t> lines;  // the spreadsheet row of each of them
  std::vector<Row> above;      // records above it
};

// Reads up to kTitleScanRows records while looking for the header row.
base::Result<HeaderScan> ReadHeader(CsvReader& reader) {
  std::vector<Row> records;
  std::vector<int64_t> numbers;
  Row row;
  while (static_cast<int>(records.size()) < kTitleScanRows) {
    ORVANE_ASSIGN_OR_RETURN(bool got, reader.Next(row),
                            "could not read the header row");
    if (!got) break;
    // Kept in step with `records`, so each row still knows its place in the file after the rows
    // around the header are split off.
    numbers.push_back(reader.number());
    // Only the very first cell can carry a byte order mark. Left in place, it would become an
    // invisible part of the first column's name.
    if (records.empty() && !row.empty() && row[0].starts_with("\xEF\xBB\xBF")) {
      row[0].erase(0, 3);
    }
    records.push_back(std::move(row));
    // The row was moved from, so its content is no longer defined; a fresh one is needed before
    // the reader fills it again.
    row = Row();
    size_t k = records.size();
    // Stops as soon as the record before the newest one would be accepted by PickHeaderRow, so the
    // two conditions must stay the same. For example, a title row with 2 filled cells above a row
    // with 8 does not stop the scan, since 8 is not below 4; one record later, the row with 8
    // does. Earlier pairs were already judged when they were read.
    if (k >= 2) {
      int before = FilledCount(records[k - 2]);
      int now = FilledCount(records[k - 1]);
      if (before >= 2 && (before > 3 || now < 2 * before)) break;
    }
  }
  if (records.empty()) {
    return base::Fail(
        HeaderReadError(base::Error(base::ErrorKind::kInvalidArgument, "EOF")));
  }
  // No record has two filled cells, as in a table of a single column, so the first record is taken
  // as the header.
  int at = PickHeaderRow(records);
  if (at < 0) at = 0;
  // A header that looks like data is normally refused. The exception is a known five-column layout
  // that comes without a header: its names are supplied, and all records, the first included, are
  // kept as data.
  if (auto refusal = ValidateHeaderRow(records[at])) {
    if (auto headers = WellsFargoHeaders(records)) {
      HeaderScan scan;
      scan.header = std::move(*headers);
      scan.data = std::move(records);
      scan.lines = std::move(numbers);
      return scan;
    }
    return base::Fail(std::move(*refusal));
  }
  HeaderScan scan;
  scan.header = std::move(records[at]);
  // The header itself has been moved out and is skipped. Records above it are kept apart for the
  // clean-up steps that consult them.
  for (int i = 0; i < static_cast<int>(records.size()); ++i) {
    if (i < at) scan.above.push_back(std::move(records[i]));
    if (i > at) {
      scan.data.push_back(std::move(records[i]));
      scan.lines.push_back(numbers[static_cast<size_t>(i)]);
    }
  }
  return scan;
}

// What a zip that is neither a workbook nor a zip of tables holds, said as
// the refusal a person can act on; nothing when it cannot be opened (the
// text path then refuses it as a workbook).
std::optional<base::Error> ZipRefusal(std::string_view bytes) {
  auto zip = Zip::Open(bytes);
  if (!zip) return std::nullopt;
  // OpenDocument files state their kind in this entry. If it cannot be read, `kind` is empty and
  // the checks below go on.
  if (const ZipEntry* type = zip->Find("mimetype")) {
    auto text = zip->ReadAll(*type, 256);
    std::string_view kind = text ? std::string_view(*text) : "";
    // The spreadsheet kind has to be tested first, because its name also begins with the more
    // general prefix tested next.
    if (kind.starts_with("application/vnd.oasis.opendocument.spreadsheet")) {
      return NotCSV(
          "this is an OpenDocument spreadsheet (.ods). In LibreOffice Calc "
          "choose File, Save As and the type \"Excel 2007-365 (.xlsx)\", or "
          "\"Text CSV (.csv)\" for one sheet, then bring that file");
    }
    if (kind.starts_with("application/vnd.oasis.opendocument.")) {
      return NotCSV(
          "this is an OpenDocument file, but not a spreadsheet. If it holds a "
          "table, copy the table into a spreadsheet, save that as CSV or "
          "Excel (.xlsx) and bring it");
    }
  }
  if (zip->Find("word/document.xml") != nullptr) {
    return NotCSV(
        "this is a Word document (.docx), not a table. If it holds a table, "
        "copy the table into a spreadsheet, save that as CSV or Excel (.xlsx) "
        "and bring it");
  }
  // Any other zip: the files it holds, by kind.
  int64_t files = 0;
  // A sorted map, so the kinds are listed in the same order on every run. Two CSV files and a
  // README read "2 .csv, 1 with no type".
  std::map<std::string, int64_t> kinds;
  for (const ZipEntry& e : zip->entries()) {
    // Folders and the companion entries macOS adds to archives ("__MACOSX/", names starting with
    // "._") are not counted, so the number matches the files a person sees.
    if (e.directory || e.name.find("__MACOSX/") != std::string::npos) continue;
    std::string_view base = e.name;
    if (size_t slash = base.find_last_of('/'); slash != std::string::npos)
      base.remove_prefix(slash + 1);
    if (base.empty() || base.starts_with("._")) continue;
    ++files;
    // A dot at the very start belongs to the name, so ".profile" counts as having no type.
    // Extensions are lowercased so that ".CSV" and ".csv" are counted together.
    size_t dot = base.find_last_of('.');
    ++kinds[dot == std::string_view::npos || dot == 0
                ? std::string("with no type")
                : LowerAscii(base.substr(dot))];
  }
  if (files == 0) return NotCSV("this zip archive holds no files");
  std::vector<std::string> counted;
  for (const auto& [ext, n] : kinds) {
    counted.push_back(fmt::format("{} {}", n, ext));
  }
  return NotCSV(fmt::format(
      "this is a zip archive of {} {} ({}), not one table. Unzip it and bring "
      "the files one at a time",
      files, Plural(files, "file", "files"), Join(counted, ", ")));
}

// Whether the bytes are of a kind the dispatcher converts (judged on their
// start only).
bool NeedsConversion(std::string_view bytes) {
  return Zip::HasSignature(bytes) || LooksLikeDBFStart(bytes) || IsVCard(bytes);
}

// Whether no cell of the text can need the legacy decoding: valid UTF-8 as a
// whole (so every cell, cut at ASCII delimiters, is too), no vertical tab, no
// repetition separator and no page link of the notes service. One pass over the
// text is far cheaper than one over millions of cells.
bool LegacyFree(std::string_view text) {
  return text.find('\x0B') == std::string_view::npos &&
         text.find('\x1D') == std::string_view::npos &&
         text.find("notion.") == std::string_view::npos &&
         text.find(".md)") == std::string_view::npos && ValidUtf8(text);
}

// Runs the repair and clean-up steps in their fixed order.
// The steps that remove rows take the rows' spreadsheet numbers with them.
void CleanUp(Table& t, std::vector<Row>& above, bool legacy_free) {
  // `t.lines` must stay parallel to `t.rows`, so a new step that removes rows has to be given the
  // numbers too. Decoding comes first, so that the later steps compare and count decoded text.
  if (!legacy_free) DecodeLegacyAll(t.header, t.rows);
  ReanchorBelowSummaryBlock(t.header, t.rows, above, &t.lines);
  FoldRepeatedHeaders(t.header, t.rows, above, &t.lines);
  FoldSurveyMonkeyHeader(t.header, t.rows, &t.lines);
  DropBlankColumns(t.header, t.rows);
  DropBlankRows(t.rows, &t.lines);
  DropColumnPreamble(t.rows, t.notes, &t.lines);
  DropReportFooter(t.rows, t.notes, &t.lines);
  DropSummaryRows(t.header, t.rows, t.notes, &t.lines);
  DropTotalRows(t.rows, t.notes, &t.lines);
  StripGoogleSlotMarkers(t.header, t.rows);
  StripTextEscapes(t.rows);
}

}  // namespace

// Hands out the next part of the text and moves past it. At the end it gives 0, which ReadCapped
// takes as the end of the input.
base::Result<size_t> StringSource::Read(char* buf, size_t n) {
  size_t k = std::min(n, s_.size());
  std::memcpy(buf, s_.data(), k);
  s_.remove_prefix(k);
  return k;
}

// Reaching the cap is not an error and is not reported. Callers therefore pass their limit plus
// one and compare the length they get with the limit.
base::Result<std::string> ReadCapped(ByteSource& source, int64_t cap) {
  std::string out;
  char buf[65536];
  // A source may give fewer bytes than asked for, so reading goes on until it gives none or the
  // cap is reached. With a cap of 100000, the first request is for 65536 bytes and, if that is
  // filled, the second for 34464.
  while (static_cast<int64_t>(out.size()) < cap) {
    size_t want = static_cast<size_t>(
        std::min<int64_t>(sizeof buf, cap - static_cast<int64_t>(out.size())));
    ORVANE_ASSIGN_OR_RETURN(size_t n, source.Read(buf, want));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

// Commas are dropped wherever they stand, without checking the grouping: "1,234" gives 1234 and
// "1,2,3" gives 123. The callers here ask only whether the text is a number and do not use the
// value. Text without commas is parsed without a copy.
std::optional<double> ParseLooseNumber(std::string_view text) {
  if (text.find(',') == std::string_view::npos)
    return base::ParseDoubleGeneral(text);
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    if (c != ',') s.push_back(c);
  }
  return base::ParseDoubleGeneral(s);
}

// Expects a trimmed cell. The result is a phrase that completes the sentence in ValidateHeaderRow,
// and it points to a literal, so it stays valid. Numbers are tried first: a cell "2024" is called
// a number, not a date.
std::optional<std::string_view> LooksLikeData(std::string_view cell) {
  if (ParseLooseNumber(cell).has_value()) return "a number";
  if (RE2::FullMatch(cell, HeaderDatePattern())) return "a date";
  if (RE2::FullMatch(cell, HeaderMoneyPattern())) return "an amount of money";
  size_t at = cell.find('@');
  if (at != std::string_view::npos && at > 0 &&
      cell.find('.', at + 1) != std::string_view::npos) {
    return "an email address";
  }
  return std::nullopt;
}

// A single cell that looks like data is enough to refuse the row; blank cells are passed over. For
// {"Name", "42"} the message points to column 2, counting from 1.
std::optional<base::Error> ValidateHeaderRow(const Row& header) {
  for (size_t i = 0; i < header.size(); ++i) {
    std::string_view cell = Trim(header[i]);
    if (cell.empty()) continue;
    if (auto kind = LooksLikeData(cell)) {
      return base::Error(base::ErrorKind::kInvalidArgument,
                         fmt::format("this file does not appear to have a "
                                     "header row: column {} is {}, "
                                     "which is {}, not a field name. Re-export "
                                     "it with field names in the "
                                     "first row (in Access's export wizard, "
                                     "tick \"Include Field Names on "
                                     "First Row\" - it starts unticked), or "
                                     "add that row by hand - loading "
                                     "it as-is would name every field after "
                                     "this record's values and lose "
                                     "the record itself",
                                     i + 1, base::Quote(cell), *kind));
    }
  }
  return std::nullopt;
}

// Takes the first row with at least two filled cells, unless it has only two or three and the next
// row has at least twice as many, which marks it as a title line. {"Report", "May"} above six
// names is passed over, since 6 is not below 4. The last row is accepted without a look ahead, and
// -1 means that no row has two filled cells.
int PickHeaderRow(const std::vector<Row>& rows) {
  for (size_t i = 0; i < rows.size(); ++i) {
    int filled = FilledCount(rows[i]);
    if (filled < 2) continue;
    if (i + 1 == rows.size() || filled > 3 ||
        FilledCount(rows[i + 1]) < 2 * filled) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Each record that is not blank must have exactly five cells: a date, a number and a "*" first,
// then two of any content. One record that differs rules the layout out, and so does a list of
// blank records only. Just the records read during the header search are judged, not the whole
// file.
std::optional<Row> WellsFargoHeaders(const std::vector<Row>& records) {
  int qualified = 0;
  for (const Row& r : records) {
    if (FilledCount(r) == 0) continue;
    if (r.size() != 5 || Trim(r[2]) != "*" ||
        !RE2::FullMatch(Trim(r[0]), HeaderDatePattern()) ||
        !ParseLooseNumber(Trim(r[1])).has_value()) {
      return std::nullopt;
    }
    ++qualified;
  }
  if (qualified == 0) return std::nullopt;
  return Row{"Date", "Amount", "", "Check Number", "Description"};
}

// Scores a delimiter by how many lines agree on the same count of it, not by how often it occurs.
// In "a;b,c", "d;e", "f;g" the semicolon appears once on three lines and scores 3, while the comma
// scores 1. On a tie the earlier candidate stays, and with no candidate found the comma does.
char SniffDelimiter(std::string_view sample, bool cut) {
  std::string text = ReplaceAll(sample, "\r\n", "\n");
  // The lines are views into `text`, which therefore has to live as long as they do.
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (true) {
    size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back(rest);
      break;
    }
    lines.push_back(rest.substr(0, nl));
    rest.remove_prefix(nl + 1);
  }
  // The last line of a cut sample may be incomplete and would show too few delimiters. A sole line
  // is kept, since there is nothing else to judge by.
  if (cut && lines.size() > 1) lines.pop_back();
  char best = ',';
  int best_score = 0;
  for (char cand : {',', '\t', ';', '|'}) {
    std::map<int, int> tally;
    int seen = 0;
    for (std::string_view line : lines) {
      if (seen >= 30) break;
      if (Trim(line).empty()) continue;
      ++seen;
      int count = 0;
      // Delimiters inside quotes do not count. A doubled quote within a quoted cell switches the
      // state twice and so leaves it as it was. The state starts anew on each line.
      bool quoted = false;
      for (char c : line) {  // both candidates and quotes are ASCII
        if (c == '"') {
          quoted = !quoted;
        } else if (c == cand && !quoted) {
          ++count;
        }
      }
      if (count > 0) ++tally[count];
    }
    int score = 0;
    for (const auto& [count, lines_with] : tally)
      score = std::max(score, lines_with);
    if (score > best_score) {
      best = cand;
      best_score = score;
    }
  }
  return best;
}

base::Result<Table> ReadAllRowsNoted(std::string_view input, int64_t max_rows,
                                     int64_t max_bytes) {
  // At most max_bytes + 1 bytes are ever looked at; their count decides
  // ErrTooLarge.
  std::string_view text =
      input.substr(0, static_cast<size_t>(std::min<int64_t>(
                          max_bytes + 1, static_cast<int64_t>(input.size()))));
  // Taken before decoding, so the limit applies to the bytes given and not to the length of the
  // text decoded from them.
  const int64_t counted = static_cast<int64_t>(text.size());
  std::string decoded;
  if (text.size() >= 2 &&
      (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"))) {
    // The mark FE FF means big-endian text, which the second argument tells. `text` then views
    // `decoded`, which must outlive the reading below.
    decoded = DecodeUtf16(text.substr(2), text[0] == '\xFE');
    text = decoded;
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (text.starts_with("ListSchema=")) {
    size_t nl = text.find('\n');
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  std::string_view sample = text.substr(0, kSniffBytes);
  if (auto refusal = LooksLikeCSV(sample))
    return base::Fail(std::move(*refusal));
  CsvReader::Options opt;
  bool cut = sample.size() == kSniffBytes;
  // A sample with carriage returns but no line feed uses the former as line ends. The reader is
  // told so by an option, whereas SniffDelimiter splits only at line feeds and needs a translated
  // copy.
  if (sample.find('\r') != std::string_view::npos &&
      sample.find('\n') == std::string_view::npos) {
    opt.cr_is_newline = true;
    std::string lf(sample);
    for (char& c : lf) {
      if (c == '\r') c = '\n';
    }
    opt.delimiter = SniffDelimiter(lf, cut);
  } else {
    opt.delimiter = SniffDelimiter(sample, cut);
  }
  CsvReader reader(text, opt);
  ORVANE_ASSIGN_OR_RETURN(HeaderScan scan, ReadHeader(reader));
  Table table;
  table.header = std::move(scan.header);
  table.rows = std::move(scan.data);
  table.lines = std::move(scan.lines);
  // Reserve for the rows the sample's line length promises, so a long file is
  // not moved again and again as it grows.
  if (size_t lines =
          static_cast<size_t>(std::count(sample.begin(), sample.end(), '\n'));
      lines > 0) {
    // With 100 line ends in a sample of 8192 bytes, a text of 819200 bytes is expected to hold 100
    // * 100 * 1.05 = 10500 rows. The row limit and a fixed ceiling bound the reservation, so short
    // first lines cannot demand a huge one. A line end was found, so the sample is not empty and
    // the division is defined.
    double estimate = static_cast<double>(text.size()) /
                      static_cast<double>(sample.size()) *
                      static_cast<double>(lines) * 1.05;
    table.rows.reserve(static_cast<size_t>(std::min<double>(
        estimate,
        static_cast<double>(std::min<int64_t>(max_rows + 1, 1 << 24)))));
  }
  // A table of mostly empty cells (a sheet padded to a far-away column) would
  // hold dozens of bytes for every byte of text; beyond half a cell per byte of
  // the limit it is refused, so memory stays a small multiple of the text.
  const int64_t max_cells = std::max<int64_t>(int64_t{1} << 20, max_bytes / 2);
  // Starts with the cells of the rows that ReadHeader already took, so that they count toward the
  // limit too.
  int64_t cells = 0;
  for (const Row& r : table.rows) cells += static_cast<int64_t>(r.size());
  Row row;
  while (true) {
    // Checked before each read, so at most one row beyond the limit is held. Rows are counted
    // before the clean-up, so blank rows and totals that would be dropped later count as well.
    if (static_cast<int64_t>(table.rows.size()) > max_rows) {
      return base::Fail(ErrTooManyRows());
    }
    if (cells > max_cells) {
      return base::Fail(
          NotCSV(fmt::format("this table has more than {} cells, most of them "
                             "empty, which is more than an "
                             "import can hold. Delete the empty columns and "
                             "rows around the data, save it "
                             "again and bring that",
                             max_cells)));
    }
    auto got = reader.Next(row);
    if (!got) {
      return base::Fail(std::move(got).error().Wrap(
          fmt::format("could not read row {}", reader.number())));
    }
    if (!*got) break;
    cells += static_cast<int64_t>(row.size());
    table.rows.push_back(std::move(row));
    table.lines.push_back(reader.number());
    row = Row();
  }
  // Decided only after the rows are read, so a text that breaks the row or cell limit as well is
  // refused for that reason first. The last row may have been cut at the limit, but the table is
  // then dropped whole.
  if (counted > max_bytes) return base::Fail(ErrTooLarge());
  CleanUp(table, scan.above, LegacyFree(text));
  return table;
}

base::Result<Table> ReadAllRowsNoted(ByteSource& source, int64_t max_rows,
                                     int64_t max_bytes) {
  // The extra byte lets the overload above see that the source held more than the limit.
  ORVANE_ASSIGN_OR_RETURN(std::string text, ReadCapped(source, max_bytes + 1));
  return ReadAllRowsNoted(std::string_view(text), max_rows, max_bytes);
}

base::Result<Converted> SpreadsheetToCSV(std::string_view bytes,
                                         const ConvertLimits& limits) {
  // The order matters, because these kinds share the zip signature: an archive of database tables
  // is tried first, then a workbook. Only when both fail is the archive described by what it
  // holds.
  if (Zip::HasSignature(bytes)) {
    ORVANE_ASSIGN_OR_RETURN(DbfZipResult tables, DbfZipToCSV(bytes, limits));
    if (tables.handled) {
      return Converted{std::move(tables.csv), std::move(tables.notes)};
    }
    auto sheet = XLSXToCSV(bytes, limits);
    if (sheet) return Converted{std::move(sheet->csv), {}};
    // If the archive is a workbook after all, the reason it failed to convert says more than a
    // list of its contents.
    if (IsXLSX(bytes)) return base::Fail(std::move(sheet).error());
    if (auto refusal = ZipRefusal(bytes))
      return base::Fail(std::move(*refusal));
    return Converted{std::string(bytes), {}};
  }
  if (ParseDBFHeader(bytes)) {
    ORVANE_ASSIGN_OR_RETURN(DbfCsv table,
                            DbfToCSV(bytes, std::nullopt, limits));
    return Converted{std::move(table.csv), std::move(table.notes)};
  }
  if (IsVCard(bytes)) {
    ORVANE_ASSIGN_OR_RETURN(std::string cards, VCardToCSV(bytes, limits));
    return Converted{std::move(cards), {}};
  }
  // Everything else is passed on unchanged as text; whether it really is a table is judged by the
  // callers through LooksLikeCSV.
  return Converted{std::string(bytes), {}};
}

base::Result<Table> ReadSpreadsheetRowsNoted(ByteSource& source,
                                             int64_t max_rows,
                                             int64_t max_bytes) {
  ORVANE_ASSIGN_OR_RETURN(std::string bytes, ReadCapped(source, max_bytes + 1));
  // A workbook, table or contacts file cut at the limit would convert into a
  // shorter table (a cut vCard silently loses its last contacts), so it is
  // refused whole.
  if (static_cast<int64_t>(bytes.size()) > max_bytes &&
      NeedsConversion(bytes)) {
    return base::Fail(ErrTooLarge());
  }
  ConvertLimits limits;
  limits.max_output_bytes = max_bytes + 1;
  ORVANE_ASSIGN_OR_RETURN(Converted converted, SpreadsheetToCSV(bytes, limits));
  // The converted text is a string of its own, so the upload can be released before parsing.
  // Otherwise both would be held in memory while the table grows.
  bytes.clear();
  bytes.shrink_to_fit();
  ORVANE_ASSIGN_OR_RETURN(
      Table table,
      ReadAllRowsNoted(std::string_view(converted.csv), max_rows, max_bytes));
  // What the conversion doubted comes before what the reading left out.
  table.notes.insert(table.notes.begin(),
                     std::make_move_iterator(converted.notes.begin()),
                     std::make_move_iterator(converted.notes.end()));
  return table;
}

// Gives the converted text without splitting it into rows or cleaning it up. Unlike
// ReadSpreadsheetRowsNoted, it refuses any upload over the limit at once, plain text included, and
// it drops the notes of the conversion.
base::Result<std::string> UploadAsCSV(ByteSource& source, int64_t max_bytes) {
  ORVANE_ASSIGN_OR_RETURN(std::string bytes, ReadCapped(source, max_bytes + 1));
  if (static_cast<int64_t>(bytes.size()) > max_bytes)
    return base::Fail(ErrTooLarge());
  ConvertLimits limits;
  limits.max_output_bytes = max_bytes + 1;
  ORVANE_ASSIGN_OR_RETURN(Converted converted, SpreadsheetToCSV(bytes, limits));
  if (auto refusal = LooksLikeCSV(converted.csv)) {
    return base::Fail(std::move(*refusal));
  }
  // A member of a local variable is not moved on return by itself, so without the move the whole
  // text would be copied.
  return std::move(converted.csv);
}

}  // namespace orvane::csvload
