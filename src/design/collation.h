// The order text is sorted in for people: the Unicode collation algorithm's
// root order (ICU), at its first level only, so that case and accents do not
// part two words ("Zoe", "Zoë" and "ZOE" are one word to it) while letters
// that are letters of their own keep their place ("Łukasz" among the words in
// "l", "Þór" after "z"), with runs of digits compared by their value ("Item
// 9" before "Item 10"). The page sorts with Intl.Collator("en", {sensitivity:
// "base", numeric: true}), the same order.
//
// A collation key is a string of bytes that compares, byte by byte as
// unsigned values and a key that begins another first, as its text compares
// under the order. Keys hold no zero byte.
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

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_COLLATION_H_
