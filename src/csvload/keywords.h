// What a column is named as, from the words of its header alone.
#ifndef ORVANE_CSVLOAD_KEYWORDS_H_
#define ORVANE_CSVLOAD_KEYWORDS_H_

#include <string_view>

namespace orvane::csvload {

bool WebsiteNamed(std::string_view header);
bool MoneyNamed(std::string_view header);
// A header can pass both this test and MoneyNamed, as "Total" does, so a caller that wants one
// answer must choose which to ask first.
bool MeasureNamed(std::string_view header);
bool CardDigitsNamed(std::string_view header);
bool TagsNamed(std::string_view header);
bool DateNamed(std::string_view header);
bool DurationNamed(std::string_view header);
bool TaxNumberNamed(std::string_view header);
bool PostalCodeNamed(std::string_view header);
bool NotesNamed(std::string_view header);
bool StreetAddressNamed(std::string_view header);
bool WholeAddressNamed(std::string_view header);
bool ReferenceNamed(std::string_view header);
// Narrower than ReferenceNamed, which accepts every header accepted here.
bool CodeNamed(std::string_view header);
bool OutOfStockNamed(std::string_view header);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_KEYWORDS_H_
