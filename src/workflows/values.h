// Small value helpers every part of the workflow engine shares: the one loose
// text rendering of a value and the loose equality built on it, the normal
// form of an acting identity, and the readings of parameters as lists of texts
// and as integers.
#ifndef ORVANE_WORKFLOWS_VALUES_H_
#define ORVANE_WORKFLOWS_VALUES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace orvane::workflows {

// The loose rendering: "" for absent and null, texts as they are, numbers as
// their exact text, true/false, lists "[a b]" and objects "map[k:v]" in key
// order with null elements as "<nil>". Numbers the engine computes are held as
// plain decimal text (see NumberValue in calc.h), so they render that way too.
std::string Stringify(const json::Value* v);
inline std::string Stringify(const json::Value& v) { return Stringify(&v); }

// Two values are loosely equal when their renderings are equal byte for byte.
bool LooseEqual(const json::Value* a, const json::Value* b);

// "user:", "group:" and "role:" texts stay; any other non-empty text is a user
// and gets "user:" in front; empty stays empty.
std::string ActorIdentity(std::string_view text);

// True for a text that begins "user:", "group:" or "role:".
bool IsPersonText(std::string_view text);

// 36 characters, hyphens at 8, 13, 18 and 23, hexadecimal digits (either case)
// everywhere else.
bool IsRecordIdShape(std::string_view text);

// A list of texts as it is; a list of other values as their trimmed loose
// renderings, blanks left out; a single non-blank text as a one-element list;
// anything else empty.
std::vector<std::string> StringList(const json::Value* v);

// An integer as it is, a number with a fraction 0 ("2.5" → 0 like any exact
// number that is not whole); anything else 0.
int64_t ToInt(const json::Value* v);

// ASCII white space trimmed from both ends (what the engine calls blank).
std::string_view TrimBlank(std::string_view s);
bool IsBlank(std::string_view s);

// The title of a record as texts show it: trimmed, "(untitled)" when empty.
std::string TitleOrUntitled(std::string_view title);

}  // namespace orvane::workflows

#endif  // ORVANE_WORKFLOWS_VALUES_H_
