// The built program started as a child process over a temporary profile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "profile/profile.h"
#include "runtime/test_util.h"

namespace orvane::desktop {
namespace {

using runtime::testing::RawRequest;
using runtime::testing::RawRoundTrip;
using runtime::testing::TempDir;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One run of the program with its output kept in files.
class Program {
 public:
  // With `closed_stdout` the program's standard output is a pipe whose reading
  // end is already closed, as when the terminal that started it went away.
  Program(const TempDir& tmp, std::vector<std::string> args,
          std::vector<std::string> env_extra = {}, bool closed_stdout = false)
      : out_(tmp.path() + "/stdout"), err_(tmp.path() + "/stderr") {
    std::vector<std::string> argv_s = {ORVANE_DESKTOP_BINARY};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // The update feed is a loopback port nothing listens on: no check of a
    // test's program leaves the machine.
    std::vector<std::string> env_s = {
        "HOME=" + tmp.path(), "ORVANE_KEYSTORE=file",
        "ORVANE_HOME=" + tmp.path() + "/home-profile", "PATH=/usr/bin:/bin",
        "ORVANE_UPDATE_FEED=http://127.0.0.1:9/stable-linux-amd64.json"};
    for (auto& e : env_extra) {
      auto key = e.substr(0, e.find('=') + 1);
      std::erase_if(env_s,
                    [&](const std::string& s) { return s.starts_with(key); });
      env_s.push_back(e);
    }
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int pipe_fds[2] = {-1, -1};
    if (closed_stdout) {
      EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
      posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int rc =
        posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    for (int fd : pipe_fds) {
      if (fd >= 0) close(fd);
    }
    EXPECT_EQ(rc, 0);
  }
  ~Program() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }

  // The exit status (-1 when it did not exit normally).
  int Wait() {
    if (status_ >= 0 || pid_ <= 0) return status_;
    int st = 0;
    waitpid(pid_, &st, 0);
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 1000;
    return status_;
  }

