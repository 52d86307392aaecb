// Standard base64 (RFC 4648 alphabet, padded with '='), as record snapshots
// travel in JSON.
#ifndef ORVANE_BASE_BASE64_H_
#define ORVANE_BASE_BASE64_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::base {

std::string Base64Encode(std::string_view bytes);

// Decodes padded standard base64. Refuses (kInvalidArgument) characters outside
// the alphabet, white space, a length that is not a multiple of four, misplaced
// padding and non-zero bits after the last full byte, so that every byte string
// has exactly one accepted text.
Result<std::string> Base64Decode(std::string_view text);

}  // namespace orvane::base

#endif  // ORVANE_BASE_BASE64_H_
