// Small text helpers the assistant's files share: trimming, lower-casing,
// cutting at a character count, and the Unicode tests its word rules need.
#ifndef ORVANE_ASSISTANT_TEXT_H_
#define ORVANE_ASSISTANT_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::assistant {

// White space at both ends removed (ASCII white space and the Unicode spaces
// a model or a person may type: no-break space, the general punctuation
// spaces, line and paragraph separators, ideographic space).
std::string_view Trim(std::string_view s);
bool IsBlank(std::string_view s);
// ASCII letters lower-cased; other bytes as they are.
std::string LowerAscii(std::string_view s);
// Every letter lower-cased (Unicode).
std::string LowerText(std::string_view s);
// The first `n` characters (code points; an invalid byte counts as one).
std::string_view CutChars(std::string_view s, size_t n);
bool Contains(std::string_view s, std::string_view part);
bool ContainsAny(std::string_view s,
                 const std::vector<std::string_view>& words);
// Every occurrence of `from` replaced by `to`.
std::string ReplaceAll(std::string_view s, std::string_view from,
                       std::string_view to);
// The code points of `s`; an invalid byte becomes U+FFFD.
std::vector<char32_t> Runes(std::string_view s);
void AppendRune(std::string& out, char32_t r);
// Decodes one character at `pos`; `len` receives its length (1 for an invalid
// byte, with -1 returned).
int32_t RuneAt(std::string_view s, size_t pos, size_t* len);
bool IsLetter(char32_t r);
bool IsDigit(char32_t r);
bool IsUpper(char32_t r);
// The text written with typographic care by a person: the first letter
// upper-cased (ASCII only).
std::string UpperFirst(std::string_view s);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_TEXT_H_
