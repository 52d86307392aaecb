// What the self-updater's tests share: a temporary folder removed whole
// afterwards, and a file read back whole.
#ifndef ORVANE_SELFUPDATE_TEST_SUPPORT_H_
#define ORVANE_SELFUPDATE_TEST_SUPPORT_H_

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace orvane::selfupdate::testing_util {

class TempDir {
 public:
  TempDir() {
    std::string t =
        (std::filesystem::temp_directory_path() / "orvane-selfupdate-XXXXXX")
            .string();
    path_ = ::mkdtemp(t.data());
  }
  ~TempDir() {
    // Tests take the write right off folders; it is given back first so
    // that the whole tree can go.
    ::chmod(path_.c_str(), 0700);
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(path_, ec), end;
         !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec)) ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace orvane::selfupdate::testing_util

#endif  // ORVANE_SELFUPDATE_TEST_SUPPORT_H_
