// Keys of encrypted app databases, kept in the key store under "dbkey-" and the
// app's UUID as 64 lower-case hexadecimal digits of 32 random bytes.
#ifndef ORVANE_CRYPTO_DBKEY_H_
#define ORVANE_CRYPTO_DBKEY_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "crypto/keystore.h"

namespace orvane::crypto {

// A fresh key: 64 lower-case hexadecimal digits of 32 random bytes.
base::Result<std::string> NewDBKey();

// The app's key, made and stored first when the store has none. Any failure
// other than an absent key (a locked keyring above all) is returned and no key
// is made; a new key that could not be stored is never returned, so no database
// is ever encrypted with a lost key.
base::Result<std::string> LoadOrCreateDBKey(KeyStore& store,
                                            std::string_view app_uuid);

}  // namespace orvane::crypto

#endif  // ORVANE_CRYPTO_DBKEY_H_
