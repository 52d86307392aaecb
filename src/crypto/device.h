// The device identity: a UUID and an Ed25519 key pair by which the hosted
// server knows this device, kept in the key store as "device-uuid" (the UUID
// text) and "device-private-key" (the 64-byte private key: the 32-byte seed,
// then the 32-byte public key).
#ifndef ORVANE_CRYPTO_DEVICE_H_
#define ORVANE_CRYPTO_DEVICE_H_

#include <string>

#include "base/error.h"
#include "crypto/keystore.h"

namespace orvane::crypto {

struct Device {
  std::string uuid;
  std::string priv;  // 64 bytes: seed, then public key
  std::string pub;   // 32 bytes, equal to the last 32 bytes of priv

  // The public key in standard base64 (44 characters), as the hosted server
  // receives it.
  std::string PublicKeyBase64() const;
};

// The stored identity, or a new one made and stored when either half is missing
// (the half that existed is overwritten: a device never keeps a UUID with
// someone else's key). Failures other than an absent value, such as a locked
// keyring, are returned and nothing is made.
base::Result<Device> LoadOrCreateDevice(KeyStore& store);

// A fresh identity (new version-7 UUID, new key pair), not stored.
base::Result<Device> NewDeviceIdentity();

// Stores both halves of `device`, the UUID first; refuses an incomplete
// identity.
base::Status StoreDevice(KeyStore& store, const Device& device);

}  // namespace orvane::crypto

#endif  // ORVANE_CRYPTO_DEVICE_H_
