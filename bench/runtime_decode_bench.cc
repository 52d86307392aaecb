// Memory and time of decoding one JSON request body, as every handler with a
// body does: the peak of heap bytes held while DecodeBody runs, over the body's
// own size ("peak_per_body_byte"), for bodies of about 1 MiB and 30 MiB shaped
// like a record write, a design change and a list of small numbers (the
// costliest shape per byte). The request's own copy of the body is not counted:
// a real request streams it from the socket.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "base/json.h"
#include "runtime/http/respond.h"
#include "smoke.h"

namespace {

std::atomic<int64_t> g_in_use{0};
std::atomic<int64_t> g_peak{0};

void Note(void* p) {
  if (p == nullptr) return;
  int64_t now =
      g_in_use.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
      static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

void Forget(void* p) {
  if (p == nullptr) return;
  g_in_use.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
}

// The counting operator new below takes its blocks from malloc, so free is
// their match. Kept out of line: inlined into operator delete, the compiler
// would take the free for a mismatch of the delete it stands in.
[[gnu::noinline]] void Release(void* p) {
  Forget(p);
  std::free(p);
}

}  // namespace

// g++ cannot see that these replace the global operators as a pair and
// warns that the delete below frees what the new above allocated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  Note(p);
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace {

using namespace orvane;

enum Shape { kRecord, kDesignChange, kNumbers };

// A body of at least `size` bytes of the given shape.
std::string Body(Shape shape, size_t size) {
  std::string out;
  out.reserve(size + 256);
  switch (shape) {
    case kRecord: {
      out =
          R"({"baseRevision":"0192f0c5-3333-7000-8000-cccccccccccc","title":"Order","payload":{)";
      for (int i = 0; out.size() < size; ++i) {
        if (i > 0) out += ',';
        out += "\"field_" + std::to_string(i) + "\":";
        switch (i % 4) {
          case 0:
            out += "\"Müller & Söhne GmbH, Friedrichstraße " +
                   std::to_string(i) + "\"";
            break;
          case 1:
            out += std::to_string(i) + ".25";
            break;
          case 2:
            out += i % 8 == 2 ? "true" : "false";
            break;
          default:
            out += "\"2026-12-14\"";
        }
      }
      out += "}}";
      break;
    }
    case kDesignChange: {
      out = R"({"summary":"Add fields","operations":[)";
      for (int i = 0; out.size() < size; ++i) {
        if (i > 0) out += ',';
        out +=
            R"({"op":"add_field","params":{"documentType":"item","field":{"name":"f)" +
            std::to_string(i) + R"(","type":"text","label":"Field )" +
            std::to_string(i) + R"("}}})";
      }
      out += "]}";
      break;
    }
    case kNumbers: {
      out = R"({"payload":{"list":[)";
      for (int i = 0; out.size() < size; ++i) {
        if (i > 0) out += ',';
        out += static_cast<char>('0' + i % 10);
      }
      out += "]}}";
      break;
    }
  }
  return out;
}

void BM_DecodeBody(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const std::string body = Body(shape, static_cast<size_t>(state.range(1)));
  int64_t worst = 0;
  bool refused = false;
  for (auto _ : state) {
    runtime::Request req("POST", "/api/x", {}, body);
    const int64_t base = g_in_use.load();
    g_peak.store(base);
    {
      auto v = runtime::DecodeBody(req, body.size() + 1);
      refused = !v.has_value();
      benchmark::DoNotOptimize(v);
    }
    worst = std::max(worst, g_peak.load() - base);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.counters["peak_per_body_byte"] =
      static_cast<double>(worst) / static_cast<double>(body.size());
  state.counters["refused"] = refused ? 1 : 0;
}
BENCHMARK(BM_DecodeBody)
    ->ArgNames({"shape", "bytes"})
    ->ArgsProduct({{kRecord, kDesignChange, kNumbers},
                   {orvane::bench::Sized(1 << 20, 1 << 16),
                    orvane::bench::Sized(30 << 20, 1 << 18)}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
