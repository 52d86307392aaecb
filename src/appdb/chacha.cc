#include "appdb/chacha.h"

#include <openssl/crypto.h>

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvane::appdb {

static_assert(std::endian::native == std::endian::little,
              "the vector keystream path assumes little-endian words");
namespace {

// "expand 32-byte k" as four little-endian words.
constexpr uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

inline uint32_t Load32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
         uint32_t{p[3]} << 24;
}

inline void Store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

#define ORVANE_QR(a, b, c, d) \
  a += b;                     \
  d = Rotl(d ^ a, 16);        \
  c += d;                     \
  b = Rotl(b ^ c, 12);        \
  a += b;                     \
  d = Rotl(d ^ a, 8);         \
  c += d;                     \
  b = Rotl(b ^ c, 7)

void Permute(uint32_t x[16], int rounds) {
  for (int i = 0; i < rounds; i += 2) {
    ORVANE_QR(x[0], x[4], x[8], x[12]);
    ORVANE_QR(x[1], x[5], x[9], x[13]);
    ORVANE_QR(x[2], x[6], x[10], x[14]);
    ORVANE_QR(x[3], x[7], x[11], x[15]);
    ORVANE_QR(x[0], x[5], x[10], x[15]);
    ORVANE_QR(x[1], x[6], x[11], x[12]);
    ORVANE_QR(x[2], x[7], x[8], x[13]);
    ORVANE_QR(x[3], x[4], x[9], x[14]);
  }
}

// Four blocks at once, one per vector lane: the compiler turns each word into
// one SIMD register, which is what makes a 4096-byte page cheap enough to
// encipher on every write.
typedef uint32_t U32x4 __attribute__((vector_size(16)));

inline U32x4 Rotl4(U32x4 v, int n) { return (v << n) | (v >> (32 - n)); }

#define ORVANE_QR4(a, b, c, d) \
  a += b;                      \
  d = Rotl4(d ^ a, 16);        \
  c += d;                      \
  b = Rotl4(b ^ c, 12);        \
  a += b;                      \
  d = Rotl4(d ^ a, 8);         \
  c += d;                      \
  b = Rotl4(b ^ c, 7)

// XORs four consecutive keystream blocks (counters state[12..13] + 0..3) into
// `data`.
void Xor4Blocks(const uint32_t state[16], int rounds, uint8_t* data) {
  U32x4 x[16];
  U32x4 in[16];
  for (int i = 0; i < 16; ++i)
    in[i] = U32x4{state[i], state[i], state[i], state[i]};
  uint64_t counter = uint64_t{state[12]} | uint64_t{state[13]} << 32;
  for (uint32_t lane = 0; lane < 4; ++lane) {
    uint64_t c = counter + lane;
    in[12][lane] = static_cast<uint32_t>(c);
    in[13][lane] = static_cast<uint32_t>(c >> 32);
  }
  for (int i = 0; i < 16; ++i) x[i] = in[i];
  for (int i = 0; i < rounds; i += 2) {
    ORVANE_QR4(x[0], x[4], x[8], x[12]);
    ORVANE_QR4(x[1], x[5], x[9], x[13]);
    ORVANE_QR4(x[2], x[6], x[10], x[14]);
    ORVANE_QR4(x[3], x[7], x[11], x[15]);
    ORVANE_QR4(x[0], x[5], x[10], x[15]);
    ORVANE_QR4(x[1], x[6], x[11], x[12]);
    ORVANE_QR4(x[2], x[7], x[8], x[13]);
    ORVANE_QR4(x[3], x[4], x[9], x[14]);
  }
  for (int i = 0; i < 16; ++i) x[i] += in[i];
  // Transpose each group of four words so that one vector holds 16 consecutive
  // keystream bytes of one block, then XOR whole vectors into the data (x86-64
  // is little-endian, so a vector of words is the keystream bytes in order).
  for (int group = 0; group < 4; ++group) {
    const U32x4 a = x[4 * group], b = x[4 * group + 1], c = x[4 * group + 2],
                d = x[4 * group + 3];
    const U32x4 ab_lo = __builtin_shuffle(a, b, U32x4{0, 4, 1, 5});
    const U32x4 cd_lo = __builtin_shuffle(c, d, U32x4{0, 4, 1, 5});
    const U32x4 ab_hi = __builtin_shuffle(a, b, U32x4{2, 6, 3, 7});
    const U32x4 cd_hi = __builtin_shuffle(c, d, U32x4{2, 6, 3, 7});
    const U32x4 lanes[4] = {__builtin_shuffle(ab_lo, cd_lo, U32x4{0, 1, 4, 5}),
                            __builtin_shuffle(ab_lo, cd_lo, U32x4{2, 3, 6, 7}),
                            __builtin_shuffle(ab_hi, cd_hi, U32x4{0, 1, 4, 5}),
                            __builtin_shuffle(ab_hi, cd_hi, U32x4{2, 3, 6, 7})};
    for (int lane = 0; lane < 4; ++lane) {
      uint8_t* p = data + lane * kChaChaBlockBytes + 16 * group;
      U32x4 v;
      std::memcpy(&v, p, sizeof(v));
      v ^= lanes[lane];
      std::memcpy(p, &v, sizeof(v));
    }
  }
}

#if defined(__x86_64__)
// Eight blocks at once with 256-bit vectors, for processors with AVX2 (chosen
// at run time).
typedef uint32_t U32x8 __attribute__((vector_size(32)));

__attribute__((target("avx2"))) inline U32x8 Rotl8(U32x8 v, int n) {
  return (v << n) | (v >> (32 - n));
}

// Rotations by whole bytes (16 and 8 bits) are one byte shuffle instead of
// two shifts and an OR; they are half of the rotations, and the shifts were
// most of the rounds' work.
template <int kBits>
__attribute__((target("avx2"))) inline U32x8 RotlBytes8(U32x8 v) {
  static_assert(kBits == 8 || kBits == 16);
  const __m256i order =
      kBits == 16 ? _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14,
                                     15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11,
                                     8, 9, 14, 15, 12, 13)
                  : _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15,
                                     12, 13, 14, 3, 0, 1, 2, 7, 4, 5, 6, 11, 8,
                                     9, 10, 15, 12, 13, 14);
  return reinterpret_cast<U32x8>(
      _mm256_shuffle_epi8(reinterpret_cast<__m256i>(v), order));
}

