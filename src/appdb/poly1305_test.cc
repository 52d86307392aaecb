#include "appdb/poly1305.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "appdb/test_vectors.h"

namespace orvane::appdb {
namespace {

using testing::Bytes;
using testing::LoadVectors;

TEST(Poly1305Test, Rfc7539Vectors) {
  auto cases = LoadVectors("poly1305_vectors.txt");
  ASSERT_EQ(cases.size(), 12u);
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each case holds the 32-byte key followed by the message.
    const Bytes& km = cases[i]["keymsg"];
    ASSERT_GE(km.size(), 32u);
    uint8_t tag[16];
    Poly1305Mac(km.data(), km.data() + 32, km.size() - 32, tag);
    EXPECT_EQ(Bytes(tag, tag + 16), cases[i]["tag"]) << "case " << i;
  }
}

// Random keys and messages against OpenSSL, including keys whose r and s are
// all ones, which drive the accumulator to its largest values and exercise the
// final reduction.
TEST(Poly1305Test, MatchesOpenSsl) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  ASSERT_NE(mac, nullptr);
  for (int round = 0; round < 40; ++round) {
    uint8_t key[32];
    RAND_bytes(key, sizeof(key));
    if (round % 4 == 0) std::fill(key, key + 32, 0xff);
    size_t len = static_cast<size_t>(round * 37 % 300);
    Bytes msg(len, 0xff);
    if (round % 4 != 0) RAND_bytes(msg.data(), static_cast<int>(len));
    uint8_t ours[16];
    Poly1305Mac(key, msg.data(), len, ours);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    ASSERT_EQ(EVP_MAC_init(ctx, key, sizeof(key), nullptr), 1);
    ASSERT_EQ(EVP_MAC_update(ctx, msg.data(), len), 1);
    uint8_t theirs[16];
    size_t out_len = 0;
    ASSERT_EQ(EVP_MAC_final(ctx, theirs, &out_len, sizeof(theirs)), 1);
    EVP_MAC_CTX_free(ctx);
    EXPECT_EQ(Bytes(ours, ours + 16), Bytes(theirs, theirs + 16))
        << "round " << round;
  }
  EVP_MAC_free(mac);
}

}  // namespace
}  // namespace orvane::appdb
