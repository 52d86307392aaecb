/*
 * Runs ParseFlags over two tables of argument lists: one whose parsing succeeds, compared with the
 * complete resulting settings, and one that must end the process, compared by status and message.
 */
#include "flags.h"

#include <gtest/gtest.h>

namespace orvane::desktop {
namespace {

TEST(ParseFlagsTest, AcceptsBothDashFormsAndBothValueForms) {
  struct Case {
    std::vector<std::string> args;
    std::string dir, addr;
    bool no_browser, version;
  };
  // Expected values cover all four settings, so flags a row leaves out are checked for their
  // defaults.
  const Case cases[] = {
      {{}, "", "127.0.0.1:0", false, false},
      {{"-dir", "/p", "--addr=127.0.0.1:9"}, "/p", "127.0.0.1:9", false, false},
      {{"--dir=/p", "-addr", "localhost:1"}, "/p", "localhost:1", false, false},
      {{"--no-browser", "-version"}, "", "127.0.0.1:0", true, true},
      {{"-no-browser=false", "--version=true"}, "", "127.0.0.1:0", false, true},
      // Flags end at "--" and at the first plain argument.
      {{"--no-browser", "--", "--version"}, "", "127.0.0.1:0", true, false},
      {{"extra", "--version"}, "", "127.0.0.1:0", false, false},
  };
  for (const Case& c : cases) {
    ParseOutcome out = ParseFlags(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(out.exit_status, -1) << out.message;
    EXPECT_EQ(out.flags.dir, c.dir);
    EXPECT_EQ(out.flags.addr, c.addr);
    EXPECT_EQ(out.flags.no_browser, c.no_browser);
    EXPECT_EQ(out.flags.version, c.version);
  }
}

TEST(ParseFlagsTest, EndsOnHelpAndOnBadFlags) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message_start;
  };
  // The probe argument is undefined here because main answers it before calling ParseFlags, and
  // only when it stands alone.
  const Case cases[] = {
      {{"-h"}, 0, "Usage of orvaneforms:"},
      {{"--help"}, 0, "Usage of orvaneforms:"},
      {{"--probe-window"}, 2, "flag provided but not defined: -probe-window"},
      {{"--dir"}, 2, "flag needs an argument: -dir"},
      {{"--version=maybe"}, 2, "invalid boolean value \"maybe\" for -version"},
      {{"---dir=x"}, 2, "bad flag syntax: ---dir=x"},
  };
  for (const Case& c : cases) {
    ParseOutcome out = ParseFlags(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(out.exit_status, c.status);
    // Only the start is compared, since the usage listing follows an error's first line.
    EXPECT_TRUE(out.message.starts_with(c.message_start)) << out.message;
    // The addr row's text shows that the listing comes with errors as well as with help.
    EXPECT_NE(out.message.find("listen address (loopback only)"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace orvane::desktop
