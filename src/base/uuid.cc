#include "base/uuid.h"

#include <openssl/evp.h>
#include <pthread.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/log.h"

namespace orvane::base {
namespace {

using Bytes = std::array<uint8_t, 16>;

// The namespace of every name-based identifier:
// 6f9619ff-8b86-d011-b42d-00c04fc964ff.
constexpr Bytes kNamespace = {0x6f, 0x96, 0x19, 0xff, 0x8b, 0x86, 0xd0, 0x11,
                              0xb4, 0x2d, 0x00, 0xc0, 0x4f, 0xc9, 0x64, 0xff};

[[noreturn]] void Die(const char* what, int err) {
  Logf("uuid", "{}: {}", what, std::strerror(err));
  std::abort();
}

void FillRandom(uint8_t* out, size_t n) {
  while (n > 0) {
    ssize_t got = getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      Die("random source failed", errno);
    }
    out += got;
    n -= static_cast<size_t>(got);
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Format(const Bytes& b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHex[b[i] >> 4]);
    s.push_back(kHex[b[i] & 0xf]);
  }
  return s;
}

std::optional<Bytes> Parse(std::string_view s) {
  bool hyphens = true;
  if (s.size() == 45) {
    static constexpr std::string_view kUrn = "urn:uuid:";
    for (size_t i = 0; i < kUrn.size(); ++i) {
      char c = s[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kUrn[i]) return std::nullopt;
    }
    s.remove_prefix(kUrn.size());
  } else if (s.size() == 38) {
    if (s.front() != '{' || s.back() != '}') return std::nullopt;
    s = s.substr(1, 36);
  } else if (s.size() == 32) {
    hyphens = false;
  } else if (s.size() != 36) {
    return std::nullopt;
  }
  if (hyphens &&
      (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')) {
    return std::nullopt;
  }
  Bytes out{};
  size_t pos = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (hyphens && (pos == 8 || pos == 13 || pos == 18 || pos == 23)) ++pos;
    int hi = HexValue(s[pos]);
    int lo = HexValue(s[pos + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  return out;
}

// The state that keeps identifiers of this process in order: the millisecond of
// the last one and a 12-bit counter in its rand_a field. A new millisecond
// starts the counter at a random value below 2048, leaving room for at least
// 2048 identifiers before it runs out; when it does, the timestamp moves one
// millisecond ahead (the clock catches up soon after).
//
// The random bits come from the operating system, drawn a block at a time: a
// bulk load makes two identifiers per record, and a system call for each ten
// bytes was a measurable share of it. Bytes are wiped once handed out, and a
// forked child throws away what its parent had drawn, so no two processes
// hand out the same bytes.
struct Sequence {
  static constexpr size_t kPool = 4096;
  std::mutex mu;
  uint64_t last_ms = 0;
  uint16_t counter = 0;
  std::array<uint8_t, kPool> pool;
  size_t used = kPool;  // nothing drawn yet

  void Take(uint8_t* out, size_t n) {
    if (kPool - used < n) {
      FillRandom(pool.data(), kPool);
      used = 0;
    }
    std::memcpy(out, pool.data() + used, n);
    std::memset(pool.data() + used, 0, n);
    used += n;
  }
};

Sequence& Seq() {
  static Sequence* seq = [] {
    auto* s = new Sequence;
    // The child of a fork starts with an empty pool; the lock is held across
    // the fork so that the pool is never copied half-taken.
    pthread_atfork([] { Seq().mu.lock(); }, [] { Seq().mu.unlock(); },
                   [] {
                     Sequence& c = Seq();
                     std::memset(c.pool.data(), 0, Sequence::kPool);
                     c.used = Sequence::kPool;
                     c.mu.unlock();
                   });
    return s;
  }();
  return *seq;
}

}  // namespace

std::string NewUUID() {
  Sequence& seq = Seq();
  Bytes b{};
  uint64_t now = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
  uint64_t ms;
  uint16_t counter;
  {
    std::lock_guard lock(seq.mu);
    // Bytes 0-5 are the timestamp; only the random part is drawn.
    seq.Take(b.data() + 6, b.size() - 6);
    if (now > seq.last_ms) {
      seq.last_ms = now;
      seq.counter = static_cast<uint16_t>((b[6] << 8 | b[7]) & 0x7ff);
    } else if (seq.counter < 0xfff) {
      ++seq.counter;  // same millisecond, or the clock went back: stay after
                      // the last one
    } else {
      ++seq.last_ms;
      seq.counter = static_cast<uint16_t>((b[6] << 8 | b[7]) & 0x7ff);
    }
    ms = seq.last_ms;
    counter = seq.counter;
  }
  for (int i = 0; i < 6; ++i) b[i] = static_cast<uint8_t>(ms >> (40 - 8 * i));
  b[6] = static_cast<uint8_t>(0x70 | (counter >> 8));
  b[7] = static_cast<uint8_t>(counter & 0xff);
  b[8] = static_cast<uint8_t>(0x80 | (b[8] & 0x3f));
  return Format(b);
}

namespace {

// The first 16 bytes of SHA-1 over the namespace and `name`.
Bytes NameDigest(std::string_view name) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr &&
            EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx, kNamespace.data(), kNamespace.size()) == 1 &&
            EVP_DigestUpdate(ctx, name.data(), name.size()) == 1 &&
            EVP_DigestFinal_ex(ctx, digest, &len) == 1 && len >= 16;
  EVP_MD_CTX_free(ctx);
  // SHA-1 over memory does not fail short of a broken crypto library; an
  // identifier that differs between devices would silently fork records, so
  // stop instead.
  if (!ok) Die("sha-1 failed", EIO);
  Bytes b;
  std::memcpy(b.data(), digest, b.size());
  return b;
}

}  // namespace

std::string DeterministicUUID(std::string_view name) {
  Bytes b = NameDigest(name);
  b[6] = static_cast<uint8_t>(0x50 | (b[6] & 0x0f));
  b[8] = static_cast<uint8_t>(0x80 | (b[8] & 0x3f));
  return Format(b);
}

UUIDSequence::UUIDSequence(std::string_view name) : prefix_(NameDigest(name)) {
  prefix_[6] = static_cast<uint8_t>(0x80 | (prefix_[6] & 0x0f));
  prefix_[8] = static_cast<uint8_t>(0x80 | (prefix_[8] & 0x3f));
}

std::string UUIDSequence::At(uint64_t index) const {
  Bytes b = prefix_;
  // The index last, most significant byte first, so that text order is index
  // order and a run of them lands on the same index pages.
  for (int i = 0; i < 7; ++i)
    b[9 + i] = static_cast<uint8_t>(index >> (48 - 8 * i));
  return Format(b);
}

std::string DeterministicSequenceUUID(std::string_view name, uint64_t index) {
  return UUIDSequence(name).At(index);
}

bool ValidUUID(std::string_view text) { return Parse(text).has_value(); }

std::optional<std::string> NormalizeUUID(std::string_view text) {
  auto b = Parse(text);
  if (!b) return std::nullopt;
  return Format(*b);
}

std::string CanonicalUUID(std::string_view text) {
  auto b = Parse(text);
  return b ? Format(*b) : std::string(text);
}

}  // namespace orvane::base
