// The order text is sorted in for people: the Unicode collation algorithm's
// root order (ICU), at its first level only, so that case and accents do not
// part two words ("Zoe", "Zoë" and "ZOE" are one word to it), letters that
// no decomposition ties to another stand where readers look for them
// ("Łukasz" among the words in "l", "Straße" as "Strasse", "Þór" after "z"),
// and runs of digits compare by their value ("Item 9" before "Item 10"). The
// page sorts with Intl.Collator("en", {sensitivity: "base", numeric: true}),
// the same order.
//
// A collation key is a string of bytes that compares, byte by byte as
// unsigned values and a key that begins another first, as its text compares
// under the order. Keys hold no zero byte. They follow the order of the ICU
// the program runs with, which a newer ICU may refine: keys are for the
// process that made them, and whatever keeps one in a file must drop it when
// ICU's version of the order (ucol_getVersion) is another.
#ifndef ORVANE_DESIGN_COLLATION_H_
#define ORVANE_DESIGN_COLLATION_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::design {

// The whole key of a text (UTF-8; ill-formed bytes read as U+FFFD).
std::string CollationKey(std::string_view text);

// The first `bytes` bytes of the text's key (the whole key when it is
// shorter), reading no more of the text than they take.
std::string CollationKeyPrefix(std::string_view text, size_t bytes);

// The version of the order the keys follow (ICU's ucol_getVersion, or a
// mark of its own when ICU's data is missing): keys kept in a file are good
// only under the same version.
std::string CollationVersion();

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_COLLATION_H_
