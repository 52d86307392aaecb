// Turning record values into the plain text the full-text index holds:
// Unicode white space, HTML character references, rich text and the text of
// one field value.
#ifndef ORVANE_SEARCH_TEXT_H_
#define ORVANE_SEARCH_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace orvane::search {

// True for the white space characters of Unicode: the ASCII controls TAB to
// CR, U+0085 and every separator (categories Zs, Zl, Zp, so U+00A0 too).
bool IsUnicodeSpace(char32_t c);

// The pieces of `text` between runs of Unicode white space; no empty piece.
// Bytes that are not UTF-8 count as ordinary characters.
std::vector<std::string_view> SplitOnSpace(std::string_view text);

// Decodes HTML character references as a browser does in text: "&#233;",
// "&#xE9;", "&eacute;" and the legacy names that may go without ";"
// ("&copy2026" gives "©2026"). A numeric reference to NUL, a surrogate or a
// code point past U+10FFFF gives U+FFFD, and 0x80 to 0x9F are read as
// Windows-1252. A reference that names nothing is left as it stands.
std::string DecodeEntities(std::string_view text);

// Rich text as plain words: every tag becomes a space, references are decoded
// and white space runs collapse to single spaces, trimmed at both ends.
std::string FlattenHTML(std::string_view html);

// The text of one field value: a text itself; a number its exact JSON text; a
// list of texts the texts joined by single spaces; any other list the non-empty
// texts of its elements (nested lists likewise) joined by single spaces;
// nothing for true, false, null, an object or a missing value.
std::string FieldText(const json::Value* value);

}  // namespace orvane::search

#endif  // ORVANE_SEARCH_TEXT_H_