  // The address line, once printed; empty when the program ended first.
  std::string AwaitURL() {
    for (int i = 0; i < 1000; ++i) {
      std::string out = Stdout();
      if (auto at = out.find("  http://"); at != std::string::npos) {
        auto end = out.find('\n', at);
        if (end != std::string::npos) return out.substr(at + 2, end - at - 2);
      }
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 1000;
        return "";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }

  // True when the program ends before `limit` passes.
  bool ExitsWithin(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int st = 0;
      if (status_ >= 0) return true;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 1000;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void Signal(int sig) { kill(pid_, sig); }
  pid_t pid() const { return pid_; }
  std::string Stdout() const { return ReadFile(out_); }
  std::string Stderr() const { return ReadFile(err_); }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
  int status_ = -1;
};

struct Served {
  uint16_t port = 0;
  std::string token;
};

Served ParseURL(const std::string& url) {
  // http://127.0.0.1:PORT/?token=TOKEN
  Served s;
  auto colon = url.rfind(':');
  s.port = static_cast<uint16_t>(std::stoi(url.substr(colon + 1)));
  s.token = url.substr(url.find("token=") + 6);
  return s;
}

runtime::testing::RawResponse Call(const Served& s, std::string_view method,
                                   std::string_view target,
                                   std::string_view body = "") {
  std::string extra = "Authorization: Bearer " + s.token + "\r\n";
  if (!body.empty()) extra += "Content-Type: application/json\r\n";
  return RawRoundTrip(s.port, RawRequest(method, target, s.port, extra, body));
}

// A profile whose local user is bound to an account with a live session, so
// the sign-in gate lets requests through.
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

TEST(DesktopTest, ServesTheTokenGatedAPIAndStopsOnSIGTERM) {
  TempDir tmp;
  const std::string dir = tmp.path() + "/profile";
  SeedSignedInProfile(dir);
  Program prog(tmp, {"--no-browser", "--addr", "127.0.0.1:0", "--dir", dir});
  std::string url = prog.AwaitURL();
  ASSERT_FALSE(url.empty()) << prog.Stderr();
  EXPECT_TRUE(prog.Stdout().starts_with("Orvane Forms is running at:\n  "));
  Served s = ParseURL(url);
  ASSERT_EQ(s.token.size(), 48u);
  ASSERT_NE(s.port, 0);

  EXPECT_EQ(RawRoundTrip(s.port, RawRequest("GET", "/", s.port)).status, 200);
  EXPECT_EQ(RawRoundTrip(s.port, RawRequest("GET", "/api/me", s.port)).status,
            401);
  auto me = Call(s, "GET", "/api/me");
  ASSERT_EQ(me.status, 200) << me.body;
  auto me_json = json::Parse(me.body);
  ASSERT_TRUE(me_json.has_value());
  EXPECT_EQ(me_json->Find("authState")->as_string(), "ok");
  EXPECT_EQ(me_json->Find("device")->Find("uuid")->as_string().size(), 36u);

  // A blank app: created encrypted, listed, its design holds the seeded
  // application record, and it can be deleted again.
  auto created = Call(s, "POST", "/api/apps", R"({"name":"Stock"})");
  ASSERT_EQ(created.status, 201) << created.body;
  auto detail = json::Parse(created.body);
  ASSERT_TRUE(detail.has_value());
  std::string uuid = detail->Find("uuid")->as_string();
  EXPECT_EQ(detail->Find("manifest")->Find("encryptionMode")->as_string(),
            "adiantum");
  EXPECT_TRUE(std::filesystem::exists(dir + "/apps/" + uuid + ".db"));
  auto list = json::Parse(Call(s, "GET", "/api/apps").body);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->Find("apps")->as_array().size(), 1u);
  EXPECT_EQ(list->Find("apps")->as_array()[0].Find("docCount")->number_text(),
            "0");
  auto design =
      json::Parse(Call(s, "GET", "/api/apps/" + uuid + "/design").body);
  ASSERT_TRUE(design.has_value());
  EXPECT_EQ(design->Find("application")->Find("title")->as_string(), "Stock");

  // A design change adds a record type, a field and a view.
  const std::string change = "/api/apps/" + uuid + "/design/change";
  auto added = Call(s, "POST", change, R"({"operations":[
    {"op":"add_document_type","params":{"documentType":{"name":"item","label":"Item","titleField":"sku"}}},
    {"op":"add_field","params":{"documentType":"item","field":{"name":"sku","type":"text"}}},
    {"op":"add_view","params":{"view":{"name":"items","documentType":"item"}}}]})");
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_NE(json::Parse(added.body)->Find("changeUuid"), nullptr);
  design = json::Parse(Call(s, "GET", "/api/apps/" + uuid + "/design").body);
  ASSERT_TRUE(design.has_value());
  ASSERT_EQ(design->Find("forms")->as_array().size(), 1u);
  const json::Value form = design->Find("forms")->as_array()[0];
  EXPECT_NE(json::WriteCompact(*form.Find("payload")).find("\"sku\""),
            std::string::npos);
  ASSERT_EQ(design->Find("views")->as_array().size(), 1u);
  const json::Value* types =
      design->Find("application")->Find("payload")->Find("documentTypes");
  ASSERT_EQ(types->as_array().size(), 1u);
  EXPECT_EQ(types->as_array()[0].Find("name")->as_string(), "item");

  // A second change to the form; a third that claims the form as it was
  // before the second is refused and writes nothing.
  const std::string base = R"({")" + form.Find("docUuid")->as_string() +
                           R"(":")" + form.Find("revisionId")->as_string() +
                           R"("})";
  ASSERT_EQ(
      Call(
          s, "POST", change,
          R"({"operations":[{"op":"add_field","params":{"documentType":"item","field":{"name":"qty","type":"number"}}}],"baseRevisions":)" +
              base + "}")
          .status,
      200);
  const std::string before =
      Call(s, "GET", "/api/apps/" + uuid + "/design").body;
  auto stale = Call(
      s, "POST", change,
      R"({"operations":[{"op":"add_field","params":{"documentType":"item","field":{"name":"bin","type":"text"}}}],"baseRevisions":)" +
          base + "}");
  ASSERT_EQ(stale.status, 409) << stale.body;
  auto stale_json = json::Parse(stale.body);
  EXPECT_EQ(json::WriteCompact(*stale_json->Find("names")), R"(["item"])");
  EXPECT_EQ(stale_json->Find("stale")->as_array().size(), 1u);
  EXPECT_EQ(Call(s, "GET", "/api/apps/" + uuid + "/design").body, before);

  EXPECT_EQ(Call(s, "DELETE", "/api/apps/" + uuid).status, 200);
  EXPECT_FALSE(std::filesystem::exists(dir + "/apps/" + uuid + ".db"));

  prog.Signal(SIGTERM);
  EXPECT_TRUE(prog.ExitsWithin(std::chrono::seconds(5)));
  EXPECT_EQ(prog.Wait(), 0) << prog.Stderr();
  EXPECT_TRUE(prog.Stdout().ends_with("\n\nshutting down…\n")) << prog.Stdout();
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::exists(dir + "/installed-versions.json"));
}

