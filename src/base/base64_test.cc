/*
 * Checks base64 in both directions against fixed texts, over all byte values and with malformed
 * input, then checks SHA-256 hex digests. Each base64 vector is encoded and decoded separately, so
 * an error that cancels out in a round trip still shows.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

#include "base/sha256.h"

namespace orvane::base {
namespace {

TEST(Base64, RoundTripsRfc4648Vectors) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\xfe\x3e\x3f", 5),
       "AP/+Pj8="},  // the two last-alphabet characters
      {"{\"a\":1}", "eyJhIjoxfQ=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    auto back = Base64Decode(c.text);
    // ASSERT ends the test here, before *back is read without a value. The streamed back.error()
    // is evaluated only when the check fails.
    ASSERT_TRUE(back.has_value()) << c.text << ": " << back.error().message();
    EXPECT_EQ(*back, c.bytes);
  }
  // 256 bytes make 85 full groups and one leftover byte, so this run also takes the "==" ending.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(Base64Decode(Base64Encode(all)).value(), all);
}

TEST(Base64, RefusesMalformedText) {
  const char* bad[] = {
      "Zg",        // unpadded
      "Zg=",       // short padding
      "Z===",      // too much padding
      "Zg==Zg==",  // padding inside
      "Zm9v\n",    // white space
      "Zm-v",      // URL-safe alphabet
      "Zm_v",
      "Zh==",  // non-zero bits after the last byte
      "Zm9=",     "=Zm9",
  };
  for (const char* t : bad) {
    auto r = Base64Decode(t);
    EXPECT_FALSE(r.has_value()) << t;
    // EXPECT_FALSE lets the loop go on after a failure, so error() must be guarded: it may not be
    // called on a result that holds a value.
    if (!r) {
      EXPECT_TRUE(r.error().Is(ErrorKind::kInvalidArgument));
    }
  }
}

TEST(Sha256Hex, KnownDigestsAndIncrementalForm) {
  EXPECT_EQ(Sha256Hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Feeding "abc" in pieces, one of them empty, must give the digest of the whole text.
  Sha256 h;
  h.Update("a");
  h.Update("");
  h.Update("bc");
  EXPECT_EQ(h.FinishHex(), Sha256Hex("abc"));
  // The hasher starts over after finishing.
  h.Update("abc");
  EXPECT_EQ(h.FinishHex(), Sha256Hex("abc"));
}

}  // namespace
}  // namespace orvane::base
