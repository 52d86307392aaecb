// The whole self-update of the built program: a copy of it, stamped with a
// higher version, is published on the stand-in feed; the running program
// (a copy given the test key) stages it, installs it when asked through its
// endpoint, and the new version serves on the same address over the same
// profile with every record kept. A release that does not start is rolled
// back, said so after the restart and not offered again. The update process
// killed at any step of the swap leaves a program in place that starts. A
// build given no key never looks for releases.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "fake_feed.h"
#include "profile/profile.h"
#include "runtime/install/version_slot.h"
#include "runtime/test_util.h"
#include "selfupdate/apply.h"
#include "selfupdate/feed.h"

extern char** environ;

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using runtime::testing::RawRequest;
using runtime::testing::RawRoundTrip;
using runtime::testing::TempDir;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Write(const std::string& path, const std::string& bytes, mode_t mode) {
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

bool Eventually(const std::function<bool()>& done, int seconds = 30) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Runs a program to its end; its exit status (-1 when it did not exit).
int Run(std::vector<std::string> argv_s, std::string* out = nullptr) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, n);
  ::close(fds[0]);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (out) *out = got;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What `path --version` prints ("" when it does not start).
std::string VersionOf(const std::string& path) {
  std::string out;
  if (Run({path, "--version"}, &out) != 0) return "";
  while (out.ends_with('\n')) out.pop_back();
  return out;
}

// Writes `text` into the slot that follows `marker` in a copy of the
// program, padded with NULs to the slot's end.
std::string StampSlot(std::string program, std::string_view marker,
                      size_t slot_size, std::string_view text) {
  const size_t room = slot_size - marker.size();
  EXPECT_LT(text.size(), room);
  int stamped = 0;
  for (size_t at = program.find(marker); at != std::string::npos;
       at = program.find(marker, at + 1)) {
    std::string slot(text);
    slot.resize(room, '\0');
    program.replace(at + marker.size(), room, slot);
    ++stamped;
  }
  EXPECT_EQ(stamped, 1) << "the program should carry one slot " << marker;
  return program;
}

// Gives a copy of the program another version.
std::string Stamp(std::string program, std::string_view version) {
  return StampSlot(std::move(program), runtime::kVersionMarker,
                   runtime::kVersionSlotSize, version);
}

// A copy of the program of that version that trusts the test key, as a
// release build trusts its publisher's.
std::string Keyed(std::string program, std::string_view version) {
  return StampSlot(Stamp(std::move(program), version), selfupdate::kKeyMarker,
                   selfupdate::kKeySlotSize,
                   base::Base64Encode(fakes::TestKeyPublic()));
}

// The built program without its debug information (a tenth of its size),
// read once for every test here.
const std::string& Program() {
  static const std::string bytes = [] {
    TempDir tmp;
    const std::string out = tmp.path() + "/orvaneforms";
    EXPECT_EQ(Run({"objcopy", "--strip-debug", ORVANE_DESKTOP_BINARY, out}), 0);
    return Read(out);
  }();
  return bytes;
}

// A program started in the background whose output goes to files, so that a
// program it starts in turn writes after it.
struct Started {
  pid_t pid = -1;
  int Wait() {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

Started Start(const std::string& path, std::vector<std::string> args,
              std::vector<std::string> env, const std::string& out,
              const std::string& err) {
  std::vector<std::string> argv_s = {path};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Started s;
  EXPECT_EQ(
      ::posix_spawn(&s.pid, argv[0], &fa, nullptr, argv.data(), envp.data()),
      0);
  posix_spawn_file_actions_destroy(&fa);
  return s;
}

// The addresses a program's output has printed so far, in order.
std::vector<std::string> PrintedURLs(const std::string& out) {
  std::vector<std::string> urls;
  std::istringstream in(Read(out));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("  http://")) urls.push_back(line.substr(2));
  }
  return urls;
}

struct Served {
  uint16_t port = 0;
  std::string token;
};
Served ParseURL(const std::string& url) {
  Served s;
  auto colon = url.rfind(':');
  s.port = static_cast<uint16_t>(std::stoi(url.substr(colon + 1)));
  s.token = url.substr(url.find("token=") + 6);
  return s;
}

