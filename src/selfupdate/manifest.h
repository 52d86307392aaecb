// The update feed's manifest: the one JSON object the feed serves, naming the
// offered release, where its package lies and how to prove the package is the
// publisher's. The signed text is the version, a line feed and the package's
// SHA-256 in lower-case hexadecimal.
#ifndef ORVANE_SELFUPDATE_MANIFEST_H_
#define ORVANE_SELFUPDATE_MANIFEST_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace orvane::selfupdate {

// The size of an Ed25519 public key.
inline constexpr size_t kKeySize = 32;

struct Manifest {
  std::string version;      // "version"
  std::string url;          // "url": the package's absolute address
  std::string sha256;       // "sha256": 64 hexadecimal digits, either case
  std::string signature;    // "signature": standard padded base64
  std::string min_version;  // "minVersion": the oldest version that may update
  std::string notes;        // "notes"
  std::string pub_date;     // "pubDate", carried and never read
  // "size": the package's length in bytes, 0 when the feed does not say; a
  // download that runs past it is refused there instead of at the cap.
  int64_t size = 0;

  // Whether "version" compares above `running`.
  bool NewerThan(std::string_view running) const;

  json::Value ToJSON() const;
};

// Reads a manifest from the feed's document. Unknown keys are ignored and a
// key that is null counts as absent; a document that is not one JSON object,
// or a known key of the wrong type, is an error (kInvalidArgument). Whether
// the required keys are present is the caller's to judge.
base::Result<Manifest> ParseManifest(std::string_view text);

// The text the publisher signs: the version as the manifest holds it, a line
// feed, the digest in lower case.
std::string SignedText(const Manifest& m);

// Proves that a package whose SHA-256 is `sha256_hex` (lower case) is the one
// `m` describes and that `m` was signed with `key` (a raw Ed25519 public
// key). Errors, checked in this order:
//   "selfupdate: no/invalid public key configured" (kUnsupported)
//   "selfupdate: manifest missing version/sha256/signature"
//   "selfupdate: sha256 mismatch (download corrupt or tampered)"
//   "selfupdate: bad signature encoding: ..."
//   "selfupdate: signature does not verify (untrusted update)"
base::Status VerifyDigest(const Manifest& m, std::string_view sha256_hex,
                          std::string_view key);

// VerifyDigest of the digest of `data`.
base::Status VerifyBytes(const Manifest& m, std::string_view data,
                         std::string_view key);

}  // namespace orvane::selfupdate

#endif  // ORVANE_SELFUPDATE_MANIFEST_H_
