// Creating, deleting and restoring an app in a process that is killed at
// each step along the way: after a restart the app is either whole or gone
// (a restore either done or undone), with no file, key, marker or
// half-registered row left over. Writers creating records at once in a
// process killed among their writes: every record answered is there after a
// restart.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backup/backup.h"
#include "crypto/file_store.h"
#include "runtime/api/api_apps.h"
#include "runtime/api/api_backup.h"
#include "runtime/api/api_records.h"
#include "runtime/runtime.h"
#include "runtime/server.h"
#include "runtime/test_util.h"

namespace orvane::runtime {
namespace {

namespace fs = std::filesystem;

constexpr char kUUID[] = "0190a5e2-7b3c-7d4e-8f00-00000000c0de";

class LifecycleKillTest : public ::testing::Test {
 protected:
  RuntimeOptions Options() {
    return {.dir = dir_.path(),
            .keystore = std::make_shared<crypto::FileStore>(dir_.path())};
  }

  // Runs `work` in a child process with its own runtime on the profile, and
  // kills the child with SIGKILL when the lifecycle reaches `step`.
  void KilledAt(const std::string& step,
                const std::function<void(Runtime&)>& work) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto rt = Runtime::New(Options());
      if (!rt) ::_exit(3);
      (*rt)->SetLifecycleStepHookForTesting([step](std::string_view s) {
        if (s == step) ::raise(SIGKILL);
      });
      work(**rt);
      ::_exit(2);  // the step never came
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "child of " << step << " ended with status " << status;
  }

  // Runs `work` in a child process with its own runtime on the profile; the
  // work must end the child with SIGKILL.
  void Killed(const std::string& what,
              const std::function<void(Runtime&)>& work) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto rt = Runtime::New(Options());
      if (!rt) ::_exit(3);
      work(**rt);
      ::_exit(2);  // the kill never came
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "child of " << what << " ended with status " << status;
  }

  static void CreateIt(Runtime& rt) {
    CreateOptions o;
    o.uuid = kUUID;
    o.name = "Jobs";
    o.standalone = true;
    o.seed_application = true;
    (void)rt.CreateApp(o);
  }

  // Whatever the app left in the profile folder besides the registry.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_.path() + "/apps", ec)) {
      out.push_back(e.path().filename().string());
    }
    return out;
  }

  testing::TempDir dir_;
};

