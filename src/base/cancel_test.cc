#include "base/cancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace orvane::base {
namespace {

using namespace std::chrono_literals;

// Long enough that a wait which ends early can only have been ended by a
// cancel.
constexpr auto kForever = 10min;

TEST(Cancel, DefaultTokenNeverCancels) {
  CancelToken t;
  EXPECT_FALSE(t.Cancelled());
  EXPECT_TRUE(t.Check().has_value());
  EXPECT_FALSE(t.WaitFor(1ms));
  EXPECT_FALSE(t.Wait());
  EXPECT_EQ(t.deadline(), std::nullopt);
}

TEST(Cancel, CancelReachesTokensCopiesAndDescendantsOnly) {
  CancelSource root;
  CancelSource child(root.token());
  CancelSource grandchild(child.token());
  CancelSource sibling(root.token());
  CancelToken copy = child.token();

  grandchild.Cancel();
  EXPECT_TRUE(grandchild.Cancelled());
  EXPECT_FALSE(child.Cancelled());  // a child never cancels its parent
  EXPECT_FALSE(root.Cancelled());

  child.Cancel();
  EXPECT_TRUE(copy.Cancelled());
  EXPECT_FALSE(root.Cancelled());
  EXPECT_FALSE(sibling.Cancelled());

  root.Cancel();
  root.Cancel();  // a second cancel does nothing
  EXPECT_TRUE(sibling.Cancelled());
  auto st = sibling.token().Check();
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(ErrorKind::kCancelled));

  // A child of a cancelled token starts out cancelled.
  CancelSource late(root.token());
  EXPECT_TRUE(late.Cancelled());
  EXPECT_TRUE(late.token().Wait());
}

TEST(Cancel, CancelFromAnotherThreadEndsWaits) {
  CancelSource root;
  CancelSource child(root.token());
  std::atomic<int> woken = 0;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    CancelToken t = (i % 2 == 0) ? root.token() : child.token();
    waiters.emplace_back([t, i, &woken] {
      bool cancelled = (i < 2) ? t.WaitFor(kForever) : t.Wait();
      if (cancelled) ++woken;
    });
  }
  root.Cancel();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(woken.load(), 4);
}

TEST(Cancel, Deadlines) {
  auto now = CancelClock::now();
  CancelSource root;
  CancelSource expired = CancelSource::WithTimeout(root.token(), -1ms);
  EXPECT_TRUE(expired.Cancelled());
  auto st = expired.token().Check();
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(ErrorKind::kDeadline));
  EXPECT_TRUE(expired.token().WaitFor(kForever));  // returns at once, cancelled
  EXPECT_TRUE(expired.token().Wait());

  // A later explicit cancel keeps the deadline as the reason.
  expired.Cancel();
  EXPECT_TRUE(expired.token().Check().error().Is(ErrorKind::kDeadline));

  // A child's effective deadline is the earlier of its own and its parent's.
  CancelSource parent(root.token(), now + 1h);
  CancelSource later(parent.token(), now + 2h);
  CancelSource sooner(parent.token(), now + 30min);
  CancelSource none(parent.token());
  EXPECT_EQ(later.token().deadline(), now + 1h);
  EXPECT_EQ(sooner.token().deadline(), now + 30min);
  EXPECT_EQ(none.token().deadline(), now + 1h);
  EXPECT_FALSE(later.Cancelled());

  // A parent whose deadline passed cancels children made from it, with the same
  // reason.
  CancelSource child_of_expired(expired.token());
  EXPECT_TRUE(
      child_of_expired.token().Check().error().Is(ErrorKind::kDeadline));

  // A deadline cancel does not reach the parent.
  EXPECT_FALSE(root.Cancelled());
}

TEST(Cancel, ManyShortLivedChildrenOfOneParent) {
  CancelSource root;
  for (int i = 0; i < 10000; ++i) {
    CancelSource c(root.token());
    c.Cancel();
  }
  CancelSource kept(root.token());
  root.Cancel();
  EXPECT_TRUE(kept.Cancelled());
}

}  // namespace
}  // namespace orvane::base
