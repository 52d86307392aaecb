#include "runtime/syncdriver/changehub.h"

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

TEST(ChangeHubTest, PublicationsBetweenWakeUpsCoalesceIntoTheNewest) {
  ChangeHub hub;
  auto sub = hub.Subscribe("app");
  for (int64_t c : {5, 6, 7}) hub.Publish("app", c);
  EXPECT_EQ(sub.subscriber->Wait({}, 0s), WakeResult::kWoken);
  EXPECT_EQ(sub.subscriber->Cursor(), 7);
  EXPECT_EQ(sub.subscriber->Wait({}, 0s), WakeResult::kTimedOut);
  sub.release();
}

TEST(ChangeHubTest, TheAppsCursorIsKeptUntilItsLastSubscriberLeaves) {
  ChangeHub hub;
  // Without any subscriber the cursor still counts: a later stream is woken
  // only by a higher one.
  hub.Publish("app", 0);
  hub.Publish("app", 9);
  auto first = hub.Subscribe("app");
  auto second = hub.Subscribe("app");
  hub.Publish("app", 9);
  EXPECT_EQ(first.subscriber->Cursor(), 0);
  hub.Publish("app", 10);
  EXPECT_EQ(first.subscriber->Cursor(), 10);

  first.release();
  hub.Publish("app", 10);  // one subscriber left: still remembered
  EXPECT_EQ(second.subscriber->Wait({}, 0s), WakeResult::kWoken);
  EXPECT_EQ(second.subscriber->Wait({}, 0s), WakeResult::kTimedOut);
  second.release();
  // The app's last subscriber left, and with it the cursor: a new stream
  // (after, say, a restored snapshot moved the cursor back) hears 3.
  auto next = hub.Subscribe("app");
  hub.Publish("app", 3);
  EXPECT_EQ(next.subscriber->Cursor(), 3);
  // An old release called again must not take the new stream's cursor away.
  first.release();
  hub.Publish("app", 3);
  EXPECT_EQ(next.subscriber->Wait({}, 0s), WakeResult::kWoken);
  EXPECT_EQ(next.subscriber->Wait({}, 0s), WakeResult::kTimedOut);
  next.release();
}

// A write made on this device wakes every stream of the app except those of
// the tab that made it; a write of no tab (a scheduled workflow) wakes all.
TEST(ChangeHubTest, LocalWritesWakeEveryOtherTab) {
  ChangeHub hub;
  auto first = hub.Subscribe("app", "tab-1");
  auto first_again = hub.Subscribe("app", "tab-1");
  auto second = hub.Subscribe("app", "tab-2");
  auto untabbed = hub.Subscribe("app");
  auto other_app = hub.Subscribe("other", "tab-2");
  struct Case {
    std::string name;
    std::string origin;
    bool first_woken, second_woken, untabbed_woken;
    int64_t seq;
  };
  const Case cases[] = {
      {"from the first tab", "tab-1", false, true, true, 1},
      {"from the second tab", "tab-2", true, false, true, 2},
      {"from no tab", "", true, true, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hub.PublishLocal("app", c.origin);
    const std::pair<ChangeSubscription*, bool> want[] = {
        {&first, c.first_woken},
        {&first_again, c.first_woken},
        {&second, c.second_woken},
        {&untabbed, c.untabbed_woken}};
    for (auto [sub, woken] : want) {
      EXPECT_EQ(sub->subscriber->Wait({}, 0s),
                woken ? WakeResult::kWoken : WakeResult::kTimedOut);
      if (woken) {
        EXPECT_EQ(sub->subscriber->Local(), c.seq);
      }
    }
    // The sync cursor is untouched.
    EXPECT_EQ(second.subscriber->Cursor(), 0);
  }
  EXPECT_EQ(other_app.subscriber->Wait({}, 0s), WakeResult::kTimedOut);
  EXPECT_EQ(other_app.subscriber->Local(), 0);

  // A later stream starts from the app's sequence, which outlives its
  // subscribers; a closed hub counts nothing.
  for (auto* sub : {&first, &first_again, &second, &untabbed}) sub->release();
  auto late = hub.Subscribe("app", "tab-3");
  EXPECT_EQ(late.subscriber->Local(), 3);
  hub.Close();
  hub.PublishLocal("app", "");
  EXPECT_EQ(late.subscriber->Local(), 3);
}

}  // namespace
}  // namespace orvane::runtime
