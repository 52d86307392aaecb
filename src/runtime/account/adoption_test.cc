#include "runtime/account/adoption.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace orvane::runtime {
namespace {

TEST(AdoptionTrackerTest, ClaimsAreCounted) {
  AdoptionTracker t;
  EXPECT_FALSE(t.Claimed("a"));
  t.Release("a");  // never claimed: nothing happens
  t.Claim("a");
  t.Claim("a");
  t.Claim("b");
  t.Release("a");
  EXPECT_TRUE(t.Claimed("a"));
  t.Release("a");
  EXPECT_FALSE(t.Claimed("a"));
  EXPECT_TRUE(t.Claimed("b"));
  // An extra release must not leave a debt that swallows the next claim.
  t.Release("a");
  t.Claim("a");
  EXPECT_TRUE(t.Claimed("a"));
}

TEST(AdoptionTrackerTest, AppClaimHoldsItsClaimForItsScope) {
  AdoptionTracker t;
  {
    AppClaim empty;  // holds nothing, releases nothing
    AppClaim outer(t, "a");
    {
      AppClaim inner;
      inner.Take(t, "a");
    }
    EXPECT_TRUE(t.Claimed("a"));  // the outer claim still holds it
  }
  EXPECT_FALSE(t.Claimed("a"));
}

TEST(AdoptionTrackerTest, SnapshotKeepsAnnouncementOrder) {
  AdoptionTracker t;
  EXPECT_FALSE(t.Snapshot().running);
  EXPECT_TRUE(t.Snapshot().arriving.empty());

  t.SetRunning(true);
  t.Announce({"u2", "Second", "box", ""});
  t.Announce({"u1", "First", "star", ""});
  t.Announce({"u3", "Third", "", ""});
  // A later announcement of the same app updates it where it stands.
  t.Announce({"u1", "First", "star", "download failed"});

  AdoptionSnapshot s = t.Snapshot();
  EXPECT_TRUE(s.running);
  ASSERT_EQ(s.arriving.size(), 3u);
  EXPECT_EQ(s.arriving[0], (ArrivingApp{"u2", "Second", "box", ""}));
  EXPECT_EQ(s.arriving[1],
            (ArrivingApp{"u1", "First", "star", "download failed"}));
  EXPECT_EQ(s.arriving[2].uuid, "u3");

  t.SetRunning(false);
  t.ClearArriving();
  s = t.Snapshot();
  EXPECT_FALSE(s.running);
  EXPECT_TRUE(s.arriving.empty());
}

// The copy waits while a request is between making an app on the server and
// claiming it, goes on once every mark is gone, and stops waiting when it is
// cancelled.
TEST(AdoptionTrackerTest, WaitForHostingLastsWhileAMarkIsHeld) {
  AdoptionTracker t;
  base::CancelSource never;
  t.WaitForHosting(never.token());  // no mark: returns at once

  std::optional<HostingMark> first(std::in_place, t);
  std::optional<HostingMark> second(std::in_place, t);
  std::atomic<bool> done = false;
  std::thread copy([&] {
    t.WaitForHosting(never.token());
    done = true;
  });
  first->End();
  first->End();  // ending twice gives back one mark only
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_FALSE(done);
  second.reset();
  copy.join();
  EXPECT_TRUE(done);

  HostingMark held(t);
  base::CancelSource stop;
  std::thread stopped([&] { t.WaitForHosting(stop.token()); });
  stop.Cancel();
  stopped.join();  // returns although the mark is still held
}

}  // namespace
}  // namespace orvane::runtime
