// Option words a field still holds after it stopped being a choice field: the
// stored option values of such a field are shown, and searched, by their
// labels.
#ifndef ORVANE_SEARCH_HELD_CHOICE_H_
#define ORVANE_SEARCH_HELD_CHOICE_H_

#include <map>
#include <optional>
#include <string>

#include "base/json.h"
#include "design/field.h"

namespace orvane::search {

// Option value to label, in value byte order.
using WordTable = std::map<std::string, std::string, std::less<>>;

// The shelved options of a field with a non-empty label, value to label (a
// value listed twice keeps its last label). None for a missing field, a
// "select" field, or a field without such options.
std::optional<WordTable> HeldChoiceWords(const design::Field* field);

// The value with every text found in the table replaced by its label, lists
// rebuilt element by element (nested lists too); anything else unchanged.
json::Value HeldWords(const WordTable& words, const json::Value& value);

}  // namespace orvane::search

#endif  // ORVANE_SEARCH_HELD_CHOICE_H_
