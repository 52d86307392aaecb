// A list's page asked far from the places known (a lane's scroll bar dropped
// at a new place), over one SlotOrder of a million rows that has shown its
// first page, as a board's lane has.
//
//   SlotOrderJump/<shape>/<place>: the page of 200 at <place> thousandths of
//     the list; shape 0 is rows written in order and shown newest first (a
//     lane sorted by time, descending: the list comes reversed), shape 1
//     rows in no order of their keys. Counters: jump_ms, the median over
//     the iterations, and compared_per_row, the comparisons of one jump
//     over the rows of the list.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "design/slot_order.h"
#include "smoke.h"

namespace {

using orvane::design::SlotOrder;

void BM_SlotOrderJump(benchmark::State& state) {
  const size_t rows = orvane::bench::Sized<size_t>(1'000'000, 100'000);
  const bool newest_first = state.range(0) == 0;
  const auto from = static_cast<size_t>(state.range(1)) * rows / 1000;
  std::mt19937_64 rng(17);
  // Times of writing: the row's number, or random.
  std::vector<int64_t> time(rows);
  for (size_t i = 0; i < rows; ++i) {
    time[i] = newest_first ? static_cast<int64_t>(i)
                           : static_cast<int64_t>(rng() % (rows * 4));
  }
  uint64_t compared = 0;
  // Newest first, ties by row.
  auto less = [&](uint32_t a, uint32_t b) {
    ++compared;
    return time[a] != time[b] ? time[a] > time[b] : a < b;
  };
  std::vector<uint32_t> slots(rows);
  std::iota(slots.begin(), slots.end(), 0u);
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    SlotOrder order(slots);
    order.Page(0, 200, less);
    compared = 0;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(order.Page(from, 200, less));
    ms.push_back(std::chrono::duration<double, std::milli>(
                     std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["jump_ms"] = ms[ms.size() / 2];
  state.counters["compared_per_row"] =
      static_cast<double>(compared) / static_cast<double>(rows);
}

BENCHMARK(BM_SlotOrderJump)
    ->ArgsProduct({{0, 1}, {83, 250, 500, 750, 900}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(15, 1));

}  // namespace
