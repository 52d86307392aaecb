// Test doubles and helpers shared by the crypto tests.
#ifndef ORVANE_CRYPTO_TEST_SUPPORT_H_
#define ORVANE_CRYPTO_TEST_SUPPORT_H_

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "crypto/fallback_store.h"
#include "crypto/keystore.h"

namespace orvane::crypto::testing {

// A fresh folder under the temporary directory, removed with everything in it
// afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "orvane-crypto-XXXXXX")
            .string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

inline bool Exists(const std::string& path) {
  return std::filesystem::exists(path);
}

// The permission bits of a file or folder.
inline unsigned Mode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// A key store in memory whose next answers can be made to fail.
class MemoryKeyStore : public KeyStore {
 public:
  base::Status Delete(std::string_view name) override {
    if (auto e = Failure("delete", name)) return std::unexpected(*e);
    values.erase(std::string(name));
    return base::Ok();
  }
  base::Result<std::string> Get(std::string_view name) override {
    if (auto e = Failure("get", name)) return std::unexpected(*e);
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::unexpected(ErrSecretNotFound());
    return it->second;
  }
  base::Status Set(std::string_view name, std::string_view value) override {
    if (auto e = Failure("set", name)) return std::unexpected(*e);
    values[std::string(name)] = std::string(value);
    sets++;
    return base::Ok();
  }

  // Makes operation `op` ("get", "set", "delete") on `name` fail with `error`.
  void FailOn(const std::string& op, const std::string& name,
              base::Error error) {
    failures.insert_or_assign(op + " " + name, std::move(error));
  }

  std::map<std::string, std::string> values;
  std::map<std::string, base::Error> failures;
  int sets = 0;

 private:
  std::optional<base::Error> Failure(const std::string& op,
                                     std::string_view name) {
    auto it = failures.find(op + " " + std::string(name));
    if (it == failures.end()) return std::nullopt;
    return it->second;
  }
};

// A keyring in memory that can be switched off or made to fail.
class MemoryKeyring : public Keyring {
 public:
  bool Available() override { return available; }
  base::Status Delete(std::string_view name) override {
    if (fail_delete)
      return base::Fail(base::ErrorKind::kIo, "keyring delete broke");
    values.erase(std::string(name));
    return base::Ok();
  }
  base::Result<std::string> Get(std::string_view name) override {
    if (fail_get) return base::Fail(base::ErrorKind::kIo, "keyring read broke");
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::unexpected(ErrSecretNotFound());
    return it->second;
  }
  base::Status Set(std::string_view name, std::string_view value) override {
    if (fail_set)
      return base::Fail(base::ErrorKind::kIo, "keyring write broke");
    values[std::string(name)] = std::string(value);
    return base::Ok();
  }

  bool available = true;
  bool fail_get = false;
  bool fail_set = false;
  bool fail_delete = false;
  std::map<std::string, std::string> values;
};

// Sets an environment variable for the life of the object, then puts the old
// value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace orvane::crypto::testing

#endif  // ORVANE_CRYPTO_TEST_SUPPORT_H_
