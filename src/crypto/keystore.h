// Named secrets of a profile (database keys, the device identity, account
// tokens) behind one small interface, so that callers never care whether they
// live in the desktop keyring or in encrypted files in the profile directory.
#ifndef ORVANE_CRYPTO_KEYSTORE_H_
#define ORVANE_CRYPTO_KEYSTORE_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::crypto {

// Names are short ASCII texts; values are arbitrary bytes held in a
// std::string.
class KeyStore {
 public:
  virtual ~KeyStore() = default;

  // Removes a secret; removing an absent name is no error.
  virtual base::Status Delete(std::string_view name) = 0;
  // The value of a secret; an absent name fails with
  // ErrorKind::kSecretNotFound.
  virtual base::Result<std::string> Get(std::string_view name) = 0;
  // Creates or replaces a secret.
  virtual base::Status Set(std::string_view name, std::string_view value) = 0;
};

// "crypto: secret not found" (kind kSecretNotFound).
base::Error ErrSecretNotFound();

// The profile keeps its secrets in the keyring, which does not answer. Callers
// must never take this for an absent secret: making a replacement key here
// would orphan the data the real key protects. The error names the secret but
// never its value.
base::Error ErrKeyringRequired(std::string_view name);
bool IsKeyringRequired(const base::Error& error);

// The keyring cannot be reached at all (no session bus, no service, no default
// collection); `cause` says why.
base::Error ErrSecretServiceUnavailable(std::string_view cause);
bool IsSecretServiceUnavailable(const base::Error& error);

// The key store this platform uses for the profile directory `dir`: encrypted
// files alone when ORVANE_KEYSTORE is exactly "file", otherwise the desktop
// keyring with the files as fallback until the keyring has once been used.
std::unique_ptr<KeyStore> NewDefaultKeyStore(const std::string& dir);

}  // namespace orvane::crypto

#endif  // ORVANE_CRYPTO_KEYSTORE_H_
