// SHA-256 digests as lower-case hexadecimal text: revision snapshot hashes,
// attachment files and chunks.
#ifndef ORVANE_BASE_SHA256_H_
#define ORVANE_BASE_SHA256_H_

#include <string>
#include <string_view>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace orvane::base {

// The 64-character lower-case hexadecimal SHA-256 of `bytes`.
std::string Sha256Hex(std::string_view bytes);

// Incremental form for data that arrives in pieces (files read in chunks).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // The digest of everything given so far; the hasher starts over afterwards.
  std::string FinishHex();

 private:
  ::evp_md_ctx_st* ctx_;
};

}  // namespace orvane::base

#endif  // ORVANE_BASE_SHA256_H_