json::Value Call(const Served& s, std::string_view method,
                 std::string_view target, std::string_view body = "",
                 int* status = nullptr) {
  std::string extra = "Authorization: Bearer " + s.token + "\r\n";
  if (!body.empty()) extra += "Content-Type: application/json\r\n";
  auto r =
      RawRoundTrip(s.port, RawRequest(method, target, s.port, extra, body));
  if (status) *status = r.status;
  auto v = json::Parse(r.body);
  return v ? std::move(*v) : json::Value();
}

uint16_t FreePort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor a(
      ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

void SeedSignedInProfile(const std::string& dir) {
  auto p = profile::Open(dir);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  const std::string origin = "http://127.0.0.1:9";
  ASSERT_TRUE((*p)->BindAccount("0190a5e2-0000-7000-8000-000000000001", origin)
                  .has_value());
  int64_t far = 4102444800000;  // 2100
  ASSERT_TRUE((*p)->SaveSession(origin, "0190a5e2-0000-7000-8000-000000000001",
                                far, far)
                  .has_value());
  ASSERT_TRUE((*p)->Close().has_value());
}

// The processes whose parent is this one and whose program is `path`
// (orphans come here: the test is their subreaper).
std::vector<pid_t> ChildrenRunning(const std::string& path) {
  std::vector<pid_t> out;
  for (auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    auto exe = fs::read_symlink(e.path() / "exe", ec);
    if (ec || exe != path) continue;
    std::string stat = Read(e.path().string() + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    if (ppid == ::getpid() && state != 'Z') out.push_back(std::stoi(name));
  }
  return out;
}

TEST(DesktopUpdateTest, InstallsANewerBuildOnTheSameAddressAndProfile) {
  // The update process and the build it starts outlive their parents; as
  // the subreaper this test can see them, stop them and reap them.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TempDir tmp;
  const std::string install = tmp.path() + "/install/orvaneforms";
  const std::string dir = tmp.path() + "/profile";
  const std::string tmpdir = tmp.path() + "/tmp";
  fs::create_directories(tmp.path() + "/install");
  fs::create_directories(tmpdir);
  Write(install, Keyed(Program(), "1.0.0"), 0755);
  ASSERT_EQ(VersionOf(install), "1.0.0");

  auto feed = std::move(*fakes::FakeFeed::Start());
  feed->Publish("1.0.1",
                fakes::MakePackage({{.path = "orvaneforms-1.0.1/orvaneforms",
                                     .content = Keyed(Program(), "1.0.1")}}));
  SeedSignedInProfile(dir);
  const uint16_t port = FreePort();
  const std::string out = tmp.path() + "/stdout";
  Started old =
      Start(install,
            {"--no-browser", "--addr", "127.0.0.1:" + std::to_string(port),
             "--dir", dir},
            {"HOME=" + tmp.path(), "ORVANE_KEYSTORE=file", "PATH=/usr/bin:/bin",
             "TMPDIR=" + tmpdir, "ORVANE_UPDATE_FEED=" + feed->FeedURL()},
            out, tmp.path() + "/stderr");
  ASSERT_TRUE(Eventually([&] { return PrintedURLs(out).size() == 1; }))
      << Read(tmp.path() + "/stderr");
  const Served first = ParseURL(PrintedURLs(out)[0]);
  ASSERT_EQ(first.port, port);

  // An app with records to keep.
  int status = 0;
  json::Value app =
      Call(first, "POST", "/api/apps", R"({"name":"Stock"})", &status);
  ASSERT_EQ(status, 201) << json::WriteCompact(app);
  const std::string uuid = app.Find("uuid")->as_string();
  std::vector<std::pair<std::string, std::string>> records;  // uuid, payload
  for (int i = 0; i < 20; ++i) {
    const std::string payload = R"({"n":)" + std::to_string(i) +
                                R"(,"name":"Item )" + std::to_string(i) +
                                R"( – ünïcode ✓"})";
    json::Value made =
        Call(first, "POST", "/api/apps/" + uuid + "/docs",
             R"({"type":"item","payload":)" + payload + "}", &status);
    ASSERT_EQ(status, 201) << json::WriteCompact(made);
    records.emplace_back(
        made.Find("doc")->Find("uuid")->as_string(),
        json::WriteCompact(*made.Find("doc")->Find("payload")));
  }

  json::Value before = Call(first, "GET", "/api/update");
  EXPECT_EQ(before.Find("state")->as_string(), "idle");
  EXPECT_TRUE(before.Find("supported")->as_bool());
  EXPECT_EQ(before.Find("currentVersion")->as_string(), "1.0.0");
  const std::string first_run = before.Find("firstRunAt")->number_text();

  Call(first, "POST", "/api/update/check", "", &status);
  ASSERT_EQ(status, 200);
  ASSERT_TRUE(Eventually([&] {
    json::Value s = Call(first, "GET", "/api/update");
    return s.Find("state") && s.Find("state")->as_string() == "ready";
  })) << json::WriteCompact(Call(first, "GET", "/api/update"));
  EXPECT_EQ(
      Call(first, "GET", "/api/update").Find("latestVersion")->as_string(),
      "1.0.1");

  json::Value installed =
      Call(first, "POST", "/api/update/install", "", &status);
  ASSERT_EQ(status, 200);
  EXPECT_EQ(json::WriteCompact(installed), R"({"ok":true})");
  EXPECT_EQ(old.Wait(), 0) << Read(tmp.path() + "/stderr");
  EXPECT_NE(Read(out).find("\nshutting down…\napplying update…\n"),
            std::string::npos)
      << Read(out);

  // The new build prints its own address where the old one did.
  ASSERT_TRUE(Eventually([&] { return PrintedURLs(out).size() == 2; }))
      << Read(out) << Read(tmp.path() + "/stderr")
      << Read(dir + "/updates/apply.log");
  const Served second = ParseURL(PrintedURLs(out)[1]);
  EXPECT_EQ(second.port, port);
  EXPECT_NE(second.token, first.token);
  json::Value after = Call(second, "GET", "/api/update");
  EXPECT_EQ(after.Find("currentVersion")->as_string(), "1.0.1");
  EXPECT_EQ(after.Find("failedVersion"), nullptr);
  EXPECT_EQ(after.Find("dataDir")->as_string(), dir);
  EXPECT_EQ(after.Find("firstRunAt")->number_text(), first_run);
  EXPECT_NE(after.Find("installedAt")->number_text(), first_run);
  for (const auto& [doc, payload] : records) {
    json::Value got =
        Call(second, "GET", "/api/apps/" + uuid + "/docs/" + doc, "", &status);
    ASSERT_EQ(status, 200) << doc;
    EXPECT_EQ(json::WriteCompact(*got.Find("doc")->Find("payload")), payload);
  }

  // The installed file is the new build; nothing of the swap is left.
  EXPECT_EQ(VersionOf(install), "1.0.1");
  struct stat st {};
  ASSERT_EQ(::stat(install.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path() + "/install"),
                          fs::directory_iterator()),
            1);
  EXPECT_TRUE(Eventually([&] { return fs::is_empty(tmpdir); }));
  const std::string log = Read(dir + "/updates/apply.log");
  EXPECT_NE(log.find(" apply start target=" + install), std::string::npos)
      << log;
  EXPECT_NE(log.find(" swap complete; relaunching\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("failed"), std::string::npos) << log;

  // Stopped like any program.
  std::vector<pid_t> running = ChildrenRunning(install);
  ASSERT_EQ(running.size(), 1u);
  ::kill(running[0], SIGTERM);
  int end = 0;
  ASSERT_EQ(::waitpid(running[0], &end, 0), running[0]);
  EXPECT_TRUE(WIFEXITED(end) && WEXITSTATUS(end) == 0);
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// The program installed at `install`, started over the profile `dir` with
// the feed at `feed_url`, its output in files beside `install`.
struct Launched {
  Started process;
  std::string out;
  std::string err;
};
Launched Launch(const TempDir& tmp, const std::string& install,
                const std::string& dir, const std::string& feed_url) {
  const std::string tmpdir = tmp.path() + "/tmp";
  fs::create_directories(tmpdir);
  Launched l;
  l.out = install + ".stdout";
  l.err = install + ".stderr";
  l.process =
      Start(install, {"--no-browser", "--addr", "127.0.0.1:0", "--dir", dir},
            {"HOME=" + tmp.path(), "ORVANE_KEYSTORE=file", "PATH=/usr/bin:/bin",
             "TMPDIR=" + tmpdir, "ORVANE_UPDATE_FEED=" + feed_url},
            l.out, l.err);
  return l;
}

// The keys of the update status that say what the updater is, as JSON.
std::string UpdaterKeys(const json::Value& status) {
  json::Object o;
  for (const char* key : {"state", "supported", "currentVersion", "fromSource",
                          "failedVersion"}) {
    if (const json::Value* v = status.Find(key)) o.Set(key, *v);
  }
  return json::WriteCompact(json::Value(std::move(o)));
}

// Only a build given a key looks for releases: one without (every build
// from source) says updates are not set up and never asks the feed, even
// where it could replace its own file.
TEST(DesktopUpdateTest, OnlyABuildGivenAKeyLooksForReleases) {
  if (!std::string_view(ORVANE_CONFIGURED_UPDATE_KEY).empty()) {
    GTEST_SKIP() << "this build was given an update key";
  }
  struct Case {
    std::string name;
    bool keyed;
    std::string status;
    int check_status;
  };
  const Case cases[] = {
      {"built without a key", false,
       R"({"state":"unsupported","supported":false,"currentVersion":"1.0.0",)"
       R"("fromSource":true})",
       501},
      {"given the test key", true,
       R"({"state":"idle","supported":true,"currentVersion":"1.0.0"})", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string install = tmp.path() + "/install/orvaneforms";
    fs::create_directories(tmp.path() + "/install");
    Write(install,
          c.keyed ? Keyed(Program(), "1.0.0") : Stamp(Program(), "1.0.0"),
          0755);
    auto feed = std::move(*fakes::FakeFeed::Start());
    feed->Publish(
        "1.0.1", fakes::MakePackage(
                     {{.path = "orvaneforms", .content = fakes::ElfStub(62)}}));
    Launched l = Launch(tmp, install, tmp.path() + "/profile", feed->FeedURL());
    ASSERT_TRUE(Eventually([&] { return PrintedURLs(l.out).size() == 1; }))
        << Read(l.err);
    const Served s = ParseURL(PrintedURLs(l.out)[0]);

    EXPECT_EQ(UpdaterKeys(Call(s, "GET", "/api/update")), c.status);
    int status = 0;
    json::Value check = Call(s, "POST", "/api/update/check", "", &status);
    EXPECT_EQ(status, c.check_status) << json::WriteCompact(check);
    if (c.keyed) {
      EXPECT_TRUE(Eventually([&] { return feed->FeedRequests() == 1; }));
    } else {
      EXPECT_EQ(json::WriteCompact(check),
                R"({"error":"updates are not set up for this build"})");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_EQ(feed->FeedRequests(), 0);
    }
    ::kill(l.process.pid, SIGTERM);
    EXPECT_EQ(l.process.Wait(), 0);
  }
}

// A release whose program does not start: the update process puts the
// previous build back and starts it, which then says the release could not
// be installed and never offers it again; a newer release is offered.
TEST(DesktopUpdateTest, AReleaseThatDoesNotStartIsNotOfferedAgain) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TempDir tmp;
  const std::string install = tmp.path() + "/install/orvaneforms";
  const std::string dir = tmp.path() + "/profile";
  fs::create_directories(tmp.path() + "/install");
  Write(install, Keyed(Program(), "1.0.0"), 0755);
  auto feed = std::move(*fakes::FakeFeed::Start());
  // An x86-64 ELF header and nothing behind it: staged, but it never runs.
  feed->Publish("1.0.1", fakes::MakePackage({{.path = "orvaneforms",
                                              .content = fakes::ElfStub(62)}}));
  Launched l = Launch(tmp, install, dir, feed->FeedURL());
  ASSERT_TRUE(Eventually([&] { return PrintedURLs(l.out).size() == 1; }))
      << Read(l.err);
  const Served first = ParseURL(PrintedURLs(l.out)[0]);
  auto status_of = [](const Served& s) {
    return Call(s, "GET", "/api/update");
  };
  auto state_of = [&](const Served& s) {
    const json::Value status = status_of(s);
    const json::Value* st = status.Find("state");
    return st ? st->as_string() : std::string();
  };

  Call(first, "POST", "/api/update/check");
  ASSERT_TRUE(Eventually([&] { return state_of(first) == "ready"; }))
      << json::WriteCompact(status_of(first));
  int code = 0;
  Call(first, "POST", "/api/update/install", "", &code);
  ASSERT_EQ(code, 200);
  EXPECT_EQ(l.process.Wait(), 0) << Read(l.err);

  // The previous build is back and says what became of the release.
  ASSERT_TRUE(Eventually([&] { return PrintedURLs(l.out).size() == 2; }))
      << Read(l.out) << Read(l.err) << Read(dir + "/updates/apply.log");
  const Served second = ParseURL(PrintedURLs(l.out)[1]);
  EXPECT_EQ(VersionOf(install), "1.0.0");
  EXPECT_NE(
      Read(dir + "/updates/apply.log").find(" restored the previous build\n"),
      std::string::npos);
  EXPECT_EQ(UpdaterKeys(status_of(second)),
            R"({"state":"idle","supported":true,"currentVersion":"1.0.0",)"
            R"("failedVersion":"1.0.1"})");

  // The feed still offers that release: it is not taken again.
  Call(second, "POST", "/api/update/check");
  ASSERT_TRUE(Eventually([&] { return feed->FeedRequests() >= 2; }));
  ASSERT_TRUE(Eventually([&] { return state_of(second) == "idle"; }));
  EXPECT_EQ(feed->PackageRequests(), 1);

  // A newer one is.
  feed->Publish("1.0.2",
                fakes::MakePackage({{.path = "orvaneforms",
                                     .content = Keyed(Program(), "1.0.2")}}));
  Call(second, "POST", "/api/update/check");
  ASSERT_TRUE(Eventually([&] { return state_of(second) == "ready"; }))
      << json::WriteCompact(status_of(second));
  EXPECT_EQ(status_of(second).Find("latestVersion")->as_string(), "1.0.2");

  std::vector<pid_t> running = ChildrenRunning(install);
  ASSERT_EQ(running.size(), 1u);
  ::kill(running[0], SIGTERM);
  int end = 0;
  ASSERT_EQ(::waitpid(running[0], &end, 0), running[0]);
  EXPECT_TRUE(WIFEXITED(end) && WEXITSTATUS(end) == 0);
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// The update process killed at each step of the swap of the real program:
// the installed path always holds the old or the new build, whole.
TEST(DesktopUpdateTest, KilledSwapLeavesAProgramThatStarts) {
  TempDir tmp;
  const std::string install = tmp.path() + "/orvaneforms";
  const std::string staged = tmp.path() + "/staged";
  Write(staged, Stamp(Program(), "1.0.1"), 0700);
  using selfupdate::ApplyStep;
  struct Case {
    ApplyStep step;
    std::string version;
  };
  const Case cases[] = {
      {ApplyStep::kWaited, "1.0.0"},     {ApplyStep::kNewFileWritten, "1.0.0"},
      {ApplyStep::kBackupMade, "1.0.0"}, {ApplyStep::kSwapped, "1.0.1"},
      {ApplyStep::kRelaunched, "1.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    Write(install, Stamp(Program(), "1.0.0"), 0755);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      selfupdate::ApplyHooks hooks;
      hooks.at_step = [&](ApplyStep s) {
        if (s == c.step) ::raise(SIGKILL);
      };
      // Started again, a build only ends at once.
      (void)selfupdate::RunApply({.target = install,
                                  .staged = staged,
                                  .wait_pid = 0,
                                  .log = "",
                                  .relaunch_args = {"--probe-window"}},
                                 hooks);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(VersionOf(install), c.version);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
}

}  // namespace
}  // namespace orvane::desktop
