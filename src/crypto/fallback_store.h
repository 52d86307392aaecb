// Secrets in the desktop keyring, with encrypted files in the profile directory
// as the fallback while the keyring has never been used. Once a secret has gone
// into the keyring, the marker file "secret-service.used" binds the profile to
// it: file copies move into the keyring as they are read, and while the keyring
// does not answer, reads of secrets without a file and all writes fail with
// ErrKeyringRequired, so a merely locked keyring never leads to new keys that
// would orphan the old ones.
#ifndef ORVANE_CRYPTO_FALLBACK_STORE_H_
#define ORVANE_CRYPTO_FALLBACK_STORE_H_

#include <memory>
#include <string>
#include <string_view>

#include "crypto/file_store.h"
#include "crypto/keystore.h"

namespace orvane::crypto {

// The keyring side of a FallbackStore.
class Keyring {
 public:
  virtual ~Keyring() = default;
  // Whether the keyring can be used now; never prompts the user.
  virtual bool Available() = 0;
  virtual base::Status Delete(std::string_view name) = 0;
  virtual base::Result<std::string> Get(std::string_view name) = 0;
  virtual base::Status Set(std::string_view name, std::string_view value) = 0;
};

class FallbackStore final : public KeyStore {
 public:
  // `svc` may be null: the profile then behaves as with a keyring that never
  // answers.
  FallbackStore(std::shared_ptr<Keyring> svc, std::string dir);

  base::Status Delete(std::string_view name) override;
  base::Result<std::string> Get(std::string_view name) override;
  base::Status Set(std::string_view name, std::string_view value) override;

  // The fixed text of the marker file.
  static std::string_view MarkerText();

 private:
  // Asked afresh on every operation: a keyring that appears or goes away is
  // noticed at once.
  bool KeyringUp();
  bool KeyringUsed() const;
  void RecordServiceUse();
  base::Result<std::string> GetFromFileAndPromote(std::string_view name);

  std::shared_ptr<Keyring> svc_;
  FileStore file_;
  std::string dir_;
  std::string marker_;
};

}  // namespace orvane::crypto

#endif  // ORVANE_CRYPTO_FALLBACK_STORE_H_
