/*
 * Keeps bytes in an encrypted temporary file that is filled once and read back once in the same
 * order. Create opens the file and sets up two AES-256-CTR contexts from one random key and
 * counter block, one for Append and one for ReadNext. Each context carries its keystream position
 * from call to call, in step with written_ or read_, which is why both directions are strictly
 * sequential. Both methods use scratch_ for the ciphertext, so calls on one Spool must not
 * overlap.
 */
#include "attachments/spool.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace orvane::attachments {
namespace {

base::Error IoError(std::string_view what, int err) {
  return base::Error(base::ErrorKind::kIo,
                     std::string(what) + ": " + std::strerror(err));
}

// An unnamed file in `dir` when the file system supports it, else a named one
// unlinked straight away; mode 0600 either way.
base::Result<int> OpenAnonymous(const std::string& dir) {
  // Any failure here, not just a missing O_TMPFILE, falls through to the named file, so the error
  // a caller sees is the one from mkostemp.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string path = dir + "/.attachment-spool-XXXXXX";
  // The X's are replaced in place, so path then holds the real name that unlink needs.
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return base::Fail(IoError("create spool file", errno));
  ::unlink(path.c_str());
  return fd;
}

EVP_CIPHER_CTX* NewCipher(const std::array<unsigned char, 32>& key,
                          const std::array<unsigned char, 16>& iv,
                          bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return nullptr;
  if (EVP_CipherInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key.data(), iv.data(),
                        encrypt ? 1 : 0) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

// Runs the stream cipher over `in` into `out` (same length).
bool Crypt(EVP_CIPHER_CTX* ctx, std::string_view in, char* out) {
  size_t done = 0;
  while (done < in.size()) {
    // EVP takes int lengths.
    const int n = static_cast<int>(std::min<size_t>(in.size() - done, 1 << 30));
    // CTR is a stream mode: each call yields as many bytes as it took, with no padding and no
    // final call. Input of 3 GiB takes three rounds.
    int produced = 0;
    if (EVP_CipherUpdate(
            ctx, reinterpret_cast<unsigned char*>(out + done), &produced,
            reinterpret_cast<const unsigned char*>(in.data()) + done, n) != 1 ||
        produced != n) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

base::Result<std::unique_ptr<Spool>> Spool::Create(const std::string& dir) {
  std::string where = dir;
  if (where.empty()) {
    std::error_code ec;
    where = std::filesystem::temp_directory_path(ec).string();
    if (ec) where = "/tmp";
  }
  ORVANE_ASSIGN_OR_RETURN(int fd, OpenAnonymous(where));
  std::array<unsigned char, 32> key{};
  std::array<unsigned char, 16> iv{};
  if (RAND_bytes(key.data(), key.size()) != 1 ||
      RAND_bytes(iv.data(), iv.size()) != 1) {
    ::close(fd);
    return base::Fail(base::ErrorKind::kInternal,
                      "create spool file: no random key");
  }
  EVP_CIPHER_CTX* enc = NewCipher(key, iv, true);
  EVP_CIPHER_CTX* dec = NewCipher(key, iv, false);
  // Both contexts have taken in the key by now, so the local copy is wiped on the success and
  // failure paths alike.
  OPENSSL_cleanse(key.data(), key.size());
  if (enc == nullptr || dec == nullptr) {
    // Freeing a null context does nothing, so it does not matter which of the two failed.
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
    ::close(fd);
    return base::Fail(base::ErrorKind::kInternal,
                      "create spool file: cipher setup failed");
  }
  return std::unique_ptr<Spool>(new Spool(fd, enc, dec));
}

Spool::~Spool() {
  EVP_CIPHER_CTX_free(enc_);
  EVP_CIPHER_CTX_free(dec_);
  ::close(fd_);
}

base::Status Spool::Append(std::string_view bytes) {
  scratch_.resize(bytes.size());
  // The keystream moves on here, before the write. If the write then fails, enc_ is ahead of
  // written_ and the spool cannot be continued; Receive gives up the upload on such an error.
  if (!Crypt(enc_, bytes, scratch_.data())) {
    return base::Fail(base::ErrorKind::kInternal, "write spool file: cipher");
  }
  size_t done = 0;
  while (done < scratch_.size()) {
    ssize_t n = ::pwrite(fd_, scratch_.data() + done, scratch_.size() - done,
                         static_cast<off_t>(written_ + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(IoError("write spool file", errno));
    }
    done += static_cast<size_t>(n);
  }
  written_ += static_cast<int64_t>(bytes.size());
  return base::Ok();
}

base::Status Spool::ReadNext(size_t n, std::string& out) {
  // Refused before dec_ moves, so the keystream and read_ still agree after this error.
  if (read_ + static_cast<int64_t>(n) > written_) {
    return base::Fail(base::ErrorKind::kInternal,
                      "read spool file: past the end");
  }
  scratch_.resize(n);
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd_, scratch_.data() + done, n - done,
                          static_cast<off_t>(read_ + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::Fail(IoError("read spool file", errno));
    }
    // The range was checked against written_, so an end of file here means the file is shorter
    // than what was appended.
    if (got == 0) {
      return base::Fail(base::ErrorKind::kIo, "read spool file: truncated");
    }
    done += static_cast<size_t>(got);
  }
  out.resize(n);
  // Decryption resumes where the last call stopped, so only the order matters, not the cuts: 4 + 4
  // appended bytes can be read as 3 + 5.
  if (!Crypt(dec_, scratch_, out.data())) {
    return base::Fail(base::ErrorKind::kInternal, "read spool file: cipher");
  }
  read_ += static_cast<int64_t>(n);
  return base::Ok();
}

}  // namespace orvane::attachments
