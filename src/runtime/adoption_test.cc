#include "runtime/adoption.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

}  // namespace
}  // namespace orvane::runtime
