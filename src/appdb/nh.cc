#include "appdb/nh.h"

#include <openssl/crypto.h>

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvane::appdb {
namespace {

inline uint32_t Load32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
         uint32_t{p[3]} << 24;
}

inline void StoreSum(uint8_t* out, uint64_t sum) {
  for (int b = 0; b < 8; ++b) out[b] = static_cast<uint8_t>(sum >> (8 * b));
}

// Pass i uses the key words shifted by 4*i; within a pass, words 0 and 2 pair
// up, then words 1 and 3, each sum of message and key word taken modulo 2^32.
}  // namespace

void internal::NhPortable(const uint32_t* key, const uint8_t* msg, size_t len,
                          uint8_t out[kNhHashBytes]) {
  uint64_t sums[kNhPasses] = {0, 0, 0, 0};
  for (; len >= kNhMessageUnit;
       len -= kNhMessageUnit, msg += kNhMessageUnit, key += 4) {
    const uint32_t m0 = Load32(msg), m1 = Load32(msg + 4), m2 = Load32(msg + 8),
                   m3 = Load32(msg + 12);
    for (size_t i = 0; i < kNhPasses; ++i) {
      const uint32_t* k = key + 4 * i;
      sums[i] += uint64_t{static_cast<uint32_t>(m0 + k[0])} *
                 static_cast<uint32_t>(m2 + k[2]);
      sums[i] += uint64_t{static_cast<uint32_t>(m1 + k[1])} *
                 static_cast<uint32_t>(m3 + k[3]);
    }
  }
  for (size_t i = 0; i < kNhPasses; ++i) StoreSum(out + 8 * i, sums[i]);
}

namespace {

#if defined(__x86_64__)
// The same with AVX2: passes 0 and 1 share one 256-bit vector, passes 2 and 3
// another. After adding the key, the words are reordered to [s0 s2 s1 s3] per
// pass so that one widening multiply of the 64-bit lanes by themselves shifted
// down gives s0*s2 and s1*s3.
__attribute__((target("avx2"))) void NhAvx2(const uint32_t* key,
                                            const uint8_t* msg, size_t len,
                                            uint8_t out[kNhHashBytes]) {
  __m256i sums01 = _mm256_setzero_si256(), sums23 = _mm256_setzero_si256();
  for (; len >= kNhMessageUnit;
       len -= kNhMessageUnit, msg += kNhMessageUnit, key += 4) {
    const __m256i m = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(msg)));
    const __m256i k01 =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(key));
    const __m256i k23 =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(key + 8));
    const __m256i s01 =
        _mm256_shuffle_epi32(_mm256_add_epi32(m, k01), _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i s23 =
        _mm256_shuffle_epi32(_mm256_add_epi32(m, k23), _MM_SHUFFLE(3, 1, 2, 0));
    sums01 = _mm256_add_epi64(
        sums01, _mm256_mul_epu32(s01, _mm256_srli_epi64(s01, 32)));
    sums23 = _mm256_add_epi64(
        sums23, _mm256_mul_epu32(s23, _mm256_srli_epi64(s23, 32)));
  }
  uint64_t lanes[8];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), sums01);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 4), sums23);
  for (size_t i = 0; i < kNhPasses; ++i)
    StoreSum(out + 8 * i, lanes[2 * i] + lanes[2 * i + 1]);
}

const bool kHaveAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

}  // namespace

void Nh(const uint32_t* key, const uint8_t* msg, size_t len,
        uint8_t out[kNhHashBytes]) {
#if defined(__x86_64__)
  if (kHaveAvx2) return NhAvx2(key, msg, len, out);
#endif
  internal::NhPortable(key, msg, len, out);
}

NhPoly1305::NhPoly1305(const uint8_t key[kNhPoly1305KeyBytes]) : poly_(key) {
  for (size_t i = 0; i < kNhKeyWords; ++i) {
    nh_key_[i] = Load32(key + kPoly1305BlockBytes + 4 * i);
  }
}

NhPoly1305::~NhPoly1305() { OPENSSL_cleanse(nh_key_, sizeof(nh_key_)); }

void NhPoly1305::Hash(const uint8_t* msg, size_t len, uint8_t out[16]) {
  poly_.Reset();
  uint8_t nh[kNhHashBytes];
  while (len >= kNhMessageBytes) {
    Nh(nh_key_, msg, kNhMessageBytes, nh);
    poly_.Blocks(nh, kNhHashBytes / kPoly1305BlockBytes, 1);
    msg += kNhMessageBytes;
    len -= kNhMessageBytes;
  }
  if (len > 0 && len % kNhMessageUnit == 0) {
    // A page's last chunk is already whole units: no padded copy needed.
    Nh(nh_key_, msg, len, nh);
    poly_.Blocks(nh, kNhHashBytes / kPoly1305BlockBytes, 1);
  } else if (len > 0) {
    // The last chunk is zero-padded to a whole number of 16-byte units.
    const size_t padded_len =
        (len + kNhMessageUnit - 1) / kNhMessageUnit * kNhMessageUnit;
    uint8_t padded[kNhMessageBytes];
    std::memcpy(padded, msg, len);
    std::memset(padded + len, 0, padded_len - len);
    Nh(nh_key_, padded, padded_len, nh);
    poly_.Blocks(nh, kNhHashBytes / kPoly1305BlockBytes, 1);
    OPENSSL_cleanse(padded, padded_len);
  }
  poly_.Emit(out, nullptr);
}

}  // namespace orvane::appdb
