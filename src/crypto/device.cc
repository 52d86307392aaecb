/*
 * Makes, loads and stores the device's UUID and Ed25519 key pair. NewDeviceIdentity joins the keys
 * of NewKeyPair with a new UUID; LoadOrCreateDevice uses it when the key store lacks either entry,
 * and otherwise checks what it read. The public key has no entry of its own: it is cut from the
 * last 32 bytes of the private one.
 */
#include "crypto/device.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "base/base64.h"
#include "base/quote.h"
#include "base/uuid.h"

namespace orvane::crypto {
namespace {

constexpr char kUUIDName[] = "device-uuid";
constexpr char kKeyName[] = "device-private-key";
constexpr size_t kPrivSize = 64;
constexpr size_t kSeedSize = 32;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

base::Result<Device> NewKeyPair() {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  Device d;
  d.priv.assign(kPrivSize, '\0');
  // Both lengths go in as the room available and come back as the bytes written, hence the
  // comparison after the calls. The two halves land side by side in `priv`, and a null key ends
  // the condition before it is used.
  size_t seed_len = kSeedSize;
  size_t pub_len = kPrivSize - kSeedSize;
  auto* out = reinterpret_cast<unsigned char*>(d.priv.data());
  if (!key || EVP_PKEY_get_raw_private_key(key.get(), out, &seed_len) != 1 ||
      EVP_PKEY_get_raw_public_key(key.get(), out + kSeedSize, &pub_len) != 1 ||
      seed_len != kSeedSize || pub_len != kPrivSize - kSeedSize) {
    ERR_clear_error();
    OPENSSL_cleanse(d.priv.data(), d.priv.size());
    return base::Fail(base::ErrorKind::kInternal,
                      "generate device key: ed25519 key generation");
  }
  d.pub = d.priv.substr(kSeedSize);
  return d;
}

}  // namespace

std::string Device::PublicKeyBase64() const { return base::Base64Encode(pub); }

base::Result<Device> NewDeviceIdentity() {
  ORVANE_ASSIGN_OR_RETURN(Device d, NewKeyPair());
  d.uuid = base::NewUUID();
  return d;
}

base::Result<Device> LoadOrCreateDevice(KeyStore& store) {
  auto uuid = store.Get(kUUIDName);
  if (!uuid && !uuid.error().Is(base::ErrorKind::kSecretNotFound)) {
    return std::unexpected(std::move(uuid).error().Wrap("load device uuid"));
  }
  // Both entries are read before anything is written, so an error on this one leaves the store as
  // it was.
  auto priv = store.Get(kKeyName);
  if (!priv && !priv.error().Is(base::ErrorKind::kSecretNotFound)) {
    return std::unexpected(std::move(priv).error().Wrap("load device key"));
  }
  if (!uuid || !priv) {
    if (priv) OPENSSL_cleanse(priv->data(), priv->size());
    ORVANE_ASSIGN_OR_RETURN(Device d, NewDeviceIdentity());
    ORVANE_RETURN_IF_ERROR(store.Set(kUUIDName, d.uuid), "store device uuid");
    ORVANE_RETURN_IF_ERROR(store.Set(kKeyName, d.priv), "store device key");
    return d;
  }
  // The length must hold before the `substr` below, which relies on exactly 32 bytes following the
  // seed. The message gives the length only, not the key's bytes.
  if (priv->size() != kPrivSize) {
    size_t got = priv->size();
    OPENSSL_cleanse(priv->data(), priv->size());
    return base::Fail(base::ErrorKind::kValidation,
                      fmt::format("stored device key: got {} bytes, want {}",
                                  got, kPrivSize));
  }
  if (!base::ValidUUID(*uuid)) {
    OPENSSL_cleanse(priv->data(), priv->size());
    return base::Fail(
        base::ErrorKind::kValidation,
        fmt::format("stored device uuid {} is invalid", base::Quote(*uuid)));
  }
  Device d;
  d.uuid = std::move(*uuid);
  d.priv = std::move(*priv);
  d.pub = d.priv.substr(kSeedSize);
  return d;
}

base::Status StoreDevice(KeyStore& store, const Device& device) {
  // Looks at the UUID and `priv` only; `pub` may be empty, since it is not stored and loading
  // derives it again.
  if (!base::ValidUUID(device.uuid) || device.priv.size() != kPrivSize) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "store device: incomplete identity");
  }
  ORVANE_RETURN_IF_ERROR(store.Set(kUUIDName, device.uuid),
                         "store device uuid");
  ORVANE_RETURN_IF_ERROR(store.Set(kKeyName, device.priv), "store device key");
  return base::Ok();
}

}  // namespace orvane::crypto