#define ORVANE_QR8(a, b, c, d) \
  a += b;                      \
  d = RotlBytes8<16>(d ^ a);   \
  c += d;                      \
  b = Rotl8(b ^ c, 12);        \
  a += b;                      \
  d = RotlBytes8<8>(d ^ a);    \
  c += d;                      \
  b = Rotl8(b ^ c, 7)

__attribute__((target("avx2"))) inline void XorInto(uint8_t* p,
                                                    __m256i keystream) {
  __m256i* at = reinterpret_cast<__m256i*>(p);
  _mm256_storeu_si256(at, _mm256_xor_si256(_mm256_loadu_si256(at), keystream));
}

__attribute__((target("avx2"))) void Xor8Blocks(const uint32_t state[16],
                                                int rounds, uint8_t* data) {
  // The input words are broadcast again where they are added back, rather
  // than kept in a second array that the compiler copies with a slow string
  // move.
  U32x8 x[16];
  for (int i = 0; i < 16; ++i) {
    x[i] = U32x8{state[i], state[i], state[i], state[i],
                 state[i], state[i], state[i], state[i]};
  }
  uint64_t counter = uint64_t{state[12]} | uint64_t{state[13]} << 32;
  U32x8 counter_lo, counter_hi;
  for (uint32_t lane = 0; lane < 8; ++lane) {
    uint64_t c = counter + lane;
    counter_lo[lane] = static_cast<uint32_t>(c);
    counter_hi[lane] = static_cast<uint32_t>(c >> 32);
  }
  x[12] = counter_lo;
  x[13] = counter_hi;
  for (int i = 0; i < rounds; i += 2) {
    ORVANE_QR8(x[0], x[4], x[8], x[12]);
    ORVANE_QR8(x[1], x[5], x[9], x[13]);
    ORVANE_QR8(x[2], x[6], x[10], x[14]);
    ORVANE_QR8(x[3], x[7], x[11], x[15]);
    ORVANE_QR8(x[0], x[5], x[10], x[15]);
    ORVANE_QR8(x[1], x[6], x[11], x[12]);
    ORVANE_QR8(x[2], x[7], x[8], x[13]);
    ORVANE_QR8(x[3], x[4], x[9], x[14]);
  }
  for (int i = 0; i < 16; ++i) {
    if (i == 12 || i == 13) continue;
    x[i] += U32x8{state[i], state[i], state[i], state[i],
                  state[i], state[i], state[i], state[i]};
  }
  x[12] += counter_lo;
  x[13] += counter_hi;
  // Transpose groups of four words within each 128-bit half: afterwards
  // `lanes[group][j]` holds keystream bytes 16 * group to 16 * group + 15 of
  // block j in its low half and of block j + 4 in its high half.
  U32x8 lanes[4][4];
  for (int group = 0; group < 4; ++group) {
    const U32x8 a = x[4 * group], b = x[4 * group + 1], c = x[4 * group + 2],
                d = x[4 * group + 3];
    const U32x8 ab_lo =
        __builtin_shuffle(a, b, U32x8{0, 8, 1, 9, 4, 12, 5, 13});
    const U32x8 cd_lo =
        __builtin_shuffle(c, d, U32x8{0, 8, 1, 9, 4, 12, 5, 13});
    const U32x8 ab_hi =
        __builtin_shuffle(a, b, U32x8{2, 10, 3, 11, 6, 14, 7, 15});
    const U32x8 cd_hi =
        __builtin_shuffle(c, d, U32x8{2, 10, 3, 11, 6, 14, 7, 15});
    lanes[group][0] =
        __builtin_shuffle(ab_lo, cd_lo, U32x8{0, 1, 8, 9, 4, 5, 12, 13});
    lanes[group][1] =
        __builtin_shuffle(ab_lo, cd_lo, U32x8{2, 3, 10, 11, 6, 7, 14, 15});
    lanes[group][2] =
        __builtin_shuffle(ab_hi, cd_hi, U32x8{0, 1, 8, 9, 4, 5, 12, 13});
    lanes[group][3] =
        __builtin_shuffle(ab_hi, cd_hi, U32x8{2, 3, 10, 11, 6, 7, 14, 15});
  }
  // Pairing the halves of two groups gives 32 consecutive bytes of one block,
  // so the data is read and written in whole vectors (assembling a vector from
  // two 16-byte halves through memory stalled on every store).
  for (int j = 0; j < 4; ++j) {
    uint8_t* low = data + j * kChaChaBlockBytes;
    uint8_t* high = low + 4 * kChaChaBlockBytes;
    for (int half = 0; half < 2; ++half) {
      const __m256i first = reinterpret_cast<__m256i>(lanes[2 * half][j]);
      const __m256i second = reinterpret_cast<__m256i>(lanes[2 * half + 1][j]);
      XorInto(low + 32 * half, _mm256_permute2x128_si256(first, second, 0x20));
      XorInto(high + 32 * half, _mm256_permute2x128_si256(first, second, 0x31));
    }
  }
}

