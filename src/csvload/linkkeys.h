// The vocabulary of links between imported tables and record types: which
// headers name another record type, which values are blank, how loosely two
// key values may be compared and still count as equal, and the text of a
// stored value for comparison with cells.
#ifndef ORVANE_CSVLOAD_LINKKEYS_H_
#define ORVANE_CSVLOAD_LINKKEYS_H_

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"

namespace orvane::csvload {

// Lower-cased, only "a" to "z" and "0" to "9" kept.
std::string NormName(std::string_view text);
// The singular entity a record type or header names: "tblCustomers" gives
// "customer".
std::string EntityOf(std::string_view text);
// Whether the header points at the target type ("customer_id",
// "billing_customer_id", "order_customer_id" in a table of orders).
bool NamesTarget(std::string_view header, std::string_view target_type,
                 std::string_view source_type = "");
// Whether the header reads as a key's ("#", an id word at the end).
bool IdShapedName(std::string_view header, bool first_column);
// "0", "-1" and the like: what exports write where a row has no key.
bool PlaceholderKey(std::string_view lower_value);

// The key value normalised at a level from 0 (trimmed) to 5 (braces,
// thousands separators, a ".0" tail, letter case and leading zeros gone).
std::string NormLevel(std::string_view value, int level);

// The loosest level under which the key values stay distinct, with the index
// from each value so normalised to the value.
struct KeyIndex {
  int level = 0;
  std::unordered_map<std::string, std::string> index;
};
KeyIndex BuildKeyIndex(const std::vector<std::string>& values);

std::vector<std::string> NonBlankOf(const std::vector<std::string>& values);

// The text of a stored value for comparison with cells: texts as stored,
// numbers in plain decimal notation, truth values as "true" and "false",
// lists and objects as compact JSON, no value as "".
std::string KeyString(const json::Value* value);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_LINKKEYS_H_
