/*
 * Tests sealed files through real files in a temporary directory: what is written reads back the
 * same, altered or cut files are refused, an abandoned write leaves the earlier file alone, and
 * keys follow the database parameters. Most tests derive a key with KeyOf and write through Write,
 * which also checks the writer's count. The refusal test then edits the raw bytes at fixed
 * offsets, so it depends on the layout of a 32-byte header and a 16-byte tag after each chunk.
 */
#include "appdb/sealed_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "appdb/test_support.h"

namespace orvane::appdb {
namespace {

namespace fs = std::filesystem;

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kSmall = 4 * 1024;

SealKey KeyOf(const std::string& hex) {
  auto k = SealKeyFor({{"vfs", {"adiantum"}}, {"hexkey", {hex}}});
  EXPECT_TRUE(k.has_value());
  return k.value_or(SealKey{});
}

// 64 hex digits stand for 32 bytes, here each 0xaa.
const std::string kHexA(64, 'a');
const std::string kHexB(64, 'b');

// A fixed seed gives the same bytes on each run, so a failure can be repeated.
std::string Bytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(g());
  return s;
}

// `piece` must not be zero, or the loop would not move on. Empty data makes no Append call at all,
// which tests Commit alone. A failed ASSERT leaves only this helper, not the test that called it.
void Write(const std::string& path, const SealKey& key, const std::string& data,
           size_t piece, size_t chunk = kChunk) {
  auto w = SealedWriter::Create(path, key, chunk);
  ASSERT_TRUE(w.has_value()) << w.error().message();
  for (size_t at = 0; at < data.size(); at += piece) {
    ASSERT_TRUE(w->Append(std::string_view(data).substr(at, piece)));
  }
  EXPECT_EQ(w->size(), data.size());
  ASSERT_TRUE(w->Commit());
}

TEST(SealedFileTest, ReadsBackAnyPartOfWhatWasWritten) {
  testing_util::TempDir dir;
  const SealKey key = KeyOf(kHexA);
  // Sizes around the chunk edges, written in pieces that straddle them, in
  // large chunks and in small ones (read in order a few at a time).
  struct Case {
    size_t chunk, size, piece;
  };
  std::vector<Case> cases;
  for (size_t chunk : {kChunk, kSmall}) {
    // An exact chunk tests that a full last chunk is still sealed as the last. With small chunks,
    // 40 * chunk + 3 goes through two full batches of sixteen and a shorter third, in the writer
    // and in the reader.
    for (const Case& c :
         {Case{chunk, 0, 1}, Case{chunk, 1, 1}, Case{chunk, chunk - 1, 1000},
          Case{chunk, chunk, chunk}, Case{chunk, chunk + 1, 7},
          Case{chunk, 3 * chunk + 5, 50000}, Case{chunk, 40 * chunk + 3, 999}})
      cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.chunk) + " " + std::to_string(c.size));
    const std::string path =
        dir.Sub("f" + std::to_string(c.chunk) + "-" + std::to_string(c.size));
    const std::string data = Bytes(c.size, static_cast<uint32_t>(c.size));
    Write(path, key, data, c.piece, c.chunk);
    EXPECT_FALSE(fs::exists(path + ".part"));
    auto r = SealedReader::Open(path, key);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    ASSERT_EQ(r->size(), data.size());
    std::string all(data.size(), '\0');
    ASSERT_TRUE(r->Read(0, all.size(), all.data()));
    EXPECT_EQ(all, data);
    // Random places make the reader jump between chunks, forward and back. `n` may be 0 and may
    // reach the end of the data.
    std::mt19937 g(1);
    for (int i = 0; i < 20 && !data.empty(); ++i) {
      const size_t at = g() % data.size();
      const size_t n = g() % (data.size() - at + 1);
      std::string part(n, '\0');
      ASSERT_TRUE(r->Read(at, n, part.data()));
      EXPECT_EQ(part, data.substr(at, n));
    }
    // In order, in pieces smaller than a chunk, from the middle.
    for (size_t at = data.size() / 2; at < data.size(); at += c.piece) {
      const size_t n = std::min(c.piece, data.size() - at);
      std::string part(n, '\0');
      ASSERT_TRUE(r->Read(at, n, part.data()));
      ASSERT_EQ(part, data.substr(at, n)) << at;
    }
    // One byte at the very end is already past it.
    char byte;
    EXPECT_FALSE(r->Read(data.size(), 1, &byte));
  }
  // 5000 lies within the limits but is not a power of two; twice 64 KiB is a power of two but too
  // large.
  EXPECT_FALSE(SealedWriter::Create(dir.Sub("odd"), key, 5000).has_value());
  EXPECT_FALSE(
      SealedWriter::Create(dir.Sub("big"), key, 2 * kChunk).has_value());
}

