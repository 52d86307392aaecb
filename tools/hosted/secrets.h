// The account server's secrets: passwords kept only as Argon2id hashes, and
// tokens (access tokens, device credentials, one-time sign-in codes) made from
// the system's random source and kept only as their SHA-256 digests, so that a
// copy of the database gives nobody a way in.
#ifndef ORVANE_TOOLS_HOSTED_SECRETS_H_
#define ORVANE_TOOLS_HOSTED_SECRETS_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::hosted {

// Passwords shorter or longer than these are refused before any hashing; the
// upper bound keeps one request from costing the server unbounded work.
inline constexpr size_t kMinPasswordLength = 8;
inline constexpr size_t kMaxPasswordLength = 1024;

// The encoded Argon2id hash ("$argon2id$v=19$m=...") of `password` with a
// fresh random salt.
base::Result<std::string> HashPassword(std::string_view password);

// True when `password` matches `encoded`. An empty or malformed `encoded`
// never matches, but costs the same work as a real check so that a missing
// account cannot be told from a wrong password by timing.
bool VerifyPassword(std::string_view encoded, std::string_view password);

// Blocks of working memory the hashes above keep for reuse: as many as ever
// ran at once.
size_t HashMemoryBlocks();

// 32 random bytes as 64 lower-case hexadecimal digits.
base::Result<std::string> NewSecret();

// The raw 32-byte SHA-256 digest under which a token is stored.
std::string SecretDigest(std::string_view secret);

// Equal lengths and equal bytes, in time that does not depend on where the
// texts differ.
bool SecretEquals(std::string_view a, std::string_view b);

}  // namespace orvane::hosted

#endif  // ORVANE_TOOLS_HOSTED_SECRETS_H_
