#include "runtime/upload_sweep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::runtime {
namespace {

using namespace std::chrono_literals;

// Records the rounds of a sweeper; a round can be held until the test lets it
// go (or until the sweeper cancels it).
class Rounds {
 public:
  UploadSweeper::Round Func() {
    return [this](const base::CancelToken& cancel, const std::string& origin) {
      std::unique_lock lock(mu_);
      origins_.push_back(origin);
      cv_.notify_all();
      while (hold_ && !cancel.Cancelled()) {
        cv_.wait_for(lock, 5ms);
      }
      if (cancel.Cancelled()) ++cancelled_;
    };
  }
  void Hold(bool hold) {
    std::lock_guard lock(mu_);
    hold_ = hold;
    cv_.notify_all();
  }
  // Waits until `n` rounds have started; false if that takes very long.
  bool WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return origins_.size() >= n; });
  }
  std::vector<std::string> Origins() {
    std::lock_guard lock(mu_);
    return origins_;
  }
  int Cancelled() {
    std::lock_guard lock(mu_);
    return cancelled_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> origins_;
  bool hold_ = false;
  int cancelled_ = 0;
};

TEST(UploadSweeperTest, StartRunsARoundAtOnceAndStopEndsTheTask) {
  Rounds rounds;
  UploadSweeper sweeper(rounds.Func());
  EXPECT_FALSE(sweeper.Running());
  sweeper.Start("https://a.example");
  EXPECT_TRUE(sweeper.Running());
  ASSERT_TRUE(rounds.WaitFor(1));
  sweeper.Stop();
  sweeper.Stop();  // idempotent
  EXPECT_FALSE(sweeper.Running());
  EXPECT_EQ(rounds.Origins(), std::vector<std::string>{"https://a.example"});
}

TEST(UploadSweeperTest, WakesDuringARoundCoalesceIntoOneMoreRound) {
  Rounds rounds;
  UploadSweeper sweeper(rounds.Func());
  rounds.Hold(true);
  sweeper.Start("https://a.example");
  ASSERT_TRUE(rounds.WaitFor(1));
  sweeper.Start("https://a.example");
  sweeper.Start("https://a.example");
  // The round after the wakes uploads to where the device is signed in now.
  sweeper.Start("https://b.example");
  rounds.Hold(false);
  ASSERT_TRUE(rounds.WaitFor(2));
  sweeper.Stop();
  EXPECT_EQ(rounds.Origins(), (std::vector<std::string>{"https://a.example",
                                                        "https://b.example"}));
}

TEST(UploadSweeperTest, StopCancelsTheRoundUnderWayAndWaitsForIt) {
  Rounds rounds;
  UploadSweeper sweeper(rounds.Func());
  rounds.Hold(true);
  sweeper.Start("https://a.example");
  ASSERT_TRUE(rounds.WaitFor(1));
  sweeper.Stop();  // would hang if the round were not cancelled
  EXPECT_EQ(rounds.Cancelled(), 1);  // the round had ended when Stop returned
}

TEST(UploadSweeperTest, StartsAgainAfterStop) {
  Rounds rounds;
  UploadSweeper sweeper(rounds.Func());
  sweeper.Start("https://a.example");
  ASSERT_TRUE(rounds.WaitFor(1));
  sweeper.Stop();
  sweeper.Start("https://b.example");
  ASSERT_TRUE(rounds.WaitFor(2));
  EXPECT_EQ(rounds.Origins().back(), "https://b.example");
  // Destroying the sweeper stops its task.
}

TEST(UploadSweeperTest, WithoutRoundWorkItStartsAndStops) {
  UploadSweeper sweeper;
  sweeper.Start("https://a.example");
  sweeper.Start("https://a.example");
  sweeper.Stop();
  EXPECT_FALSE(sweeper.Running());
}

}  // namespace
}  // namespace orvane::runtime
