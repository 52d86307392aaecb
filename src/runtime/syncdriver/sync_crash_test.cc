// Two programs edit their records of one shared app while the test kills
// one of the three processes (either program or the account server) at
// random moments and starts it again. Afterwards every process agrees on
// every record (equal digests) and no edit a program had stored is lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/uuid.h"
#include "runtime/test_util.h"

// Spawns the server and two editing programs as real processes, so that SIGKILL ends them with no
// chance to clean up. Setup steps run one at a time to their end; then the editors run while a
// random loop kills and restarts one process at a time. The processes pass results back through
// files in the temporary directory: the port, the device, the edit logs and the settled reports.
// The edit logs outlive the kills and are compared with the settled reports at the end.
extern char** environ;

namespace orvane::runtime {
namespace {

// Owns at most one process. pid_ is 0 whenever none is running or the last one has been reaped,
// and the destructor kills what is left, so a test that stops early leaves no process behind.
class Child {
 public:
  Child() = default;
  explicit Child(std::vector<std::string> args, std::string log)
      : args_(std::move(args)), log_(std::move(log)) {}
  ~Child() { Kill(); }

  void Start() {
    std::vector<char*> argv;
    // argv holds pointers into bin and args_, so both must stay unchanged until posix_spawn
    // returns.
    std::string bin = ORVANE_SYNC_CRASH_CHILD;
    argv.push_back(bin.data());
    for (auto& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Order matters: descriptor 1 is opened on the log first, then copied to 2, so both outputs
    // share one file. Appending keeps the output of earlier runs.
    posix_spawn_file_actions_addopen(&fa, 1, log_.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    ASSERT_EQ(
        posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  // Waits for a step that ends by itself; its exit status.
  int Wait() {
    int status = 0;
    // waitpid may be interrupted by a signal before the child ends, so it is called again.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
    // A child ended by a signal gives 128 plus its number, such as 137 for SIGKILL (9), so it
    // cannot pass for a clean 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void Kill() {
    // kill with pid 0 would signal the test's own process group, so nothing may be sent when no
    // child is held. This also makes a second Kill harmless.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // Reaps the child, so the process is gone before its profile or port is used again.
    Wait();
  }
  bool Running() const { return pid_ > 0; }

 private:
  std::vector<std::string> args_;
  std::string log_;
  pid_t pid_ = 0;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SyncCrashTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) { return dir_.path() + "/" + name; }

  // Runs one step of a program to its end.
  void Step(const std::string& profile, std::vector<std::string> args,
            const std::string& out) {
    std::vector<std::string> all = {"program", Path(profile), origin_};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(out);
    Child c(all, Path(profile + ".log"));
    c.Start();
    ASSERT_EQ(c.Wait(), 0) << ReadFile(Path(profile + ".log"));
  }

  void StartServer() {
    // Replacing server_ destroys the former Child, which kills it if it still runs.
    server_ = std::make_unique<Child>(
        std::vector<std::string>{"server", Path("hosted"),
                                 std::to_string(port_), Path("port")},
        Path("hosted.log"));
    // The server appends to this file, so a port left from an earlier start would end the wait
    // below at once.
    std::remove(Path("port").c_str());
    server_->Start();
    // Waits up to 5 seconds (200 times 25 milliseconds).
    for (int i = 0; i < 200 && ReadFile(Path("port")).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    const std::string port = ReadFile(Path("port"));
    ASSERT_FALSE(port.empty()) << ReadFile(Path("hosted.log"));
    // The first start asks for port 0 and learns the real one here; later starts ask for that port
    // again, so the origin stored in the profiles stays valid.
    port_ = std::stoi(port);
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
  }

  std::unique_ptr<Child> Editor(const std::string& profile,
                                const std::string& prefix) {
    auto c = std::make_unique<Child>(
        std::vector<std::string>{"program", Path(profile), origin_, "edit",
                                 app_, prefix, "6", Path(profile + ".edits")},
        Path(profile + ".log"));
    c->Start();
    return c;
  }

  // "digest" and each record's number, as a settled program reports them.
  std::map<std::string, std::string> Settled(const std::string& profile) {
    std::map<std::string, std::string> out;
    // A failed assertion in Step returns from Step only, so the caller must check HasFatalFailure
    // before trusting the map.
    Step(profile, {"settle", app_}, Path(profile + ".settled"));
    std::istringstream in(ReadFile(Path(profile + ".settled")));
    std::string key, value;
    while (in >> key >> value) out[key] = value;
    return out;
  }

  testing::TempDir dir_;
  int port_ = 0;
  std::string origin_;
  std::string app_ = base::NewUUID();
  std::unique_ptr<Child> server_;
};

TEST_F(SyncCrashTest, KillsAtRandomMomentsLoseNoStoredEdit) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  StartServer();
  ASSERT_FALSE(HasFatalFailure());
  // The order is fixed: the account must exist before b logs in, b's device must be known before a
  // approves it, and the app must be on the server before b adopts it.
  Step("a", {"register"}, Path("a.device"));
  Step("b", {"login"}, Path("b.device"));
  std::string b_device = ReadFile(Path("b.device"));
  // Drops the line end, since the uuid becomes part of a request path.
  b_device.erase(b_device.find_last_not_of("\n") + 1);
  Step("a", {"approve", b_device}, Path("a.out"));
  Step("a", {"create", app_}, Path("a.out"));
  Step("b", {"adopt", app_}, Path("b.out"));
  ASSERT_FALSE(HasFatalFailure());

  std::unique_ptr<Child> a = Editor("a", "a-");
  std::unique_ptr<Child> b = Editor("b", "b-");
  int kills[3] = {0, 0, 0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(25);
  while (std::chrono::steady_clock::now() < end) {
    // A turn waits 300 to 1199 milliseconds before the kill and up to 299 after it, so 25 seconds
    // hold about 16 turns or more if restarts are quick. The check for over 10 kills leaves room
    // for slow ones.
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + rng() % 900));
    const int victim = static_cast<int>(rng() % 3);
    ++kills[victim];
    if (victim == 0) {
      a->Kill();
    } else if (victim == 1) {
      b->Kill();
    } else {
      server_->Kill();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 300));
    if (victim == 0) {
      a = Editor("a", "a-");
    } else if (victim == 1) {
      b = Editor("b", "b-");
    } else {
      StartServer();
      ASSERT_FALSE(HasFatalFailure());
    }
  }
  // Both editors must be gone before settling, which opens the same profiles in new processes. The
  // server stays up.
  a->Kill();
  b->Kill();
  EXPECT_GT(kills[0] + kills[1] + kills[2], 10);

  // Settle both until they agree with each other and with the server.
  std::map<std::string, std::string> on_a, on_b;
  // One pass may not be enough: a settles first, so edits that b sends only while settling are
  // missing from a's report. The next pass lets a pull them.
  for (int i = 0; i < 3; ++i) {
    on_a = Settled("a");
    on_b = Settled("b");
    ASSERT_FALSE(HasFatalFailure());
    if (on_a == on_b) break;
  }
  ASSERT_FALSE(on_a["digest"].empty());
  EXPECT_EQ(on_a, on_b) << "the programs differ after settling";
  EXPECT_EQ(on_a.size(), 13u) << "twelve records and the digest";

  // Every edit a program stored is there, or a later one of the same
  // record (each record is edited by one program only, counting up).
  int checked = 0;
  for (const std::string who : {"a", "b"}) {
    std::istringstream edits(ReadFile(Path(who + ".edits")));
    std::string uuid;
    int64_t n = 0;
    while (edits >> uuid >> n) {
      ASSERT_TRUE(on_a.contains(uuid)) << who << " " << uuid;
      // Later numbers are fine because a kill can fall between storing and logging: a log ending
      // in 6 with 7 stored passes, 5 would be a lost edit. Checking a's report is enough, as b's
      // was found equal.
      EXPECT_GE(std::stoll(on_a[uuid]), n) << who << " " << uuid;
      ++checked;
    }
  }
  // Guards against passing with empty or nearly empty logs.
  EXPECT_GT(checked, 100);
  std::printf(
      "sync crash: %d kills of a, %d of b, %d of the server; %d "
      "stored edits checked\n",
      kills[0], kills[1], kills[2], checked);
}

}  // namespace
}  // namespace orvane::runtime
