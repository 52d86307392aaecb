/*
 * Hands out an in-memory string piece by piece, returning 0 once it is used up.
 */
#include "net/body.h"

#include <algorithm>
#include <cstring>

namespace orvane::net {

base::Result<size_t> StringBody::Read(char* buf, size_t n) {
  size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

}  // namespace orvane::net
