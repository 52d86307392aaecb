#include "secrets.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>

namespace orvane::hosted {
namespace {

// The interactive-login parameters recommended for Argon2id: 19 MiB, two
// passes, one lane.
constexpr uint32_t kTimeCost = 2;
constexpr uint32_t kMemoryKiB = 19 * 1024;
constexpr uint32_t kLanes = 1;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

base::Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()),
                 static_cast<int>(n)) != 1) {
    return base::Fail(base::ErrorKind::kInternal, "random source failed");
  }
  return out;
}

// A well-formed hash of a password nobody knows, checked against when there is
// no real hash, so that the work done is the same.
const std::string& DecoyHash() {
  static const std::string decoy = [] {
    auto h = HashPassword("decoy password that matches nothing");
    return h ? *h : std::string();
  }();
  return decoy;
}

}  // namespace

base::Result<std::string> HashPassword(std::string_view password) {
  ORVANE_ASSIGN_OR_RETURN(std::string salt, RandomBytes(kSaltBytes),
                          "hash password");
  size_t len = argon2_encodedlen(kTimeCost, kMemoryKiB, kLanes, kSaltBytes,
                                 kHashBytes, Argon2_id);
  std::string encoded(len, '\0');
  int rc = argon2id_hash_encoded(kTimeCost, kMemoryKiB, kLanes, password.data(),
                                 password.size(), salt.data(), salt.size(),
                                 kHashBytes, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) {
    return base::Fail(
        base::ErrorKind::kInternal,
        std::string("hash password: ") + argon2_error_message(rc));
  }
  encoded.resize(encoded.find('\0') == std::string::npos ? encoded.size()
                                                         : encoded.find('\0'));
  return encoded;
}

bool VerifyPassword(std::string_view encoded, std::string_view password) {
  const bool real = !encoded.empty();
  const std::string hash(real ? encoded : std::string_view(DecoyHash()));
  if (hash.empty()) return false;
  int rc = argon2id_verify(hash.c_str(), password.data(), password.size());
  return real && rc == ARGON2_OK;
}

base::Result<std::string> NewSecret() {
  ORVANE_ASSIGN_OR_RETURN(std::string raw, RandomBytes(32), "new secret");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char c : raw) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string SecretDigest(std::string_view secret) {
  std::array<unsigned char, 32> digest{};
  unsigned int n = 0;
  EVP_Digest(secret.data(), secret.size(), digest.data(), &n, EVP_sha256(),
             nullptr);
  return std::string(reinterpret_cast<const char*>(digest.data()), n);
}

bool SecretEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace orvane::hosted
