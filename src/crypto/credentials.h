// The signed-in session's secrets per hosted server origin: the access token
// under "session-" and the device credential (refresh token) under
// "devicecred-", each followed by the origin's hash, so one origin has exactly
// one name of each kind.
#ifndef ORVANE_CRYPTO_CREDENTIALS_H_
#define ORVANE_CRYPTO_CREDENTIALS_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "crypto/keystore.h"

namespace orvane::crypto {

// The origin hash: lower-case hexadecimal of the first 16 bytes of the SHA-256
// of the origin text, taken byte for byte (no normalisation: "https://x" and
// "https://x/" differ).
std::string TokenName(std::string_view origin);

base::Status SaveAccessToken(KeyStore& store, std::string_view origin,
                             std::string_view token);
// The stored token, or empty text when there is none.
base::Result<std::string> AccessToken(KeyStore& store, std::string_view origin);

base::Status SaveDeviceCredential(KeyStore& store, std::string_view origin,
                                  std::string_view credential);
// The stored credential, or empty text when there is none.
base::Result<std::string> DeviceCredential(KeyStore& store,
                                           std::string_view origin);

// Deletes the access token, then the device credential, stopping at the first
// failure.
base::Status DeleteCredentials(KeyStore& store, std::string_view origin);

}  // namespace orvane::crypto

#endif  // ORVANE_CRYPTO_CREDENTIALS_H_
