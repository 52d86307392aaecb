#include "runtime/account/upload_sweep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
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
      SweepPass pass = pass_;
      if (!left_.empty()) {
        pass.waiting = left_.front();
        left_.erase(left_.begin());
      }
      return pass;
    };
  }
  // What every pass answers; `left` overrides the apps still waiting of the
  // next passes, one entry each.
  void Answer(SweepPass pass, std::vector<int> left = {}) {
    std::lock_guard lock(mu_);
    pass_ = pass;
    left_ = std::move(left);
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
  // Apps stay waiting unless a test says otherwise, so the task stays.
  SweepPass pass_{0, 1};
  std::vector<int> left_;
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

TEST(UploadSweeperTest, APassThatLeavesNothingWaitingEndsTheTask) {
  Rounds rounds;
  rounds.Answer({1, 0});
  UploadSweeper sweeper(rounds.Func());
  EXPECT_TRUE(sweeper.Start("https://a.example"));
  ASSERT_TRUE(rounds.WaitFor(1));
  for (int i = 0; i < 2000 && sweeper.Running(); ++i)
    std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(sweeper.Running());
  // A later start begins a new task, with a pass at once.
  EXPECT_TRUE(sweeper.Start("https://b.example"));
  ASSERT_TRUE(rounds.WaitFor(2));
  EXPECT_EQ(rounds.Origins().back(), "https://b.example");
}

TEST(UploadSweeperTest, StartingARunningTaskWakesIt) {
  Rounds rounds;
  // The waits are far too long to end within the test: only a wake can
  // bring the second pass.
  UploadSweeper sweeper(rounds.Func(), std::chrono::hours(1));
  EXPECT_TRUE(sweeper.Start("https://a.example"));
  ASSERT_TRUE(rounds.WaitFor(1));
  EXPECT_FALSE(sweeper.Start("https://a.example"));
  ASSERT_TRUE(rounds.WaitFor(2));
  EXPECT_TRUE(sweeper.Running());
  sweeper.Stop();  // ends the wait at once
  EXPECT_FALSE(sweeper.Running());
}

TEST(UploadSweeperTest, AppsStillWaitingBringAnotherPassAfterTheWait) {
  Rounds rounds;
  rounds.Answer({0, 2}, {2, 2, 0});
  UploadSweeper sweeper(rounds.Func(), 1ms);
  sweeper.Start("https://a.example");
  ASSERT_TRUE(rounds.WaitFor(3));
  for (int i = 0; i < 2000 && sweeper.Running(); ++i)
    std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(sweeper.Running());
  EXPECT_EQ(rounds.Origins().size(), 3u);
}

TEST(UploadSweeperTest, WaitsDoubleUpToFiveMinutes) {
  std::vector<long> got;
  std::chrono::milliseconds wait = UploadSweeper::kFirstWait;
  for (int i = 0; i < 7; ++i) {
    got.push_back(static_cast<long>(wait.count() / 1000));
    wait = UploadSweeper::NextWait(wait);
  }
  EXPECT_EQ(got, (std::vector<long>{30, 60, 120, 240, 300, 300, 300}));
}

}  // namespace
}  // namespace orvane::runtime
