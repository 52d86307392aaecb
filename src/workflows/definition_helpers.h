// Small pieces shared by the checks and repairs of workflow definitions that
// the assistant writes: reading a definition object with the engine, the
// literal texts of a value, a field name in words, joining phrases, a name
// made from a sentence, and a cleaned list of texts.
#ifndef ORVANE_WORKFLOWS_DEFINITION_HELPERS_H_
#define ORVANE_WORKFLOWS_DEFINITION_HELPERS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "workflows/workflows.h"

namespace orvane::workflows {

// The object encoded and read back by the engine under the id "proposed",
// checked as a stored definition is; the engine's error as it is.
base::Result<Definition> ParseDefinitionMap(const json::Object& def);

// The texts of a value that hold no token: a non-empty text without "{{",
// or such items of a list, in order; nothing for any other value.
std::vector<std::string> LiteralStrings(const json::Value* v);

// A field name as words: "_" and "-" become spaces, then the ends are
// trimmed.
std::string FieldWords(std::string_view name);

// "", "a", "a X b", "a, b X c".
std::string JoinWith(const std::vector<std::string>& items,
                     std::string_view last_separator);

// At most the first seven words of the sentence, without its final ".", "!"
// and "?", first letter upper-cased; "Workflow" when nothing is left.
std::string NameFromPrompt(std::string_view sentence);

// Every entry trimmed, the empty ones left out; never null in JSON.
std::vector<std::string> NonEmptyStrings(const std::vector<std::string>& in);

// The text with its first character upper-cased (letters outside ASCII
// too).
std::string UpperFirst(std::string_view s);

// The text in lower case (letters outside ASCII too).
std::string LowerText(std::string_view s);

// "{{<root>.payload.<name>}}" exactly, the name of ASCII letters, digits and
// "_": the name; otherwise empty.
std::string_view PayloadTokenName(std::string_view text, std::string_view root);

}  // namespace orvane::workflows

#endif  // ORVANE_WORKFLOWS_DEFINITION_HELPERS_H_
