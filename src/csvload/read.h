// The door of the import: an uploaded file becomes one clean table of a header
// and text rows, with notes on what was left out, or a refusal whose text is a
// sentence of advice. Workbooks, dBASE and FoxPro tables (also zipped with
// their memo files) and vCard files are converted to CSV text first; the text's
// encoding, delimiter and header row are then worked out, the rows read within
// the row and byte limits, and the header repair and clean-up steps run in a
// fixed order.
#ifndef ORVANE_CSVLOAD_READ_H_
#define ORVANE_CSVLOAD_READ_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "csvload/text.h"

namespace orvane::csvload {

inline constexpr int64_t kMaxRows = 5000;
inline constexpr int64_t kMaxBytes = 8388608;
inline constexpr int kTitleScanRows = 25;

// One clean table. Rows may be shorter or longer than the header. Between
// the import's steps a table also carries the record type it goes into and a
// currency code that holds for all of it.
struct Table {
  Row header;
  std::vector<Row> rows;
  std::vector<std::string>
      notes;  // whole sentences, in the order the steps gave them
  std::string type;
  std::string currency;
  // The row a spreadsheet shows each data row on (empty lines count as rows);
  // empty when the rows came from elsewhere.
  std::vector<int64_t> lines = {};
};

// One sentence shown to the user after an import.
struct Note {
  std::string sentence;
};

// Where an upload's bytes come from. Read gives 0 at the end.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
};

class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string_view s) : s_(s) {}
  base::Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::string_view s_;
};

// Reads at most cap bytes of a source.
base::Result<std::string> ReadCapped(ByteSource& source, int64_t cap);

// Caps of the converters, beyond the caller's byte and row limits.
struct ConvertLimits {
  int64_t max_output_bytes = int64_t{64}
                             << 20;  // CSV text one conversion may write
  int64_t max_columns = 16384;
  int64_t max_cell_bytes = int64_t{1} << 20;
  int64_t max_sheet_rows = 1048576;
  int64_t max_shared_strings = 1048576;
  int64_t xlsx_rows_written = 5002;
  int64_t max_member_bytes = int64_t{32}
                             << 20;  // a table or memo file inside a zip
};

// An upload: reads at most max_bytes + 1 bytes, converts workbooks, tables and
// contact files, and reads the text with ReadAllRowsNoted.
base::Result<Table> ReadSpreadsheetRowsNoted(ByteSource& source,
                                             int64_t max_rows,
                                             int64_t max_bytes);
// Delimited text (a converted upload, or a fetched spreadsheet tab).
base::Result<Table> ReadAllRowsNoted(std::string_view text, int64_t max_rows,
                                     int64_t max_bytes);
base::Result<Table> ReadAllRowsNoted(ByteSource& source, int64_t max_rows,
                                     int64_t max_bytes);

// Format dispatch by content, never by name: zips of tables, workbooks, bare
// tables and contact files become CSV text; anything else is returned
// unchanged.
struct Converted {
  std::string csv;
  std::vector<std::string> notes;  // what the conversion could not be sure of
};
base::Result<Converted> SpreadsheetToCSV(std::string_view bytes,
                                         const ConvertLimits& limits = {});
// Whether the bytes open as an XLSX workbook.
bool IsXLSX(std::string_view bytes);
// An upload as CSV text for the page: converted like ReadSpreadsheetRowsNoted,
// checked to be text, but neither decoded nor cut into rows.
base::Result<std::string> UploadAsCSV(ByteSource& source, int64_t max_bytes);

// The index of the header row among leading rows, or -1.
int PickHeaderRow(const std::vector<Row>& rows);
// The refusal of a header row one of whose cells looks like data, or nothing.
std::optional<base::Error> ValidateHeaderRow(const Row& header);
// The kind of data a trimmed cell looks like ("a number", "a date", "an amount
// of money", "an email address"), or nothing.
std::optional<std::string_view> LooksLikeData(std::string_view trimmed);
// The number reading of LooksLikeData: commas removed, the general float
// syntax.
std::optional<double> ParseLooseNumber(std::string_view text);
// The delimiter of a sample; cut says the sample's last line may be incomplete.
char SniffDelimiter(std::string_view sample, bool cut);
// The headers of headerless bank-statement rows, or nothing.
std::optional<Row> WellsFargoHeaders(const std::vector<Row>& records);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_READ_H_
