#include "base/ascii.h"

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

TEST(TrimAsciiSpaceTest, TrimsBothEndsOnly) {
  struct Case {
    std::string_view in, want;
  };
  for (const Case& c :
       {Case{"", ""}, Case{" \t\r\n\v\f", ""}, Case{"  a b  ", "a b"},
        Case{"\nname.txt\r\n", "name.txt"},
        // A no-break space is not ASCII white space.
        Case{"\xC2\xA0x", "\xC2\xA0x"}}) {
    EXPECT_EQ(TrimAsciiSpace(c.in), c.want) << "input: " << c.in;
  }
}

TEST(EqualsIgnoringAsciiCaseTest, FoldsAsciiLettersOnly) {
  struct Case {
    std::string_view a, b;
    bool want;
  };
  for (const Case& c :
       {Case{"", "", true}, Case{"Content-Type", "content-type", true},
        Case{"NaN", "nan", true}, Case{"abc", "abcd", false},
        Case{"a-b", "a_b", false},
        // '@' and '`' sit beside the letters; they are not folded.
        Case{"@", "`", false}, Case{"[", "{", false},
        // Other bytes, UTF-8 included, must match exactly.
        Case{"ÃtÃ©", "Ã©tÃ©", false}, Case{"Ã©TÃ©", "Ã©tÃ©", true}}) {
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.want) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace orvane::base
