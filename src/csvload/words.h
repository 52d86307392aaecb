// Header words: the one header normalisation and word split of the import, and
// the key columns of a table. The import planning uses these too.
#ifndef ORVANE_CSVLOAD_WORDS_H_
#define ORVANE_CSVLOAD_WORDS_H_

#include <string>
#include <string_view>
#include <vector>

#include "csvload/text.h"

namespace orvane::csvload {

// Trimmed, lower-cased, only "a" to "z" and "0" to "9" kept ("Unit Price (€)"
// gives "unitprice").
std::string NormalizeHeader(std::string_view text);

// The lower-case words of a header: split at runs of other than ASCII letters
// and digits, each piece cut into digit runs, lower-case runs and capital-led
// runs ("HTMLParser" gives html, parser); a single word ending in an id word is
// split before it ("customerid").
std::vector<std::string> Tokenize(std::string_view header);

// Whether the word is one of the id words ("id", "no", "code", "key" ...).
bool IsKeyWord(std::string_view word);
// Whether the word is one of the thing-code words ("order", "item", "invoice"
// ...).
bool IsThingCodeWord(std::string_view word);
// Cell values that count as blank ("", "null", "n/a", "-" ...), compared
// trimmed and lower-cased.
bool Blankish(std::string_view value);

// The columns whose values can identify the rows, ascending.
std::vector<size_t> KeyColumns(const Row& headers,
                               const std::vector<Row>& rows);

// Whether a field name ends in "_" and a first- or last-name key with "name" in
// it, or "surname" (billing_first_name).
bool IsRoleNamePart(std::string_view name);
bool IsFirstNameKey(std::string_view name);
bool IsLastNameKey(std::string_view name);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_WORDS_H_
