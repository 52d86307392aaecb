// dBASE and FoxPro tables (.dbf) with their memo files (.dbt, .fpt), bare or
// zipped, into CSV text: every live record one row, values already in the
// import's forms (ISO dates, dollar money, true/false, decoded notes). A table
// whose notes or pictures cannot come along is refused whole.
#ifndef ORVANE_CSVLOAD_DBF_H_
#define ORVANE_CSVLOAD_DBF_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "csvload/encoding.h"
#include "csvload/read.h"

namespace orvane::csvload {

struct DbfColumn {
  std::string name;
  char typ = 0;
  size_t off = 0, len = 0;
  int decimals = 0;
  bool memo = false, money = false, system = false, unknown = false;
};

struct DbfTable {
  uint8_t version = 0, driver = 0;
  uint32_t count = 0;
  size_t header_len = 0, record_len = 0;
  std::vector<DbfColumn> columns;
  std::optional<std::string_view> memo;
  size_t block_size = 0;

  bool FoxPro() const;  // memo files of the .fpt kind
  // The code page the language-driver byte names; kNone for no driver (0)
  // and for a code page the reader does not have.
  CodePage Page() const;
  // Whether the driver byte is 0 or names a code page the reader has.
  bool KnownDriver() const;
};

// A converted table: the CSV text, and sentences on what the reading could
// not be sure of.
struct DbfCsv {
  std::string csv;
  std::vector<std::string> notes;
};

std::optional<DbfTable> ParseDBFHeader(std::string_view bytes);
// Whether the bytes start like a table (the header alone, the records may be
// cut off).
bool LooksLikeDBFStart(std::string_view bytes);
base::Result<DbfCsv> DbfToCSV(std::string_view table,
                              std::optional<std::string_view> memo,
                              const ConvertLimits& limits = {});

struct DbfZipResult {
  std::string csv;
  std::vector<std::string> notes;
  bool handled = false;  // the zip held a table
};
base::Result<DbfZipResult> DbfZipToCSV(std::string_view bytes,
                                       const ConvertLimits& limits = {});

// Money of a stored count of ten-thousandths ("$12.50", "-$5.00").
std::string DbfCurrency(int64_t ten_thousandths);
bool MoneyName(std::string_view name);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_DBF_H_
