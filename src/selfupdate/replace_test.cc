/*
 * Exercises CanReplace and BundlePath on real files in temporary folders. The first test builds
 * one situation per case and then checks the owner and folder rules, which need different setups
 * for the superuser and for others. The second lays out one small home folder, moves into it, and
 * runs a table of sources through BundlePath.
 */
#include "selfupdate/replace.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "selfupdate/test_support.h"

namespace orvane::selfupdate {
namespace {

using testing_util::TempDir;

void WriteProgram(const std::string& path, mode_t mode = 0755) {
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), mode);
}

// Which files this process may replace: its own, writable ones in folders
// it can write; links are judged by the file they lead to.
TEST(ReplaceTest, JudgesWhetherAFileMayBeReplaced) {
  const bool root = ::geteuid() == 0;
  struct Case {
    std::string name;
    // Runs inside the loop with that case's own folder, makes what the case needs there and
    // returns the path to judge.
    std::function<std::string(const std::string&)> setup;  // gives the path
    bool want;
  };
  const std::vector<Case> cases = {
      {"the user's program in a writable folder",
       [](const std::string& d) {
         WriteProgram(d + "/orvaneforms");
         return d + "/orvaneforms";
       },
       true},
      {"a link to such a program",
       [](const std::string& d) {
         WriteProgram(d + "/real");
         std::filesystem::create_symlink(d + "/real", d + "/link");
         return d + "/link";
       },
       true},
      {"a program its owner made read-only",
       [](const std::string& d) {
         // No owner write bit, so the answer is false for the superuser too: CanReplace looks at
         // the mode bit and does not ask whether a write would succeed.
         WriteProgram(d + "/orvaneforms", 0555);
         return d + "/orvaneforms";
       },
       false},
      {"a missing file", [](const std::string& d) { return d + "/nothing"; },
       false},
      {"a folder",
       [](const std::string& d) {
         std::filesystem::create_directory(d + "/dir");
         return d + "/dir";
       },
       false},
      {"a link to nothing",
       [](const std::string& d) {
         std::filesystem::create_symlink(d + "/gone", d + "/dangling");
         return d + "/dangling";
       },
       false},
      {"a device", [](const std::string&) { return std::string("/dev/null"); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    EXPECT_EQ(CanReplace(c.setup(tmp.path())), c.want);
  }
  // Whose file it is and whether its folder takes new files: the superuser
  // can write any folder, so the folder case needs another user, and only
  // the superuser can give a file away.
  TempDir tmp;
  WriteProgram(tmp.path() + "/p");
  if (root) {
    // With another owner the comparison with the effective user fails, though the superuser could
    // write the file.
    ASSERT_EQ(::chown((tmp.path() + "/p").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(CanReplace(tmp.path() + "/p"));
  } else {
    ::chmod(tmp.path().c_str(), 0555);
    // The file itself still passes on owner and mode; the folder at 0555 makes the probe fail.
    EXPECT_FALSE(CanReplace(tmp.path() + "/p"));
  }
  // No probe file is left behind.
  for (auto& e : std::filesystem::directory_iterator(tmp.path())) {
    EXPECT_FALSE(
        e.path().filename().string().starts_with(".orvane-write-probe-"));
  }
}

TEST(ReplaceTest, FindsTheFileAnInstallReplaces) {
  TempDir tmp;
  const std::string home = tmp.path() + "/home/app";
  std::filesystem::create_directories(home);
  WriteProgram(home + "/orvaneforms");
  WriteProgram(home + "/Orvane.AppImage");
  WriteProgram(home + "/locked.AppImage", 0555);
  std::filesystem::create_symlink(home + "/orvaneforms",
                                  tmp.path() + "/bin-link");
  // Kept to be restored at the end: the working folder belongs to the whole process, and `home` is
  // deleted with `tmp`.
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(home);
  struct Case {
    std::string name;
    BundleSource source;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"the program itself",
       {"", home + "/orvaneforms"},
       home + "/orvaneforms"},
      {"the program through a link",
       {"", tmp.path() + "/bin-link"},
       home + "/orvaneforms"},
      {"an AppImage, named relative to the working folder",
       {"Orvane.AppImage", home + "/orvaneforms"},
       home + "/Orvane.AppImage"},
      {"an AppImage that cannot be replaced hides a replaceable program",
       {home + "/locked.AppImage", home + "/orvaneforms"},
       std::nullopt},
      {"an AppImage that does not exist",
       {home + "/gone.AppImage", ""},
       std::nullopt},
      {"no executable path", {"", ""}, std::nullopt},
      // A system folder is never written, even by a user who could.
      {"a program under /usr", {"", "/usr/bin/env"}, std::nullopt},
      {"a link to a program under /usr",
       {"", tmp.path() + "/env-link"},
       std::nullopt},
  };
  // The table above holds just the path, so the link can be made after it, as long as it exists
  // before the loop.
  std::filesystem::create_symlink("/usr/bin/env", tmp.path() + "/env-link");
  if (::geteuid() == 0) {
    // Shows that for the superuser nothing but the system prefix can explain the nullopt of the
    // /usr cases; for a user who does not own the file, the ownership check would refuse it as
    // well.
    ASSERT_TRUE(CanReplace("/usr/bin/env"));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BundlePath(c.source), c.want);
  }
  std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace orvane::selfupdate
