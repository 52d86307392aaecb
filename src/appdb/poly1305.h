// Poly1305 over GF(2^130 - 5). The core (key r only, no final addition of s) is
// what the Adiantum hash builds on; the one-shot MAC is the usual construction.
#ifndef ORVANE_APPDB_POLY1305_H_
#define ORVANE_APPDB_POLY1305_H_

#include <cstddef>
#include <cstdint>

namespace orvane::appdb {

inline constexpr size_t kPoly1305BlockBytes = 16;
inline constexpr size_t kPoly1305KeyBytes = 32;  // r then s
inline constexpr size_t kPoly1305TagBytes = 16;

class Poly1305Core {
 public:
  // `r` is the 16-byte multiplier, clamped here as Poly1305 requires.
  explicit Poly1305Core(const uint8_t r[16]);
  ~Poly1305Core();
  Poly1305Core(const Poly1305Core&) = default;
  Poly1305Core& operator=(const Poly1305Core&) = default;

  // Starts a new evaluation with the accumulator at zero.
  void Reset();
  // Absorbs `count` whole 16-byte blocks; `high_bit` (0 or 1) is the bit set at
  // 2^128 of each block (1 for full message blocks, 0 for an already padded
  // final block).
  void Blocks(const uint8_t* data, size_t count, uint32_t high_bit);
  // Writes the accumulator reduced mod 2^130-5, truncated to 128 bits, plus `s`
  // (mod 2^128) when `s` is given.
  void Emit(uint8_t out[16], const uint8_t* s) const;

 private:
  uint64_t r_[3];
  uint64_t h_[3];
};

// The Poly1305 one-time authenticator of `msg` under the 32-byte key (r, s).
void Poly1305Mac(const uint8_t key[kPoly1305KeyBytes], const uint8_t* msg,
                 size_t len, uint8_t tag[kPoly1305TagBytes]);

}  // namespace orvane::appdb

#endif  // ORVANE_APPDB_POLY1305_H_
