#include "attachments/filename_header.h"

#include <gtest/gtest.h>

namespace orvane::attachments {
namespace {

TEST(DecodeFilenameHeader, Cases) {
  struct Case {
    std::string header;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"report.pdf", "report.pdf"},
      {"my%20report%C3%A9.pdf", "my report\xC3\xA9.pdf"},
      {"a+b.txt", "a+b.txt"},
      {"100%.txt", "100%.txt"},
      {"50%zz.txt", "50%zz.txt"},
      {"end%4", "end%4"},
      {"%2E%2E%2Fetc", "../etc"},  // a name, never a path: kept as text
      // Control characters go, whether escaped or raw.
      {"a%00b%0Ac%0D%09d%7F.txt", "abcd.txt"},
      {std::string("raw\0nul\x1b.txt", 12), "rawnul.txt"},
      {"c1%C2%85%C2%9Fx", "c1x"},
      {"keep%C2%A0nbsp", "keep\xC2\xA0nbsp"},
      {"bad%zz%00", "bad%zz%00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeFilenameHeader(c.header), c.want) << c.header;
  }
}

}  // namespace
}  // namespace orvane::attachments
