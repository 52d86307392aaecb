/*
 * Keeps every secret sealed in its own file, next to one key file that serves them all. Set and
 * Get first take a copy of the key from MasterKey, which locks mu_ and has released it before
 * files_ is locked, so the two locks are not held together. Encryption and decryption run outside
 * files_; the lock covers just the file access. Delete and HasSecretFile need no key, so they work
 * even when the key file is unusable.
 */
#include "crypto/file_store.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "base/quote.h"
#include "crypto/aes_gcm.h"
#include "crypto/owner_files.h"

namespace orvane::crypto {
namespace {

constexpr std::string_view kMasterKeyFile = "master.key";
constexpr std::string_view kSecretSuffix = ".secret";

std::string QuotedName(std::string_view name) { return base::Quote(name); }

}  // namespace

FileStore::FileStore(std::string dir) : dir_(std::move(dir)) {}

FileStore::~FileStore() {
  if (key_) OPENSSL_cleanse(key_->data(), key_->size());
}

// Writes two digits per byte, high half first: "x" (0x78) becomes "78.secret". A slash or dot in
// the name turns into digits as well, so the result is a single path component.
std::string FileStore::SecretFileName(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size() * 2 + kSecretSuffix.size());
  // The bytes are taken as unsigned so that 0xff gives the indexes 15 and 15; a signed char could
  // shift to a negative index.
  for (unsigned char c : name) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  out += kSecretSuffix;
  return out;
}

std::string FileStore::SecretPath(std::string_view name) const {
  return dir_ + "/" + SecretFileName(name);
}

bool FileStore::HasSecretFile(std::string_view name) const {
  std::shared_lock lock(files_);
  return internal::FileExists(SecretPath(name));
}

// Holds mu_ through the whole read-or-create, so threads sharing a store settle on one key.
// Callers receive their own copy and wipe it on every path once they are done with it.
base::Result<std::string> FileStore::MasterKey() {
  std::lock_guard lock(mu_);
  if (key_) return *key_;
  ORVANE_RETURN_IF_ERROR(internal::MakeOwnerDir(dir_), "create keystore dir");
  const std::string path = dir_ + "/" + std::string(kMasterKeyFile);
  ORVANE_ASSIGN_OR_RETURN(std::optional<std::string> key,
                          internal::ReadWholeFile(path), "read master key");
  if (!key) {
    ORVANE_ASSIGN_OR_RETURN(std::string fresh,
                            internal::RandomBytes(internal::kGcmKeySize),
                            "generate master key");
    // Published only if no key exists yet: when another process won the race,
    // its key is the profile's key and ours is dropped unused.
    auto created = internal::CreateFileOnce(path, fresh);
    if (!created) {
      OPENSSL_cleanse(fresh.data(), fresh.size());
      return std::unexpected(
          std::move(created).error().Wrap("write master key"));
    }
    if (*created) {
      key = std::move(fresh);
    } else {
      // Another process published first. The key must be read back from disk, since secrets sealed
      // under ours could not be opened by anyone else.
      OPENSSL_cleanse(fresh.data(), fresh.size());
      ORVANE_ASSIGN_OR_RETURN(key, internal::ReadWholeFile(path),
                              "read master key");
      if (!key) {
        return base::Fail(base::ErrorKind::kIo,
                          "read master key: file vanished");
      }
    }
  }
  // Checked before caching, for read and new keys alike, so key_ holds only a key of the right
  // size.
  if (key->size() != internal::kGcmKeySize) {
    size_t got = key->size();
    OPENSSL_cleanse(key->data(), key->size());
    return base::Fail(base::ErrorKind::kInternal,
                      fmt::format("master key: got {} bytes, want 32", got));
  }
  key_ = std::move(key);
  return *key_;
}

base::Status FileStore::Set(std::string_view name, std::string_view value) {
  ORVANE_ASSIGN_OR_RETURN(std::string key, MasterKey());
  // Kept in a variable instead of using the macro, because the key copy has to be wiped before an
  // early return.
  auto nonce = internal::RandomBytes(internal::kGcmNonceSize);
  if (!nonce) {
    OPENSSL_cleanse(key.data(), key.size());
    return std::unexpected(std::move(nonce).error().Wrap("generate nonce"));
  }
  auto sealed = internal::GcmSeal(key, *nonce, value, name);
  OPENSSL_cleanse(key.data(), key.size());
  if (!sealed) {
    return std::unexpected(std::move(sealed).error().Wrap(
        fmt::format("write secret {}", QuotedName(name))));
  }
  // The nonce must come first: Get splits the file at kGcmNonceSize. A one-byte value makes 12 + 1
  // + 16 = 29 bytes.
  std::string content = *nonce + *sealed;
  std::unique_lock lock(files_);
  ORVANE_RETURN_IF_ERROR(internal::ReplaceFile(SecretPath(name), content),
                         fmt::format("write secret {}", QuotedName(name)));
  return base::Ok();
}

base::Result<std::string> FileStore::Get(std::string_view name) {
  ORVANE_ASSIGN_OR_RETURN(std::string key, MasterKey());
  std::optional<std::string> content;
  {
    std::shared_lock lock(files_);
    auto read = internal::ReadWholeFile(SecretPath(name));
    if (!read) {
      OPENSSL_cleanse(key.data(), key.size());
      return std::unexpected(std::move(read).error().Wrap(
          fmt::format("read secret {}", QuotedName(name))));
    }
    content = std::move(*read);
  }
  // No file is reported unwrapped, with its own error kind, apart from a failed read above.
  if (!content) {
    OPENSSL_cleanse(key.data(), key.size());
    return std::unexpected(ErrSecretNotFound());
  }
  // substr throws when its start lies past the end. Exactly 12 bytes pass here and leave an empty
  // sealed part for GcmOpen to judge.
  if (content->size() < internal::kGcmNonceSize) {
    OPENSSL_cleanse(key.data(), key.size());
    return base::Fail(
        base::ErrorKind::kIo,
        fmt::format("secret {}: file too short", QuotedName(name)));
  }
  std::string_view bytes(*content);
  auto value = internal::GcmOpen(key, bytes.substr(0, internal::kGcmNonceSize),
                                 bytes.substr(internal::kGcmNonceSize), name);
  OPENSSL_cleanse(key.data(), key.size());
  if (!value) {
    return std::unexpected(std::move(value).error().Wrap(
        fmt::format("decrypt secret {}", QuotedName(name))));
  }
  return std::move(*value);
}

base::Status FileStore::Delete(std::string_view name) {
  std::unique_lock lock(files_);
  ORVANE_RETURN_IF_ERROR(internal::RemoveFile(SecretPath(name)),
                         fmt::format("delete secret {}", QuotedName(name)));
  return base::Ok();
}

}  // namespace orvane::crypto
