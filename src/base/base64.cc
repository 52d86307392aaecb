/*
 * Converts bytes to padded base64 text and back, three bytes to four characters at a time. Both
 * directions rest on one alphabet string: the encoder indexes it, and the decoder uses a reverse
 * table built from it at compile time. Decoding gives up at the first fault and returns an error,
 * so a caller gets no partial output.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace orvane::base {
namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet map to -1. That includes '=', so padding anywhere but the counted end
// fails as an invalid character.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i)
    t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kDecode = MakeDecodeTable();

std::unexpected<Error> Invalid(std::string_view why) {
  return Fail(ErrorKind::kInvalidArgument, "base64: " + std::string(why));
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) {
    // Going through uint8_t stops bytes from 0x80 up from sign-extending over the other bytes of n
    // where char is signed.
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out.push_back(kAlphabet[n >> 18]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits. For "f" (0x66), n is 0x660000, which gives indexes 25 and
    // 32: "Zg==".
    uint32_t n = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out.push_back(kAlphabet[n >> 18]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return Invalid("length is not a multiple of 4");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // At most two '=' count as padding, so in "Z===" the second character is still looked up and
    // refused.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
      int8_t v = 0;
      if (k < 4 - pad) {
        v = kDecode[static_cast<uint8_t>(text[i + k])];
        if (v < 0)
          return Invalid("invalid character at offset " +
                         std::to_string(i + k));
      }
      // Padded places shift in six zero bits, so the decoded bytes sit at the same positions in n
      // for every group.
      n = n << 6 | static_cast<uint32_t>(v);
    }
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
    // Bits below the last decoded byte must be zero, or two texts would give
    // the same bytes.
    if ((pad == 1 && (n & 0xff) != 0) || (pad == 2 && (n & 0xffff) != 0)) {
      return Invalid("non-zero trailing bits");
    }
  }
  return out;
}

}  // namespace orvane::base