TEST_F(LifecycleKillTest, KilledCreationLeavesTheAppWholeOrNothing) {
  struct Case {
    std::string step;
    bool registered;  // the creation got far enough to keep the app
  };
  const Case cases[] = {
      {"create:marked", false},    {"create:key", false},
      {"create:file", false},      {"create:seeded", false},
      {"create:registered", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    KilledAt(c.step, CreateIt);
    auto rt = testing::NewTestRuntime(Options());
    ASSERT_NE(rt, nullptr);
    crypto::FileStore ks(dir_.path());
    if (c.registered) {
      auto app = rt->OpenApp(kUUID);
      ASSERT_TRUE(app.has_value()) << app.error().message();
      EXPECT_EQ((*app)->Name(), "Jobs");
      EXPECT_EQ(Leftovers().size(), 3u) << "the database and its -wal, -shm";
      ASSERT_TRUE(rt->DeleteApp(kUUID).has_value());
    } else {
      EXPECT_FALSE(rt->Profile().App(kUUID).has_value());
      EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
      EXPECT_FALSE(ks.HasSecretFile(std::string("dbkey-") + kUUID));
      // The UUID is free again.
      CreateOptions o;
      o.uuid = kUUID;
      o.name = "Again";
      auto again = rt->CreateApp(o);
      ASSERT_TRUE(again.has_value()) << again.error().message();
      ASSERT_TRUE(rt->DeleteApp(kUUID).has_value());
    }
    ASSERT_TRUE(rt->Close().has_value());
  }
}

TEST_F(LifecycleKillTest, KilledDeletionIsFinishedAtTheNextStart) {
  for (const std::string step :
       {"delete:marked", "delete:files", "delete:key"}) {
    SCOPED_TRACE(step);
    {
      auto rt = testing::NewTestRuntime(Options());
      ASSERT_NE(rt, nullptr);
      CreateIt(*rt);
      ASSERT_TRUE(rt->OpenedApp(kUUID) != nullptr);
      ASSERT_TRUE(rt->Close().has_value());
    }
    KilledAt(step, [](Runtime& rt) { (void)rt.DeleteApp(kUUID); });
    auto rt = testing::NewTestRuntime(Options());
    ASSERT_NE(rt, nullptr);
    EXPECT_FALSE(rt->Profile().App(kUUID).has_value());
    EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
    crypto::FileStore ks(dir_.path());
    EXPECT_FALSE(ks.HasSecretFile(std::string("dbkey-") + kUUID));
    ASSERT_TRUE(rt->Close().has_value());
  }
}

// A restore killed at each of its steps: the next start finishes it when
// the restored file was in place, and otherwise puts the app back as it
// was; either way the app opens and nothing of the restore is left.
TEST_F(LifecycleKillTest, KilledRestoreIsFinishedOrUndoneAtTheNextStart) {
  struct Case {
    std::string kill_at;
    std::string fail_at;  // a step that fails first, to take the way back
    bool restored;
  };
  const Case cases[] = {
      {"copy", "", false},
      {"prove", "", false},
      {"close", "", false},
      {"save-current", "", false},
      {"mark", "", false},
      {"set-aside", "", false},
      {"set-aside-wal", "", false},
      {"set-aside-shm", "", false},
      {"move-into-place", "", false},
      {"reopen", "", true},
      {"finish", "", true},
      {"put-back", "reopen", false},
      {"put-back-wal", "reopen", false},
      {"put-back-shm", "reopen", false},
  };
  auto probe = [](App& app) -> std::string {
    auto row = app.db->QueryRow(
        "SELECT value FROM local_settings WHERE key = 'probe'");
    return row && *row ? (*row)->Text(0) : "none";
  };
  auto set_probe = [](App& app, std::string_view value) {
    return app.db->Exec(
        "INSERT INTO local_settings (key, value) VALUES ('probe', ?) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        value);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kill_at + (c.fail_at.empty() ? "" : " after " + c.fail_at));
    std::string snapshot;
    {
      auto rt = testing::NewTestRuntime(Options());
      ASSERT_NE(rt, nullptr);
      CreateIt(*rt);
      auto app = rt->OpenApp(kUUID);
      ASSERT_TRUE(app.has_value());
      ASSERT_TRUE(set_probe(**app, "in the snapshot"));
      auto taken =
          backup::Snapshot((*app)->db.get(), SnapshotFolder(*rt, kUUID));
      ASSERT_TRUE(taken.has_value()) << taken.error().message();
      snapshot = *taken;
      ASSERT_TRUE(set_probe(**app, "written after"));
      ASSERT_TRUE(rt->Close().has_value());
    }
    Killed(c.kill_at, [&](Runtime& rt) {
      (void)RestoreSnapshot(
          rt, kUUID, snapshot, [&](std::string_view step) -> base::Status {
            if (step == c.kill_at) ::raise(SIGKILL);
            if (step == c.fail_at) {
              return base::Fail(base::ErrorKind::kIo, "injected");
            }
            return base::Ok();
          });
    });
    auto rt = testing::NewTestRuntime(Options());
    ASSERT_NE(rt, nullptr);
    auto app = rt->OpenApp(kUUID);
    ASSERT_TRUE(app.has_value()) << app.error().message();
    EXPECT_EQ(probe(**app), c.restored ? "in the snapshot" : "written after");
    for (const std::string& left : Leftovers()) {
      EXPECT_EQ(left.find("restor"), std::string::npos) << left;
    }
    ASSERT_TRUE(rt->DeleteApp(kUUID).has_value());
    std::error_code ec;
    fs::remove_all(dir_.path() + "/backups", ec);
    ASSERT_TRUE(rt->Close().has_value());
  }
}

// Eight clients post records to the record endpoint at once, so that their
// commits share log flushes, in a child process that is killed a random few
// milliseconds after a random number of answers: every record the child was
// answered 201 for is in the app after a restart, and the file is whole.
TEST_F(LifecycleKillTest, KilledAmongManyWritersKeepsEveryAnsweredRecord) {
  constexpr int kWriters = 8;
  constexpr int kRounds = 4;
  {
    auto rt = testing::NewTestRuntime(Options());
    ASSERT_NE(rt, nullptr);
    CreateIt(*rt);
    ASSERT_TRUE(rt->Close().has_value());
  }
  std::mt19937 rng(std::random_device{}());
  std::set<std::string> answered;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int kill_after = 30 + static_cast<int>(rng() % 150);
    const int delay_ms = static_cast<int>(rng() % 8);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      RuntimeOptions o = Options();
      o.skip_local_auth = true;
      auto rt = Runtime::New(o);
      if (!rt || !(*rt)->OpenApp(kUUID)) ::_exit(3);
      ServeOptions so;
      RegisterAppHandlers(so.handlers);
      RegisterRecordHandlers(so.handlers);
      auto server = Server::Serve(*rt, "127.0.0.1:0", std::move(so));
      if (!server) ::_exit(3);
      const std::string addr = (*server)->Address();
      const auto port =
          static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
      const std::string auth = "Authorization: Bearer " + (*server)->token() +
                               "\r\nContent-Type: application/json\r\n";
      std::atomic<int> acks{0};
      std::atomic<int> refused{0};
      std::vector<std::thread> writers;
      for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
          for (int k = 0;; ++k) {
            const std::string body =
                R"({"type":"note","payload":{"text":"writer )" +
                std::to_string(w) + " note " + std::to_string(k) + R"("}})";
            auto r = testing::RawRoundTrip(
                port, testing::RawRequest(
                          "POST", std::string("/api/apps/") + kUUID + "/docs",
                          port, auth, body));
            auto answer = json::Parse(r.body);
            if (r.status != 201 || !answer || !answer->Find("doc")) {
              // Not answered as saved, so not counted; a server that
              // answers nothing else never reaches the kill.
              if (refused.fetch_add(1) > 100) ::_exit(4);
              continue;
            }
            // One write of a whole line: the parent reads whole lines only.
            const std::string line =
                answer->Find("doc")->Find("uuid")->as_string() + "\n";
            if (::write(fds[1], line.data(), line.size()) !=
                static_cast<ssize_t>(line.size())) {
              ::_exit(5);
            }
            if (acks.fetch_add(1) + 1 == kill_after) {
              std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
              ::raise(SIGKILL);
            }
          }
        });
      }
      for (std::thread& t : writers) t.join();
      ::_exit(2);  // the kill never came
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      ASSERT_GT(n, 0);
      out.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writers' process ended with status " << status;
    int lines = 0;
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos;
         at = nl + 1, ++lines) {
      answered.insert(out.substr(at, nl - at));
    }
    EXPECT_GE(lines, kill_after);

    auto rt = testing::NewTestRuntime(Options());
    ASSERT_NE(rt, nullptr);
    auto app = rt->OpenApp(kUUID);
    ASSERT_TRUE(app.has_value()) << app.error().message();
    auto check = (*app)->db->QueryRow("PRAGMA integrity_check");
    ASSERT_TRUE(check && *check);
    EXPECT_EQ((**check).Text(0), "ok");
    size_t lost = 0;
    for (const std::string& uuid : answered) {
      if (!(*app)->store->Get(uuid)) ++lost;
    }
    EXPECT_EQ(lost, 0u) << "of " << answered.size() << " answered records";
    ASSERT_TRUE(rt->Close().has_value());
  }
}

}  // namespace
}  // namespace orvane::runtime
