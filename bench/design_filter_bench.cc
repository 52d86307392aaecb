// Speed of the two per-record checks that run over many records: a
// six-condition filter over 100,000 records held in memory, and the check of
// one 50-field record against its form.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "design/filter.h"
#include "design/filter_time.h"
#include "design/form.h"
#include "design/record_check.h"
#include "smoke.h"

namespace orvane::design {
namespace {

// Meant for texts put together in this file: the result is dereferenced at once, so the text has
// to be valid JSON.
json::Value MustParse(const std::string& text) { return *json::Parse(text); }

// All values derive from i, so each run filters identical data. Status, tags and done cycle with
// periods 4, 3 and 2, which spreads failures over different filter conditions. Record 105 meets
// all six: waiting, 105.25, customer number 105, urgent, 2024-10-15 and not done.
std::vector<json::Object> MakeRecords(int n) {
  static const char* kStatus[] = {"open", "waiting", "closed", "archived"};
  std::vector<json::Object> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    json::Object p;
    p.Set("status", kStatus[i % 4]);
    // Amounts run from 0.25 to 4999.25 and then repeat, so record 5100 has 100.25 again, the
    // lowest amount that passes the filter's limit of 100.
    p.Set("amount",
          *json::Value::NumberFromText(std::to_string(i % 5000) + ".25"));
    p.Set("customer", "Customer number " + std::to_string(i % 977));
    p.Set("tags", json::Array{json::Value(i % 3 == 0 ? "urgent" : "normal"),
                              json::Value("b")});
    // The month is i % 12 + 1 and needs a zero up to September: i % 12 = 8 gives "09" and 9 gives
    // "10". Days stay between 10 and 19, so they exist in every month.
    p.Set("due", "2024-" + std::string(i % 12 < 9 ? "0" : "") +
                     std::to_string(i % 12 + 1) + "-1" +
                     std::to_string(i % 10));
    p.Set("done", i % 2 == 0);
    out.push_back(std::move(p));
  }
  return out;
}

void BM_EvalFilterSixConditions(benchmark::State& state) {
  const std::vector<json::Object> records = MakeRecords(100'000);
  auto parsed = FilterFromJson(MustParse(R"({"kind":"and","children":[
      {"field":"status","op":"in","value":["open","waiting"]},
      {"field":"amount","op":"gte","value":100},
      {"field":"customer","op":"contains","value":"number 1"},
      {"field":"tags","op":"contains","value":"urgent"},
      {"field":"due","op":"within","value":"this_year"},
      {"field":"done","op":"neq","value":true}]})"));
  // Many records: resolve the time window once, as callers over many records
  // do.
  auto zone = LocateZone("America/New_York");
  // The clock is a fixed instant in June 2024, the year of all due dates. With the current time
  // instead, "this_year" would shift and the share of admitted records with it.
  const FilterPtr filter =
      ResolveTimeValues(*parsed, ZonedTime{1718000000000, *zone});
  for (auto _ : state) {
    int admitted = 0;
    for (const json::Object& p : records) {
      admitted += EvalFilter(filter, RecordFields{"title", 1, 2, &p}) ? 1 : 0;
    }
    benchmark::DoNotOptimize(admitted);
  }
  // Counts records rather than passes, so the reported rate is records filtered per second.
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(records.size()));
}
BENCHMARK(BM_EvalFilterSixConditions)->Unit(benchmark::kMillisecond);

// Ten types over 50 fields give five fields of each type. Form text and payload are built in one
// loop so that each value stays beside the rule it has to satisfy.
void BM_ValidateDocumentUpdateFiftyFields(benchmark::State& state) {
  static const char* kTypes[] = {"text",   "email",      "phone", "url",
                                 "number", "currency",   "date",  "checkbox",
                                 "select", "multiselect"};
  std::string fields;
  json::Object payload, previous;
  for (int i = 0; i < 50; ++i) {
    const std::string type = kTypes[i % 10];
    const std::string name = "f" + std::to_string(i);
    if (!fields.empty()) fields += ",";
    // The object is left open after the type so that options, limits or a format can be appended
    // before the closing brace below.
    fields += R"({"name":")" + name + R"(","label":"Field )" +
              std::to_string(i) + R"(","required":true,"type":")" + type + "\"";
    if (type == "select" || type == "multiselect")
      fields += R"(,"options":["a","b","c","d"])";
    if (type == "number") fields += R"(,"min":0,"max":1000000)";
    if (type == "text") fields += R"(,"format":"INV-####")";
    fields += "}";
    json::Value v;
    // Each value is chosen to pass, since a rejected record would end the check early: INV-0042
    // fits INV-####, 1234.5 lies between 0 and 1000000, and "c", "a" and "d" are listed options.
    if (type == "text") v = "INV-0042";
    if (type == "email") v = "someone@example.com";
    if (type == "phone") v = "+1 (555) 123-4567 x12";
    if (type == "url") v = "www.example.com/path";
    if (type == "number" || type == "currency")
      v = *json::Value::NumberFromText("1234.5");
    if (type == "date") v = "2024-02-29T10:00:00Z";
    if (type == "checkbox") v = true;
    if (type == "select") v = "c";
    if (type == "multiselect")
      v = json::Array{json::Value("a"), json::Value("d")};
    payload.Set(name, v);
    // The earlier record has every field but with a default value, so all 50 differ from the new
    // payload.
    previous.Set(name, json::Value());
  }
  auto form =
      ParseForm(MustParse(R"({"documentType":"t","fields":[)" + fields + "]}")
                    .as_object());
  // Both structs point at the payloads above, which must stay alive and unchanged during the loop.
  const RecordFields record{"t", 1, 2, &payload};
  const RecordFields before{"t", 1, 2, &previous};
  for (auto _ : state) {
    auto st = ValidateDocumentUpdate(&*form, &record, &before);
    if (!st) state.SkipWithError(st.error().message().c_str());
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_ValidateDocumentUpdateFiftyFields)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane::design
