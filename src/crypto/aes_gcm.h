// AES-256-GCM with a 12-byte nonce and a 16-byte tag, as used for the secret
// files.
#ifndef ORVANE_CRYPTO_AES_GCM_H_
#define ORVANE_CRYPTO_AES_GCM_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::crypto::internal {

inline constexpr size_t kGcmKeySize = 32;
inline constexpr size_t kGcmNonceSize = 12;
inline constexpr size_t kGcmTagSize = 16;

// The ciphertext of `plain` followed by its tag. `key` is 32 bytes, `nonce` 12.
base::Result<std::string> GcmSeal(std::string_view key, std::string_view nonce,
                                  std::string_view plain, std::string_view aad);

// The plain text of `sealed` (ciphertext and tag). A wrong key, nonce,
// additional data or any changed byte fails with kind kKeyVerification.
base::Result<std::string> GcmOpen(std::string_view key, std::string_view nonce,
                                  std::string_view sealed,
                                  std::string_view aad);

// `n` bytes from the system's cryptographic random source.
base::Result<std::string> RandomBytes(size_t n);

}  // namespace orvane::crypto::internal

#endif  // ORVANE_CRYPTO_AES_GCM_H_
