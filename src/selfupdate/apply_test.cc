#include "selfupdate/apply.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "selfupdate/test_support.h"

extern char** environ;

namespace orvane::selfupdate {
namespace {

using testing_util::Read;
using testing_util::TempDir;

namespace fs = std::filesystem;

// A program that names itself when asked for its version and otherwise
// writes its name and arguments, one a line, to `runs` (the last run wins).
void WriteProgram(const std::string& path, std::string_view name,
                  const std::string& runs, mode_t mode = 0755) {
  std::ofstream(path) << "#!/bin/sh\n"
                      << "if [ \"$1\" = --version ]; then echo " << name
                      << "; exit 0; fi\n"
                      << "{ echo " << name << "; printf '%s\\n' \"$@\"; } > '"
                      << runs << ".part' && mv '" << runs << ".part' '" << runs
                      << "'\n";
  ::chmod(path.c_str(), mode);
}

// A build that does not start on this machine.
void WriteBrokenProgram(const std::string& path) {
  std::ofstream(path) << "#!/bin/sh\nexit 3\n";
  ::chmod(path.c_str(), 0755);
}

// What `path --version` prints, or "" when it does not run.
std::string VersionOf(const std::string& path) {
  FILE* p = ::popen(("'" + path + "' --version 2>/dev/null").c_str(), "r");
  if (!p) return "";
  char buf[256];
  std::string out;
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  int st = ::pclose(p);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return "";
  while (out.ends_with('\n')) out.pop_back();
  return out;
}

// The runs file once a detached program has written it.
std::string AwaitRun(const std::string& runs) {
  for (int i = 0; i < 500 && !fs::exists(runs); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Read(runs);
}

// An installed program, its staged replacement and the update's log.
struct Install {
  TempDir tmp;
  std::string target = tmp.path() + "/app/orvaneforms";
  std::string staged = tmp.path() + "/updates/staged/orvaneforms";
  std::string log = tmp.path() + "/updates/apply.log";
  std::string runs = tmp.path() + "/runs";
  Install() {
    fs::create_directories(tmp.path() + "/app");
    fs::create_directories(tmp.path() + "/updates/staged");
    WriteProgram(target, "old", runs, 0750);
    WriteProgram(staged, "new", runs, 0700);
  }
  ApplyArgs Args() const {
    return {.target = target,
            .staged = staged,
            .wait_pid = 0,
            .log = log,
            .relaunch_args = {"--dir", "/home/a b/profile", "--addr",
                              "127.0.0.1:47000", "--no-browser"}};
  }
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(tmp.path() + "/app")) {
      if (e.path() != target) out.push_back(e.path().filename().string());
    }
    return out;
  }
};

TEST(ApplyTest, ParsesTheUpdateProcessFlags) {
  struct Case {
    std::vector<std::string> args;
    ApplyArgs want;
    bool complains;
  };
  const std::vector<Case> cases = {
      {{"-target", "/a/app", "-staged", "/s/app", "-wait-pid", "42", "-log",
        "/l/apply.log", "--", "--dir", "/p", "--no-browser"},
       {"/a/app",
        "/s/app",
        42,
        "/l/apply.log",
        {"--dir", "/p", "--no-browser"}},
       false},
      {{"--target=/a", "--staged", "/s", "--wait-pid=7", "-log=/l"},
       {"/a", "/s", 7, "/l", {}},
       false},
      {{"-target", "/a", "--", "--apply-update", "-target", "x"},
       {"/a", "", 0, "", {"--apply-update", "-target", "x"}},
       false},
      // A bad flag ends the parsing; what came before it stays.
      {{"-target", "/a", "-wait-pid", "soon", "-staged", "/s"},
       {"/a", "", 0, "", {}},
       true},
      {{"-target", "/a", "-bogus", "1", "-staged", "/s"},
       {"/a", "", 0, "", {}},
       true},
      {{"-staged", "/s", "-log"}, {"", "/s", 0, "", {}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ::testing::internal::CaptureStderr();
    ApplyArgs got = ParseApplyArgs(c.args);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got.target, c.want.target);
    EXPECT_EQ(got.staged, c.want.staged);
    EXPECT_EQ(got.wait_pid, c.want.wait_pid);
    EXPECT_EQ(got.log, c.want.log);
    EXPECT_EQ(got.relaunch_args, c.want.relaunch_args);
    EXPECT_EQ(err.find("Usage of apply-update:") != std::string::npos,
              c.complains)
        << err;
  }

  // What the program hands over is what the update process reads.
  SwapRequest req{
      .target = "/home/u/bin/orvaneforms",
      .staged = "/home/u/p/updates/staged/r/orvaneforms",
      .pid = 4242,
      .log = "/home/u/p/updates/apply.log",
      .relaunch_args = {"--dir", "rel/profile", "-addr=127.0.0.1:9", "--", "x"},
      .tmp_root = "",
      .noexec = nullptr};
  std::vector<std::string> line = ApplyCommandLine(req);
  ASSERT_EQ(line.front(), "--apply-update");
  ApplyArgs back = ParseApplyArgs({line.begin() + 1, line.end()});
  EXPECT_EQ(back.target, req.target);
  EXPECT_EQ(back.staged, req.staged);
  EXPECT_EQ(back.wait_pid, 4242);
  EXPECT_EQ(back.log, req.log);
  EXPECT_EQ(back.relaunch_args, req.relaunch_args);
}

TEST(ApplyTest, SwapsAndStartsTheNewBuildWithTheSameFlags) {
  Install in;
  auto st = RunApply(in.Args());
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(VersionOf(in.target), "new");
  struct stat info {};
  ASSERT_EQ(::stat(in.target.c_str(), &info), 0);
  EXPECT_EQ(
      info.st_mode & 0777, 0750u & ~[] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
  EXPECT_EQ(AwaitRun(in.runs),
            "new\n--dir\n/home/a b/profile\n--addr\n127.0.0.1:47000\n"
            "--no-browser\n");
  // Neither the new file's working name nor the backup is left.
  EXPECT_TRUE(in.Leftovers().empty())
      << ::testing::PrintToString(in.Leftovers());
  const std::string log = Read(in.log);
  EXPECT_NE(log.find(" apply start target=" + in.target +
                     " staged=" + in.staged + " pid=0\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" swap complete; relaunching\n"), std::string::npos);
  // The test program is not an update process in its own folder.
  EXPECT_NE(log.find(" helper cleanup skipped: unexpected path "),
            std::string::npos);
  struct stat log_info {};
  ASSERT_EQ(::stat(in.log.c_str(), &log_info), 0);
  EXPECT_EQ(log_info.st_mode & 0777, 0600u);
}

// Every way the swap can fail ends with a program in place that starts.
TEST(ApplyTest, FailuresLeaveAProgramThatStarts) {
  struct Case {
    std::string name;
    std::function<void(Install&, ApplyArgs&)> setup;
    std::string runs;     // what started afterwards ("" for nothing)
    std::string version;  // what the installed file says it is
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"the new build does not start",
       [](Install& in, ApplyArgs&) { WriteBrokenProgram(in.staged); },
       "old",
       "old",
       {"relaunch of the new build failed: ", "restored the previous build"}},
      {"the staged file is gone",
       [](Install& in, ApplyArgs&) { fs::remove(in.staged); },
       "old",
       "old",
       {"stage replacement failed: open "}},
      {"no target given",
       [](Install&, ApplyArgs& a) { a.target.clear(); },
       "",
       "old",
       {"missing target/staged; aborting"}},
      {"nothing installed yet: the new file is put in place",
       [](Install& in, ApplyArgs&) { fs::remove(in.target); },
       "new",
       "new",
       {"swap complete; relaunching"}},
      {"nothing installed and the new build does not start: nothing to "
       "restore",
       [](Install& in, ApplyArgs&) {
         fs::remove(in.target);
         WriteBrokenProgram(in.staged);
       },
       "",
       "",
       {"relaunch of the new build failed: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install in;
    ApplyArgs args = in.Args();
    c.setup(in, args);
    (void)RunApply(args);
    EXPECT_EQ(c.runs.empty() ? "" : AwaitRun(in.runs).substr(0, c.runs.size()),
              c.runs);
    EXPECT_EQ(VersionOf(in.target), c.version);
    const std::string log = Read(in.log);
    for (const std::string& line : c.log) {
      EXPECT_NE(log.find(line), std::string::npos) << log;
    }
    EXPECT_TRUE(in.Leftovers().empty())
        << ::testing::PrintToString(in.Leftovers());
  }
}

// The update process killed at any point leaves the old or the new program
// in place, whole, and a later update goes through.
TEST(ApplyTest, KilledAtAnyStepLeavesAProgramThatStarts) {
  struct Case {
    ApplyStep step;
    std::string version;
  };
  const Case cases[] = {
      {ApplyStep::kWaited, "old"},     {ApplyStep::kNewFileWritten, "old"},
      {ApplyStep::kBackupMade, "old"}, {ApplyStep::kSwapped, "new"},
      {ApplyStep::kRelaunched, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    Install in;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ApplyHooks hooks;
      hooks.at_step = [&](ApplyStep s) {
        if (s == c.step) ::raise(SIGKILL);
      };
      (void)RunApply(in.Args(), hooks);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(VersionOf(in.target), c.version);

    // Whatever the killed one left, the next update puts the new build in
    // place and tidies up.
    fs::remove(in.runs);
    auto st = RunApply(in.Args());
    ASSERT_TRUE(st.has_value()) << st.error().message();
    EXPECT_EQ(VersionOf(in.target), "new");
    EXPECT_EQ(AwaitRun(in.runs).substr(0, 4), "new\n");
    EXPECT_TRUE(in.Leftovers().empty())
        << ::testing::PrintToString(in.Leftovers());
  }
}

TEST(ApplyTest, WaitsForTheProgramToEnd) {
  pid_t pid = 0;
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "30";
  char* argv[] = {sleep_path, seconds, nullptr};
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
  // Still running: the wait gives up at its limit.
  EXPECT_FALSE(WaitForExit(pid, std::chrono::milliseconds(200),
                           std::chrono::milliseconds(20)));
  // Ended but not reaped by its parent: as good as gone.
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(WaitForExit(pid, std::chrono::seconds(10),
                          std::chrono::milliseconds(20)));
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WaitForExit(pid, std::chrono::milliseconds(0),
                          std::chrono::milliseconds(20)));
}

TEST(ApplyTest, MakesThePrivateFolderOfTheUpdateProcess) {
  TempDir tmp;
  const std::string root = tmp.path() + "/tmp";
  const std::string app = tmp.path() + "/app";
  fs::create_directories(root);
  fs::create_directories(app);
  const std::string target = app + "/orvaneforms";
  auto never = [](const std::string&) { return false; };
  auto always = [](const std::string&) { return true; };

  auto a = MakeHelperDir(root, target, never);
  auto b = MakeHelperDir(root, target, never);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(*a, *b);
  for (const std::string& d : {*a, *b}) {
    EXPECT_EQ(fs::path(d).parent_path(), root);
    EXPECT_TRUE(fs::path(d).filename().string().starts_with("orvane-apply-"));
    EXPECT_GT(fs::path(d).filename().string().size(), 13u);
    struct stat st {};
    ASSERT_EQ(::stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // A temporary folder that may not run programs, or that cannot be used,
  // gives way to one beside the program.
  for (const std::string& r : {root, tmp.path() + "/missing"}) {
    auto c = MakeHelperDir(r, target, always);
    ASSERT_TRUE(c.has_value()) << c.error().message();
    EXPECT_EQ(fs::path(*c).parent_path(), app);
    EXPECT_TRUE(fs::path(*c).filename().string().starts_with(".orvane-apply-"));
  }
  size_t in_root = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(root)) ++in_root;
  EXPECT_EQ(in_root, 2u);  // the noexec one was removed again
}

}  // namespace
}  // namespace orvane::selfupdate
