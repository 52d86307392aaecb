/*
 * Seals and opens byte strings with AES-256 in GCM mode through OpenSSL's EVP interface, and draws
 * random bytes. A sealed string is the ciphertext, as long as the plain text, with the 16-byte tag
 * behind it; GcmOpen splits it there and gives out text only once the tag has matched. Sizes are
 * checked before a cipher context is made, and a failed tag check has its own error kind, apart
 * from OpenSSL's other failures.
 */
#include "crypto/aes_gcm.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace orvane::crypto::internal {
namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Takes the oldest entry of the thread's OpenSSL error queue as the detail, then empties the queue
// so that a later failure does not report leftovers of this one. With an empty queue the text is
// `what` alone.
base::Error OpensslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  std::string text(what);
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return base::Error(base::ErrorKind::kInternal, std::move(text));
}

// `len` is text and additional data together; the bound keeps the callers' casts to int exact,
// since EVP takes lengths as int.
base::Status CheckSizes(std::string_view key, std::string_view nonce,
                        size_t len) {
  if (key.size() != kGcmKeySize || nonce.size() != kGcmNonceSize ||
      len > INT_MAX) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "aes-gcm: bad key, nonce or length");
  }
  return base::Ok();
}

}  // namespace

base::Result<std::string> GcmSeal(std::string_view key, std::string_view nonce,
                                  std::string_view plain,
                                  std::string_view aad) {
  ORVANE_RETURN_IF_ERROR(CheckSizes(key, nonce, plain.size() + aad.size()));
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::unexpected(OpensslError("aes-gcm: context"));
  int len = 0;
  std::string out(plain.size() + kGcmTagSize, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // GCM needs this order: key and nonce, the additional data (marked by a null output pointer),
  // the text, the final call, and only then can the tag be read.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(key),
                         Bytes(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, Bytes(aad),
                        static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), o, &len, Bytes(plain),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize,
                          o + plain.size()) != 1) {
    return std::unexpected(OpensslError("aes-gcm: seal"));
  }
  return out;
}

base::Result<std::string> GcmOpen(std::string_view key, std::string_view nonce,
                                  std::string_view sealed,
                                  std::string_view aad) {
  // Checked first so that the subtraction for `text_size` cannot wrap: 15 bytes are refused, while
  // 16 are a bare tag over empty text.
  if (sealed.size() < kGcmTagSize) {
    return base::Fail(base::ErrorKind::kKeyVerification,
                      "cipher: message authentication failed");
  }
  ORVANE_RETURN_IF_ERROR(CheckSizes(key, nonce, sealed.size() + aad.size()));
  size_t text_size = sealed.size() - kGcmTagSize;
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::unexpected(OpensslError("aes-gcm: context"));
  std::string out(text_size, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  std::string tag(sealed.substr(text_size));
  int len = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(key),
                         Bytes(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, Bytes(aad),
                        static_cast<int>(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), o, &len, Bytes(sealed),
                        static_cast<int>(text_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize,
                          tag.data()) != 1) {
    return std::unexpected(OpensslError("aes-gcm: open"));
  }
  // The final call compares the tags. By then the text is already decrypted into `out`, so on a
  // mismatch it is wiped instead of being left in freed memory.
  if (EVP_DecryptFinal_ex(ctx.get(), o + len, &len) != 1) {
    ERR_clear_error();
    OPENSSL_cleanse(out.data(), out.size());
    return base::Fail(base::ErrorKind::kKeyVerification,
                      "cipher: message authentication failed");
  }
  return out;
}

base::Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (n > INT_MAX || RAND_bytes(reinterpret_cast<unsigned char*>(out.data()),
                                static_cast<int>(n)) != 1) {
    return std::unexpected(OpensslError("random source"));
  }
  return out;
}

}  // namespace orvane::crypto::internal
