// Password hashes: the encoded form written here is the one Argon2's own
// functions read and write, whichever side made it.
#include "secrets.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <string>

namespace orvane::hosted {
namespace {

// The library's own encoded Argon2id hash of `password`.
std::string LibraryHash(std::string_view password, uint32_t memory_kib) {
  const std::string salt = "sixteen byte slt";
  // The length from argon2_encodedlen counts the closing NUL, which the resize below cuts off so
  // that the text compares and parses like one from HashPassword.
  std::string encoded(
      argon2_encodedlen(2, memory_kib, 1, salt.size(), 32, Argon2_id), '\0');
  EXPECT_EQ(argon2id_hash_encoded(2, memory_kib, 1, password.data(),
                                  password.size(), salt.data(), salt.size(), 32,
                                  encoded.data(), encoded.size()),
            ARGON2_OK);
  encoded.resize(encoded.find('\0'));
  return encoded;
}

TEST(SecretsTest, HashesReadBothWays) {
  auto ours = HashPassword("correct horse");
  ASSERT_TRUE(ours.has_value()) << ours.error().message();
  // 19456 is 19 * 1024, the memory in KiB. VerifyPassword takes its own path only for these
  // parameters, so a change to them must be made here too.
  EXPECT_TRUE(ours->starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << *ours;
  EXPECT_EQ(argon2id_verify(ours->c_str(), "correct horse", 13), ARGON2_OK);
  EXPECT_NE(argon2id_verify(ours->c_str(), "correct horsf", 13), ARGON2_OK);
  EXPECT_NE(*HashPassword("correct horse"), *ours);  // a fresh salt each time

  // The cases reach both paths of VerifyPassword: 19 * 1024 KiB goes through the kept blocks, 8
  // KiB through the library's own check. The empty hash is checked against the decoy and still
  // fails. The last text stops before its salt, so ParseHash gives nothing and the library refuses
  // it.
  struct Case {
    std::string name;
    std::string encoded;
    std::string password;
    bool match;
  } cases[] = {
      {"ours", *ours, "correct horse", true},
      {"ours, another password", *ours, "Correct horse", false},
      {"the library's", LibraryHash("correct horse", 19 * 1024),
       "correct horse", true},
      {"the library's, another password",
       LibraryHash("correct horse", 19 * 1024), "correct horse ", false},
      {"other parameters", LibraryHash("correct horse", 8), "correct horse",
       true},
      {"other parameters, another password", LibraryHash("correct horse", 8),
       "wrong", false},
      {"a changed digest", ours->substr(0, ours->size() - 2) + "AA",
       "correct horse", false},
      {"no hash at all", "", "", false},
      {"not a hash", "$argon2id$v=19$m=19456,t=2,p=1$", "correct horse", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VerifyPassword(c.encoded, c.password), c.match);
  }
}

}  // namespace
}  // namespace orvane::hosted
