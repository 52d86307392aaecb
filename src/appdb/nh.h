// NH, the ε-almost-universal hash of the Adiantum construction, and NHPoly1305,
// which chains NH over 1024-byte chunks into Poly1305 to hash a message of any
// length.
#ifndef ORVANE_APPDB_NH_H_
#define ORVANE_APPDB_NH_H_

#include <cstddef>
#include <cstdint>

#include "appdb/poly1305.h"

namespace orvane::appdb {

inline constexpr size_t kNhMessageUnit = 16;  // NH consumes 16 bytes at a time
inline constexpr size_t kNhMessageBytes =
    1024;  // longest message one NH call hashes
inline constexpr size_t kNhPasses = 4;
inline constexpr size_t kNhHashBytes = 8 * kNhPasses;
// 256 key words for the message plus 12 more so each pass uses the key shifted
// by 4 words.
inline constexpr size_t kNhKeyWords = kNhMessageBytes / 4 + 4 * (kNhPasses - 1);
inline constexpr size_t kNhKeyBytes = 4 * kNhKeyWords;  // 1072
// NHPoly1305 key: the 16-byte Poly1305 r, then the NH key.
inline constexpr size_t kNhPoly1305KeyBytes = kPoly1305BlockBytes + kNhKeyBytes;

// NH of `len` bytes (a multiple of 16, at most 1024) under `key` (kNhKeyWords
// words, already converted from little-endian bytes). Writes four 64-bit
// little-endian sums.
void Nh(const uint32_t* key, const uint8_t* msg, size_t len,
        uint8_t out[kNhHashBytes]);

namespace internal {
// The portable NH that Nh falls back to on processors without AVX2; exposed so
// that tests can check it where Nh itself takes the vector path.
void NhPortable(const uint32_t* key, const uint8_t* msg, size_t len,
                uint8_t out[kNhHashBytes]);
}  // namespace internal

// Hashes a message of any length: the message is cut into 1024-byte chunks (the
// last one zero-padded to a multiple of 16), each chunk's NH value is absorbed
// by Poly1305 as two full blocks, and the result is the Poly1305 accumulator
// without a final addition.
class NhPoly1305 {
 public:
  explicit NhPoly1305(const uint8_t key[kNhPoly1305KeyBytes]);
  ~NhPoly1305();
  NhPoly1305(const NhPoly1305&) = delete;
  NhPoly1305& operator=(const NhPoly1305&) = delete;

  void Hash(const uint8_t* msg, size_t len, uint8_t out[16]);

 private:
  Poly1305Core poly_;
  uint32_t nh_key_[kNhKeyWords];
};

}  // namespace orvane::appdb

#endif  // ORVANE_APPDB_NH_H_
