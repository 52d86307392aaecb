// Test helpers shared by every package whose tests need files on disk: a
// temporary folder that cleans up after itself and a fresh plain app database.
#ifndef ORVANE_APPDB_TEST_SUPPORT_H_
#define ORVANE_APPDB_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "appdb/appdb.h"

namespace orvane::appdb::testing_util {

// A fresh folder under the temporary directory, removed with everything in it
// when the object goes. Close databases in it before that.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "orvane-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() /
                        (std::string(prefix) + "-XXXXXX"))
                           .string();
    if (::mkdtemp(tmpl.data()) != nullptr) {
      path_ = std::move(tmpl);
    } else {
      ADD_FAILURE() << "cannot make a temporary folder " << tmpl;
    }
  }
  ~TempDir() {
    // An empty path would resolve against the working directory.
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Sub(std::string_view name) const {
    return path_ + "/" + std::string(name);
  }

 private:
  std::string path_;
};

// Raw keys for encrypted test databases: one to make them with and another
// that must not open them.
inline const std::string kHexKey =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
inline const std::string kOtherHexKey =
    "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

// Creates a plain (unencrypted) app database of application `app_uuid` at
// `path`. A failure is reported to the running test and gives null.
inline std::shared_ptr<DB> NewPlainApp(const std::string& path,
                                       std::string app_uuid) {
  Manifest m;
  m.application_uuid = std::move(app_uuid);
  auto db = Create(path, "", m);
  EXPECT_TRUE(db.has_value()) << db.error().message();
  return db.has_value() ? *db : nullptr;
}

}  // namespace orvane::appdb::testing_util

#endif  // ORVANE_APPDB_TEST_SUPPORT_H_
