/*
 * Tests reading a manifest, the text that gets signed, and the checks of a package against its
 * manifest. The verification test starts from one manifest signed with the test key, and each
 * table row spoils a fresh copy of the manifest, key or data and names the error expected. As the
 * checks run in a fixed order, a row also shows which of them answers first.
 */
#include "selfupdate/manifest.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/base64.h"
#include "base/sha256.h"
#include "fake_feed.h"

namespace orvane::selfupdate {
namespace {

// The digest and signature here are far too short to be real: parsing checks types, not formats.
// The unknown keys, one holding an object and one null, must not disturb the rest.
TEST(ManifestTest, ReadsTheFeedDocument) {
  auto m = ParseManifest(R"({"version":"1.4.0","url":"https://x/p.tar.gz",
      "sha256":"AB","signature":"c2ln","minVersion":"1.0","notes":"Faster",
      "pubDate":"2025-01-02","size":1234,"channel":"beta","extra":{"a":1},
      "notes2":null})");
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(m->version, "1.4.0");
  EXPECT_EQ(m->url, "https://x/p.tar.gz");
  EXPECT_EQ(m->sha256, "AB");
  EXPECT_EQ(m->signature, "c2ln");
  EXPECT_EQ(m->min_version, "1.0");
  EXPECT_EQ(m->notes, "Faster");
  EXPECT_EQ(m->pub_date, "2025-01-02");
  EXPECT_EQ(m->size, 1234);
  EXPECT_TRUE(m->NewerThan("1.3.9"));
  // 1.4 and 1.4.0 compare as equal, so neither is newer than the other.
  EXPECT_FALSE(m->NewerThan("1.4"));

