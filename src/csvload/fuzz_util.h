// Shared pieces of the import readers' fuzz drivers (g++ has no libFuzzer): a
// seeded generator, byte mutations, fixture loading, a timed loop and the final
// count line.
#ifndef ORVANE_CSVLOAD_FUZZ_UTIL_H_
#define ORVANE_CSVLOAD_FUZZ_UTIL_H_

#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::csvload::fuzz {

// The standard fixes the output of this engine for a given seed, and plain modulo, unlike the
// library's distributions, gives the same numbers everywhere. A run can therefore be repeated from
// its seed.
class Rng {
 public:
  explicit Rng(uint64_t seed) : g_(seed) {}
  // Zero gives 0 without drawing a number, so the sequence does not advance.
  size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(g_() % n); }
  bool Chance(int percent) { return Below(100) < static_cast<size_t>(percent); }
  template <typename T>
  const T& Pick(const std::vector<T>& v) {
    // The list must not be empty: Below(0) is 0, and there would be no element 0 to return.
    return v[Below(v.size())];
  }

 private:
  std::mt19937_64 g_;
};

inline std::string Fixture(const std::string& name) {
  // Binary mode keeps the line ends and UTF-16 bytes as they are on disk. A file that cannot be
  // opened gives empty text.
  std::ifstream in(std::string(ORVANE_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A few random edits: bit flips, byte sets, inserted tokens, deleted,
// duplicated and spliced ranges, truncation.
inline std::string Mutate(Rng& rng, std::string s,
                          const std::vector<std::string>& tokens,
                          const std::vector<std::string>& corpus) {
  for (size_t ops = 1 + rng.Below(4); ops > 0; --ops) {
    // Makes one to four edits per call. Inserting a token holds two of the eight cases, so it
    // comes up twice as often as any other edit.
    switch (rng.Below(8)) {
      case 0:
        if (!s.empty())
          s[rng.Below(s.size())] ^= static_cast<char>(1u << rng.Below(8));
        break;
      case 1:
        if (!s.empty())
          s[rng.Below(s.size())] = static_cast<char>(rng.Below(256));
        break;
      case 2:
      case 3:
        s.insert(rng.Below(s.size() + 1), rng.Pick(tokens));
        break;
      case 4:
        if (!s.empty()) {
          size_t at = rng.Below(s.size());
          // Removes 1 to 16 bytes and never more than remain: with 3 bytes left, Below(3) + 1 is
          // at most 3.
          s.erase(at, 1 + rng.Below(std::min<size_t>(16, s.size() - at)));
        }
        break;
      case 5:
        if (!s.empty()) {
          size_t at = rng.Below(s.size());
          std::string piece = s.substr(at, 1 + rng.Below(64));
          // Usually one to three copies, but one time in ten up to 200. With a piece of up to 64
          // bytes the text can then grow by 12800 bytes, which exercises long and repetitive
          // input.
          for (size_t k = 1 + rng.Below(rng.Chance(10) ? 200 : 3); k > 0; --k) {
            s.insert(rng.Below(s.size() + 1), piece);
          }
        }
        break;
      case 6: {
        const std::string& other = rng.Pick(corpus);
        // Joins a head of the current text to a tail of another sample; either may be empty.
        // `corpus` itself needs at least one entry.
        s = s.substr(0, rng.Below(s.size() + 1)) +
            other.substr(rng.Below(other.size() + 1));
        break;
      }
      default:
        s.resize(rng.Below(s.size() + 1));
    }
  }
  return s;
}

// Packs entries into a zip in memory (deflated, or stored when store is set).
inline std::string MakeZip(
    const std::vector<std::pair<std::string, std::string>>& entries,
    bool store = false) {
  // libarchive writes into this buffer without enlarging it, so it is sized ahead: the data and
  // names, 256 bytes per entry for headers, and 64 KiB to spare.
  size_t total = 1 << 16;
  for (const auto& e : entries) total += e.second.size() + e.first.size() + 256;
  std::vector<char> buf(total);
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (store) archive_write_set_format_option(a, "zip", "compression", "store");
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& [name, data] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  // Closing writes the zip's central directory, so `used` is final only after this call.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

[[noreturn]] inline void Fail(const char* driver, std::string_view input,
                              std::string_view what) {
  std::fprintf(stderr,
               "%s: invariant broken: %.*s\ninput (%zu bytes, hex):", driver,
               static_cast<int>(what.size()), what.data(), input.size());
  // Prints at most 4096 bytes, though the size above is the full one. Hex keeps control bytes and
  // broken encodings readable in a log.
  for (unsigned char c : input.substr(0, 4096))
    std::fprintf(stderr, " %02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

// Fails when one input has taken more than ten seconds since `start`.
inline void FailIfSlow(const char* driver, std::string_view input,
                       std::chrono::steady_clock::time_point start) {
  // Measures up to the moment of the call, so the driver takes `start` before handling an input
  // and calls this afterwards.
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (took.count() > 10.0)
    Fail(driver, input, "an input took more than ten seconds");
}

// The delimited-text fixtures: separators, encodings, line ends, headerless
// and footed files.
inline std::vector<std::string> TextCorpus() {
  std::vector<std::string> corpus;
  for (const char* f : {"orders_cp1252_semicolon.csv", "members_utf16le.tsv",
                        "statement_cr.csv", "pipes.txt", "gradebook.csv",
                        "report_footer.csv", "bank_headerless.csv"}) {
    corpus.push_back(Fixture(f));
  }
  return corpus;
}

// Runs one(rng) until the time or count runs out; prints the count.
inline int Loop(const char* driver, int argc, char** argv,
                const std::function<void(Rng&)>& one) {
  // Line buffering gets the seed line out before a later abort, even when the output goes to a
  // file or pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The arguments are seconds, the largest number of inputs and the seed, in that order. "60 0 42"
  // runs for a minute without a limit on inputs, from seed 42.
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  const uint64_t max_iterations =
      argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
  const uint64_t seed = argc > 3
                            ? std::strtoull(argv[3], nullptr, 10)
                            : static_cast<uint64_t>(std::random_device{}());
  std::printf("%s: seed %llu, %.0f s\n", driver,
              static_cast<unsigned long long>(seed), seconds);
  Rng rng(seed);
  const auto start = std::chrono::steady_clock::now();
  uint64_t n = 0;
  for (; max_iterations == 0 || n < max_iterations; ++n) {
    // Reads the clock only on every sixteenth input to keep the loop cheap, so a run can go up to
    // 15 inputs past its time. The check at n = 0 means that zero seconds runs none.
    if ((n & 15) == 0) {
      std::chrono::duration<double> elapsed =
          std::chrono::steady_clock::now() - start;
      if (elapsed.count() >= seconds) break;
    }
    one(rng);
  }
  std::chrono::duration<double> elapsed =
      std::chrono::steady_clock::now() - start;
  // Fail aborts the process, so this line is reached only when no input has called it.
  std::printf("%s: %llu inputs in %.1f s; no invariant broken\n", driver,
              static_cast<unsigned long long>(n), elapsed.count());
  return 0;
}

}  // namespace orvane::csvload::fuzz

#endif  // ORVANE_CSVLOAD_FUZZ_UTIL_H_
