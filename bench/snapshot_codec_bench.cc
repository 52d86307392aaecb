// The stored form of record snapshots: what packing one costs on the write
// path and unpacking one on a read, and the bytes it keeps, for a record of
// the scale benchmark's shape (five text fields, ~800 bytes of canonical
// JSON) and one of twenty fields with a long note.
//
//   build/bench/snapshot_codec_bench
#include <benchmark/benchmark.h>

#include <string>

#include "appdb/snapshot_codec.h"
#include "base/json.h"
#include "base/uuid.h"
#include "model/canonical.h"
#include "smoke.h"

namespace {

using namespace orvane;

std::string Words(int n, int seed) {
  static const char* kWords[] = {"gaind", "naim",  "fend",  "leax", "peart",
                                 "deat",  "plem",  "sax",   "tour", "dreat",
                                 "wut",   "sir",   "daind", "mat",  "cleack",
                                 "ter",   "shurt", "brut",  "sal",  "teart"};
  std::string out;
  uint32_t s = seed * 2654435761u + 17;
  for (int i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    if (i) out += ' ';
    out += kWords[(s >> 8) % 20];
  }
  return out;
}

model::Revision RevisionOf(int fields, int note_words) {
  model::Document d;
  d.uuid = base::NewUUID();
  d.app_uuid = base::NewUUID();
  d.type = "task";
  d.title = Words(3, 1);
  d.created_at = d.updated_at = 1797306103722;
  d.created_by = d.updated_by = base::NewUUID();
  d.created_device = d.updated_device = base::NewUUID();
  d.revision_id = base::NewUUID();
  json::Object payload;
  for (int i = 0; i < fields; ++i) {
    payload.Set("field_" + std::to_string(i), json::Value(Words(2, i)));
  }
  payload.Set("notes", json::Value(Words(note_words, 99)));
  d.payload = std::move(payload);
  model::Revision r;
  r.uuid = d.revision_id;
  r.app_uuid = d.app_uuid;
  r.doc_uuid = d.uuid;
  r.author = d.updated_by;
  r.device = d.updated_device;
  r.snapshot = *model::CanonicalJSON(d);
  return r;
}

void Args(benchmark::internal::Benchmark* b) {
  b->Args({4, 40});
  b->Args({20, 300});
  b->ArgNames({"fields", "note_words"});
}

void BM_Encode(benchmark::State& state) {
  const model::Revision r = RevisionOf(state.range(0), state.range(1));
  size_t stored = 0;
  for (auto _ : state) {
    auto s = appdb::EncodeStoredSnapshot(r);
    stored = s->size();
    benchmark::DoNotOptimize(s);
  }
  state.counters["snapshot_bytes"] = r.snapshot.size();
  state.counters["stored_bytes"] = stored;
}

void BM_Decode(benchmark::State& state) {
  const model::Revision r = RevisionOf(state.range(0), state.range(1));
  const std::string stored = *appdb::EncodeStoredSnapshot(r);
  for (auto _ : state) {
    auto s = appdb::DecodeStoredSnapshot(stored, r);
    benchmark::DoNotOptimize(s);
  }
}

BENCHMARK(BM_Encode)->Apply(Args);
BENCHMARK(BM_Decode)->Apply(Args);

}  // namespace
