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

}  // namespace
}  // namespace orvane::base
