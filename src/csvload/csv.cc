/*
 * Cuts delimited text into records and writes records back as comma-delimited text. Next moves
 * pos_ forward through the text: it skips empty lines, then reads bare or quoted fields until a
 * line end, with LineEndAt deciding where lines stop and AddField holding the cap on fields. The
 * reader keeps only a view, so the text must outlive it, while the fields it hands out are copies.
 * On the way out, Write gathers views of a record's fields for WriteFields, which asks
 * FieldNeedsQuotes about each.
 */
#include "csvload/csv.h"

#include <fmt/format.h>

#include <cstring>

#include "base/unicode_space.h"
#include "csvload/errors.h"

namespace orvane::csvload {

// The end of the text counts as a line end of length 0, so a last record needs no line break. When
// the answer is false, len is left as it was.
bool CsvReader::LineEndAt(size_t at, size_t& len) const {
  if (at >= text_.size()) {
    len = 0;
    return true;
  }
  char c = text_[at];
  if (c == '\n') {
    len = 1;
    return true;
  }
  if (c == '\r') {
    if (opt_.cr_is_newline) {
      len = 1;
      return true;
    }
    if (at + 1 < text_.size() && text_[at + 1] == '\n') {
      len = 2;
      return true;
    }
    if (at + 1 == text_.size()) {  // a CR right before the end is dropped
      len = 1;
      return true;
    }
  }
  return false;
}

base::Status CsvReader::AddField(Row& row, std::string&& field) {
  // Checked before the push, so a row never holds more than max_fields.
  if (row.size() >= opt_.max_fields) {
    return base::Fail(NotCSV(fmt::format(
        "a line of this file has more than {} fields, more than any table we "
        "can import. "
        "Check that it is a table with one record per line and bring it again",
        opt_.max_fields)));
  }
  row.push_back(std::move(field));
  return base::Ok();
}

base::Result<bool> CsvReader::Next(Row& row) {
  row.clear();
  row.reserve(last_width_);
  const size_t n = text_.size();
  // Skip empty lines.
  size_t nl = 0;
  // Since pos_ is before the end here, a line end is at least one byte long and the loop must
  // advance.
  while (pos_ < n && LineEndAt(pos_, nl)) {
    pos_ += nl;
    ++number_;
  }
  if (pos_ >= n) return false;
  ++number_;

  const char delim = opt_.delimiter;
  const char* data = text_.data();
  auto too_long = [&]() {
    return base::Fail(
        NotCSV(fmt::format("one of its cells is longer than {} bytes, which no "
                           "field can hold. Check that "
                           "its quotes are balanced, or export the sheet as "
                           "CSV again and bring that",
                           opt_.max_field_bytes)));
  };
  while (true) {
    // The end of the text also lands here, so a delimiter as the last byte yields one more empty
    // field: "a," has two.
    if (pos_ >= n || data[pos_] != '"') {
      // Unquoted field: up to the delimiter or the line end.
      size_t start = pos_;
      size_t end = pos_;
      bool at_delim = false;
      while (end < n) {
        char c = data[end];
        if (c == delim) {
          at_delim = true;
          break;
        }
        // A CR that ends no line fails the second test and stays in the field.
        if ((c == '\n' || c == '\r') && LineEndAt(end, nl)) break;
        ++end;
      }
      if (end - start > opt_.max_field_bytes) return too_long();
      ORVANE_RETURN_IF_ERROR(
          AddField(row, std::string(data + start, end - start)));
      if (at_delim) {
        pos_ = end + 1;
        continue;
      }
      // Asked again because the scan may have run to the end of the text without setting nl.
      LineEndAt(end, nl);
      pos_ = end + nl;
      last_width_ = row.size();
      return true;
    }
    // Quoted field.
    ++pos_;
    std::string field;
    while (true) {
      if (pos_ >=
          n) {  // the input ended inside the quotes: the field takes it all
        ORVANE_RETURN_IF_ERROR(AddField(row, std::move(field)));
        return true;
      }
      const void* q = std::memchr(data + pos_, '"', n - pos_);
      size_t stop = q ? static_cast<const char*>(q) - data : n;
      // Copy up to the quote, turning line ends into LF.
      for (size_t i = pos_; i < stop; ++i) {
        char c = data[i];
        if (c == '\r') {
          if (opt_.cr_is_newline) {
            field.push_back('\n');
          } else if (i + 1 < n && data[i + 1] == '\n') {
            // CR LF: the LF follows
          } else if (i + 1 == n) {
            // dropped before the end
          } else {
            field.push_back('\r');
          }
          continue;
        }
        field.push_back(c);
      }
      if (field.size() > opt_.max_field_bytes) return too_long();
      // With no closing quote left, moving to the end makes the next turn store what was gathered.
      if (q == nullptr) {
        pos_ = n;
        continue;
      }
      pos_ = stop + 1;
      if (pos_ < n && data[pos_] == '"') {  // "" is one quote
        field.push_back('"');
        ++pos_;
        continue;
      }
      if (pos_ < n && data[pos_] == delim) {
        ++pos_;
        ORVANE_RETURN_IF_ERROR(AddField(row, std::move(field)));
        break;  // next field
      }
      if (LineEndAt(pos_, nl)) {
        pos_ += nl;
        ORVANE_RETURN_IF_ERROR(AddField(row, std::move(field)));
        last_width_ = row.size();
        return true;
      }
      // The field then goes on to the next quote, so "a"b" reads as a"b.
      field.push_back('"');  // a bare quote is text
    }
  }
}

bool FieldNeedsQuotes(std::string_view field) {
  if (field.empty()) return false;
  for (char c : field) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  size_t i = 0;
  // Only the first character matters here: " a" is quoted, "a " is not.
  return base::IsUnicodeSpace(NextRune(field, i));
}

base::Status CsvWriter::WriteFields(const std::string_view* fields,
                                    size_t count) {
  for (size_t k = 0; k < count; ++k) {
    if (k > 0) out_.push_back(',');
    std::string_view f = fields[k];
    if (!FieldNeedsQuotes(f)) {
      out_.append(f);
      continue;
    }
    out_.push_back('"');
    for (char c : f) {
      if (c == '"') out_.push_back('"');
      out_.push_back(c);
    }
    out_.push_back('"');
  }
  out_.push_back('\n');
  // The cap covers everything in out_, including text there before this writer, and is tested once
  // the record has been appended.
  if (static_cast<int64_t>(out_.size()) > max_bytes_)
    return base::Fail(ErrTooLarge());
  return base::Ok();
}

base::Status CsvWriter::Write(const Row& record) {
  // Records of up to 32 fields need no allocation. The views point into record, which outlives the
  // call.
  std::string_view small[32];
  std::vector<std::string_view> big;
  std::string_view* fields = small;
  if (record.size() > 32) {
    big.assign(record.begin(), record.end());
    fields = big.data();
  } else {
    for (size_t k = 0; k < record.size(); ++k) small[k] = record[k];
  }
  return WriteFields(fields, record.size());
}

}  // namespace orvane::csvload
