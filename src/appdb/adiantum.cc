#include "appdb/adiantum.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

namespace orvane::appdb {
namespace {

constexpr int kRounds = 12;
constexpr size_t kAesKeyBytes = 32;
constexpr size_t kBlock = 16;
// Keystream bytes taken for the subkeys: the AES key, the Poly1305 key of the
// tweak hash, then the NHPoly1305 key (its own Poly1305 key followed by the NH
// key).
constexpr size_t kDerivedBytes =
    kAesKeyBytes + kPoly1305BlockBytes + kNhPoly1305KeyBytes;

using u128 = unsigned __int128;

u128 Load128(const uint8_t* p) {
  u128 v = 0;
  for (int i = 15; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void Store128(uint8_t* p, u128 v) {
  for (int i = 0; i < 16; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

EVP_CIPHER_CTX* NewAes(const uint8_t key[kAesKeyBytes], bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return nullptr;
  if (EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr,
                        encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

void AesBlock(EVP_CIPHER_CTX* ctx, uint8_t block[kBlock]) {
  int out_len = 0;
  // ECB of one whole block without padding cannot fail once the context is set
  // up.
  EVP_CipherUpdate(ctx, block, &out_len, block, static_cast<int>(kBlock));
}

}  // namespace

std::unique_ptr<Adiantum> Adiantum::Create(const uint8_t key[kKeyBytes]) {
  uint8_t derived[kDerivedBytes] = {};
  uint8_t nonce[kXChaChaNonceBytes] = {1};
  XChaChaXor(key, nonce, 0, kRounds, derived, sizeof(derived));
  std::unique_ptr<Adiantum> cipher(new Adiantum(key, derived));
  OPENSSL_cleanse(derived, sizeof(derived));
  if (cipher->encrypt_ == nullptr || cipher->decrypt_ == nullptr)
    return nullptr;
  return cipher;
}

Adiantum::Adiantum(const uint8_t key[kKeyBytes], const uint8_t* derived)
    : tweak_hash_(derived + kAesKeyBytes),
      message_hash_(derived + kAesKeyBytes + kPoly1305BlockBytes) {
  std::memcpy(stream_key_, key, kKeyBytes);
  encrypt_ = NewAes(derived, true);
  decrypt_ = NewAes(derived, false);
}

Adiantum::~Adiantum() {
  OPENSSL_cleanse(stream_key_, sizeof(stream_key_));
  EVP_CIPHER_CTX_free(encrypt_);
  EVP_CIPHER_CTX_free(decrypt_);
}

void Adiantum::TweakHash(const uint8_t tweak[kTweakBytes], size_t len,
                         uint8_t out[16]) {
  // The first Poly1305 block carries the message length in bits; the tweak
  // follows as two whole blocks.
  uint8_t header[kBlock] = {};
  uint64_t bits = static_cast<uint64_t>(len) * 8;
  for (int i = 0; i < 8; ++i) header[i] = static_cast<uint8_t>(bits >> (8 * i));
  tweak_hash_.Reset();
  tweak_hash_.Blocks(header, 1, 1);
  tweak_hash_.Blocks(tweak, kTweakBytes / kBlock, 1);
  tweak_hash_.Emit(out, nullptr);
}

void Adiantum::Hash(const uint8_t tweak_hash[16], const uint8_t* msg,
                    size_t len, uint8_t out[16]) {
  uint8_t message_part[16];
  message_hash_.Hash(msg, len, message_part);
  Store128(out, Load128(tweak_hash) + Load128(message_part));
}

void Adiantum::StreamXor(const uint8_t nonce[kXChaChaNonceBytes], uint8_t* data,
                         size_t len) const {
  XChaChaXor(stream_key_, nonce, 0, kRounds, data, len);
}

void Adiantum::Encrypt(const uint8_t tweak[kTweakBytes], uint8_t* data,
                       size_t len) {
  const size_t bulk = len - kBlock;
  uint8_t* right = data + bulk;
  uint8_t tweak_hash[16];
  TweakHash(tweak, bulk, tweak_hash);
  uint8_t h[16];
  Hash(tweak_hash, data, bulk, h);
  uint8_t middle[kBlock];
  Store128(middle, Load128(right) + Load128(h));
  AesBlock(encrypt_, middle);
  // The bulk is enciphered with the nonce C_M || 1 || 0...: the enciphered
  // middle block, which depends on every plaintext bit, makes the stream unique
  // to this plaintext.
  uint8_t nonce[kXChaChaNonceBytes] = {};
  std::memcpy(nonce, middle, kBlock);
  nonce[kBlock] = 1;
  XChaChaXor(stream_key_, nonce, 0, kRounds, data, bulk);
  Hash(tweak_hash, data, bulk, h);
  Store128(right, Load128(middle) - Load128(h));
}

void Adiantum::Decrypt(const uint8_t tweak[kTweakBytes], uint8_t* data,
                       size_t len) {
  const size_t bulk = len - kBlock;
  uint8_t* right = data + bulk;
  uint8_t tweak_hash[16];
  TweakHash(tweak, bulk, tweak_hash);
  uint8_t h[16];
  Hash(tweak_hash, data, bulk, h);
  uint8_t middle[kBlock];
  Store128(middle, Load128(right) + Load128(h));
  uint8_t nonce[kXChaChaNonceBytes] = {};
  std::memcpy(nonce, middle, kBlock);
  nonce[kBlock] = 1;
  XChaChaXor(stream_key_, nonce, 0, kRounds, data, bulk);
  AesBlock(decrypt_, middle);
  Hash(tweak_hash, data, bulk, h);
  Store128(right, Load128(middle) - Load128(h));
}

}  // namespace orvane::appdb
