// Shared fixture of the profile tests: a fresh temporary folder, a profile
// opened in it on a settable clock, and a second connection to the same file
// for looking at rows the interface does not show.
#ifndef ORVANE_PROFILE_TEST_SUPPORT_H_
#define ORVANE_PROFILE_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "appdb/sqlite.h"
#include "profile/profile.h"

namespace orvane::profile::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "profile-test-XXXXXX")
            .string();
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string Sub(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A plain connection to an existing profile.db.
inline std::shared_ptr<appdb::DB> RawDB(const std::string& dir) {
  auto db = appdb::OpenDatabase(dir + "/profile.db",
                                {{"_pragma", {"busy_timeout(5000)"}}},
                                /*create=*/true);
  EXPECT_TRUE(db.has_value()) << db.error().message();
  return db ? *db : nullptr;
}

inline int64_t CountRows(appdb::DB& db, const std::string& table) {
  auto row = db.QueryRow("SELECT COUNT(*) FROM " + table);
  EXPECT_TRUE(row.has_value() && row->has_value());
  return row && *row ? (*row)->Int64(0) : -1;
}

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.Sub("profile");
    auto opened = Open(dir_);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    profile_ = *opened;
    profile_->SetClockForTesting([this] { return now_; });
    raw_ = RawDB(dir_);
    ASSERT_NE(raw_, nullptr);
  }
  void TearDown() override {
    if (raw_) (void)raw_->Close();
    if (profile_) (void)profile_->Close();
  }

  TempDir tmp_;
  std::string dir_;
  int64_t now_ = 1'700'000'000'000;
  std::shared_ptr<Profile> profile_;
  std::shared_ptr<appdb::DB> raw_;
};

}  // namespace orvane::profile::testing

#endif  // ORVANE_PROFILE_TEST_SUPPORT_H_
