/*
 * Checks the logger through LogCapture: the text of a line, and which of two nested captures
 * receives it, also from another thread.
 */
#include "base/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orvane::base {
namespace {

using testing::ElementsAre;
using testing::MatchesRegex;

TEST(Log, LineFormat) {
  LogCapture capture;
  Logf("runtime", "open app {}: {}", "abc", 42);
  Log("claude backend",
      "stream ended\n");  // a trailing line feed is not doubled
  LogStepFailed("adoption", "refresh session",
                Error(ErrorKind::kIo, "dial: refused"));
  auto lines = capture.Lines();
  // Stops the test here on a wrong count, since lines[0] is read next.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(
      lines[0],
      MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                   "runtime: open app abc: 42"));
  EXPECT_THAT(
      capture.Messages(),
      ElementsAre(
          "runtime: open app abc: 42", "claude backend: stream ended",
          "adoption: refresh session failed (continuing): dial: refused"));
}

TEST(Log, CapturesNestAndSeeOtherThreads) {
  LogCapture outer;
  Log("a", "one");
  {
    LogCapture inner;
    std::thread t([] { Log("b", "from thread"); });
    // Joined before the check, so the line has arrived and inner is still alive to receive it.
    t.join();
    EXPECT_THAT(inner.Messages(), ElementsAre("b: from thread"));
  }
  // The end of inner's scope put outer back on top.
  Log("a", "two");
  EXPECT_THAT(outer.Messages(), ElementsAre("a: one", "a: two"));
}

}  // namespace
}  // namespace orvane::base
