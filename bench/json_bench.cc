// Parsing and canonical writing of one record of about 2 KB, the work done for
// every record read from or written to an app database, and the record
// endpoints' answer carrying it. Items processed are records.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.h"
#include "model/json_codec.h"
#include "smoke.h"

namespace {

// A stored order record: the record envelope, a payload with text, exact
// numbers, a nested list of line items, non-ASCII text and escapes, meta with
// an attachment reference.
std::string RecordText() {
  return R"({"uuid":"0192f0c4-7d1e-7a3b-9c2d-4e5f60718293","appUuid":"0192f0c4-0000-7000-8000-1234567890ab","type":"order","title":"Order #10452 — Müller & Söhne <Berlin>","createdAt":1765718400000,"createdBy":"0192f0c4-1111-7000-8000-aaaaaaaaaaaa","createdDevice":"0192f0c4-2222-7000-8000-bbbbbbbbbbbb","updatedAt":1765722000123,"updatedBy":"0192f0c4-1111-7000-8000-aaaaaaaaaaaa","updatedDevice":"0192f0c4-2222-7000-8000-bbbbbbbbbbbb","revisionId":"0192f0c5-3333-7000-8000-cccccccccccc","payload":{"orderNumber":"10452","status":"awaiting_shipment","customer":"Müller & Söhne GmbH","contactEmail":"einkauf@mueller-soehne.example","phone":"+49 30 1234567","orderDate":"2026-12-14","dueDate":"2026-12-21","currency":"EUR","subtotal":1249.50,"tax":237.41,"total":1486.91,"discount":0.0,"priority":2,"rating":4.5,"paid":false,"express":true,"notes":"Deliver to the loading dock (gate 3).\nCall ahead: \"Frau Schmidt\".\tThanks!","tags":["wholesale","repeat","berlin"],"address":{"street":"Friedrichstraße 123","city":"Berlin","postcode":"10117","country":"DE","lat":52.520008,"lng":13.404954},"lineItems":[{"sku":"CHR-001","name":"Stuhl, Eiche","qty":12,"unitPrice":45.00,"amount":540.00},{"sku":"TBL-014","name":"Tisch 180×90","qty":2,"unitPrice":289.75,"amount":579.50},{"sku":"LMP-203","name":"Leuchte ☀ warmweiß","qty":4,"unitPrice":32.50,"amount":130.00}],"assignee":"user:0192f0c4-1111-7000-8000-aaaaaaaaaaaa","related":["0192f0c4-4444-7000-8000-dddddddddddd","0192f0c4-5555-7000-8000-eeeeeeeeeeee"],"score":12345678901234567890,"ratio":1.5e-7,"emptyText":"","nothing":null},"meta":{"attachments":[{"uuid":"0192f0c6-6666-7000-8000-ffffffffffff","name":"Lieferschein 10452.pdf","mime":"application/pdf","size":48213,"sha256":"9f2b5c3e8a7d6f1e0c4b3a29180716253443526170819a0b1c2d3e4f5a6b7c8d"}]},"security":{"readers":["role:manager","group:0192f0c4-7777-7000-8000-121212121212"],"authors":["user:0192f0c4-1111-7000-8000-aaaaaaaaaaaa"]}})";
}

void BM_ParseRecord(benchmark::State& state) {
  const std::string text = RecordText();
  for (auto _ : state) {
    auto v = orvane::json::Parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(text.size()));
  state.counters["record_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseRecord);

void BM_WriteCanonicalRecord(benchmark::State& state) {
  const std::string text = RecordText();
  const orvane::json::Value v = *orvane::json::Parse(text);
  for (auto _ : state) {
    std::string out = orvane::json::WriteCanonical(v);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_WriteCanonicalRecord);

void BM_ParseAndWriteCanonicalRecord(benchmark::State& state) {
  const std::string text = RecordText();
  for (auto _ : state) {
    auto v = orvane::json::Parse(text);
    std::string out = orvane::json::WriteCanonical(*v);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseAndWriteCanonicalRecord);

void BM_WriteCompactRecord(benchmark::State& state) {
  const orvane::json::Value v = *orvane::json::Parse(RecordText());
  for (auto _ : state) {
    std::string out = orvane::json::WriteCompact(v);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteCompactRecord);

// A record endpoint's answer for the record above, {"doc":...,"revision":...}
// with its keys sorted: built as a value (the record moved into it) and
// written canonically, or written straight from the record as the endpoints
// write it. Both take their own copy of the record first, as a write hands
// its record over.
orvane::model::Document RecordDoc() {
  return *orvane::model::DocumentFromJson(*orvane::json::Parse(RecordText()));
}

void BM_RecordAnswerFromValue(benchmark::State& state) {
  const orvane::model::Document doc = RecordDoc();
  for (auto _ : state) {
    orvane::model::Document copy = doc;
    std::string revision = copy.revision_id;
    std::string out = orvane::json::WriteCanonical(orvane::json::Value(
        orvane::json::Object{{"doc", orvane::model::ToJson(std::move(copy))},
                             {"revision", orvane::json::Value(revision)}}));
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordAnswerFromValue);

void BM_RecordAnswerDirect(benchmark::State& state) {
  const orvane::model::Document doc = RecordDoc();
  for (auto _ : state) {
    orvane::model::Document copy = doc;
    std::string out = "{\"doc\":";
    orvane::model::AppendCanonicalJson(out, copy);
    out.append(",\"revision\":");
    orvane::json::AppendQuoted(out, copy.revision_id);
    out.push_back('}');
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordAnswerDirect);

}  // namespace
