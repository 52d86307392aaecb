#include "base/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "base/log.h"

namespace orvane::base {
namespace {

// Hashing memory fails only when the crypto library itself is broken (out of
// memory or a missing provider). A wrong digest would be stored and compared as
// if it were right, so stop.
void Check(bool ok) {
  if (!ok) {
    Log("sha256", "OpenSSL digest failed");
    std::abort();
  }
}

std::string Hex(const unsigned char* d, unsigned n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(n * 2, '0');
  for (unsigned i = 0; i < n; ++i) {
    s[2 * i] = kHex[d[i] >> 4];
    s[2 * i + 1] = kHex[d[i] & 0xf];
  }
  return s;
}

// The digest looked up once: naming it by EVP_sha256() makes every init
// look it up again in the provider tables, under a lock, which cost more
// than hashing a record.
const EVP_MD* Digest() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  Check(md != nullptr);
  return md;
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  Check(EVP_Digest(bytes.data(), bytes.size(), d, &n, Digest(), nullptr) == 1);
  return Hex(d, n);
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  Check(ctx_ != nullptr && EVP_DigestInit_ex(ctx_, Digest(), nullptr) == 1);
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::Update(std::string_view bytes) {
  Check(EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) == 1);
}

std::string Sha256::FinishHex() {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  Check(EVP_DigestFinal_ex(ctx_, d, &n) == 1);
  Check(EVP_DigestInit_ex(ctx_, Digest(), nullptr) == 1);
  return Hex(d, n);
}

}  // namespace orvane::base