TEST(SealedFileTest, RefusesWhatItDidNotWriteWhole) {
  testing_util::TempDir dir;
  const SealKey key = KeyOf(kHexA);
  const std::string path = dir.Sub("f");
  // Three chunks, the last of 100 bytes: 32 + 131172 + 3 * 16 = 131252 bytes sealed.
  const std::string data = Bytes(2 * kChunk + 100, 3);
  Write(path, key, data, data.size());
  const std::string sealed = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // The stream is a temporary, so it is closed and its bytes are in the file before Open runs.
  auto with = [&](const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };
  struct Case {
    const char* what;
    std::string bytes;
    SealKey key;
  };
  std::string flipped = sealed;
  // The second chunk starts at 32 + 65536 + 16 = 65584, so this is its byte 17. Open unseals only
  // the last chunk and accepts the file; Read finds the damage.
  flipped[40 + kChunk + 16 + 9] ^= 1;  // inside the second chunk
  std::string header = sealed;
  header[9] ^= 1;  // the nonce
  // The chunk size told as 4 KiB: the header's seal no longer holds.
  std::string resized = sealed;
  // Bytes 16 to 19 now read 00 00 10 00, which is 4096. Open then reckons 33 chunks with 528 bytes
  // of tags where the file has 48, and refuses it by its length.
  resized[16] = resized[17] = resized[19] = 0;
  resized[18] = 0x10;
  // Cut at a chunk's end, the header's length changed to match.
  std::string cut = sealed.substr(0, 32 + kChunk + 16);
  // The size becomes 65536, stored big-endian, so the length fits one chunk exactly. Only the flag
  // tells: chunk 0 was sealed as not the last and is now opened as the last.
  for (int i = 0; i < 8; ++i)
    cut[24 + i] = static_cast<char>((uint64_t{kChunk} >> (8 * (7 - i))) & 0xff);
  for (const Case& c : {
           Case{"another key", sealed, KeyOf(kHexB)},
           Case{"a flipped bit", flipped, key},
           Case{"a changed nonce", header, key},
           Case{"a changed chunk size", resized, key},
           Case{"cut short", sealed.substr(0, sealed.size() - 1), key},
           Case{"cut at a chunk", cut, key},
           Case{"not sealed", std::string(100, 'x'), key},
           Case{"empty", "", key},
       }) {
    SCOPED_TRACE(c.what);
    with(c.bytes);
    auto r = SealedReader::Open(path, c.key);
    // Either Open or Read may refuse, but the kind of error must be the same. Of these cases only
    // the flipped bit gets as far as Read.
    if (!r.has_value()) {
      EXPECT_TRUE(r.error().Is(base::ErrorKind::kInvalidArgument))
          << r.error().message();
      continue;
    }
    std::string all(r->size(), '\0');
    auto read = r->Read(0, all.size(), all.data());
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().Is(base::ErrorKind::kInvalidArgument));
  }
  EXPECT_TRUE(SealedReader::Open(dir.Sub("none"), key)
                  .error()
                  .Is(base::ErrorKind::kNotFound));
}

TEST(SealedFileTest, AnUnfinishedWriteLeavesTheFileBefore) {
  testing_util::TempDir dir;
  const SealKey key = KeyOf(kHexA);
  const std::string path = dir.Sub("f");
  Write(path, key, "before", 3);
  {
    auto w = SealedWriter::Create(path, key);
    ASSERT_TRUE(w.has_value());
    // The first chunk goes to the part file when the second begins; the second is full but still
    // waits in the buffer when the writer is dropped.
    ASSERT_TRUE(w->Append(Bytes(kChunk * 2, 4)));
    EXPECT_TRUE(fs::exists(path + ".part"));
  }  // dropped without Commit
  EXPECT_FALSE(fs::exists(path + ".part"));
  auto r = SealedReader::Open(path, key);
  ASSERT_TRUE(r.has_value());
  std::string got(r->size(), '\0');
  ASSERT_TRUE(r->Read(0, got.size(), got.data()));
  EXPECT_EQ(got, "before");
}

TEST(SealedFileTest, KeysFollowTheDatabaseKey) {
  const auto plain = SealKeyFor({});
  const auto a = SealKeyFor({{"vfs", {"adiantum"}}, {"hexkey", {kHexA}}});
  // The same key in capitals must give the same files' key, since the digits are decoded before
  // they are hashed.
  const auto a_upper =
      SealKeyFor({{"vfs", {"adiantum"}}, {"hexkey", {std::string(64, 'A')}}});
  const auto b = SealKeyFor({{"vfs", {"adiantum"}}, {"hexkey", {kHexB}}});
  ASSERT_TRUE(plain && a && a_upper && b);
  EXPECT_NE(plain->bytes, a->bytes);
  EXPECT_NE(a->bytes, b->bytes);
  EXPECT_EQ(a->bytes, a_upper->bytes);
  // Never the database key itself.
  std::array<unsigned char, 32> raw;
  // These are the bytes that kHexA spells.
  raw.fill(0xaa);
  EXPECT_NE(a->bytes, raw);
  // A pass phrase: nothing is kept.
  EXPECT_FALSE(SealKeyFor({{"vfs", {"adiantum"}}, {"textkey", {"secret"}}}));
}

}  // namespace
}  // namespace orvane::appdb
