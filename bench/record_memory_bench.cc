// The memory a large record costs the program: one or six clients at once
// each save a record whose text field holds 30 MB of words (POST), or read
// such records back (GET), over the local server. The program runs in a child
// process of its own, so that the clients' copies of the bodies are not
// counted.
//
//   build/bench/record_memory_bench
//
// Counters, in MB over the program's resident memory just before the
// requests measured: peak_MB (the highest it reached while they ran) and
// held_MB (what it still holds once every answer has come back and the program
// has sat idle for a second).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "crypto/file_store.h"
#include "design/bundle.h"
#include "runtime/api/api_apps.h"
#include "runtime/api/api_records.h"
#include "runtime/runtime.h"
#include "runtime/server.h"
#include "smoke.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

// 30 MB; 1 MB in the smoke run (smoke.h), which only shows the benchmark
// still runs.
const size_t kBodyBytes = orvane::bench::Sized<size_t>(30'000'000, 1'000'000);

void Die(const std::string& what) {
  std::fprintf(stderr, "record memory bench: %s\n", what.c_str());
  std::_Exit(1);
}

// A kB value from /proc/self/status ("VmRSS", "VmHWM").
int64_t StatusKb(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t len = std::strlen(name);
  while (std::getline(in, line)) {
    if (line.compare(0, len, name) == 0 && line.size() > len &&
        line[len] == ':') {
      return std::atoll(line.c_str() + len + 1);
    }
  }
  return 0;
}

// Reads exactly one line from `fd`.
std::string ReadLine(int fd) {
  std::string out;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') out.push_back(c);
  return out;
}

void WriteLine(int fd, const std::string& line) {
  std::string s = line + "\n";
  if (::write(fd, s.data(), s.size()) != static_cast<ssize_t>(s.size()))
    Die("pipe write");
}

// The program's side: a runtime with one app of one record type, served on
// loopback. It answers each line on `in` with its memory figures on `out`
// ("reset" starts a new peak window) until the pipe closes.
[[noreturn]] void ServeChild(int in, int out) {
  char tmpl[] = "/tmp/orvane-memory-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) Die("mkdtemp");
  const std::string dir = tmpl;
  auto rt = runtime::Runtime::New(
      {.dir = dir,
       .keystore = std::make_shared<crypto::FileStore>(dir),
       .skip_local_auth = true});
  if (!rt) Die(rt.error().message());
  runtime::CreateOptions o;
  o.name = "Notes";
  o.seed_application = true;
  auto app = (*rt)->CreateApp(o);
  if (!app) Die(app.error().message());
  model::Document form;
  form.app_uuid = (*app)->uuid;
  form.type = std::string(design::kTypeForm);
  form.title = "note";
  form.payload = json::Parse(R"({"documentType":"note","fields":[
      {"name":"name","type":"text"},{"name":"body","type":"textarea"}]})")
                     ->as_object();
  if (auto r = (*app)->store->Create(form); !r) Die(r.error().message());
  runtime::ServeOptions so;
  runtime::RegisterAppHandlers(so.handlers);
  runtime::RegisterRecordHandlers(so.handlers);
  auto server = runtime::Server::Serve(*rt, "127.0.0.1:0", std::move(so));
  if (!server) Die(server.error().message());
  WriteLine(out, (*server)->Address() + " " + (*server)->token() + " " +
                     (*app)->uuid);
  for (;;) {
    std::string cmd = ReadLine(in);
    if (cmd.empty()) break;
    if (cmd == "reset") std::ofstream("/proc/self/clear_refs") << "5";
    WriteLine(out, std::to_string(StatusKb("VmRSS")) + " " +
                       std::to_string(StatusKb("VmHWM")));
  }
  (void)(*server)->Shutdown();
  (void)(*rt)->Close();
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::_Exit(0);
}

struct Child {
  pid_t pid = -1;
  int to = -1, from = -1;
  std::string host, token, app;
  uint16_t port = 0;

