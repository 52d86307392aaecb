// When the session keeper renews a token and how long it waits after a
// renewal that could not reach the server. The renewal itself, over a real
// account server, is in account_test.cc.
#include "runtime/account/session_keeper.h"

#include <gtest/gtest.h>

#include "runtime/account/hosted_call.h"

namespace orvane::runtime {
namespace {

constexpr int64_t kHour = 3600 * 1000;

TEST(SessionKeeperTest, RenewsSixHoursAheadOrHalfWayThroughAShortToken) {
  struct Case {
    const char* name;
    int64_t seen, expires, renew_at;
  };
  const Case cases[] = {
      {"a day's token seen when new", 0, 24 * kHour, 18 * kHour},
      {"a day's token seen late", 20 * kHour, 24 * kHour, 22 * kHour},
      {"exactly twelve hours left", 0, 12 * kHour, 6 * kHour},
      {"an hour's token", 0, kHour, kHour / 2},
      {"a token seen as it ends", 5 * kHour, 5 * kHour, 5 * kHour},
      {"a token seen after its end", 9 * kHour, 5 * kHour, 9 * kHour},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t at = SessionKeeper::RenewAt(c.seen, c.expires);
    EXPECT_EQ(at, c.renew_at);
    // Never after the token's end, never before it was seen, and never more
    // than the renewal window ahead of the end.
    EXPECT_GE(at, c.seen);
    EXPECT_GE(at, c.expires - kSessionRenewWindowMs);
  }
}

TEST(SessionKeeperTest, RetriesBackOffToAQuarterHour) {
  using std::chrono::minutes;
  const std::pair<int, minutes> cases[] = {
      {1, minutes(1)}, {2, minutes(2)},  {3, minutes(4)},
      {4, minutes(8)}, {5, minutes(15)}, {60, minutes(15)},
  };
  for (const auto& [failures, wait] : cases) {
    EXPECT_EQ(SessionKeeper::RetryAfter(failures), wait) << failures;
  }
}

}  // namespace
}  // namespace orvane::runtime
