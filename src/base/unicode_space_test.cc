#include "base/unicode_space.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

namespace orvane::base {
namespace {

// The table agrees with the Unicode database over every code point: the
// controls the property names, and the space, line and paragraph separators.
TEST(UnicodeSpaceTest, MatchesTheUnicodeDatabase) {
  int spaces = 0;
  for (char32_t c = 0; c < 0x110000; ++c) {
    const bool control = (c >= '\t' && c <= '\r') || c == 0x85;
    const utf8proc_category_t cat =
        utf8proc_category(static_cast<utf8proc_int32_t>(c));
    const bool separator = cat == UTF8PROC_CATEGORY_ZS ||
                           cat == UTF8PROC_CATEGORY_ZL ||
                           cat == UTF8PROC_CATEGORY_ZP;
    EXPECT_EQ(IsUnicodeSpace(c), control || separator)
        << std::hex << static_cast<uint32_t>(c);
    spaces += IsUnicodeSpace(c) ? 1 : 0;
  }
  EXPECT_EQ(spaces, 25);
}

TEST(UnicodeSpaceTest, LookAlikesAndBadCodePointsAreNotSpace) {
  // Zero-width characters, the Mongolian vowel separator (category Cf since
  // Unicode 6.3), the byte-order mark, and what a decoder gives for bad bytes.
  for (char32_t c : {char32_t{0x0}, char32_t{0x1C}, char32_t{0x180E},
                     char32_t{0x200B}, char32_t{0x2060}, char32_t{0xFEFF},
                     char32_t{0xFFFD}, char32_t{0xFFFFFFFF}}) {
    EXPECT_FALSE(IsUnicodeSpace(c)) << std::hex << static_cast<uint32_t>(c);
  }
}

}  // namespace
}  // namespace orvane::base
