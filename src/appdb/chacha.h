// The ChaCha stream cipher family with a selectable round count, HChaCha and
// XChaCha. Used by the Adiantum construction (XChaCha12) for its bulk
// encryption and its key derivation.
#ifndef ORVANE_APPDB_CHACHA_H_
#define ORVANE_APPDB_CHACHA_H_

#include <cstddef>
#include <cstdint>

namespace orvane::appdb {

inline constexpr size_t kChaChaKeyBytes = 32;
inline constexpr size_t kChaChaBlockBytes = 64;
// State words 12..15 as bytes: the block counter and the nonce, in the original
// layout (a 64-bit little-endian counter in words 12 and 13, a 64-bit nonce in
// 14 and 15). The IETF layout (32-bit counter, 96-bit nonce) is the same bytes
// read differently.
inline constexpr size_t kChaChaIvBytes = 16;
inline constexpr size_t kHChaChaNonceBytes = 16;
inline constexpr size_t kXChaChaNonceBytes = 24;

// XORs `len` bytes of the ChaCha keystream into `data` (in place). The counter
// in `iv` advances by one per 64-byte block, carrying from word 12 into
// word 13.
void ChaChaXor(const uint8_t key[kChaChaKeyBytes],
               const uint8_t iv[kChaChaIvBytes], int rounds, uint8_t* data,
               size_t len);

// HChaCha: the subkey derivation of XChaCha. Writes state words 0..3 and 12..15
// after the rounds (no feed-forward) as 32 bytes.
void HChaCha(const uint8_t key[kChaChaKeyBytes],
             const uint8_t nonce[kHChaChaNonceBytes], int rounds,
             uint8_t out[kChaChaKeyBytes]);

// XChaCha: HChaCha of the first 16 nonce bytes gives the subkey; the last 8
// nonce bytes become the ChaCha nonce, with the block counter starting at
// `counter`.
void XChaChaXor(const uint8_t key[kChaChaKeyBytes],
                const uint8_t nonce[kXChaChaNonceBytes], uint64_t counter,
                int rounds, uint8_t* data, size_t len);

}  // namespace orvane::appdb

#endif  // ORVANE_APPDB_CHACHA_H_
