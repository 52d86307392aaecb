#include "appdb/adiantum.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include "appdb/test_vectors.h"

namespace orvane::appdb {
namespace {

using testing::Bytes;
using testing::LoadVectors;

TEST(AdiantumTest, PublishedXChaCha12AesVectors) {
  auto cases = LoadVectors("adiantum_xchacha12_aes_vectors.txt");
  ASSERT_EQ(cases.size(), 6u);
  for (size_t i = 0; i < cases.size(); ++i) {
    auto& c = cases[i];
    auto cipher = Adiantum::Create(c["key"].data());
    ASSERT_NE(cipher, nullptr);
    Bytes data = c["ptext"];
    cipher->Encrypt(c["iv"].data(), data.data(), data.size());
    EXPECT_EQ(data, c["ctext"])
        << "case " << i << ", " << data.size() << " bytes";
    cipher->Decrypt(c["iv"].data(), data.data(), data.size());
    EXPECT_EQ(data, c["ptext"]) << "case " << i;
  }
}

// The property the file layer relies on: a single flipped ciphertext bit,
// wherever it is, scrambles the whole deciphered block rather than just one
// byte of it.
TEST(AdiantumTest, FlippedBitScramblesWholeBlock) {
  uint8_t key[32], tweak[32] = {};
  RAND_bytes(key, sizeof(key));
  auto cipher = Adiantum::Create(key);
  Bytes plain(4096, 0);
  for (size_t flip : {0u, 2000u, 4079u, 4095u}) {
    Bytes data = plain;
    cipher->Encrypt(tweak, data.data(), data.size());
    data[flip] ^= 1;
    cipher->Decrypt(tweak, data.data(), data.size());
    size_t same = 0;
    for (size_t i = 0; i < data.size(); ++i) same += data[i] == plain[i];
    EXPECT_LT(same, 64u) << "flip at " << flip;  // about 16 by chance
  }
}

}  // namespace
}  // namespace orvane::appdb
