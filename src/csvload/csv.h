// The delimited-text reader and writer of the import.
//
// The reader takes any number of fields per record, keeps leading spaces, has
// no comment lines and reads quotes lazily: a quote inside an unquoted field is
// text, and a quote in a quoted field that is not followed by the delimiter or
// a line end is text too. A quoted field may span lines; CR LF and LF end a
// record (and CR too when asked); empty lines yield no record; a CR right
// before the end of the input is dropped.
#ifndef ORVANE_CSVLOAD_CSV_H_
#define ORVANE_CSVLOAD_CSV_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "csvload/text.h"

namespace orvane::csvload {

class CsvReader {
 public:
  struct Options {
    char delimiter = ',';
    bool cr_is_newline = false;  // lines ended by CR alone
    size_t max_fields = 16384;   // per record
    size_t max_field_bytes = 1 << 20;
  };
  CsvReader(std::string_view text, Options options)
      : text_(text), opt_(options) {}

  // Reads the next record into row (cleared first). False at the end of the
  // input; an error when a record goes over a cap.
  base::Result<bool> Next(Row& row);
  // Bytes consumed so far.
  size_t offset() const { return pos_; }
  // The row a spreadsheet shows the last record on (or the record Next failed
  // to read): records and empty lines counted from 1, a record whose quoted
  // cell spans lines being one row.
  int64_t number() const { return number_; }

 private:
  // True when a line ends at pos_; sets len to the bytes of the line end.
  bool LineEndAt(size_t at, size_t& len) const;
  base::Status AddField(Row& row, std::string&& field);

  std::string_view text_;
  Options opt_;
  size_t pos_ = 0;
  size_t last_width_ = 0;  // rows are reserved at the width of the one before
  int64_t number_ = 0;
};

// Writes records as the import's converters hand them on: comma-delimited, a
// line feed after each record, a field quoted (inner quotes doubled) only when
// it holds a comma, a quote, a CR or a LF, or begins with white space.
class CsvWriter {
 public:
  // Output beyond max_bytes makes Write fail with the import's size refusal.
  explicit CsvWriter(std::string& out, int64_t max_bytes = INT64_MAX)
      : out_(out), max_bytes_(max_bytes) {}
  base::Status Write(const Row& record);
  base::Status WriteFields(const std::string_view* fields, size_t n);

 private:
  std::string& out_;
  int64_t max_bytes_;
};

bool FieldNeedsQuotes(std::string_view field);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_CSV_H_
