// Bodies read in pieces: what the HTTP client sends and the server hands to
// handlers.
#ifndef ORVANE_NET_BODY_H_
#define ORVANE_NET_BODY_H_

#include <cstddef>
#include <string>
#include <utility>

#include "base/error.h"

namespace orvane::net {

// Where a body comes from: a connection, a file, or memory.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Reads up to `n` bytes into `buf`; 0 means the body has ended.
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
};

// A body held in memory.
class StringBody : public BodySource {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  base::Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::string data_;
  size_t pos_ = 0;
};

}  // namespace orvane::net

#endif  // ORVANE_NET_BODY_H_