  // Missing and null keys read as empty; whether they may be is the
  // caller's to judge.
  auto bare = ParseManifest(R"({"version":null})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->version, "");
  EXPECT_EQ(bare->size, 0);

  // In turn: no document, JSON that is not an object, text keys of another type, sizes that are
  // negative, quoted or fractional, and an object with text after it or without its closing brace.
  for (std::string_view bad :
       {"", "[]", "\"1.2\"", R"({"version":1.2})", R"({"url":["x"]})",
        R"({"size":-1})", R"({"size":"12"})", R"({"size":1.5})",
        R"({"version":"1"} trailing)", R"({"version":"1")"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseManifest(bad).has_value());
  }
}

// The checks of a downloaded package against its manifest, in their order:
// the key first, then the keys present, the digest, the signature's encoding
// and the signature itself.
TEST(ManifestTest, VerifiesDigestAndSignature) {
  const std::string data = "the package bytes";
  const std::string key = fakes::TestKeyPublic();
  ASSERT_EQ(key.size(), kKeySize);
  const Manifest good = fakes::SignedManifest("2.0.0", "https://x/p", data);
  // Kept decoded so that the 63 and 65 byte rows can cut or extend the real signature and encode
  // it again, leaving the length as the only thing wrong.
  const std::string sig = *base::Base64Decode(good.signature);
  ASSERT_EQ(sig.size(), 64u);

  constexpr std::string_view kKey =
      "selfupdate: no/invalid public key configured";
  constexpr std::string_view kMissing =
      "selfupdate: manifest missing version/sha256/signature";
  constexpr std::string_view kMismatch =
      "selfupdate: sha256 mismatch (download corrupt or tampered)";
  // Only a prefix, as the decoder's own message follows it.
  constexpr std::string_view kEncoding = "selfupdate: bad signature encoding: ";
  constexpr std::string_view kUntrusted =
      "selfupdate: signature does not verify (untrusted update)";
  struct Case {
    std::string name;
    // Gets the loop's copies of the manifest, the key and the package bytes, and may change each
    // of them in place.
    std::function<void(Manifest&, std::string& key, std::string& data)> edit;
    std::string_view want;  // "" for success, else the start of the error
  };
  const std::vector<Case> cases = {
      {"as signed", [](Manifest&, std::string&, std::string&) {}, ""},
      {"upper-case digest",
       [](Manifest& m, std::string&, std::string&) {
         // Must still pass, since both the comparison and the signed text use the lower-case
         // digest.
         for (char& c : m.sha256) c = static_cast<char>(std::toupper(c));
       },
       ""},
      {"no key",
       [](Manifest& m, std::string& k, std::string&) {
         k.clear();
         // With two things wrong, the error shows which check runs first: the missing digest alone
         // would give kMissing.
         m.sha256.clear();  // the key is looked at first
       },
       kKey},
      {"a key of 31 bytes",
       [](Manifest&, std::string& k, std::string&) { k.pop_back(); }, kKey},
      {"no version",
       [](Manifest& m, std::string&, std::string&) { m.version.clear(); },
       kMissing},
      {"no digest",
       [](Manifest& m, std::string&, std::string&) { m.sha256.clear(); },
       kMissing},
      {"no signature",
       [](Manifest& m, std::string&, std::string&) { m.signature.clear(); },
       kMissing},
      {"other bytes", [](Manifest&, std::string&, std::string& d) { d += "!"; },
       kMismatch},
      {"a digest of the wrong length",
       [](Manifest& m, std::string&, std::string&) { m.sha256 += "0"; },
       kMismatch},
      {"a digest that is not hexadecimal",
       [](Manifest& m, std::string&, std::string&) { m.sha256 = "zz"; },
       kMismatch},
      {"signature not base64",
       [](Manifest& m, std::string&, std::string&) { m.signature = "@@@@"; },
       kEncoding},
      {"signature without its padding",
       [](Manifest& m, std::string&, std::string&) {
         while (m.signature.ends_with('=')) m.signature.pop_back();
       },
       kEncoding},
      {"a signature of 63 bytes",
       [&](Manifest& m, std::string&, std::string&) {
         // Valid base64 of the wrong length, so decoding succeeds and the refusal comes from the
         // signature check.
         m.signature = base::Base64Encode(std::string_view(sig).substr(0, 63));
       },
       kUntrusted},
      {"a signature of 65 bytes",
       [&](Manifest& m, std::string&, std::string&) {
         m.signature = base::Base64Encode(sig + "x");
       },
       kUntrusted},
      {"another version than signed",
       [](Manifest& m, std::string&, std::string&) { m.version = "2.0.1"; },
       kUntrusted},
      {"another key",
       [](Manifest&, std::string& k, std::string&) { k[0] ^= 1; }, kUntrusted},
      {"signed over the upper-case digest",
       [](Manifest& m, std::string&, std::string&) {
         std::string upper = m.sha256;
         for (char& c : upper) c = static_cast<char>(std::toupper(c));
         // The signature itself is genuine, but it covers other text: verification always rebuilds
         // the text with the digest in lower case.
         m.signature = fakes::SignWithTestKey(m.version + "\n" + upper);
       },
       kUntrusted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh copies for each row, so that one edit cannot reach the next.
    Manifest m = good;
    std::string k = key;
    std::string d = data;
    c.edit(m, k, d);
    auto st = VerifyBytes(m, d, k);
    if (c.want.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_TRUE(st.error().message().starts_with(c.want))
          << st.error().message();
      // Every other error must match in full, not just in its beginning.
      if (c.want != kEncoding) {
        EXPECT_EQ(st.error().message(), c.want);
      }
    }
  }
}

// The version is signed exactly as held, spaces included; only the digest changes case. Trimming
// the version would alter the signed text and so void signatures made over the untrimmed one.
TEST(ManifestTest, SignedTextIsVersionLineFeedLowerDigest) {
  Manifest m;
  m.version = " v1.2 ";
  m.sha256 = "ABCdef";
  EXPECT_EQ(SignedText(m), " v1.2 \nabcdef");
}

}  // namespace
}  // namespace orvane::selfupdate