// Without `no-browser` a missing xdg-open is reported and the program serves
// on.
TEST(DesktopTest, MissingBrowserOpenerIsNotFatal) {
  TempDir tmp;
  std::filesystem::create_directory(tmp.path() + "/empty-bin");
  Program prog(tmp, {"--dir", tmp.path() + "/p"},
               {"PATH=" + tmp.path() + "/empty-bin"});
  std::string url = prog.AwaitURL();
  ASSERT_FALSE(url.empty()) << prog.Stderr();
  Served s = ParseURL(url);
  EXPECT_EQ(RawRoundTrip(s.port, RawRequest("GET", "/", s.port)).status, 200);
  prog.Signal(SIGINT);
  EXPECT_EQ(prog.Wait(), 0);
  EXPECT_NE(prog.Stderr().find("could not open browser: "), std::string::npos)
      << prog.Stderr();
}

// Without `no-browser` xdg-open gets the address as its only argument, with
// no signal blocked; with it, xdg-open is never started.
TEST(DesktopTest, BrowserOpenerGetsTheAddress) {
  for (bool no_browser : {false, true}) {
    SCOPED_TRACE(no_browser);
    TempDir tmp;
    const std::string bin = tmp.path() + "/bin";
    std::filesystem::create_directory(bin);
    const std::string opened = tmp.path() + "/opened";
    {
      std::ofstream script(bin + "/xdg-open");
      // Python leaves the inherited signal mask alone (a shell may not).
      script << "#!/usr/bin/python3\nimport os, sys\n"
             << "blk = [l for l in open('/proc/self/status') if "
                "l.startswith('SigBlk')][0]\n"
             << "open('" << opened << ".tmp', 'w').write('%d|%s\\n%s' % "
             << "(len(sys.argv) - 1, sys.argv[1], blk))\n"
             << "os.rename('" << opened << ".tmp', '" << opened << "')\n";
    }
    std::filesystem::permissions(bin + "/xdg-open",
                                 std::filesystem::perms::owner_all);
    std::vector<std::string> args = {"--dir", tmp.path() + "/p"};
    if (no_browser) args.push_back("--no-browser");
    Program prog(tmp, args, {"PATH=" + bin + ":/usr/bin:/bin"});
    std::string url = prog.AwaitURL();
    ASSERT_FALSE(url.empty()) << prog.Stderr();
    if (!no_browser) {
      for (int i = 0; i < 500 && !std::filesystem::exists(opened); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::string got = ReadFile(opened);
      EXPECT_TRUE(got.starts_with("1|" + url + "\n")) << got;
      EXPECT_NE(got.find("SigBlk:\t0000000000000000"), std::string::npos)
          << got;
    }
    prog.Signal(SIGTERM);
    EXPECT_EQ(prog.Wait(), 0);
    if (no_browser) {
      EXPECT_FALSE(std::filesystem::exists(opened));
    }
  }
}

// Runs that end at once: what they print, how they end, and that they leave
// no profile behind.
TEST(DesktopTest, ShortRuns) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;        // expected standard output ("*" skips)
    std::string err_start;  // expected start of standard error
  };
  const Case cases[] = {
      {{"--version"}, 0, std::string(ORVANE_VERSION) + "\n", ""},
      {{"-version"}, 0, std::string(ORVANE_VERSION) + "\n", ""},
      {{"--probe-window"}, 0, "", ""},
      {{"--probe-window", "--no-browser"},
       2,
       "",
       "flag provided but not defined: -probe-window"},
      {{"--bogus"}, 2, "", "flag provided but not defined: -bogus"},
      {{"-h"}, 0, "", "Usage of orvaneforms:"},
      {{"--no-browser", "--addr", "0.0.0.0:0"},
       1,
       "",
       "orvane desktop: runtime serve: refusing non-loopback address"},
      // The update process: without a file to put in place it ends at
      // once, whatever came before its marker.
      {{"--version", "--apply-update", "--target", "x"}, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TempDir tmp;
    Program prog(tmp, c.args);
    EXPECT_EQ(prog.Wait(), c.status);
    EXPECT_EQ(prog.Stdout(), c.out);
    EXPECT_TRUE(prog.Stderr().starts_with(c.err_start)) << prog.Stderr();
    // A refused flag is refused before anything is written.
    EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/home-profile"));
  }
}

