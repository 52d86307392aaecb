/*
 * Runs the install record against real files, each test in a temporary folder of its own, and
 * checks the time text separately. The record tests note a start, then look at the returned times
 * and at what is on disk. Tables of cases cover damaged files and the accepted and refused forms
 * of a time.
 */
#include "runtime/install/installinfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orvane::runtime {
namespace {

using namespace std::chrono_literals;

// For well-formed text only, since value() throws on an empty optional.
InstallTime At(const char* text) { return ParseInstallTime(text).value(); }

class InstallRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "orvane-install-XXXXXX")
            .string();
    // mkdtemp replaces the X characters in place, which is why the template is a writable string.
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path() const { return dir_ + "/installed-versions.json"; }
  std::string Read() const {
    std::ifstream in(Path());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  void Write(const std::string& text) const { std::ofstream(Path()) << text; }
  // Shows whether the file was rewritten. A rewrite creates a second file while the old one still
  // exists and renames it over, so the inode number changes.
  ino_t Inode() const {
    struct stat st {};
    ::stat(Path().c_str(), &st);
    return st.st_ino;
  }

  std::string dir_;
};

TEST_F(InstallRecordTest, FirstStartWritesBothTimesOwnerOnly) {
  InstallTime now = At("2025-03-04T09:15:00.123Z");
  VersionRun run = NoteVersionRun(dir_, "0.1.32", now);
  EXPECT_EQ(run.version_first_run, now);
  EXPECT_EQ(run.first_run, now);
  // Compares the whole text, which fixes the key names, the indent of two spaces and the lack of a
  // final newline.
  EXPECT_EQ(Read(),
            "{\n"
            "  \"firstRun\": \"2025-03-04T09:15:00.123Z\",\n"
            "  \"versions\": {\n"
            "    \"0.1.32\": \"2025-03-04T09:15:00.123Z\"\n"
            "  }\n"
            "}");
  struct stat st {};
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  // The mask leaves the permission bits and drops the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(InstallRecordTest, LaterStartsKeepWhatIsKnown) {
  InstallTime first = At("2025-01-01T00:00:00Z");
  NoteVersionRun(dir_, "0.1.31", first);
  ino_t inode = Inode();

  // A day later with the same version: both times must stay at the first start.
  VersionRun again = NoteVersionRun(dir_, "0.1.31", first + 24h);
  EXPECT_EQ(again.version_first_run, first);
  EXPECT_EQ(again.first_run, first);
  EXPECT_EQ(Inode(), inode);  // nothing new: the file is not rewritten

  // A new version gets its own time, while the first run stays that of the older version.
  InstallTime upgrade = At("2025-02-01T08:00:00.5Z");
  VersionRun newer = NoteVersionRun(dir_, "0.1.32", upgrade);
  EXPECT_EQ(newer.version_first_run, upgrade);
  EXPECT_EQ(newer.first_run, first);
  InstallRecord record = LoadInstallRecord(dir_);
  EXPECT_EQ(record.first_run, first);
  ASSERT_EQ(record.versions.size(), 2u);
  EXPECT_EQ(record.versions.at("0.1.31"), first);
  EXPECT_EQ(record.versions.at("0.1.32"), upgrade);
}

TEST_F(InstallRecordTest, DamagedFiles) {
  struct Case {
    const char* content;
    const char* kept_first_run;  // null: the start counts as the first run
  };
  // Covers text that is not JSON, an empty file, a wrong top-level type, a bad time, the zero time
  // and a bad value after a good one. The last case also converts its offset: 07:08:09 at +02:00
  // is kept as 05:08:09Z.
  const Case cases[] = {
      {"not json at all", nullptr},
      {"", nullptr},
      {"[1,2]", nullptr},
      {"{\"firstRun\": \"yesterday\"}", nullptr},
      {"{\"firstRun\": \"0001-01-01T00:00:00Z\", \"versions\": null}", nullptr},
      // What was decoded before the bad value stays.
      {"{\"firstRun\": \"2024-05-06T07:08:09Z\", \"versions\": 5}",
       "2024-05-06T07:08:09Z"},
      {"{\"firstRun\": \"2024-05-06T07:08:09+02:00\"}", "2024-05-06T05:08:09Z"},
  };
  InstallTime now = At("2025-03-04T09:15:00Z");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Write(c.content);
    // No case lists the version "dev", so each one adds it and forces a rewrite, even where the
    // first run was kept.
    VersionRun run = NoteVersionRun(dir_, "dev", now);
    InstallTime want = c.kept_first_run ? At(c.kept_first_run) : now;
    EXPECT_EQ(run.first_run, want);
    EXPECT_EQ(run.version_first_run, now);
    InstallRecord record =
        LoadInstallRecord(dir_);  // rewritten as a readable record
    EXPECT_EQ(record.first_run, want);
    EXPECT_EQ(record.versions.at("dev"), now);
  }
}

TEST_F(InstallRecordTest, UnwritableFolderStillAnswers) {
  InstallTime now = At("2025-03-04T09:15:00Z");
  // The parent folders do not exist, so no temporary file can be made. The answer must come from
  // memory.
  VersionRun run = NoteVersionRun(dir_ + "/missing/folder", "dev", now);
  EXPECT_EQ(run.first_run, now);
  EXPECT_EQ(run.version_first_run, now);
}

TEST(InstallTimeTest, TextForms) {
  struct Case {
    const char* in;
    const char* out;  // null: refused
  };
  // The accepted cases include the smallest fraction, trailing zeros that are cut, an offset that
  // moves the date back a day, and a time before 1970. The refused ones are a day that does not
  // exist, a space in place of the T, a missing zone, a point without digits, and a year beyond
  // 64-bit nanoseconds.
  const Case cases[] = {
      {"2025-03-04T09:15:00.123Z", "2025-03-04T09:15:00.123Z"},
      {"2025-03-04T09:15:00Z", "2025-03-04T09:15:00Z"},
      {"2025-03-04T09:15:00.000000001Z", "2025-03-04T09:15:00.000000001Z"},
      {"2025-03-04T09:15:00.120000Z", "2025-03-04T09:15:00.12Z"},
      {"2025-03-04T00:30:00+01:00", "2025-03-03T23:30:00Z"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.5Z"},
      {"2025-02-30T00:00:00Z", nullptr},
      {"2025-03-04 09:15:00Z", nullptr},
      {"2025-03-04T09:15:00", nullptr},
      {"2025-03-04T09:15:00.Z", nullptr},
      {"9999-01-01T00:00:00Z", nullptr},
  };
  for (const Case& c : cases) {
    auto t = ParseInstallTime(c.in);
    if (c.out == nullptr) {
      EXPECT_FALSE(t) << c.in;
    } else {
      // Stops the test here, because the next line reads the value.
      ASSERT_TRUE(t) << c.in;
      EXPECT_EQ(FormatInstallTime(*t), c.out);
    }
  }
  EXPECT_EQ(UnixMillis(std::nullopt), 0);
  // The 999 ms must survive; whole seconds would give 1000.
  EXPECT_EQ(UnixMillis(At("1970-01-01T00:00:01.999Z")), 1999);
}

}  // namespace
}  // namespace orvane::runtime
