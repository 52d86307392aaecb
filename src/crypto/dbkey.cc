/*
 * Makes random database keys as hexadecimal text and keeps one per app in the key store.
 * LoadOrCreateDBKey looks the key up first and turns to NewDBKey only when the store reports it
 * absent.
 */
#include "crypto/dbkey.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "crypto/aes_gcm.h"

namespace orvane::crypto {

base::Result<std::string> NewDBKey() {
  ORVANE_ASSIGN_OR_RETURN(std::string raw, internal::RandomBytes(32),
                          "generate db key");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(64);
  // High half first, so the byte 0x0a becomes "0a" and 32 bytes fill exactly the 64 characters
  // reserved.
  for (unsigned char c : raw) {
    key.push_back(kHex[c >> 4]);
    key.push_back(kHex[c & 15]);
  }
  OPENSSL_cleanse(raw.data(), raw.size());
  return key;
}

base::Result<std::string> LoadOrCreateDBKey(KeyStore& store,
                                            std::string_view app_uuid) {
  const std::string name = "dbkey-" + std::string(app_uuid);
  auto existing = store.Get(name);
  if (existing) return existing;
  // Behind any other error a key may still exist; storing a new one could replace it and leave the
  // app's database unreadable.
  if (!existing.error().Is(base::ErrorKind::kSecretNotFound)) {
    return std::unexpected(std::move(existing).error().Wrap(
        fmt::format("load db key for app {}", app_uuid)));
  }
  ORVANE_ASSIGN_OR_RETURN(std::string key, NewDBKey());
  auto stored = store.Set(name, key);
  if (!stored) {
    OPENSSL_cleanse(key.data(), key.size());
    return std::unexpected(std::move(stored).error().Wrap(
        fmt::format("store db key for app {}", app_uuid)));
  }
  return key;
}

}  // namespace orvane::crypto
