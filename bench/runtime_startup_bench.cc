// Start-up to the printed address: the runtime over a fresh profile (profile
// database, file key store, device identity, install record) and the local
// server listening with its token.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "runtime/api/api_apps.h"
#include "runtime/runtime.h"
#include "runtime/server.h"
#include "smoke.h"

namespace {

using namespace orvane;

void BM_StartUpToAddress(benchmark::State& state) {
  setenv("ORVANE_KEYSTORE", "file", 1);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = (std::filesystem::temp_directory_path() /
                       ("orvane-startup-bench-" + std::to_string(getpid()) +
                        "-" + std::to_string(n++)))
                          .string();
    state.ResumeTiming();
    runtime::RuntimeOptions opts;
    opts.dir = dir;
    auto rt = runtime::Runtime::New(opts);
    if (!rt) {
      state.SkipWithError(rt.error().message().c_str());
      return;
    }
    runtime::ServeOptions so;
    runtime::RegisterAppHandlers(so.handlers);
    auto server = runtime::Server::Serve(*rt, "127.0.0.1:0", std::move(so));
    if (!server) {
      state.SkipWithError(server.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize((*server)->URL());
    state.PauseTiming();
    (*server)->Shutdown();
    server->reset();
    (void)(*rt)->Close();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartUpToAddress)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(10, 1));

}  // namespace
