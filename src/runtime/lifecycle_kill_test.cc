// Creating, deleting and restoring an app in a process that is killed at
// each step along the way: after a restart the app is either whole or gone
// (a restore either done or undone), with no file, key, marker or
// half-registered row left over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "backup/backup.h"
#include "crypto/file_store.h"
#include "runtime/api/api_backup.h"
#include "runtime/runtime.h"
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

}  // namespace
}  // namespace orvane::runtime