// Sixteen blocks at once with 512-bit vectors, for processors with AVX-512
// (whose rotate instruction also makes each rotation a single operation).
typedef uint32_t U32x16 __attribute__((vector_size(64)));

__attribute__((target("avx512f"))) inline U32x16 Rotl16(U32x16 v, int n) {
  return (v << n) | (v >> (32 - n));
}

#define ORVANE_QR16(a, b, c, d) \
  a += b;                       \
  d = Rotl16(d ^ a, 16);        \
  c += d;                       \
  b = Rotl16(b ^ c, 12);        \
  a += b;                       \
  d = Rotl16(d ^ a, 8);         \
  c += d;                       \
  b = Rotl16(b ^ c, 7)

__attribute__((target("avx512f"))) void Xor16Blocks(const uint32_t state[16],
                                                    int rounds, uint8_t* data) {
  U32x16 x[16];
  U32x16 in[16];
  for (int i = 0; i < 16; ++i) {
    const uint32_t w = state[i];
    in[i] = U32x16{w, w, w, w, w, w, w, w, w, w, w, w, w, w, w, w};
  }
  uint64_t counter = uint64_t{state[12]} | uint64_t{state[13]} << 32;
  for (uint32_t lane = 0; lane < 16; ++lane) {
    uint64_t c = counter + lane;
    in[12][lane] = static_cast<uint32_t>(c);
    in[13][lane] = static_cast<uint32_t>(c >> 32);
  }
  for (int i = 0; i < 16; ++i) x[i] = in[i];
  for (int i = 0; i < rounds; i += 2) {
    ORVANE_QR16(x[0], x[4], x[8], x[12]);
    ORVANE_QR16(x[1], x[5], x[9], x[13]);
    ORVANE_QR16(x[2], x[6], x[10], x[14]);
    ORVANE_QR16(x[3], x[7], x[11], x[15]);
    ORVANE_QR16(x[0], x[5], x[10], x[15]);
    ORVANE_QR16(x[1], x[6], x[11], x[12]);
    ORVANE_QR16(x[2], x[7], x[8], x[13]);
    ORVANE_QR16(x[3], x[4], x[9], x[14]);
  }
  for (int i = 0; i < 16; ++i) x[i] += in[i];
  // As in the eight-block case, per 128-bit quarter: `lanes[j]` of a group then
  // holds 16 keystream bytes of blocks j, j + 4, j + 8 and j + 12.
  constexpr U32x16 kPairLo = {0, 16, 1, 17, 4,  20, 5,  21,
                              8, 24, 9, 25, 12, 28, 13, 29};
  constexpr U32x16 kPairHi = {2,  18, 3,  19, 6,  22, 7,  23,
                              10, 26, 11, 27, 14, 30, 15, 31};
  constexpr U32x16 kQuadLo = {0, 1, 16, 17, 4,  5,  20, 21,
                              8, 9, 24, 25, 12, 13, 28, 29};
  constexpr U32x16 kQuadHi = {2,  3,  18, 19, 6,  7,  22, 23,
                              10, 11, 26, 27, 14, 15, 30, 31};
  for (int group = 0; group < 4; ++group) {
    const U32x16 a = x[4 * group], b = x[4 * group + 1], c = x[4 * group + 2],
                 d = x[4 * group + 3];
    const U32x16 ab_lo = __builtin_shuffle(a, b, kPairLo);
    const U32x16 cd_lo = __builtin_shuffle(c, d, kPairLo);
    const U32x16 ab_hi = __builtin_shuffle(a, b, kPairHi);
    const U32x16 cd_hi = __builtin_shuffle(c, d, kPairHi);
    const U32x16 lanes[4] = {__builtin_shuffle(ab_lo, cd_lo, kQuadLo),
                             __builtin_shuffle(ab_lo, cd_lo, kQuadHi),
                             __builtin_shuffle(ab_hi, cd_hi, kQuadLo),
                             __builtin_shuffle(ab_hi, cd_hi, kQuadHi)};
    for (int j = 0; j < 4; ++j) {
      U32x16 v;
      uint8_t* bytes = reinterpret_cast<uint8_t*>(&v);
      for (int q = 0; q < 4; ++q) {
        std::memcpy(bytes + 16 * q,
                    data + (j + 4 * q) * kChaChaBlockBytes + 16 * group, 16);
      }
      v ^= lanes[j];
      for (int q = 0; q < 4; ++q) {
        std::memcpy(data + (j + 4 * q) * kChaChaBlockBytes + 16 * group,
                    bytes + 16 * q, 16);
      }
    }
  }
}

