/*
 * Feeds StagePackage archives built in memory and checks what it leaves on disk or the error it
 * gives. The table cases pair a list of entries with the program that should be picked or the
 * message that should come back; the later tests cover entry paths, input that is no gzip tar, and
 * a cancelled token. Each call unpacks into a TempDir of its own, so no case sees another's files.
 */
#include "selfupdate/package.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_feed.h"
#include "selfupdate/test_support.h"

namespace orvane::selfupdate {
namespace {

using testing_util::Read;
using testing_util::TempDir;

using fakes::ElfStub;
using fakes::MakePackage;
using fakes::PackageFile;

// 62 is the ELF machine number for x86-64, the one that passes; the Arm case below uses 183, which
// the error names EM_AARCH64.
const std::string kAmd64 = ElfStub(62);

// What a package holds decides which file is the program, or why none is.
TEST(PackageTest, ChoosesTheProgram) {
  // One `want` serves both outcomes, so no flag says which is expected: a success that should have
  // failed compares a path ending in the error text, and a failure that should have passed
  // compares the message with a file name. Either way the case fails.
  struct Case {
    std::string name;
    std::vector<PackageFile> files;
    std::string want;  // the chosen file's name, or the error
  };
  // Entry order counts where the error lists names: alpha comes before beta because the archive
  // holds them so. The bytes in the shell script's message are the first four of its content in
  // decimal, "#!/b" as 35 33 47 98.
  const std::vector<Case> cases = {
      {"one executable of any name",
       {{.path = "pkg/whatever-it-is", .content = kAmd64}},
       "whatever-it-is"},
      {"the one named orvaneforms among several",
       {{.path = "a/helper", .content = kAmd64},
        {.path = "b/orvaneforms", .content = kAmd64},
        {.path = "c/orvaneforms-tool", .content = kAmd64}},
       "orvaneforms"},
      {"the only AppImage among several",
       {{.path = "helper", .content = kAmd64},
        {.path = "dist/Orvane_Forms-x86_64.AppImage", .content = kAmd64}},
       "Orvane_Forms-x86_64.AppImage"},
      {"a file named .AppImage counts",
       {{.path = "helper", .content = kAmd64},
        {.path = ".AppImage", .content = kAmd64}},
       ".AppImage"},
      {"files without an execute bit, folders and links are not taken",
       {{.path = "README", .content = "read me", .mode = 0644},
        {.path = "bin", .content = "", .mode = 0755, .directory = true},
        {.path = "bin/link",
         .content = "",
         .mode = 0777,
         .directory = false,
         .symlink = "../README"},
        {.path = "bin/the-app", .content = kAmd64, .mode = 0500}},
       "the-app"},
      {"nothing executable",
       {{.path = "README", .content = "x", .mode = 0644},
        {.path = "orvaneforms", .content = kAmd64, .mode = 0600}},
       "stage: no executable found in the update archive"},
      {"two executables, neither the program nor an AppImage",
       {{.path = "x/alpha", .content = kAmd64},
        {.path = "y/beta", .content = kAmd64}},
       "stage: cannot tell which file is the app; the archive holds alpha, "
       "beta and none is named \"orvaneforms\""},
      {"two AppImages",
       {{.path = "a.AppImage", .content = kAmd64},
        {.path = "b.AppImage", .content = kAmd64}},
       "stage: cannot tell which file is the app; the archive holds "
       "a.AppImage, b.AppImage and none is named \"orvaneforms\""},
      {"a program for 64-bit Arm",
       {{.path = "orvaneforms", .content = ElfStub(183)}},
       "stage: the update is built for EM_AARCH64, but this machine is amd64"},
      {"a shell script",
       {{.path = "orvaneforms", .content = "#!/bin/sh\necho hi\n"}},
       "stage: the update is not a Linux executable: bad magic number [35 33 "
       "47 98] in record at byte 0x0"},
      {"an empty file",
       {{.path = "orvaneforms", .content = ""}},
       "stage: the update is not a Linux executable: bad magic number [] in "
       "record at byte 0x0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    // Neither folder exists yet, so a success also needs the missing parent to be made.
    const std::string staged = tmp.path() + "/staged/one";
    auto got = StagePackage(MakePackage(c.files), staged);
    if (got) {
      EXPECT_EQ(*got, staged + "/" + c.want);
      struct stat st {};
      ASSERT_EQ(::stat(got->c_str(), &st), 0);
      // The archive's own mode does not carry over: the-app is packed as 0500 and still has to
      // come out as 0700.
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      ASSERT_EQ(::stat(staged.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    } else {
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

TEST(PackageTest, WritesEntriesUnderTheirLastNameOnly) {
  TempDir tmp;
  const std::string staged = tmp.path() + "/staged";
  // A path that climbs out is written inside the folder all the same, and
  // two entries of one name leave the later content.
  auto got = StagePackage(
      MakePackage({{.path = "../../outside", .content = "first"},
                   {.path = "/abs/orvaneforms", .content = kAmd64 + "old"},
                   {.path = "new/orvaneforms", .content = kAmd64 + "new"}}),
      staged);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, staged + "/orvaneforms");
  // Both contents start with the same ELF stub, so either would pass as a program; the suffix
  // alone tells which entry was written last.
  EXPECT_EQ(Read(*got), kAmd64 + "new");
  EXPECT_EQ(Read(staged + "/outside"), "first");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/outside"));
  EXPECT_FALSE(std::filesystem::exists("/abs"));
}

TEST(PackageTest, RefusesWhatIsNotAGzipTar) {
  std::string tar_gz =
      MakePackage({{.path = "orvaneforms", .content = kAmd64}});
  struct Case {
    std::string name;
    std::string bytes;
    std::string want_start;
  };
  // Explicit lengths keep the zero bytes: read as a plain C string, the ten-byte gzip header would
  // end after three. The archive cut in half is held to the bare prefix, since the case does not
  // fix which step notices the loss.
  const Case cases[] = {
      {"empty", "", "stage: the update is not a gzip archive: "},
      {"a zip", std::string("PK\x03\x04", 4) + std::string(60, '\0'),
       "stage: the update is not a gzip archive: "},
      {"cut short", tar_gz.substr(0, tar_gz.size() / 2), "stage: "},
      {"a broken gzip stream",
       std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) +
           std::string(20, 'z'),
       "stage: the update is not a gzip archive: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    auto got = StagePackage(c.bytes, tmp.path() + "/staged");
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().message().starts_with(c.want_start))
        << got.error().message();
  }
}

TEST(PackageTest, StopsWhenCancelled) {
  TempDir tmp;
  base::CancelSource cancel;
  cancel.Cancel();
  // The token is cancelled before the call and the package is a good one, so cancellation is the
  // one reason left for failing.
  auto got =
      StagePackage(MakePackage({{.path = "orvaneforms", .content = kAmd64}}),
                   tmp.path() + "/staged", cancel.token());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(base::ErrorKind::kCancelled));
}

}  // namespace
}  // namespace orvane::selfupdate
