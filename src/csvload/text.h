// Small text helpers shared by the import readers: trimming white space, UTF-8
// walking, case changes and case-insensitive comparison. Lengths are bytes of
// UTF-8 throughout.
#ifndef ORVANE_CSVLOAD_TEXT_H_
#define ORVANE_CSVLOAD_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::csvload {

using Row = std::vector<std::string>;

// Decodes the code point at s[i] and advances i; an invalid byte gives U+FFFD
// and advances by one.
char32_t NextRune(std::string_view s, size_t& i);
void AppendUtf8(std::string& out, char32_t c);
bool ValidUtf8(std::string_view s);

// Trims Unicode white space from both ends (or one).
std::string_view Trim(std::string_view s);
std::string_view TrimLeft(std::string_view s);
std::string_view TrimRight(std::string_view s);
namespace internal {
bool FilledSlow(std::string_view s);
}  // namespace internal

// A cell is filled when it is not empty after trimming. Most cells begin with a
// printable ASCII character, which settles it at once.
inline bool Filled(std::string_view s) {
  if (s.empty()) return false;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c > ' ' && c < 0x7F) return true;
  return internal::FilledSlow(s);
}
// The cell of a possibly short row, or "".
inline std::string_view CellAt(const Row& row, size_t i) {
  return i < row.size() ? std::string_view(row[i]) : std::string_view();
}
inline bool FilledAt(const Row& row, size_t i) {
  return i < row.size() && Filled(row[i]);
}
int FilledCount(const Row& row);

std::string LowerAscii(std::string_view s);
std::string UpperAscii(std::string_view s);
// Full Unicode case changes (utf8proc); invalid bytes are kept as they are.
std::string Lower(std::string_view s);
std::string Upper(std::string_view s);
// Equality without regard to case, by Unicode case folding.
bool EqualFold(std::string_view a, std::string_view b);
// The text with every character case-folded: two texts are EqualFold exactly
// when their folded forms are equal.
std::string FoldCase(std::string_view s);
bool EqualFoldAscii(std::string_view a, std::string_view b);

bool IsAsciiDigit(char c);
bool IsAsciiLetter(char c);
bool IsAsciiUpper(char c);
bool IsAsciiLower(char c);
// Any Unicode letter.
bool IsLetter(char32_t c);
// A letter, a combining mark or a number of any script: what a name or a
// compared header keeps.
bool IsWordRune(char32_t c);
// The text composed in its compatibility form (NFKC: full-width letters become
// plain ones), every character case-folded when `fold` ("Straße" gives
// "strasse"). Text that is not UTF-8 comes back as it is.
std::string Compatible(std::string_view s, bool fold);
// The ASCII letters a Latin letter is written with when its marks are dropped
// ("é" gives "e", "æ" "ae", "ł" "l"); "" for a character of another script.
std::string LatinBase(char32_t c);
bool HasLetter(std::string_view s);
bool HasUpper(std::string_view s);

bool StartsWith(std::string_view s, std::string_view p);
bool EndsWith(std::string_view s, std::string_view p);
bool HasPrefixFold(std::string_view s,
                   std::string_view p);  // ASCII case-insensitive
bool HasSuffixFold(std::string_view s, std::string_view p);
bool Contains(std::string_view s, std::string_view p);
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string ReplaceAll(std::string_view s, std::string_view from,
                       std::string_view to);
// Counts non-overlapping occurrences.
size_t Count(std::string_view s, std::string_view p);

// The row a spreadsheet shows each data row of a table on. Where nothing else
// is known, the header is row 1 and the data rows follow it.
using RowNumbers = std::vector<int64_t>;
inline int64_t RowNumberAt(const RowNumbers& at, size_t i) {
  return i < at.size() ? at[i] : static_cast<int64_t>(i) + 2;
}

// The lower-case English words of a small integer count ("row"/"rows").
inline std::string_view Plural(int64_t n, std::string_view one,
                               std::string_view many) {
  return n == 1 ? one : many;
}

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_TEXT_H_