const bool kHaveAvx512 =
    (__builtin_cpu_init(), __builtin_cpu_supports("avx512f"));
const bool kHaveAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

void InitState(uint32_t state[16], const uint8_t key[kChaChaKeyBytes],
               const uint8_t iv[kChaChaIvBytes]) {
  for (int i = 0; i < 4; ++i) state[i] = kSigma[i];
  for (int i = 0; i < 8; ++i) state[4 + i] = Load32(key + 4 * i);
  for (int i = 0; i < 4; ++i) state[12 + i] = Load32(iv + 4 * i);
}

void AdvanceCounter(uint32_t state[16], uint64_t blocks) {
  uint64_t counter = (uint64_t{state[12]} | uint64_t{state[13]} << 32) + blocks;
  state[12] = static_cast<uint32_t>(counter);
  state[13] = static_cast<uint32_t>(counter >> 32);
}

}  // namespace

void ChaChaXor(const uint8_t key[kChaChaKeyBytes],
               const uint8_t iv[kChaChaIvBytes], int rounds, uint8_t* data,
               size_t len) {
  uint32_t state[16];
  InitState(state, key, iv);
#if defined(__x86_64__)
  if (kHaveAvx512) {
    while (len >= 16 * kChaChaBlockBytes) {
      Xor16Blocks(state, rounds, data);
      AdvanceCounter(state, 16);
      data += 16 * kChaChaBlockBytes;
      len -= 16 * kChaChaBlockBytes;
    }
  }
  if (kHaveAvx2) {
    while (len >= 8 * kChaChaBlockBytes) {
      Xor8Blocks(state, rounds, data);
      AdvanceCounter(state, 8);
      data += 8 * kChaChaBlockBytes;
      len -= 8 * kChaChaBlockBytes;
    }
    if (len > 0) {
      // The rest of a page (a bit under eight blocks, as Adiantum leaves the
      // last 16 bytes to the block cipher) costs less as one more vector call
      // on a copy than one block at a time.
      uint8_t rest[8 * kChaChaBlockBytes] = {};
      std::memcpy(rest, data, len);
      Xor8Blocks(state, rounds, rest);
      std::memcpy(data, rest, len);
      OPENSSL_cleanse(rest, sizeof(rest));
      OPENSSL_cleanse(state, sizeof(state));
      return;
    }
  }
#endif
  while (len >= 4 * kChaChaBlockBytes) {
    Xor4Blocks(state, rounds, data);
    AdvanceCounter(state, 4);
    data += 4 * kChaChaBlockBytes;
    len -= 4 * kChaChaBlockBytes;
  }
  uint32_t x[16];
  uint8_t block[kChaChaBlockBytes];
  while (len > 0) {
    std::memcpy(x, state, sizeof(x));
    Permute(x, rounds);
    for (int i = 0; i < 16; ++i) Store32(block + 4 * i, x[i] + state[i]);
    size_t n = len < kChaChaBlockBytes ? len : kChaChaBlockBytes;
    for (size_t i = 0; i < n; ++i) data[i] ^= block[i];
    AdvanceCounter(state, 1);
    data += n;
    len -= n;
  }
  OPENSSL_cleanse(x, sizeof(x));
  OPENSSL_cleanse(block, sizeof(block));
  OPENSSL_cleanse(state, sizeof(state));
}