// A free loopback port, for a program whose printed address cannot be read.
uint16_t FreePort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor a(
      ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// True when the program answers on `port`; false while nothing listens.
bool Serves(uint16_t port) {
  try {
    return RawRoundTrip(port, RawRequest("GET", "/", port)).status == 200;
  } catch (const std::exception&) {
    return false;
  }
}

// A profile that cannot be opened ends the program with one line on standard
// error, never with a crash.
TEST(DesktopTest, UnusableProfileEndsWithStatusOne) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string&)> setup;  // gives --dir
    std::string err_start;
  };
  const Case cases[] = {
      {"a file in the way",
       [](const std::string& root) {
         std::ofstream(root + "/file") << "x";
         return root + "/file/profile";
       },
       "orvane desktop: runtime: create profile dir: "},
      {"a damaged profile database",
       [](const std::string& root) {
         std::filesystem::create_directory(root + "/p");
         std::ofstream(root + "/p/profile.db") << std::string(8192, 'z');
         return root + "/p";
       },
       "orvane desktop: runtime: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string dir = c.setup(tmp.path());
    Program prog(tmp, {"--no-browser", "--dir", dir});
    EXPECT_EQ(prog.Wait(), 1) << prog.Stderr();
    const std::string err = prog.Stderr();
    EXPECT_TRUE(err.starts_with(c.err_start)) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(prog.Stdout(), "");
  }
}

// Two programs on one profile would each keep their own designs and overwrite
// each other's saved changes: the second one refuses to start.
TEST(DesktopTest, OneProgramPerProfile) {
  TempDir tmp, tmp2, tmp3;
  const std::string dir = tmp.path() + "/profile";
  Program first(tmp, {"--no-browser", "--dir", dir});
  std::string url = first.AwaitURL();
  ASSERT_FALSE(url.empty()) << first.Stderr();

  Program second(tmp2, {"--no-browser", "--dir", dir});
  ASSERT_TRUE(second.ExitsWithin(std::chrono::seconds(20)));
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_TRUE(second.Stderr().starts_with(
      "orvane desktop: runtime: Orvane Forms is already running with this "
      "profile"))
      << second.Stderr();
  EXPECT_EQ(second.Stdout(), "");
  EXPECT_TRUE(Serves(ParseURL(url).port));

  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
  // Once the first has ended the profile is free again.
  Program third(tmp3, {"--no-browser", "--dir", dir});
  EXPECT_FALSE(third.AwaitURL().empty()) << third.Stderr();
  third.Signal(SIGTERM);
  EXPECT_EQ(third.Wait(), 0);
}

// A standard output nobody reads any more (the terminal closed) must not kill
// the program: it serves, and shuts down in order on SIGTERM.
TEST(DesktopTest, ClosedStandardOutputIsNotFatal) {
  TempDir tmp;
  const uint16_t port = FreePort();
  Program prog(tmp,
               {"--no-browser", "--addr", "127.0.0.1:" + std::to_string(port),
                "--dir", tmp.path() + "/p"},
               {}, /*closed_stdout=*/true);
  bool served = false;
  for (int i = 0; i < 500 && !served; ++i) {
    if (prog.ExitsWithin(std::chrono::milliseconds(10))) break;
    served = Serves(port);
  }
  EXPECT_TRUE(served) << prog.Stderr();
  prog.Signal(SIGTERM);
  EXPECT_EQ(prog.Wait(), 0) << prog.Stderr();
}

// Many connections at once need many files: the program lifts its own soft
// limit to the hard one.
TEST(DesktopTest, RaisesTheOpenFileLimit) {
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  if (old.rlim_max <= 256) GTEST_SKIP() << "hard limit too low to lower";
  rlimit low = old;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  TempDir tmp;
  Program prog(tmp, {"--no-browser", "--dir", tmp.path() + "/p"});
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  ASSERT_FALSE(prog.AwaitURL().empty()) << prog.Stderr();
  std::string limits =
      ReadFile("/proc/" + std::to_string(prog.pid()) + "/limits");
  std::string want = std::to_string(old.rlim_max);
  auto line = limits.substr(limits.find("Max open files"));
  line = line.substr(0, line.find('\n'));
  std::istringstream fields(line.substr(std::string("Max open files").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, want) << line;
  EXPECT_EQ(hard, want) << line;
  prog.Signal(SIGTERM);
  EXPECT_EQ(prog.Wait(), 0);
}

}  // namespace
}  // namespace orvane::desktop
