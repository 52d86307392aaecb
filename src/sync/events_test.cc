// Reading the live change stream and the waits between its reconnections.
#include "sync/events.h"

#include <gtest/gtest.h>

namespace orvane::sync {
namespace {

// Each case feeds its pieces to a fresh reader, so no event name carries over, and compares the
// cursors in the order they were reported. Pieces stand for chunks as they arrive and may cut a
// word or a number in two. The last case expects nothing, because a line is handled only once its
// line feed has come.
TEST(ChangeStreamReaderTest, ChangeEventsAreReadLineByLine) {
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::vector<int64_t> cursors;
  };
  const Case cases[] = {
      {"one event", {"event: change\ndata: {\"cursor\":7}\n\n"}, {7}},
      {"no space after the colon",
       {"event:change\ndata:{\"cursor\":8}\n"},
       {8}},
      {"data before any event", {"data: {\"cursor\":1}\n"}, {}},
      {"two data lines under one event",
       {"event: change\ndata: {\"cursor\":2}\ndata: {\"cursor\":3}\n"},
       {2, 3}},
      {"blank lines keep the name",
       {"event: change\n\n\ndata: {\"cursor\":4}\n"},
       {4}},
      {"another event's data", {"event: hello\ndata: {\"cursor\":5}\n"}, {}},
      {"carriage returns",
       {"event: change\r\ndata: {\"cursor\":6}\r\r\n"},
       {6}},
      {"split across pieces",
       {"eve", "nt: cha", "nge\nda", "ta: {\"cur", "sor\":9}", "\n"},
       {9}},
      {"a line that does not decode goes by",
       {"event: change\ndata: not json\ndata: {\"cursor\":10}\n"},
       {10}},
      {"comments and pings",
       {": ping\n\nevent: change\n: x\ndata: {\"cursor\":11}\n"},
       {11}},
      {"no line end yet", {"event: change\ndata: {\"cursor\":12}"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> got;
    ChangeStreamReader reader([&](int64_t n) { got.push_back(n); });
    for (const std::string& p : c.pieces) {
      ASSERT_TRUE(reader.Feed(p).has_value());
    }
    EXPECT_EQ(got, c.cursors);
  }
}

// The first call leaves the six bytes of "data: " waiting. The second adds 65536 bytes without a
// line feed, so the total passes the limit although that piece alone would fit.
TEST(ChangeStreamReaderTest, ALineOver64KiBEndsTheStream) {
  ChangeStreamReader reader([](int64_t) {});
  ASSERT_TRUE(reader.Feed("event: change\ndata: ").has_value());
  auto st = reader.Feed(std::string(kMaxEventLine, 'x'));
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(base::ErrorKind::kTooLarge));
  // A line of exactly the limit is read.
  ChangeStreamReader fits([](int64_t) {});
  // The line feed is not part of the counted length, so 65537 bytes go in and the line still fits.
  EXPECT_TRUE(fits.Feed(std::string(kMaxEventLine, 'y') + "\n").has_value());
}

TEST(EventStreamTypeTest, OnlyTheEventStreamMediaType) {
  EXPECT_TRUE(IsEventStream("text/event-stream"));
  EXPECT_TRUE(IsEventStream("Text/Event-Stream; charset=utf-8"));
  EXPECT_FALSE(IsEventStream("application/json"));
  EXPECT_FALSE(IsEventStream(""));
  // One letter too many: the lengths are compared first, so a matching beginning is not enough.
  EXPECT_FALSE(IsEventStream("text/event-streams"));
}

TEST(ReconnectTest, BackOffGrowsToAMinuteAndWaitsStayWithinIt) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  // A fixed seed, so that a failure can be repeated.
  std::mt19937_64 rng(42);
  std::vector<int64_t> seen;
  milliseconds backoff(0);
  for (int i = 0; i < 8; ++i) {
    backoff = NextBackoff(backoff);
    seen.push_back(backoff.count());
    // The wait is random, so each step is drawn many times to try its bounds.
    for (int k = 0; k < 200; ++k) {
      nanoseconds wait = ReconnectDelay(backoff, rng);
      EXPECT_GE(wait, nanoseconds(backoff) / 2);
      EXPECT_LE(wait, nanoseconds(backoff));
    }
  }
  // The sixth step would be 64000 and is cut to 60000, where the later ones stay.
  EXPECT_EQ(seen, (std::vector<int64_t>{2000, 4000, 8000, 16000, 32000, 60000,
                                        60000, 60000}));
  for (int k = 0; k < 200; ++k) {
    nanoseconds first = ReconnectDelay(nanoseconds(0), rng);
    EXPECT_GE(first, nanoseconds(0));
    // Strictly below, as the largest draw is 999,999,999 ns.
    EXPECT_LT(first, std::chrono::seconds(1));
  }
  EXPECT_EQ(DurationText(milliseconds(5000)), "5s");
  EXPECT_EQ(DurationText(milliseconds(1234)), "1.234s");
  EXPECT_EQ(DurationText(milliseconds(250)), "250ms");
  // Two minutes are split off, and the remaining 3000 ms are formatted as "3s".
  EXPECT_EQ(DurationText(milliseconds(123'000)), "2m3s");
}

}  // namespace
}  // namespace orvane::sync