  std::pair<int64_t, int64_t> Memory(const char* cmd) {
    WriteLine(to, cmd);
    std::string line = ReadLine(from);
    size_t sp = line.find(' ');
    return {std::atoll(line.c_str()), std::atoll(line.c_str() + sp + 1)};
  }
  ~Child() {
    if (to >= 0) ::close(to);
    if (from >= 0) ::close(from);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
};

void StartChild(Child& c) {
  int down[2], up[2];
  if (::pipe(down) != 0 || ::pipe(up) != 0) Die("pipe");
  c.pid = ::fork();
  if (c.pid < 0) Die("fork");
  if (c.pid == 0) {
    ::close(down[1]);
    ::close(up[0]);
    ServeChild(down[0], up[1]);
  }
  ::close(down[0]);
  ::close(up[1]);
  c.to = down[1];
  c.from = up[0];
  std::string line = ReadLine(c.from);
  size_t a = line.find(' '), b = line.rfind(' ');
  if (a == std::string::npos || a == b) Die("child did not start: " + line);
  c.host = line.substr(0, a);
  c.token = line.substr(a + 1, b - a - 1);
  c.app = line.substr(b + 1);
  c.port =
      static_cast<uint16_t>(std::stoi(c.host.substr(c.host.rfind(':') + 1)));
}

// One request on a connection of its own; answers the status and body.
std::pair<int, std::string> Send(const Child& c, const std::string& method,
                                 const std::string& target,
                                 const std::string& body) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket socket(ioc);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), c.port});
  std::string head = method + " " + target + " HTTP/1.1\r\nHost: " + c.host +
                     "\r\nAuthorization: Bearer " + c.token +
                     "\r\nConnection: close\r\n";
  if (!body.empty()) {
    head += "Content-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n";
  }
  head += "\r\n";
  boost::asio::write(socket, boost::asio::buffer(head));
  if (!body.empty()) boost::asio::write(socket, boost::asio::buffer(body));
  boost::beast::flat_buffer buf;
  boost::beast::http::response_parser<boost::beast::http::string_body> parser;
  parser.body_limit(256 << 20);
  boost::beast::http::read(socket, buf, parser);
  return {parser.get().result_int(), std::move(parser.get().body())};
}

// A note whose body is `bytes` of made-up words (what a pasted document
// looks like to the search index), different for each `seed`.
std::string NoteBody(size_t bytes, uint32_t seed) {
  static const char* kSyl[] = {"ka",  "lo", "mar", "ven", "tri", "sol",
                               "dra", "nu", "pel", "qui", "ros", "ta"};
  std::string text;
  text.reserve(bytes + 16);
  uint32_t x = seed * 2654435761u + 1;
  while (text.size() < bytes) {
    int syllables = 1 + static_cast<int>(x % 4);
    for (int i = 0; i < syllables; ++i) {
      x = x * 1664525u + 1013904223u;
      text += kSyl[(x >> 16) % 12];
    }
    // Line ends as JSON writes them: pasted text has many.
    text += (x >> 8) % 13 == 0 ? ".\\n" : " ";
  }
  text.resize(bytes);
  if (text.back() == '\\') text.back() = ' ';  // no escape cut in two
  return R"({"type":"note","payload":{"name":"Pasted )" + std::to_string(seed) +
         R"(","body":")" + text + R"("}})";
}

// Saves `clients` large records at once, each on its own connection, and
// then, when `read_back`, reads them back at once; the figures cover the
// reads alone.
void LargeRecords(benchmark::State& state, bool read_back) {
  const int clients = static_cast<int>(state.range(0));
  std::vector<std::string> bodies;
  for (int i = 0; i < clients; ++i) {
    bodies.push_back(NoteBody(kBodyBytes, static_cast<uint32_t>(i + 1)));
  }
  for (auto _ : state) {
    Child child;
    StartChild(child);
    const std::string docs = "/api/apps/" + child.app + "/docs";
    // A small record first, so that what every write sets up once is in the
    // baseline.
    if (auto [status, answer] = Send(child, "POST", docs, NoteBody(1000, 99));
        status != 201) {
      state.SkipWithError(
          ("warm-up: " + std::to_string(status) + " " + answer.substr(0, 200))
              .c_str());
      return;
    }
    std::vector<std::string> uuids(clients);
    std::vector<int> statuses(clients, 0);
    auto all = [&](const std::function<void(int)>& request) {
      std::vector<std::thread> threads;
      for (int i = 0; i < clients; ++i) threads.emplace_back(request, i);
      for (auto& t : threads) t.join();
      for (int s : statuses) {
        if (s != 200 && s != 201) {
          state.SkipWithError(("status " + std::to_string(s)).c_str());
          return false;
        }
      }
      return true;
    };
    int64_t base = child.Memory("reset").first;
    if (!all([&](int i) {
          auto [status, answer] = Send(child, "POST", docs, bodies[i]);
          statuses[i] = status;
          auto doc = json::Parse(answer);
          const json::Value* d = doc ? doc->Find("doc") : nullptr;
          const json::Value* uuid = d ? d->Find("uuid") : nullptr;
          if (uuid != nullptr && uuid->is_string())
            uuids[i] = uuid->as_string();
        })) {
      return;
    }
    if (read_back) {
      base = child.Memory("reset").first;
      if (!all([&](int i) {
            statuses[i] = Send(child, "GET", docs + "/" + uuids[i], "").first;
          })) {
        return;
      }
    }
    const int64_t peak = child.Memory("read").second;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int64_t held = child.Memory("read").first;
    state.counters["peak_MB"] = static_cast<double>(peak - base) / 1024;
    state.counters["held_MB"] = static_cast<double>(held - base) / 1024;
  }
}

void BM_SaveLargeRecord(benchmark::State& state) { LargeRecords(state, false); }
void BM_ReadLargeRecord(benchmark::State& state) { LargeRecords(state, true); }

BENCHMARK(BM_SaveLargeRecord)
    ->Arg(1)
    ->Arg(6)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReadLargeRecord)
    ->Arg(1)
    ->Arg(6)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
