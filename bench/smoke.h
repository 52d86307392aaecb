// What every benchmark shares for its smoke run: with ORVANE_BENCH_SMOKE set
// (the test suite sets it through bench/smoke.sh), each benchmark runs once
// over its smallest workload, so that a change that breaks a benchmark fails
// the tests instead of being found by the next person who measures.
#ifndef ORVANE_BENCH_SMOKE_H_
#define ORVANE_BENCH_SMOKE_H_

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvane::bench {

inline bool Smoke() {
  static const bool smoke = [] {
    const char* e = std::getenv("ORVANE_BENCH_SMOKE");
    return e != nullptr && *e != '\0' && std::string(e) != "0";
  }();
  return smoke;
}

// `full` in a measuring run, `smoke` in a smoke run.
template <typename T>
T Sized(T full, T smoke) {
  return Smoke() ? smoke : full;
}

// The app sizes speed is measured at (10,000, 100,000 and 1,000,000 records),
// or `smoke` alone in a smoke run, as the benchmark's argument, named `name`
// when one is given.
inline void AppSizes(benchmark::internal::Benchmark* b, int64_t smoke,
                     const char* name = nullptr) {
  if (Smoke()) {
    b->Arg(smoke);
  } else {
    b->Arg(10'000)->Arg(100'000)->Arg(1'000'000);
  }
  if (name != nullptr) b->ArgName(name);
}

// A new folder for a benchmark's files under $TMPDIR (default /tmp), named
// after `prefix`.
inline std::filesystem::path TempDir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/" +
                     prefix + "-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

}  // namespace orvane::bench

#endif  // ORVANE_BENCH_SMOKE_H_
