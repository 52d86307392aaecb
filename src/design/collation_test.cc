#include "design/collation.h"

#include <gtest/gtest.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <random>
#include <vector>

namespace orvane::design {
namespace {

// The record tables keep the first bytes of a key per record and read the
// whole key only when those tie: a prefix must begin the whole key, and keys
// padded with zero bytes must not collide.
TEST(CollationKey, APrefixBeginsTheWholeKey) {
  const std::string texts[] = {"", "a", "Łukasz", "Item 1234567890 b",
                               "Wolfeschlegelsteinhausen Ø", "Straße", "เบิร์ด",
                               "さくら", "王李张",
                               // Each character a key of many bytes.
                               "ﷺﷺﷺﷺﷺﷺﷺﷺﷺﷺ", std::string("x\0y", 3)};
  for (const std::string& text : texts) {
    const std::string whole = CollationKey(text);
    EXPECT_EQ(whole.find('\0'), std::string::npos) << text;
    for (size_t n = 0; n <= whole.size() + 2; ++n)
      EXPECT_EQ(CollationKeyPrefix(text, n), whole.substr(0, n)) << text << n;
  }
}

// ICU's own key of a text under the same order, as ucol_getSortKey gives it
// (without its closing zero byte).
std::string IcuKey(const UCollator* c, const std::string& text) {
  std::vector<UChar> units(text.size() + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()),
                       &length, text.data(), static_cast<int32_t>(text.size()),
                       0xFFFD, nullptr, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  std::string key(4 * text.size() + 16, '\0');
  int32_t n = ucol_getSortKey(c, units.data(), length,
                              reinterpret_cast<uint8_t*>(key.data()),
                              static_cast<int32_t>(key.size()));
  if (n > static_cast<int32_t>(key.size())) {
    key.resize(static_cast<size_t>(n));
    n = ucol_getSortKey(c, units.data(), length,
                        reinterpret_cast<uint8_t*>(key.data()), n);
  }
  key.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
  return key;
}

// Keys, whole and cut short, are ICU's keys of the root order at its first
// level with digit runs by value, whichever way they are made: texts of
// plain ASCII letters, digits and marks, letters that join with what
// follows ("l·"), combining marks, other scripts, in random mixes.
TEST(CollationKey, KeysAreIcusOwn) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* icu = ucol_open("", &status);
  ucol_setStrength(icu, UCOL_PRIMARY);
  ucol_setAttribute(icu, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
  ASSERT_TRUE(U_SUCCESS(status));
  const std::vector<std::string> pieces = {"a",
                                           "Z",
                                           "q",
                                           " ",
                                           "l",
                                           "L",
                                           "\xC2\xB7",
                                           "\xCE\x87",
                                           "7",
                                           "42",
                                           "-",
                                           ".",
                                           "'",
                                           "\t",
                                           "é",
                                           "e\xCC\x81",
                                           "ß",
                                           "Ł",
                                           "ı",
                                           "ﷺ",
                                           "王",
                                           "เ",
                                           "ก",
                                           "Ø",
                                           "ǅ",
                                           "ﬁ",
                                           "@",
                                           "~",
                                           "0",
                                           "Item",
                                           "the quick brown fox",
                                           std::string("\0", 1)};
  std::mt19937 rng(5);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int count = std::uniform_int_distribution<int>(1, 9)(rng);
    for (int i = 0; i < count; ++i) {
      text += pieces[std::uniform_int_distribution<size_t>(
          0, pieces.size() - 1)(rng)];
    }
    const std::string want = IcuKey(icu, text);
    ASSERT_EQ(CollationKey(text), want) << text;
    for (size_t n = 0; n <= want.size() + 1; ++n)
      ASSERT_EQ(CollationKeyPrefix(text, n), want.substr(0, n)) << text << n;
  }
  ucol_close(icu);
}

TEST(CollationKey, IllFormedBytesReadAsTheReplacementCharacter) {
  EXPECT_EQ(CollationKey("a\xff"), CollationKey("a\xEF\xBF\xBD"));
  EXPECT_EQ(CollationKey("\xC3"), CollationKey("\xEF\xBF\xBD"));
}

}  // namespace
}  // namespace orvane::design
