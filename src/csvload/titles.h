// The title field of a record type an import creates, its suffix field, and
// the word tests the import applies to headers: whether a header names an
// identifier or code, and whether it names the code of a product or part.
#ifndef ORVANE_CSVLOAD_TITLES_H_
#define ORVANE_CSVLOAD_TITLES_H_

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "design/field.h"

namespace orvane::csvload {

// What the file's columns hold, by field name (filled from the upload before
// any choice rests on them).
struct ColumnFacts {
  std::set<std::string> blank;   // no non-blank cell
  std::set<std::string> weak;    // sparse, one repeated value, or bare times
  std::set<std::string> opaque;  // identifiers such as UUIDs and hashes
  std::map<std::string, double> variety;                   // distinct / filled
  std::map<std::string, std::vector<std::string>> sample;  // first 200 cells
};

// The field that names each record; empty when there are no fields.
std::string TitleFieldOfFile(const std::vector<design::Field>& fields,
                             const ColumnFacts& facts);
// The general rules under TitleFieldOfFile.
std::string PickTitleField(const std::vector<design::Field>& fields,
                           const ColumnFacts& facts);
// The field written after the title (a surname after a first name), or "".
std::string TitleSuffixField(const std::vector<design::Field>& fields,
                             const ColumnFacts& facts, std::string_view title);

bool IsFirstName(std::string_view name);
bool IsLastName(std::string_view name);

// Order #, Invoice No, SKU, custno, Zipcode.
bool IdentifierHeader(std::string_view header);
// custno, invoicenum, zipcode: a stem of the identifier stems glued to an
// identifier suffix.
bool RunTogetherIdentifier(std::string_view word);
// Part No, Item #, partno, Product Code.
bool ThingCodeHeader(std::string_view header);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_TITLES_H_
