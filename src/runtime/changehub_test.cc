#include "runtime/changehub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace orvane::runtime {
namespace {

using namespace std::chrono_literals;

// Long enough never to run out in a test that expects a wake-up; a test that
// fails hangs for this long rather than forever.
constexpr auto kLong = 30s;

TEST(ChangeHubTest, PublishStoresTheCursorAndWakesEverySubscriberOfTheApp) {
  ChangeHub hub;
  auto a1 = hub.Subscribe("app-a");
  auto a2 = hub.Subscribe("app-a");
  auto b = hub.Subscribe("app-b");
  EXPECT_EQ(a1.subscriber->Cursor(), 0);

  hub.Publish("app-a", 5);
  EXPECT_EQ(a1.subscriber->Cursor(), 5);
  EXPECT_EQ(a2.subscriber->Cursor(), 5);
  EXPECT_EQ(a1.subscriber->Wait({}, 0s), WakeResult::kWoken);
  EXPECT_EQ(a2.subscriber->Wait({}, 0s), WakeResult::kWoken);
  EXPECT_EQ(b.subscriber->Cursor(), 0);
  EXPECT_EQ(b.subscriber->Wait({}, 0s), WakeResult::kTimedOut);
}

TEST(ChangeHubTest, CursorOnlyMovesForwardPerApp) {
  ChangeHub hub;
  auto a = hub.Subscribe("app-a");
  auto b = hub.Subscribe("app-b");
  hub.Publish("app-a", 7);
  ASSERT_EQ(a.subscriber->Wait({}, 0s), WakeResult::kWoken);

  for (int64_t stale : {7, 3, -1}) {
    hub.Publish("app-a", stale);
    EXPECT_EQ(a.subscriber->Cursor(), 7) << stale;
    EXPECT_EQ(a.subscriber->Wait({}, 0s), WakeResult::kTimedOut) << stale;
  }
  // Another app's cursors are its own.
  hub.Publish("app-b", 2);
  EXPECT_EQ(b.subscriber->Cursor(), 2);

  hub.Publish("app-a", 8);
  EXPECT_EQ(a.subscriber->Cursor(), 8);
  EXPECT_EQ(a.subscriber->Wait({}, 0s), WakeResult::kWoken);
}

TEST(ChangeHubTest, LateSubscriberStartsAtZeroButSeesOnlyNewerCursors) {
  ChangeHub hub;
  hub.Publish("app", 4);
  auto late = hub.Subscribe("app");
  EXPECT_EQ(late.subscriber->Cursor(), 0);
  hub.Publish("app", 4);  // not above the last one published
  EXPECT_EQ(late.subscriber->Cursor(), 0);
  hub.Publish("app", 5);
  EXPECT_EQ(late.subscriber->Cursor(), 5);
}

TEST(ChangeHubTest, ReleaseMayBeCalledAnyNumberOfTimes) {
  ChangeSubscription kept;
  {
    ChangeHub hub;
    auto first = hub.Subscribe("app");
    kept = hub.Subscribe("app");
    EXPECT_EQ(hub.SubscriberCount("app"), 2u);
    first.release();
    first.release();
    EXPECT_EQ(hub.SubscriberCount("app"), 1u);

    hub.Publish("app", 1);
    EXPECT_EQ(first.subscriber->Cursor(), 0);  // no longer fed
    EXPECT_EQ(kept.subscriber->Cursor(), 1);
  }
  // The hub is gone: releasing now does nothing and does not crash.
  kept.release();
  kept.release();
}

TEST(ChangeHubTest, CloseEndsWaitingStreamsAndLaterSubscribers) {
  ChangeHub hub;
  auto sub = hub.Subscribe("app");
  WakeResult got = WakeResult::kWoken;
  std::thread stream([&] {
    // Like an event stream: wake, read the cursor, until the signal closes.
    while ((got = sub.subscriber->Wait({}, kLong)) == WakeResult::kWoken) {
    }
  });
  hub.Publish("app", 1);
  hub.Close();
  stream.join();
  EXPECT_EQ(got, WakeResult::kClosed);
  EXPECT_EQ(hub.SubscriberCount("app"), 0u);
  hub.Close();  // idempotent

  auto after = hub.Subscribe("app");
  EXPECT_TRUE(after.subscriber->Closed());
  EXPECT_EQ(after.subscriber->Wait({}, kLong), WakeResult::kClosed);
  hub.Publish("app", 9);
  EXPECT_EQ(after.subscriber->Cursor(), 0);
  after.release();
  sub.release();
}

}  // namespace
}  // namespace orvane::runtime
