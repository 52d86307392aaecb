#include "appdb/poly1305.h"

#include <openssl/crypto.h>

#include <cstring>

namespace orvane::appdb {
namespace {

// The accumulator and r are held in three limbs of 44, 44 and 42 bits so that
// every product fits an unsigned 128-bit integer with room for the sums.
constexpr uint64_t kMask44 = (uint64_t{1} << 44) - 1;
constexpr uint64_t kMask42 = (uint64_t{1} << 42) - 1;

using u128 = unsigned __int128;

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

inline void Store64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

Poly1305Core::Poly1305Core(const uint8_t r[16]) {
  // Clamping: the top four bits of bytes 3, 7, 11, 15 and the bottom two bits
  // of bytes 4, 8, 12 are cleared.
  uint64_t t0 = Load64(r) & 0x0ffffffc0fffffffULL;
  uint64_t t1 = Load64(r + 8) & 0x0ffffffc0ffffffcULL;
  r_[0] = t0 & kMask44;
  r_[1] = ((t0 >> 44) | (t1 << 20)) & kMask44;
  r_[2] = (t1 >> 24) & kMask42;
  Reset();
}

Poly1305Core::~Poly1305Core() {
  OPENSSL_cleanse(r_, sizeof(r_));
  OPENSSL_cleanse(h_, sizeof(h_));
}

void Poly1305Core::Reset() { h_[0] = h_[1] = h_[2] = 0; }

void Poly1305Core::Blocks(const uint8_t* data, size_t count,
                          uint32_t high_bit) {
  const uint64_t r0 = r_[0], r1 = r_[1], r2 = r_[2];
  // 2^132 = 4 * 2^130, which is 4 * 5 modulo the prime.
  const uint64_t s1 = r1 * 20, s2 = r2 * 20;
  uint64_t h0 = h_[0], h1 = h_[1], h2 = h_[2];
  for (size_t i = 0; i < count; ++i, data += kPoly1305BlockBytes) {
    uint64_t t0 = Load64(data);
    uint64_t t1 = Load64(data + 8);
    h0 += t0 & kMask44;
    h1 += ((t0 >> 44) | (t1 << 20)) & kMask44;
    h2 += ((t1 >> 24) & kMask42) | (uint64_t{high_bit} << 40);

    u128 d0 = u128{h0} * r0 + u128{h1} * s2 + u128{h2} * s1;
    u128 d1 = u128{h0} * r1 + u128{h1} * r0 + u128{h2} * s2;
    u128 d2 = u128{h0} * r2 + u128{h1} * r1 + u128{h2} * r0;

    h0 = static_cast<uint64_t>(d0) & kMask44;
    d1 += static_cast<uint64_t>(d0 >> 44);
    h1 = static_cast<uint64_t>(d1) & kMask44;
    d2 += static_cast<uint64_t>(d1 >> 44);
    h2 = static_cast<uint64_t>(d2) & kMask42;
    h0 += static_cast<uint64_t>(d2 >> 42) * 5;
    h1 += h0 >> 44;
    h0 &= kMask44;
  }
  h_[0] = h0;
  h_[1] = h1;
  h_[2] = h2;
}

void Poly1305Core::Emit(uint8_t out[16], const uint8_t* s) const {
  uint64_t h0 = h_[0], h1 = h_[1], h2 = h_[2];
  // Carry twice so every limb is within its width and the value is below 2^130
  // + small.
  for (int pass = 0; pass < 2; ++pass) {
    h2 += h1 >> 44;
    h1 &= kMask44;
    h0 += (h2 >> 42) * 5;
    h2 &= kMask42;
    h1 += h0 >> 44;
    h0 &= kMask44;
  }
  // g = h + 5 - 2^130; when it does not go negative, h was at least the prime
  // and g is the reduced value.
  uint64_t g0 = h0 + 5;
  uint64_t g1 = h1 + (g0 >> 44);
  g0 &= kMask44;
  uint64_t g2 = h2 + (g1 >> 44) - (uint64_t{1} << 42);
  g1 &= kMask44;
  uint64_t use_g = (g2 >> 63) - 1;  // all ones when g2 did not borrow
  h0 = (h0 & ~use_g) | (g0 & use_g);
  h1 = (h1 & ~use_g) | (g1 & use_g);
  h2 = (h2 & ~use_g) | (g2 & use_g);

  uint64_t lo = h0 | (h1 << 44);
  uint64_t hi = (h1 >> 20) | (h2 << 24);
  if (s != nullptr) {
    u128 sum = (u128{hi} << 64 | lo) + (u128{Load64(s + 8)} << 64 | Load64(s));
    lo = static_cast<uint64_t>(sum);
    hi = static_cast<uint64_t>(sum >> 64);
  }
  Store64(out, lo);
  Store64(out + 8, hi);
}

void Poly1305Mac(const uint8_t key[kPoly1305KeyBytes], const uint8_t* msg,
                 size_t len, uint8_t tag[kPoly1305TagBytes]) {
  Poly1305Core core(key);
  size_t full = len / kPoly1305BlockBytes;
  core.Blocks(msg, full, 1);
  size_t rest = len % kPoly1305BlockBytes;
  if (rest != 0) {
    uint8_t last[kPoly1305BlockBytes] = {};
    std::memcpy(last, msg + full * kPoly1305BlockBytes, rest);
    last[rest] = 1;
    core.Blocks(last, 1, 0);
  }
  core.Emit(tag, key + 16);
}

}  // namespace orvane::appdb
