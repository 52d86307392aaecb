// Requests per connection of a small JSON route through the whole local server
// (Host check, token, sign-in gate, router, JSON answer), over keep-alive
// connections: reports the median and 99th percentile per request. Also the
// router alone over the program's route table, for the paths a page sends
// most, and the sign-in gate's question alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/json.h"
#include "httpserver/router.h"
#include "profile/profile.h"
#include "runtime/http/respond.h"
#include "runtime/http/routes.h"
#include "runtime/server.h"
#include "smoke.h"

namespace {

using namespace orvane;

class NoKeys : public crypto::KeyStore {
 public:
  base::Status Delete(std::string_view) override { return base::Ok(); }
  base::Result<std::string> Get(std::string_view) override {
    return std::unexpected(crypto::ErrSecretNotFound());
  }
  base::Status Set(std::string_view, std::string_view) override {
    return base::Ok();
  }
};

void BM_SmallJSONRoute(benchmark::State& state) {
  constexpr int kConnections = 32;
  const int kRequests = orvane::bench::Sized(20'000, 64);
  std::string dir = orvane::bench::TempDir("orvane-bench").string();
  runtime::RuntimeOptions opts;
  opts.dir = dir;
  opts.keystore = std::make_shared<NoKeys>();
  opts.skip_local_auth = true;
  auto rt = runtime::Runtime::New(opts);
  if (!rt) {
    state.SkipWithError(rt.error().message().c_str());
    return;
  }
  runtime::ServeOptions so;
  so.handlers[runtime::HandlerId::kListApps] =
      [](runtime::ApiHost&, runtime::ResponseWriter& w, runtime::Request&) {
        (void)runtime::WriteJSON(
            w, 200,
            json::Object{{"apps", json::Array{}}, {"recent", json::Array{}}});
      };
  auto server = runtime::Server::Serve(*rt, "127.0.0.1:0", so);
  if (!server) {
    state.SkipWithError(server.error().message().c_str());
    return;
  }
  std::string addr = (*server)->Address();
  uint16_t port =
      static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
  std::string request = "GET /api/apps HTTP/1.1\r\nHost: " + addr +
                        "\r\nAuthorization: Bearer " + (*server)->token() +
                        "\r\n\r\n";

  std::vector<double> all;
  for (auto _ : state) {
    std::vector<std::vector<double>> per(kConnections);
    std::vector<std::thread> threads;
    for (int c = 0; c < kConnections; ++c) {
      threads.emplace_back([&, c] {
        namespace http = boost::beast::http;
        boost::asio::io_context ioc;
        boost::asio::ip::tcp::socket s(ioc);
        s.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        s.set_option(boost::asio::ip::tcp::no_delay(true));
        boost::beast::flat_buffer buf;
        for (int i = 0; i < kRequests / kConnections; ++i) {
          auto t0 = std::chrono::steady_clock::now();
          boost::asio::write(s, boost::asio::buffer(request));
          http::response<http::string_body> res;
          http::read(s, buf, res);
          auto t1 = std::chrono::steady_clock::now();
          per[c].push_back(
              std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
      });
    }
    for (auto& t : threads) t.join();
    for (auto& v : per) all.insert(all.end(), v.begin(), v.end());
  }
  std::sort(all.begin(), all.end());
  state.counters["p50_us"] = all[all.size() / 2];
  state.counters["p99_us"] = all[all.size() * 99 / 100];
  state.counters["requests"] = static_cast<double>(all.size());
  (*server)->Shutdown(std::chrono::seconds(5));
  (void)(*rt)->Close();
  std::filesystem::remove_all(dir);
}
// One match of the program's routes per iteration, cycling through record
// reads and writes, an app's design and a path no route takes but "/api/".
void BM_RouteMatch(benchmark::State& state) {
  httpserver::Router router;
  for (const runtime::RouteSpec& spec : runtime::RouteTable()) {
    if (!router.Handle(spec.pattern,
                       [](runtime::ResponseWriter&, runtime::Request&) {})) {
      state.SkipWithError("route table refused");
      return;
    }
  }
  const std::string app = "/api/apps/0b6f6c9e-6a39-4f4e-9d0e-3f1c2b7a9e11";
  const std::string doc = "/docs/5d1c2f8a-2b7e-4c3a-8f61-0e9d4b7a1c22";
  std::vector<runtime::Request> requests;
  requests.emplace_back("POST", app + "/docs");
  requests.emplace_back("PUT", app + doc);
  requests.emplace_back("GET", app + doc);
  requests.emplace_back("GET", app + "/design");
  requests.emplace_back("GET", "/api/no/such/thing");
  size_t i = 0;
  for (auto _ : state) {
    runtime::Request& req = requests[i++ % requests.size()];
    benchmark::DoNotOptimize(router.Match(req));
  }
}
BENCHMARK(BM_RouteMatch);

// The sign-in gate's question for one request on a signed-in device: as the
// runtime answers it (range 0), and as two reads of the profile, the binding
// and its session (range 1), which is what every request asked before the
// answer was kept between requests.
void BM_SignInGate(benchmark::State& state) {
  std::string dir = orvane::bench::TempDir("orvane-bench").string();
  runtime::RuntimeOptions opts;
  opts.dir = dir;
  opts.keystore = std::make_shared<NoKeys>();
  auto rt = runtime::Runtime::New(opts);
  if (!rt) {
    state.SkipWithError(rt.error().message().c_str());
    return;
  }
  profile::Profile& p = (*rt)->Profile();
  constexpr char kOrigin[] = "http://127.0.0.1:47301";
  auto user = p.LocalUser();
  if (!user || !p.BindAccount(user->uuid, kOrigin) ||
      !p.SaveSession(kOrigin, user->uuid, int64_t{4} << 40, int64_t{4} << 40)) {
    state.SkipWithError("sign in");
    return;
  }
  const bool rows = state.range(0) != 0;
  for (auto _ : state) {
    if (rows) {
      auto binding = p.LocalBinding();
      benchmark::DoNotOptimize(p.SessionAny(binding->account_origin));
    } else {
      benchmark::DoNotOptimize((*rt)->LocalAuth());
    }
  }
  (void)(*rt)->Close();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SignInGate)->Arg(0)->Arg(1);

BENCHMARK(BM_SmallJSONRoute)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
