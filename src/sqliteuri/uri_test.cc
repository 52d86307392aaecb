/*
 * Compares whole URIs with texts written out by hand, so a change in which bytes are kept, in the
 * order of names or in the separators fails a case. A table of cases drives URI, and a separate
 * test covers the space that SqliteURI writes differently.
 */
#include "sqliteuri/uri.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace orvane::sqliteuri {
namespace {

// The values are deliberately not in alphabetical order: names are sorted in the URI, but the
// values of one name keep the order given.
const Params kAppPragmas = {
    {"_pragma",
     {"busy_timeout(5000)", "journal_mode(WAL)", "foreign_keys(on)"}}};

struct UriCase {
  // Also becomes the suffix of the generated test name, so it must be unique and made of letters
  // and digits.
  const char* name;
  std::string path;
  Params params;
  std::string want;
};

// Names the case in test listings and failures instead of dumping its bytes.
void PrintTo(const UriCase& c, std::ostream* os) { *os << c.name; }

class UriTest : public testing::TestWithParam<UriCase> {};

TEST_P(UriTest, BuildsGoldenString) {
  const UriCase& c = GetParam();
  EXPECT_EQ(URI(c.path, c.params), c.want);
}

// In the case with three names, "vfs" is given first but comes last, and "_pragma" leads because
// '_' sorts before lower-case letters. The accented letter is two bytes in UTF-8 and yields two
// escapes.
INSTANTIATE_TEST_SUITE_P(
    Golden, UriTest,
    testing::Values(
        UriCase{
            "PlainAbsolute", "/home/u/apps/a.db", {}, "file:/home/u/apps/a.db"},
        UriCase{"Relative", "apps/a.db", {}, "file:apps/a.db"},
        UriCase{"SpaceAndHash",
                "/tmp/my dir/#1.db",
                {},
                "file:/tmp/my%20dir/%231.db"},
        UriCase{"KeptPunctuation",
                "/x/a:b@c$d&e+f=g~h-_.db",
                {},
                "file:/x/a:b@c$d&e+f=g~h-_.db"},
        UriCase{"EscapedPunctuation",
                "/x/a;b,c?d%e",
                {},
                "file:/x/a%3Bb%2Cc%3Fd%25e"},
        UriCase{"NonAscii", "/x/caf\xC3\xA9.db", {}, "file:/x/caf%C3%A9.db"},
        UriCase{
            "AppPragmas", "/a.db", kAppPragmas,
            "file:/"
            "a.db?_pragma=busy_timeout%285000%29&_pragma=journal_mode%28WAL%29"
            "&_pragma=foreign_keys%28on%29"},
        UriCase{
            "SortedNamesWithKey",
            "/a.db",
            {{"vfs", {"adiantum"}},
             {"hexkey", {"00ff"}},
             {"_pragma", {"foreign_keys(on)"}}},
            "file:/a.db?_pragma=foreign_keys%28on%29&hexkey=00ff&vfs=adiantum"},
        UriCase{"QueryEncoding",
                "/a.db",
                {{"textkey", {"a b+c/d&e=f~g"}}},
                "file:/a.db?textkey=a+b%2Bc%2Fd%26e%3Df~g"}),
    [](const testing::TestParamInfo<UriCase>& info) {
      return std::string(info.param.name);
    });

TEST(SqliteUriTest, WritesSpaceAsPercent20SoPlusStaysDistinct) {
  Params p = {{"textkey", {"a b+c"}}};
  EXPECT_EQ(SqliteURI("/my dir/a.db", p),
            "file:/my%20dir/a.db?textkey=a%20b%2Bc");
}

}  // namespace
}  // namespace orvane::sqliteuri
