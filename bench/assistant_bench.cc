// The assistant's own costs, apart from the model's:
//   - BM_StreamedAnswerOverhead: a new-app request as an event stream through
//     the whole local server, with the messages-service stand-in answering;
//     each iteration's time is from the moment the stand-in hands its first
//     piece of text to the connection until that piece reaches the page as
//     a "message" event (the backend's stream reading, the message scanner
//     and the event writing). Aim: under 20 ms.
//   - BM_ApplyThousandRecords: the apply of a stored proposal that creates
//     1,000 records (the claim, the rights check, the record writes and the
//     workflow drain after them). Aim: under 1 s.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "assistant/claude.h"
#include "base/json.h"
#include "base/uuid.h"
#include "fake_model.h"
#include "runtime/api/api_apps.h"
#include "runtime/api/api_assistant.h"
#include "runtime/assistant/assistant_engine.h"
#include "runtime/assistant/assistant_store.h"
#include "runtime/designchange/design_change.h"
#include "runtime/server.h"
#include "runtime/test_util.h"

namespace {

using namespace orvane;

std::shared_ptr<runtime::Runtime> NewRuntime(benchmark::State& state) {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "orvane-bench-XXXXXX").string();
  runtime::RuntimeOptions opts;
  opts.dir = mkdtemp(tmpl.data());
  opts.keystore = std::make_shared<runtime::testing::MemoryKeyStore>();
  opts.skip_local_auth = true;
  auto rt = runtime::Runtime::New(opts);
  if (!rt) {
    state.SkipWithError(rt.error().message().c_str());
    return nullptr;
  }
  return *rt;
}

void BM_StreamedAnswerOverhead(benchmark::State& state) {
  auto rt = NewRuntime(state);
  if (!rt) return;
  auto fake = fakes::FakeModel::Start();
  if (!fake) {
    state.SkipWithError(fake.error().message().c_str());
    return;
  }
  // The first piece holds the start of the message, so the page can be given
  // text at once; the rest completes a small app.
  fakes::ModelReply reply;
  reply.pieces = {
      R"({"message":"A small shop)",
      R"( to keep your items.","app":{"name":"Shop",)",
      R"("documentTypes":[{"name":"item","label":"Item","titleField":"name"}],)",
      R"("forms":[{"documentType":"item","fields":[{"name":"name","type":"text"}]}]}})"};
  (*fake)->Script("", reply);
  auto backend = std::make_shared<assistant::ClaudeBackend>();
  backend->api_key = "bench";
  backend->base_url = (*fake)->Origin();
  rt->SetAssistant(std::make_shared<runtime::EngineAssistant>(backend, rt));
  runtime::ServeOptions so;
  runtime::RegisterAssistantHandlers(so.handlers);
  auto server = runtime::Server::Serve(rt, "127.0.0.1:0", std::move(so));
  if (!server) {
    state.SkipWithError(server.error().message().c_str());
    return;
  }
  net::HttpClient client;
  const std::string body = R"({"message":"a shop"})";
  for (auto _ : state) {
    net::ClientRequest req;
    req.method = "POST";
    req.url = "http://" + (*server)->Address() + "/api/assistant/new-app";
    req.headers.Set("Authorization", "Bearer " + (*server)->token());
    req.headers.Set("Accept", "text/event-stream");
    req.headers.Set("Content-Type", "application/json");
    req.content_length = body.size();
    net::StringBody source(body);
    req.body = &source;
    std::chrono::steady_clock::time_point seen{};
    std::string got;
    auto st = client.Stream(
        req, [](const net::ClientResponse&) { return true; },
        [&](std::string_view data) {
          got.append(data);
          if (seen == std::chrono::steady_clock::time_point{} &&
              got.find("event: message\n") != std::string::npos)
            seen = std::chrono::steady_clock::now();
          return true;
        });
    if (!st || seen == std::chrono::steady_clock::time_point{}) {
      state.SkipWithError("no message event");
      return;
    }
    const double secs =
        std::chrono::duration<double>(seen - (*fake)->FirstPieceAt()).count();
    state.SetIterationTime(secs);
  }
  (void)rt->Close();
}
BENCHMARK(BM_StreamedAnswerOverhead)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

void BM_ApplyThousandRecords(benchmark::State& state) {
  auto rt = NewRuntime(state);
  if (!rt) return;
  runtime::CreateOptions o;
  o.name = "Jobs";
  o.standalone = true;
  o.seed_application = true;
  auto app = rt->CreateApp(o);
  if (!app) {
    state.SkipWithError(app.error().message().c_str());
    return;
  }
  design::Change form;
  form.operations = {
      {"add_document_type",
       json::Object{{"documentType",
                     json::Object{{"name", json::Value("task")},
                                  {"label", json::Value("Task")},
                                  {"titleField", json::Value("name")}}}}},
      {"add_field",
       json::Object{{"documentType", json::Value("task")},
                    {"field", json::Object{{"name", json::Value("name")},
                                           {"type", json::Value("text")},
                                           {"required", json::Value(true)}}}}},
      {"add_field",
       json::Object{
           {"documentType", json::Value("task")},
           {"field", json::Object{{"name", json::Value("notes")},
                                  {"type", json::Value("textarea")}}}}}};
  if (auto st = runtime::ApplyDesignChange(*rt, **app, form, nullptr); !st) {
    state.SkipWithError(st.error().message().c_str());
    return;
  }
  std::vector<assistant::DataUpdate> rows;
  for (int i = 0; i < 1000; ++i) {
    rows.push_back(assistant::DataUpdate{
        "", "task", "",
        json::Object{{"name", json::Value("Task " + std::to_string(i))},
                     {"notes", json::Value("Made by the assistant")}}});
  }
  int64_t created = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = base::NewUUID();
    runtime::StoredProposal p;
    p.app_uuid = (*app)->uuid;
    p.proposal = json::Object{{"summary", json::Value("Add tasks")}};
    p.data = rows;
    rt->Proposals().Put(id, std::move(p));
    state.ResumeTiming();
    auto applied = runtime::ApplyProposal(*rt, **app, id);
    if (!applied) {
      state.SkipWithError(applied.error().message().c_str());
      return;
    }
    (*app)->RunWorkflows(base::CancelToken());
    created += applied->created;
  }
  state.counters["records"] = benchmark::Counter(static_cast<double>(created),
                                                 benchmark::Counter::kIsRate);
  (void)rt->Close();
}
BENCHMARK(BM_ApplyThousandRecords)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
