// Secrets as encrypted files in the profile directory. Each secret is one file,
// named with the lower-case hexadecimal digits of the secret's name and
// ".secret", holding a fresh 12-byte nonce followed by the AES-256-GCM sealing
// of the value (ciphertext, then the 16-byte tag) under the profile's master
// key, with the name itself as additional data: a file only opens under its own
// name. The master key is "master.key", 32 raw random bytes.
#ifndef ORVANE_CRYPTO_FILE_STORE_H_
#define ORVANE_CRYPTO_FILE_STORE_H_

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "crypto/keystore.h"

namespace orvane::crypto {

class FileStore final : public KeyStore {
 public:
  explicit FileStore(std::string dir);
  ~FileStore() override;
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;

  base::Status Delete(std::string_view name) override;
  base::Result<std::string> Get(std::string_view name) override;
  base::Status Set(std::string_view name, std::string_view value) override;

  // Whether the secret `name` has a file (without opening it).
  bool HasSecretFile(std::string_view name) const;

  // "<hex of name>.secret".
  static std::string SecretFileName(std::string_view name);
  std::string SecretPath(std::string_view name) const;
  const std::string& dir() const { return dir_; }

 private:
  // The master key, read or made on first use and kept for the life of the
  // store; a failure is not kept, so the next call tries again.
  base::Result<std::string> MasterKey();

  const std::string dir_;
  std::mutex mu_;                   // guards key_
  std::optional<std::string> key_;  // the cached master key
  mutable std::shared_mutex
      files_;  // readers share, writers and removals exclude
};

}  // namespace orvane::crypto

#endif  // ORVANE_CRYPTO_FILE_STORE_H_
