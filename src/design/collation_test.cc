#include "design/collation.h"

#include <gtest/gtest.h>

namespace orvane::design {
namespace {

// The record tables keep the first bytes of a key per record and read the
// whole key only when those tie: a prefix must begin the whole key, and keys
// padded with zero bytes must not collide.
TEST(CollationKey, APrefixBeginsTheWholeKey) {
  const std::string texts[] = {"",
                               "a",
                               "Łukasz",
                               "Item 1234567890 b",
                               "Wolfeschlegelsteinhausen Ø",
                               "Straße",
                               "เบิร์ด",
                               "さくら",
                               "王李张",
                               std::string("x\0y", 3)};
  for (const std::string& text : texts) {
    const std::string whole = CollationKey(text);
    EXPECT_EQ(whole.find('\0'), std::string::npos) << text;
    for (size_t n = 0; n <= whole.size() + 2; ++n)
      EXPECT_EQ(CollationKeyPrefix(text, n), whole.substr(0, n)) << text << n;
  }
}

TEST(CollationKey, IllFormedBytesReadAsTheReplacementCharacter) {
  EXPECT_EQ(CollationKey("a\xff"), CollationKey("a\xEF\xBF\xBD"));
  EXPECT_EQ(CollationKey("\xC3"), CollationKey("\xEF\xBF\xBD"));
}

}  // namespace
}  // namespace orvane::design
