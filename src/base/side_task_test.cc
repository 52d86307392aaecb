#include "base/side_task.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace orvane::base {
namespace {

TEST(SideTaskTest, WaitSeesWhatTheTaskWrote) {
  std::vector<int> out;
  SideTask task([&] {
    for (int i = 0; i < 1000; ++i) out.push_back(i);
  });
  task.Wait();
  ASSERT_EQ(out.size(), 1000u);
  EXPECT_EQ(out.back(), 999);
  task.Wait();  // a second wait returns at once
}

// The destructor waits: the task's captures stay valid until it has ended,
// even when the task is still running (or not yet started) at scope end.
TEST(SideTaskTest, EndingTheScopeWaitsForTheTask) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<bool> ended{false};
    {
      SideTask task([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(round * 20));
        ended = true;
      });
    }
    EXPECT_TRUE(ended) << "round " << round;
  }
}

// Tasks started from several threads at once each run exactly once, also
// when their starters outpace the side thread and when it has fallen asleep
// between them.
TEST(SideTaskTest, TasksFromManyThreadsEachRunOnce) {
  constexpr int kThreads = 4;
  constexpr int kTasks = 2000;
  std::vector<std::atomic<int>> runs(kThreads * kTasks);
  std::vector<std::thread> starters;
  for (int t = 0; t < kThreads; ++t) {
    starters.emplace_back([&, t] {
      for (int i = 0; i < kTasks; ++i) {
        std::optional<SideTask> task;
        task.emplace([&runs, n = t * kTasks + i] { runs[n]++; });
        if (i % 500 == 0) {
          // Long enough for the side thread to go to sleep.
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        task->Wait();
        ASSERT_EQ(runs[t * kTasks + i].load(), 1);
      }
    });
  }
  for (auto& s : starters) s.join();
  for (size_t n = 0; n < runs.size(); ++n) ASSERT_EQ(runs[n].load(), 1) << n;
}

// A task the side thread has not begun when its starter waits runs on the
// starter's thread; one it has begun is waited for. Either way it runs once.
TEST(SideTaskTest, WaitRunsATaskNotYetBegunItself) {
  if (std::thread::hardware_concurrency() < 2) {
    GTEST_SKIP() << "one core: every task runs on its starter's thread";
  }
  std::atomic<bool> release{false};
  std::atomic<bool> blocker_began{false};
  SideTask blocker([&] {
    blocker_began = true;
    while (!release) std::this_thread::yield();
  });
  while (!blocker_began) std::this_thread::yield();
  // The side thread is busy with the blocker, so this one waits in line.
  std::thread::id ran_on;
  int runs = 0;
  SideTask queued([&] {
    ran_on = std::this_thread::get_id();
    ++runs;
  });
  queued.Wait();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(runs, 1);
  release = true;
  blocker.Wait();
}

// The side thread runs the tasks it is given, whether it slept before each
// (a starter that does other work for longer than a task takes) or was woken
// by one and given the next at once: a starter that never has to wait finds
// each task done by another thread. Waits until each task is done instead of
// timing anything, so a slow machine only makes the test slower.
TEST(SideTaskTest, TheSideThreadRunsTasksItsStarterDoesNotWaitFor) {
  if (std::thread::hardware_concurrency() < 2) {
    GTEST_SKIP() << "one core: every task runs on its starter's thread";
  }
  const std::thread::id starter = std::this_thread::get_id();
  for (int pause_us : {0, 2000}) {
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
      std::atomic<bool> done{false};
      std::thread::id ran_on;
      SideTask task([&] {
        ran_on = std::this_thread::get_id();
        done.store(true, std::memory_order_release);
      });
      while (!done.load(std::memory_order_acquire)) std::this_thread::yield();
      task.Wait();
      EXPECT_NE(ran_on, starter) << "pause " << pause_us << " task " << i;
    }
  }
}

// Batched tasks do not wake a sleeping side thread one by one, but a run of
// them does: of a run handed over at once, all but the last few (fewer than
// a wake's worth) are done by another thread without their starter waiting;
// one waited for before the run wakes anything runs on its starter's thread.
// Either way each runs once.
TEST(SideTaskTest, BatchedTasksWakeTheSideThreadOnlyAsARun) {
  if (std::thread::hardware_concurrency() < 2) {
    GTEST_SKIP() << "one core: every task runs on its starter's thread";
  }
  const std::thread::id starter = std::this_thread::get_id();
  for (int round = 0; round < 5; ++round) {
    // Asleep with nothing to do.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    constexpr int kTasks = 16;
    std::atomic<int> runs[kTasks] = {};
    std::thread::id ran_on[kTasks];
    std::vector<std::unique_ptr<SideTask>> tasks;
    for (int i = 0; i < kTasks; ++i) {
      tasks.push_back(std::make_unique<SideTask>(
          [&, i] {
            ran_on[i] = std::this_thread::get_id();
            runs[i].fetch_add(1, std::memory_order_release);
          },
          SideTask::Wake::kBatched));
    }
    const int woken = kTasks - static_cast<int>(SideTask::kWakeBatch) + 1;
    for (int i = 0; i < kTasks; ++i) {
      if (i < woken) {
        while (runs[i].load(std::memory_order_acquire) == 0)
          std::this_thread::yield();
      }
      tasks[i]->Wait();
      if (i < woken) {
        EXPECT_NE(ran_on[i], starter) << "round " << round << " task " << i;
      }
      EXPECT_EQ(runs[i].load(), 1);
    }
    // The first of a run, waited for at once, runs here.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::thread::id first_on;
    SideTask first([&] { first_on = std::this_thread::get_id(); },
                   SideTask::Wake::kBatched);
    first.Wait();
    EXPECT_EQ(first_on, starter) << "round " << round;
  }
}

// A forked child has no side thread of its parent's; its tasks still run.
TEST(SideTaskTest, ForkedChildRunsItsOwnTasks) {
  {
    SideTask warm([] {});
  }  // the parent's side thread exists
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int value = 0;
    {
      SideTask task([&] { value = 7; });
    }
    _exit(value == 7 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace orvane::base
