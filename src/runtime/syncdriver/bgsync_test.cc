#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/runtime.h"
#include "runtime/test_util.h"

namespace orvane::runtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::MemoryKeyStore;
using testing::TempDir;

// A syncer that notes when each round starts and ends and lets a test decide
// what a round does.
class FakeSyncer : public Syncer {
 public:
  struct Round {
    std::string app;
    Clock::time_point start;
    Clock::time_point end;  // epoch while the round runs
  };
  using Behaviour =
      std::function<base::Status(const base::CancelToken&, App&, size_t)>;

  explicit FakeSyncer(Behaviour b = nullptr) : behaviour_(std::move(b)) {}

  SyncStatus Status(std::string_view) override { return {}; }
  base::Result<SyncStatus> Sync(const base::CancelToken& cancel,
                                App& app) override {
    size_t n;
    {
      std::lock_guard lock(mu_);
      n = rounds_.size();
      rounds_.push_back({app.uuid, Clock::now(), {}});
    }
    cv_.notify_all();
    base::Status st = behaviour_ ? behaviour_(cancel, app, n) : base::Ok();
    {
      std::lock_guard lock(mu_);
      rounds_[n].end = Clock::now();
    }
    cv_.notify_all();
    if (!st) return base::Fail(std::move(st).error());
    return SyncStatus{};
  }

  // Waits until `n` rounds have started (and, with `ended`, finished).
  bool WaitRounds(size_t n, bool ended = false, Clock::duration limit = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      return rounds_.size() >= n &&
             (!ended || rounds_[n - 1].end != Clock::time_point{});
    });
  }
  std::vector<Round> Rounds() {
    std::lock_guard lock(mu_);
    return rounds_;
  }
  size_t Count() { return Rounds().size(); }

 private:
  Behaviour behaviour_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Round> rounds_;
};

class SyncLoopTest : public ::testing::Test {
 protected:
  void Start(LoopTimings timings, std::shared_ptr<FakeSyncer> syncer) {
    rt_ = testing::NewTestRuntime({.dir = dir_.path()});
    ASSERT_NE(rt_, nullptr);
    rt_->SetLoopTimingsForTesting(timings);
    syncer_ = std::move(syncer);
    rt_->SetSyncer(syncer_);
  }
  void TearDown() override {
    if (rt_) (void)rt_->Close();
  }

  std::shared_ptr<App> Create(std::string origin, bool standalone = false) {
    CreateOptions o;
    o.name = "Orders";
    o.standalone = standalone;
    o.server_origin = std::move(origin);
    auto app = rt_->CreateApp(o);
    EXPECT_TRUE(app.has_value()) << app.error().message();
    return app ? *app : nullptr;
  }

  static LoopTimings Quiet() {
    LoopTimings t;
    t.sync_interval = 1h;
    t.sync_wake_spacing = 300ms;
    return t;
  }

  TempDir dir_;
  std::shared_ptr<Runtime> rt_;
  std::shared_ptr<FakeSyncer> syncer_;
};

TEST_F(SyncLoopTest, DeviceOnlyAppsGetNoLoop) {
  Start(Quiet(), std::make_shared<FakeSyncer>());
  auto standalone = Create("https://sync.example.test", /*standalone=*/true);
  auto no_origin = Create("", /*standalone=*/false);
  ASSERT_TRUE(standalone && no_origin);
  for (const auto& app : {standalone, no_origin}) {
    EXPECT_FALSE(rt_->Loops().Has(app->uuid));
    rt_->Loops().Wake(app->uuid);
  }
  // A write to either app wakes nothing either.
  model::Document d;
  d.app_uuid = no_origin->uuid;
  d.type = "note";
  d.payload = json::Object{};
  ASSERT_TRUE(no_origin->store->Create(d).has_value());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(syncer_->Count(), 0u);
}

