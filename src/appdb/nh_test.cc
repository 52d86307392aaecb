#include "appdb/nh.h"

#include <gtest/gtest.h>

#include "appdb/test_vectors.h"

namespace orvane::appdb {
namespace {

using testing::Bytes;
using testing::LoadVectors;

TEST(NhPoly1305Test, PublishedVectors) {
  auto cases = LoadVectors("nhpoly1305_vectors.txt");
  ASSERT_EQ(cases.size(), 6u);
  for (size_t i = 0; i < cases.size(); ++i) {
    auto& c = cases[i];
    ASSERT_EQ(c["key"].size(), kNhPoly1305KeyBytes);
    NhPoly1305 hash(c["key"].data());
    uint8_t out[16];
    hash.Hash(c["msg"].data(), c["msg"].size(), out);
    EXPECT_EQ(Bytes(out, out + 16), c["hash"])
        << "case " << i << ", " << c["msg"].size() << " bytes";
    // One instance hashes many messages: a second run gives the same value.
    hash.Hash(c["msg"].data(), c["msg"].size(), out);
    EXPECT_EQ(Bytes(out, out + 16), c["hash"]) << "case " << i << " again";
  }
}

// Nh picks a vector implementation at run time; the portable one must agree
// with it.
TEST(NhTest, PortableMatchesTheDispatchedImplementation) {
  std::vector<uint32_t> key(kNhKeyWords);
  Bytes msg(kNhMessageBytes);
  uint32_t x = 2463534242u;
  auto next = [&x] { return x ^= x << 13, x ^= x >> 17, x ^= x << 5; };
  for (uint32_t& k : key) k = next();
  for (uint8_t& b : msg) b = static_cast<uint8_t>(next());
  for (size_t len : {16u, 32u, 496u, 1024u}) {
    uint8_t fast[kNhHashBytes], portable[kNhHashBytes];
    Nh(key.data(), msg.data(), len, fast);
    internal::NhPortable(key.data(), msg.data(), len, portable);
    EXPECT_EQ(Bytes(fast, fast + kNhHashBytes),
              Bytes(portable, portable + kNhHashBytes))
        << len << " bytes";
  }
}

}  // namespace
}  // namespace orvane::appdb
