// Option words a field still holds after it stopped being a choice field: the
// stored option values of such a field are shown, sorted and searched by their
// labels.
#ifndef ORVANE_DESIGN_HELD_WORDS_H_
#define ORVANE_DESIGN_HELD_WORDS_H_

#include <map>
#include <optional>
#include <string>

#include "base/json.h"
#include "design/field.h"

namespace orvane::design {

// Option value to label, in value byte order.
using WordTable = std::map<std::string, std::string, std::less<>>;

// The shelved options of a field with a non-empty label, value to label (a
// value listed twice keeps its last label). None for a missing field, a
// "select" field, or a field without such options.
std::optional<WordTable> HeldChoiceWords(const Field* field);

// The value with every text found in the table replaced by its label, lists
// rebuilt element by element (nested lists too); anything else unchanged.
json::Value HeldWords(const WordTable& words, const json::Value& value);

// The text form of a value (ValueText; a missing value gives ""), replaced by
// its label when the table holds it. `words` may be null.
std::string HeldWord(const WordTable* words, const json::Value* value);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_HELD_WORDS_H_
