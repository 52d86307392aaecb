#include "secrets.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/mman.h>

#include <array>
#include <charconv>
#include <mutex>
#include <optional>
#include <vector>

#include "base/base64.h"

namespace orvane::hosted {
namespace {

// The interactive-login parameters recommended for Argon2id: 19 MiB, two
// passes, one lane.
constexpr uint32_t kTimeCost = 2;
constexpr uint32_t kMemoryKiB = 19 * 1024;
constexpr uint32_t kLanes = 1;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
constexpr size_t kBlockBytes = size_t{kMemoryKiB} * 1024;

// Argon2's working memory comes from blocks kept for reuse rather than from
// malloc: the allocator would keep each freed 19 MiB in the arena of the
// thread that hashed, and a server whose connection threads take turns at
// hashing ends up holding one for every arena. The list never holds more
// blocks than hashes ever ran at once, which the hashing line bounds.
// Argon2 wipes a block before it hands it back.
std::mutex blocks_mu;
std::vector<void*> free_blocks;  // under blocks_mu
size_t blocks_made = 0;          // under blocks_mu

int TakeBlock(uint8_t** memory, size_t bytes) {
  *memory = nullptr;
  if (bytes > kBlockBytes) return ARGON2_MEMORY_ALLOCATION_ERROR;
  {
    std::lock_guard lock(blocks_mu);
    if (!free_blocks.empty()) {
      *memory = static_cast<uint8_t*>(free_blocks.back());
      free_blocks.pop_back();
      return ARGON2_OK;
    }
  }
  void* block = ::mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
  std::lock_guard lock(blocks_mu);
  ++blocks_made;
  *memory = static_cast<uint8_t*>(block);
  return ARGON2_OK;
}

void GiveBlock(uint8_t* memory, size_t) {
  std::lock_guard lock(blocks_mu);
  free_blocks.push_back(memory);
}

base::Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()),
                 static_cast<int>(n)) != 1) {
    return base::Fail(base::ErrorKind::kInternal, "random source failed");
  }
  return out;
}

// Argon2's encoding of bytes: standard base64 without its padding.
std::string Unpadded(std::string_view bytes) {
  std::string text = base::Base64Encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::optional<std::string> FromUnpadded(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string padded(text);
  padded.append((4 - text.size() % 4) % 4, '=');
  auto bytes = base::Base64Decode(padded);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// An encoded hash of the form this server writes:
// "$argon2id$v=19$m=<KiB>,t=<passes>,p=<lanes>$<salt>$<digest>".
struct EncodedHash {
  uint32_t memory_kib = 0;
  uint32_t passes = 0;
  uint32_t lanes = 0;
  std::string salt;
  std::string digest;
};

// Takes `prefix` then a decimal number off the front of `text`.
bool TakeNumber(std::string_view& text, std::string_view prefix,
                uint32_t* out) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), *out);
  if (ec != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

std::optional<EncodedHash> ParseHash(std::string_view text) {
  EncodedHash h;
  uint32_t version = 0;
  if (!TakeNumber(text, "$argon2id$v=", &version) ||
      version != ARGON2_VERSION_13 || !TakeNumber(text, "$m=", &h.memory_kib) ||
      !TakeNumber(text, ",t=", &h.passes) ||
      !TakeNumber(text, ",p=", &h.lanes) || !text.starts_with('$')) {
    return std::nullopt;
  }
  text.remove_prefix(1);
  const size_t dollar = text.find('$');
  if (dollar == std::string_view::npos) return std::nullopt;
  auto salt = FromUnpadded(text.substr(0, dollar));
  auto digest = FromUnpadded(text.substr(dollar + 1));
  if (!salt || !digest) return std::nullopt;
  h.salt = std::move(*salt);
  h.digest = std::move(*digest);
  return h;
}

// A context for one hash of `password` with this server's parameters, its
// memory taken from the kept blocks.
argon2_context Context(std::string_view password, std::string& salt,
                       std::string& out) {
  argon2_context ctx{};
  ctx.out = reinterpret_cast<uint8_t*>(out.data());
  ctx.outlen = static_cast<uint32_t>(out.size());
  // Argon2 only reads the password: no flag asks it to wipe it.
  ctx.pwd = reinterpret_cast<uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<uint32_t>(password.size());
  ctx.salt = reinterpret_cast<uint8_t*>(salt.data());
  ctx.saltlen = static_cast<uint32_t>(salt.size());
  ctx.t_cost = kTimeCost;
  ctx.m_cost = kMemoryKiB;
  ctx.lanes = kLanes;
  ctx.threads = kLanes;
  ctx.version = ARGON2_VERSION_13;
  ctx.allocate_cbk = TakeBlock;
  ctx.free_cbk = GiveBlock;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  return ctx;
}

// A well-formed hash of a password nobody knows, checked against when there is
// no real hash, so that the work done is the same.
const std::string& DecoyHash() {
  static const std::string decoy = [] {
    auto h = HashPassword("decoy password that matches nothing");
    return h ? *h : std::string();
  }();
  return decoy;
}

}  // namespace

base::Result<std::string> HashPassword(std::string_view password) {
  ORVANE_ASSIGN_OR_RETURN(std::string salt, RandomBytes(kSaltBytes),
                          "hash password");
  std::string digest(kHashBytes, '\0');
  argon2_context ctx = Context(password, salt, digest);
  if (int rc = argon2id_ctx(&ctx); rc != ARGON2_OK) {
    return base::Fail(
        base::ErrorKind::kInternal,
        std::string("hash password: ") + argon2_error_message(rc));
  }
  return "$argon2id$v=" + std::to_string(ARGON2_VERSION_13) +
         "$m=" + std::to_string(kMemoryKiB) +
         ",t=" + std::to_string(kTimeCost) + ",p=" + std::to_string(kLanes) +
         "$" + Unpadded(salt) + "$" + Unpadded(digest);
}

bool VerifyPassword(std::string_view encoded, std::string_view password) {
  const bool real = !encoded.empty();
  const std::string hash(real ? encoded : std::string_view(DecoyHash()));
  if (hash.empty()) return false;
  auto parsed = ParseHash(hash);
  int rc = ARGON2_VERIFY_MISMATCH;
  if (parsed && parsed->memory_kib == kMemoryKiB &&
      parsed->passes == kTimeCost && parsed->lanes == kLanes) {
    std::string out(parsed->digest.size(), '\0');
    argon2_context ctx = Context(password, parsed->salt, out);
    rc = argon2_verify_ctx(&ctx, parsed->digest.data(), Argon2_id);
  } else {
    // Made with other parameters: the library checks it with memory of its
    // own.
    rc = argon2id_verify(hash.c_str(), password.data(), password.size());
  }
  return real && rc == ARGON2_OK;
}

size_t HashMemoryBlocks() {
  std::lock_guard lock(blocks_mu);
  return blocks_made;
}

base::Result<std::string> NewSecret() {
  ORVANE_ASSIGN_OR_RETURN(std::string raw, RandomBytes(32), "new secret");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char c : raw) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string SecretDigest(std::string_view secret) {
  std::array<unsigned char, 32> digest{};
  unsigned int n = 0;
  EVP_Digest(secret.data(), secret.size(), digest.data(), &n, EVP_sha256(),
             nullptr);
  return std::string(reinterpret_cast<const char*>(digest.data()), n);
}

bool SecretEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace orvane::hosted
