#include "appdb/chacha.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "appdb/test_vectors.h"

namespace orvane::appdb {
namespace {

using testing::Bytes;
using testing::FromHex;
using testing::LoadVectors;

TEST(ChaChaTest, Rfc7539ChaCha20Vectors) {
  auto cases = LoadVectors("chacha20_vectors.txt");
  ASSERT_EQ(cases.size(), 4u);
  for (size_t i = 0; i < cases.size(); ++i) {
    auto& c = cases[i];
    Bytes data = c["ptext"];
    ChaChaXor(c["key"].data(), c["iv"].data(), 20, data.data(), data.size());
    EXPECT_EQ(data, c["ctext"]) << "case " << i;
  }
}

TEST(ChaChaTest, XChaCha12Vectors) {
  auto cases = LoadVectors("xchacha12_vectors.txt");
  ASSERT_EQ(cases.size(), 7u);
  for (size_t i = 0; i < cases.size(); ++i) {
    auto& c = cases[i];
    ASSERT_EQ(c["iv"].size(),
              32u);  // 24-byte nonce, then the 64-bit starting counter
    uint64_t counter = 0;
    for (int b = 7; b >= 0; --b) counter = counter << 8 | c["iv"][24 + b];
    Bytes data = c["ptext"];
    XChaChaXor(c["key"].data(), c["iv"].data(), counter, 12, data.data(),
               data.size());
    EXPECT_EQ(data, c["ctext"]) << "case " << i;
    // The stream is its own inverse.
    XChaChaXor(c["key"].data(), c["iv"].data(), counter, 12, data.data(),
               data.size());
    EXPECT_EQ(data, c["ptext"]) << "case " << i;
  }
}

TEST(ChaChaTest, HChaCha20Vector) {
  // The HChaCha20 example of the XChaCha draft (draft-irtf-cfrg-xchacha,
  // section 2.2.1).
  Bytes key(32);
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
  Bytes nonce = FromHex("000000090000004a0000000031415927");
  uint8_t out[32];
  HChaCha(key.data(), nonce.data(), 20, out);
  EXPECT_EQ(
      Bytes(out, out + 32),
      FromHex(
          "82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc"));
}

// Lengths around the vector paths (four and eight blocks at once, and the
// rest of a long message done on a padded copy) and the single-block tail,
// checked against OpenSSL's ChaCha20 (whose 16-byte IV is the same
// counter-and-nonce layout).
TEST(ChaChaTest, MatchesOpenSslAtEveryPathBoundary) {
  for (size_t len : {0u, 1u, 63u, 64u, 65u, 255u, 256u, 257u, 511u, 512u, 513u,
                     1000u, 1023u, 1024u, 1025u, 4080u, 4096u}) {
    uint8_t key[32], iv[16];
    RAND_bytes(key, sizeof(key));
    RAND_bytes(iv, sizeof(iv));
    iv[3] = 0;  // keep the 32-bit counter OpenSSL increments from wrapping
    Bytes ours(len), theirs(len);
    RAND_bytes(ours.data(), static_cast<int>(len));
    theirs = ours;
    ChaChaXor(key, iv, 20, ours.data(), len);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key, iv), 1);
    int out_len = 0;
    ASSERT_EQ(EVP_EncryptUpdate(ctx, theirs.data(), &out_len, theirs.data(),
                                static_cast<int>(len)),
              1);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(ours, theirs) << "length " << len;
  }
}

}  // namespace
}  // namespace orvane::appdb
