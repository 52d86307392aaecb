// A temporary holding file for an upload, so that the content can be read from
// a slow client without holding the app database, and then copied into it in
// one short transaction.
//
// The file is created without a name where the file system allows it (else it
// is unlinked at once), readable by the owner alone, and it holds the bytes
// encrypted under a key that lives only in this object: the content of an
// encrypted app never reaches the disk in the clear, and nothing is left behind
// when the process dies.
#ifndef ORVANE_ATTACHMENTS_SPOOL_H_
#define ORVANE_ATTACHMENTS_SPOOL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

struct evp_cipher_ctx_st;  // OpenSSL's EVP_CIPHER_CTX

namespace orvane::attachments {

class Spool {
 public:
  // A new empty spool file in `dir` (the system's temporary folder when
  // empty). Errors: kIo "create spool file: ...".
  static base::Result<std::unique_ptr<Spool>> Create(const std::string& dir);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Appends bytes at the end. Only before the first read.
  base::Status Append(std::string_view bytes);
  // Reads exactly `n` bytes (the next ones in the order they were appended)
  // into `out`, which is resized to n. Reading past the end is an error.
  base::Status ReadNext(size_t n, std::string& out);

  int64_t size() const { return written_; }

 private:
  Spool(int fd, ::evp_cipher_ctx_st* enc, ::evp_cipher_ctx_st* dec)
      : fd_(fd), enc_(enc), dec_(dec) {}

  int fd_;
  ::evp_cipher_ctx_st* enc_;
  ::evp_cipher_ctx_st* dec_;
  int64_t written_ = 0;
  int64_t read_ = 0;
  std::string scratch_;
};

}  // namespace orvane::attachments

#endif  // ORVANE_ATTACHMENTS_SPOOL_H_
