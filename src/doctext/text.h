// The text steps every document kind shares: cleaning bytes into UTF-8, taking
// embedded files out of contact cards, and the final trim and cut to the most
// text one answer carries.
#ifndef ORVANE_DOCTEXT_TEXT_H_
#define ORVANE_DOCTEXT_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::doctext {

// The most bytes of text one document gives.
inline constexpr size_t kMaxTextBytes = 60000;

struct Extracted {
  std::string text;
  bool truncated = false;  // the text was longer and was cut
};

// A leading byte-order mark removed, bytes that are not valid UTF-8 dropped,
// every CR LF turned into LF.
std::string CleanText(std::string_view bytes);

// Bytes that are not valid UTF-8 dropped (a genuine U+FFFD stays).
std::string ValidUtf8Only(std::string_view bytes);

// A contact card without the properties that carry embedded files (PHOTO,
// LOGO, SOUND, KEY, with any group prefix), their folded lines included.
std::string StripEmbeddedFiles(std::string_view card);

// The text trimmed of white space at both ends and cut to `max` bytes, the cut
// moved back so that no character is split.
Extracted Finish(std::string_view text, size_t max = kMaxTextBytes);

// Whether the text holds nothing but white space.
bool Blank(std::string_view text);

}  // namespace orvane::doctext

#endif  // ORVANE_DOCTEXT_TEXT_H_