TEST_F(SyncLoopTest, HostedAppSyncsAtOnceThenOnEveryTick) {
  LoopTimings t = Quiet();
  t.sync_interval = 400ms;
  Start(t, std::make_shared<FakeSyncer>());
  const Clock::time_point before = Clock::now();
  auto app = Create("https://sync.example.test");
  ASSERT_TRUE(app);
  // Making the app's database can take longer than a tick on a busy
  // machine; the loop starts at its end.
  const Clock::time_point created = Clock::now();
  EXPECT_TRUE(rt_->Loops().Has(app->uuid));
  ASSERT_TRUE(syncer_->WaitRounds(3));
  auto rounds = syncer_->Rounds();
  EXPECT_EQ(rounds[0].app, app->uuid);
  EXPECT_LT(rounds[0].start - created, t.sync_interval);  // not after a tick
  // Ticks keep their own rhythm, counted from the loop's start (after
  // `before`), not from the first round, which a busy machine may start late.
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_GE(rounds[i].start - before, t.sync_interval * i - 20ms)
        << "round " << i;
  }
}

TEST_F(SyncLoopTest, QuietAppWaitsForTheNextTick) {
  Start(Quiet(), std::make_shared<FakeSyncer>());
  auto app = Create("https://sync.example.test");
  ASSERT_TRUE(syncer_->WaitRounds(1, /*ended=*/true));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(syncer_->Count(), 1u);
}

TEST_F(SyncLoopTest, BurstOfWritesDuringARoundCausesOneMoreRound) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  Start(Quiet(), std::make_shared<FakeSyncer>(
                     [gate](const base::CancelToken&, App&, size_t n) {
                       if (n == 0) gate.wait();
                       return base::Ok();
                     }));
  auto app = Create("https://sync.example.test");
  ASSERT_TRUE(syncer_->WaitRounds(1));
  // Ten committed writes while the first round runs: the store's commit
  // listener wakes the loop each time.
  for (int i = 0; i < 10; ++i) {
    model::Document d;
    d.app_uuid = app->uuid;
    d.type = "order";
    d.payload = json::Object{{"n", json::Value(int64_t{i})}};
    ASSERT_TRUE(app->store->Create(d).has_value());
  }
  release.set_value();
  ASSERT_TRUE(syncer_->WaitRounds(2, /*ended=*/true));
  std::this_thread::sleep_for(800ms);  // well past the spacing
  EXPECT_EQ(syncer_->Count(), 2u);
}

TEST_F(SyncLoopTest, WakeIsSpacedFromTheEndOfTheLastRound) {
  LoopTimings t = Quiet();
  t.sync_wake_spacing = 1s;
  Start(t, std::make_shared<FakeSyncer>());
  auto app = Create("https://sync.example.test");
  ASSERT_TRUE(syncer_->WaitRounds(1, /*ended=*/true));
  // Right after a round: the next one waits for the spacing.
  rt_->Loops().Wake(app->uuid);
  ASSERT_TRUE(syncer_->WaitRounds(2, /*ended=*/true));
  auto rounds = syncer_->Rounds();
  EXPECT_GE(rounds[1].start - rounds[0].end, t.sync_wake_spacing);
  // Long after a round: it starts at once.
  std::this_thread::sleep_for(t.sync_wake_spacing + 200ms);
  const Clock::time_point woke = Clock::now();
  rt_->Loops().Wake(app->uuid);
  ASSERT_TRUE(syncer_->WaitRounds(3));
  EXPECT_LT(syncer_->Rounds()[2].start - woke, t.sync_wake_spacing);
}

