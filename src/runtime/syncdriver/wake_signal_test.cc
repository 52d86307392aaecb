#include "runtime/syncdriver/wake_signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace orvane::runtime {
namespace {

using namespace std::chrono_literals;

// Long enough never to run out in a test that expects a wake-up; a test that
// fails hangs for this long rather than forever.
constexpr auto kLong = 30s;

TEST(WakeSignalTest, HoldsAtMostOnePendingWakeUp) {
  WakeSignal signal;
  signal.Signal();
  signal.Signal();
  signal.Signal();
  EXPECT_EQ(signal.Wait({}, 0s), WakeResult::kWoken);
  EXPECT_EQ(signal.Wait({}, 1ms), WakeResult::kTimedOut);
}

TEST(WakeSignalTest, WakesAWaiterOnAnotherThread) {
  WakeSignal signal;
  WakeResult got = WakeResult::kTimedOut;
  std::thread waiter([&] { got = signal.Wait({}, kLong); });
  signal.Signal();
  waiter.join();
  EXPECT_EQ(got, WakeResult::kWoken);
}

TEST(WakeSignalTest, CancelEndsTheWait) {
  WakeSignal signal;
  base::CancelSource cancel;
  WakeResult got = WakeResult::kWoken;
  std::thread waiter([&] { got = signal.Wait(cancel.token(), kLong); });
  cancel.Cancel();
  waiter.join();
  EXPECT_EQ(got, WakeResult::kCancelled);
  // A pending wake-up is handed out even to a cancelled caller: nothing is
  // lost.
  signal.Signal();
  EXPECT_EQ(signal.Wait(cancel.token(), kLong), WakeResult::kWoken);
}

TEST(WakeSignalTest, CloseEndsWaitersAndStaysClosed) {
  WakeSignal signal;
  WakeResult first = WakeResult::kWoken;
  WakeResult second = WakeResult::kWoken;
  std::thread a([&] { first = signal.Wait({}, kLong); });
  std::thread b([&] { second = signal.Wait({}, kLong); });
  signal.Close();
  a.join();
  b.join();
  EXPECT_EQ(first, WakeResult::kClosed);
  EXPECT_EQ(second, WakeResult::kClosed);
  signal.Signal();
  EXPECT_TRUE(signal.Closed());
  EXPECT_EQ(signal.Wait({}, kLong), WakeResult::kClosed);
}

TEST(WakeSignalTest, PendingWakeUpComesBeforeClosed) {
  WakeSignal signal;
  signal.Signal();
  signal.Close();
  EXPECT_EQ(signal.Wait({}, kLong), WakeResult::kWoken);
  EXPECT_EQ(signal.Wait({}, kLong), WakeResult::kClosed);
}

}  // namespace
}  // namespace orvane::runtime
