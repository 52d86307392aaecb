// Adiantum (Crowley and Biggers, 2018): a length-preserving, tweakable
// wide-block cipher built from XChaCha12, AES-256 on a single block, and the NH
// + Poly1305 hash. Every bit of the output depends on every bit of the input
// and the tweak, so a block enciphered under one tweak reveals nothing about
// equal plaintext under another, and any change to the ciphertext scrambles the
// whole deciphered block.
#ifndef ORVANE_APPDB_ADIANTUM_H_
#define ORVANE_APPDB_ADIANTUM_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "appdb/chacha.h"
#include "appdb/nh.h"
#include "appdb/poly1305.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace orvane::appdb {

class Adiantum {
 public:
  static constexpr size_t kKeyBytes = 32;
  static constexpr size_t kTweakBytes = 32;
  static constexpr size_t kMinMessageBytes = 16;  // the AES block at the end

  // Derives the AES key and the hash keys from `key` with the XChaCha12
  // keystream of the nonce 1, 0, ..., 0. Returns null only if OpenSSL cannot
  // set up AES.
  static std::unique_ptr<Adiantum> Create(const uint8_t key[kKeyBytes]);
  ~Adiantum();
  Adiantum(const Adiantum&) = delete;
  Adiantum& operator=(const Adiantum&) = delete;

  // Enciphers or deciphers `len` (at least kMinMessageBytes) bytes in place.
  // Not safe for concurrent use of one instance.
  void Encrypt(const uint8_t tweak[kTweakBytes], uint8_t* data, size_t len);
  void Decrypt(const uint8_t tweak[kTweakBytes], uint8_t* data, size_t len);

  // The raw XChaCha12 keystream under the master key, for callers that need a
  // plain stream cipher on pieces too short for the wide-block mode (with
  // nonces of their own that can never equal the ones used inside the
  // construction).
  void StreamXor(const uint8_t nonce[kXChaChaNonceBytes], uint8_t* data,
                 size_t len) const;

 private:
  Adiantum(const uint8_t key[kKeyBytes], const uint8_t* derived);
  // H(T, M) = Poly1305 of the message length and the tweak, plus NHPoly1305 of
  // the message. Both hashes of one call share the first term, computed once
  // by TweakHash.
  void TweakHash(const uint8_t tweak[kTweakBytes], size_t len, uint8_t out[16]);
  void Hash(const uint8_t tweak_hash[16], const uint8_t* msg, size_t len,
            uint8_t out[16]);

  uint8_t stream_key_[kKeyBytes];
  Poly1305Core tweak_hash_;
  NhPoly1305 message_hash_;
  EVP_CIPHER_CTX* encrypt_ = nullptr;
  EVP_CIPHER_CTX* decrypt_ = nullptr;
};

}  // namespace orvane::appdb

#endif  // ORVANE_APPDB_ADIANTUM_H_