TEST_F(SyncLoopTest, HangingRoundIsCutOffAndRetriedAfterTheSpacing) {
  LoopTimings t = Quiet();
  t.sync_round_limit = 200ms;
  t.sync_wake_spacing = 300ms;
  std::atomic<bool> first_deadline{false};
  std::optional<Clock::time_point> limit_at;  // written before round 1 ends
  Start(t, std::make_shared<FakeSyncer>([&](const base::CancelToken& cancel,
                                            App&, size_t n) {
          if (n > 0) return base::Ok();
          limit_at = cancel.deadline();
          cancel.Wait();  // hangs until cut off
          auto st = cancel.Check();
          first_deadline = !st && st.error().Is(base::ErrorKind::kDeadline);
          return st;
        }));
  auto app = Create("https://sync.example.test");
  ASSERT_TRUE(syncer_->WaitRounds(2));
  auto rounds = syncer_->Rounds();
  EXPECT_TRUE(first_deadline);
  // The limit counts from when the loop began the round, a moment before the
  // syncer noted its start; the round ran until that limit.
  ASSERT_TRUE(limit_at.has_value());
  EXPECT_LE(*limit_at - rounds[0].start, t.sync_round_limit);
  EXPECT_GE(*limit_at - rounds[0].start, t.sync_round_limit - 50ms);
  EXPECT_GE(rounds[0].end, *limit_at);
  EXPECT_GE(rounds[1].start - rounds[0].end, t.sync_wake_spacing);
}

TEST_F(SyncLoopTest, OtherFailuresWaitForTheNextWake) {
  Start(Quiet(), std::make_shared<FakeSyncer>(
                     [](const base::CancelToken&, App&, size_t) {
                       return base::Fail(base::ErrorKind::kIo, "offline");
                     }));
  auto app = Create("https://sync.example.test");
  ASSERT_TRUE(syncer_->WaitRounds(1, /*ended=*/true));
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(syncer_->Count(), 1u);
  rt_->Loops().Wake(app->uuid);  // the loop is still alive
  EXPECT_TRUE(syncer_->WaitRounds(2));
}

TEST_F(SyncLoopTest, CloseEndsTheLoopAndReopenStartsAFreshOne) {
  std::atomic<bool> cancelled_in_round{false};
  Start(Quiet(), std::make_shared<FakeSyncer>(
                     [&](const base::CancelToken& cancel, App&, size_t n) {
                       if (n == 1) {
                         cancel.Wait();  // ends only when the app closes
                         cancelled_in_round = true;
                       }
                       return base::Ok();
                     }));
  auto app = Create("https://sync.example.test");
  ASSERT_TRUE(syncer_->WaitRounds(1, /*ended=*/true));
  const std::string uuid = app->uuid;
  app.reset();
  ASSERT_TRUE(rt_->CloseApp(uuid).has_value());
  EXPECT_FALSE(rt_->Loops().Has(uuid));
  rt_->Loops().Wake(uuid);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(syncer_->Count(), 1u);

  auto reopened = rt_->OpenApp(uuid);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  EXPECT_TRUE(rt_->Loops().Has(uuid));
  ASSERT_TRUE(syncer_->WaitRounds(2));  // at once, not after a tick
  // Closing during a round cancels that round's token.
  ASSERT_TRUE(rt_->CloseApp(uuid).has_value());
  ASSERT_TRUE(syncer_->WaitRounds(2, /*ended=*/true));
  EXPECT_TRUE(cancelled_in_round);
}

TEST_F(SyncLoopTest, ShutdownWaitsForRoundsBeforeClosingDatabases) {
  std::promise<bool> query_ok;
  Start(Quiet(), std::make_shared<FakeSyncer>(
                     [&](const base::CancelToken& cancel, App& app, size_t n) {
                       if (n == 0) {
                         cancel.Wait();
                         // Still within the round: the database must be open.
                         auto row =
                             app.db->QueryRow("SELECT count(*) FROM docs");
                         query_ok.set_value(row.has_value());
                       }
                       return base::Ok();
                     }));
  auto app = Create("https://sync.example.test");
  ASSERT_TRUE(syncer_->WaitRounds(1));
  ChangeSubscription stream = rt_->Hub().Subscribe(app->uuid);
  ASSERT_TRUE(rt_->Close().has_value());
  EXPECT_TRUE(stream.subscriber->Closed());  // the page's streams end too
  auto done = query_ok.get_future();
  ASSERT_EQ(done.wait_for(0s), std::future_status::ready)
      << "Close returned before the round ended";
  EXPECT_TRUE(done.get());
  EXPECT_EQ(syncer_->Count(), 1u);
}

}  // namespace
}  // namespace orvane::runtime
