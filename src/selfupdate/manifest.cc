/*
 * Turns the feed's JSON text into a Manifest and back, and checks a downloaded package against
 * one. ParseManifest looks only at types, so empty values pass through it; VerifyDigest is where
 * an empty version, digest or signature is refused. VerifyBytes hashes the package and hands the
 * digest on, and VerifyDigest then ties the package to the manifest by that digest and the
 * manifest to the key by the signature over SignedText. Both links are needed, as the signature
 * covers the digest's text and not the package bytes themselves.
 */
#include "selfupdate/manifest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

#include "base/base64.h"
#include "base/sha256.h"
#include "selfupdate/version.h"

namespace orvane::selfupdate {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

base::Error Refused(std::string message) {
  return base::Error(base::ErrorKind::kInvalidArgument,
                     "selfupdate: " + std::move(message));
}

bool Ed25519Verify(std::string_view key, std::string_view signature,
                   std::string_view message) {
  if (signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr,
      reinterpret_cast<const unsigned char*>(key.data()), key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 hashes the message itself, so the digest type must stay null and the whole message
  // goes into one EVP_DigestVerify call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr,
                                   pkey.get()) != 1) {
    return false;
  }
  // Only 1 means verified; 0 and the negative error results both count as a refusal.
  return EVP_DigestVerify(
             ctx.get(),
             reinterpret_cast<const unsigned char*>(signature.data()),
             signature.size(),
             reinterpret_cast<const unsigned char*>(message.data()),
             message.size()) == 1;
}

}  // namespace

bool Manifest::NewerThan(std::string_view running) const {
  // Any result but 1 counts as not newer, equal versions included.
  return CompareVersions(version, running) == 1;
}

json::Value Manifest::ToJSON() const {
  json::Object o{{"version", json::Value(version)},
                 {"url", json::Value(url)},
                 {"sha256", json::Value(sha256)},
                 {"signature", json::Value(signature)}};
  // The keys above are written even when empty, these only when set; ParseManifest gives a missing
  // key the same default again.
  if (!min_version.empty()) o.Set("minVersion", json::Value(min_version));
  if (!notes.empty()) o.Set("notes", json::Value(notes));
  if (!pub_date.empty()) o.Set("pubDate", json::Value(pub_date));
  if (size > 0) o.Set("size", json::Value(size));
  return o;
}

base::Result<Manifest> ParseManifest(std::string_view text) {
  auto parsed = json::Parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "json: the manifest is not an object");
  }
  Manifest m;
  struct TextKey {
    std::string_view key;
    std::string* out;
  };
  // The pointers lead into `m`, so the loop below fills the manifest directly and one type check
  // serves every text key.
  const TextKey texts[] = {
      {"version", &m.version},        {"url", &m.url},
      {"sha256", &m.sha256},          {"signature", &m.signature},
      {"minVersion", &m.min_version}, {"notes", &m.notes},
      {"pubDate", &m.pub_date},
  };
  for (const TextKey& t : texts) {
    const json::Value* v = parsed->Find(t.key);
    if (!v || v->is_null()) continue;
    if (!v->is_string()) {
      return base::Fail(base::ErrorKind::kInvalidArgument,
                        "json: \"" + std::string(t.key) + "\" is not a string");
    }
    *t.out = v->as_string();
  }
  if (const json::Value* v = parsed->Find("size"); v && !v->is_null()) {
    // A fraction or a quoted number fails here as a negative one does. 0 is accepted and then
    // means the same as a missing size.
    auto n = v->GetInt64();
    if (!n || *n < 0) {
      return base::Fail(base::ErrorKind::kInvalidArgument,
                        "json: \"size\" is not a byte count");
    }
    m.size = *n;
  }
  return m;
}

std::string SignedText(const Manifest& m) {
  return m.version + "\n" + Lower(m.sha256);
}

base::Status VerifyDigest(const Manifest& m, std::string_view sha256_hex,
                          std::string_view key) {
  // Comes before any look at the manifest, so a build without a key reports kUnsupported whatever
  // the feed served.
  if (key.size() != kKeySize) {
    return base::Fail(base::ErrorKind::kUnsupported,
                      "selfupdate: no/invalid public key configured");
  }
  if (m.version.empty() || m.sha256.empty() || m.signature.empty()) {
    return base::Fail(Refused("manifest missing version/sha256/signature"));
  }
  // Every character is looked at, wherever the first difference lies.
  const std::string want = Lower(m.sha256);
  // The lengths must be compared first: CRYPTO_memcmp reads want.size() characters from both
  // sides. Only the manifest's digest was lowered, so an upper-case `sha256_hex` would not match.
  if (want.size() != sha256_hex.size() ||
      CRYPTO_memcmp(want.data(), sha256_hex.data(), want.size()) != 0) {
    return base::Fail(
        Refused("sha256 mismatch (download corrupt or tampered)"));
  }
  auto signature = base::Base64Decode(m.signature);
  if (!signature) {
    return base::Fail(
        Refused("bad signature encoding: " + signature.error().message()));
  }
  // The signed text is rebuilt from `m`, so a changed version or digest voids the signature. A
  // decoded signature that is not 64 bytes long also ends here, not as an encoding error.
  if (!Ed25519Verify(key, *signature, SignedText(m))) {
    return base::Fail(Refused("signature does not verify (untrusted update)"));
  }
  return base::Ok();
}

base::Status VerifyBytes(const Manifest& m, std::string_view data,
                         std::string_view key) {
  return VerifyDigest(m, base::Sha256Hex(data), key);
}

}  // namespace orvane::selfupdate