void HChaCha(const uint8_t key[kChaChaKeyBytes],
             const uint8_t nonce[kHChaChaNonceBytes], int rounds,
             uint8_t out[kChaChaKeyBytes]) {
  uint32_t x[16];
  InitState(x, key, nonce);
  Permute(x, rounds);
  for (int i = 0; i < 4; ++i) Store32(out + 4 * i, x[i]);
  for (int i = 0; i < 4; ++i) Store32(out + 16 + 4 * i, x[12 + i]);
  OPENSSL_cleanse(x, sizeof(x));
}

void XChaChaXor(const uint8_t key[kChaChaKeyBytes],
                const uint8_t nonce[kXChaChaNonceBytes], uint64_t counter,
                int rounds, uint8_t* data, size_t len) {
  uint8_t subkey[kChaChaKeyBytes];
  HChaCha(key, nonce, rounds, subkey);
  uint8_t iv[kChaChaIvBytes];
  for (int i = 0; i < 8; ++i) iv[i] = static_cast<uint8_t>(counter >> (8 * i));
  std::memcpy(iv + 8, nonce + 16, 8);
  ChaChaXor(subkey, iv, rounds, data, len);
  OPENSSL_cleanse(subkey, sizeof(subkey));
}

}  // namespace orvane::appdb
