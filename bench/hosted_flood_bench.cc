// The local account server's own program under floods from loopback, as people
// run it (`make run` starts it beside the program):
//
//   BM_SignInsDuringFlood/flood:K  52 correct sign-ins, four at a time, each
//                      on a new connection, while 300 other connections each
//                      send half a request and wait (K=1: half a head, K=2: a
//                      whole head and half its body; K=0: no flood), re-opened
//                      as the server cuts them; how many were signed in, how
//                      many met 503 or no answer at all, the median and
//                      slowest sign-in, and how many flood connections the
//                      server cut
//   BM_ResidentAfterSignInBursts  the server's resident memory at start, after
//                      each of three bursts of 250 sign-ins (25 at a time,
//                      each on a new connection) and after five idle seconds
//   BM_WrongPasswordBurst/at_once:N  200 wrong passwords for one account, N at
//                      a time; how many were checked and how many were told
//                      to wait
//
// The server is the built orvane-hosted, or the program ORVANE_HOSTED_BINARY
// names (to measure another build of it). Run by hand on two cores:
//   taskset -c 0,1 build/bench/hosted_flood_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "base/uuid.h"
#include "net/http_client.h"
#include "smoke.h"

extern char** environ;

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kPassword[] = "correct horse battery";

void Die(const std::string& what) {
  std::fprintf(stderr, "hosted flood bench: %s\n", what.c_str());
  std::abort();
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

std::string ServerProgram() {
  const char* e = std::getenv("ORVANE_HOSTED_BINARY");
  return e != nullptr && *e != '\0' ? e : ORVANE_HOSTED_PROGRAM;
}

// The account server's program started on a free loopback port, with its data
// in a new folder; stopped and its folder removed when it goes.
class Server {
 public:
  Server() {
    dir_ = bench::TempDir("orvane-hosted-flood");
    int out[2];
    if (::pipe(out) != 0) Die("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    // Its log (a line per refused request) is not what is measured.
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY,
                                     0);
    const std::string program = ServerProgram();
    const std::string data = dir_.string();
    std::vector<char*> argv = {
        const_cast<char*>(program.c_str()), const_cast<char*>("--dir"),
        const_cast<char*>(data.c_str()),    const_cast<char*>("--addr"),
        const_cast<char*>("127.0.0.1:0"),   nullptr};
    if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(),
                    environ) != 0)
      Die("start " + program);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    const size_t at = line.find("http://");
    if (at == std::string::npos) Die("no address from " + program);
    origin_ = line.substr(at, line.find(' ', at) - at);
    port_ = static_cast<uint16_t>(
        std::stoi(origin_.substr(origin_.rfind(':') + 1)));
  }
  ~Server() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::string& origin() const { return origin_; }
  uint16_t port() const { return port_; }

  // Its resident memory in MiB.
  double ResidentMiB() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    double kib = 0;
    while (in >> key) {
      if (key == "VmRSS:") {
        in >> kib;
        break;
      }
      in.ignore(1 << 10, '\n');
    }
    return kib / 1024;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = 0;
  std::string origin_;
  uint16_t port_ = 0;
};

// One account and the device it signs in from.
struct Person {
  std::string email;
  std::string device = base::NewUUID();
};

// A POST of a JSON body on a connection of its own, as a program starting up
// would send it; the status, 0 when nothing came back.
int Post(const Server& s, const std::string& path, const json::Value& body) {
  net::HttpClient client;
  net::ClientRequest req;
  req.method = "POST";
  req.url = s.origin() + path;
  req.headers.Set("Content-Type", "application/json");
  req.headers.Set("Connection", "close");
  const std::string text = json::WriteCompact(body);
  net::StringBody src(text);
  req.body = &src;
  req.content_length = text.size();
  auto got = client.Fetch(req, 1 << 20);
  return got ? got->first.status : 0;
}

Person Register(const Server& s, int n) {
  Person p{"person" + std::to_string(n) + "@example.org"};
  const int status = Post(s, "/v1/accounts",
                          json::Object{{"email", json::Value(p.email)},
                                       {"name", json::Value("Bench")},
                                       {"password", json::Value(kPassword)}});
  if (status != 201) Die("register: " + std::to_string(status));
  return p;
}

int SignIn(const Server& s, const Person& p,
           const std::string& password = kPassword) {
  return Post(
      s, "/v1/sessions",
      json::Object{{"email", json::Value(p.email)},
                   {"password", json::Value(password)},
                   {"deviceUuid", json::Value(p.device)},
                   {"devicePublicKey",
                    json::Value(base::Base64Encode(std::string(32, 'k')))},
                   {"deviceName", json::Value("Bench")}});
}

// Connections that each send `half` and wait, re-opened whenever the server
// cuts one, until it goes.
class Flood {
 public:
  Flood(uint16_t port, size_t connections, std::string half)
      : port_(port), half_(std::move(half)), fds_(connections, -1) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  // Connections the server cut so far.
  uint64_t cuts() const { return cuts_.load(); }

 private:
  int Open() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval tv{0, 200'000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::send(fd, half_.data(), half_.size(), MSG_NOSIGNAL) < 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  void Run() {
    std::vector<pollfd> polled(fds_.size());
    char scratch[4096];
    while (!stop_) {
      for (size_t i = 0; i < fds_.size() && !stop_; ++i) {
        if (fds_[i] < 0) fds_[i] = Open();
        polled[i] = {fds_[i], POLLIN, 0};
      }
      if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
      for (size_t i = 0; i < fds_.size(); ++i) {
        if (polled[i].fd < 0 || polled[i].revents == 0) continue;
        // An answer (a refusal) or the end: either way the server let go.
        while (::recv(fds_[i], scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
        }
        ::close(fds_[i]);
        fds_[i] = -1;
        ++cuts_;
      }
    }
  }

  const uint16_t port_;
  const std::string half_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> cuts_{0};
  std::thread thread_;
};

void BM_SignInsDuringFlood(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const size_t connections = bench::Sized<size_t>(300, 20);
  const int per_person = bench::Sized(13, 1);
  constexpr int kPeople = 4;
  for (auto _ : state) {
    state.PauseTiming();
    Server server;
    std::vector<Person> people;
    for (int i = 0; i < kPeople; ++i) people.push_back(Register(server, i));
    const std::string host =
        "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    const std::string half =
        kind == 1 ? "POST /v1/sessions HTTP/1.1\r\n" + host + "Content-Ty"
                  : "POST /v1/sessions HTTP/1.1\r\n" + host +
                        "Content-Type: application/json\r\n"
                        "Content-Length: 200\r\n\r\n{\"email\":\"x@exa";
    std::unique_ptr<Flood> flood;
    if (kind > 0) {
      flood = std::make_unique<Flood>(server.port(), connections, half);
      std::this_thread::sleep_for(1s);  // the flood takes its places
    }
    state.ResumeTiming();
    std::mutex mu;
    std::vector<double> times;
    std::atomic<int> ok{0}, busy{0}, none{0}, other{0};
    std::vector<std::thread> threads;
    for (const Person& p : people) {
      threads.emplace_back([&, p] {
        for (int i = 0; i < per_person; ++i) {
          const auto start = Clock::now();
          const int status = SignIn(server, p);
          const double ms = Ms(Clock::now() - start);
          (status == 200   ? ok
           : status == 503 ? busy
           : status == 0   ? none
                           : other)++;
          if (status != 200 && status != 503 && status != 0)
            std::fprintf(stderr, "sign-in answered %d\n", status);
          std::lock_guard lock(mu);
          times.push_back(ms);
        }
      });
    }
    for (auto& t : threads) t.join();
    state.PauseTiming();
    const uint64_t cuts = flood ? flood->cuts() : 0;
    flood.reset();
    std::sort(times.begin(), times.end());
    state.counters["signed_in"] = ok.load();
    state.counters["refused_503"] = busy.load();
    state.counters["no_answer"] = none.load();
    state.counters["other"] = other.load();
    state.counters["p50_ms"] = times[times.size() / 2];
    state.counters["max_ms"] = times.back();
    state.counters["flood_cut"] = static_cast<double>(cuts);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SignInsDuringFlood)
    ->ArgName("flood")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ResidentAfterSignInBursts(benchmark::State& state) {
  const int at_once = bench::Sized(25, 5);
  const int burst = bench::Sized(250, 10);
  for (auto _ : state) {
    Server server;
    std::this_thread::sleep_for(500ms);
    state.counters["start_MiB"] = server.ResidentMiB();
    std::vector<Person> people;
    for (int i = 0; i < at_once; ++i) people.push_back(Register(server, i));
    int failed = 0;
    for (int b = 1; b <= 3; ++b) {
      std::atomic<int> refused{0};
      std::vector<std::thread> threads;
      for (const Person& p : people) {
        threads.emplace_back([&, p] {
          for (int i = 0; i < burst / at_once; ++i) {
            if (SignIn(server, p) != 200) ++refused;
          }
        });
      }
      for (auto& t : threads) t.join();
      failed += refused.load();
      state.counters["burst" + std::to_string(b) + "_MiB"] =
          server.ResidentMiB();
    }
    std::this_thread::sleep_for(bench::Sized(5s, 1s));
    state.counters["idle_MiB"] = server.ResidentMiB();
    state.counters["not_signed_in"] = failed;
  }
}
BENCHMARK(BM_ResidentAfterSignInBursts)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_WrongPasswordBurst(benchmark::State& state) {
  const int guesses = bench::Sized(200, 10);
  const int at_once = std::min<int>(static_cast<int>(state.range(0)), guesses);
  for (auto _ : state) {
    state.PauseTiming();
    Server server;
    const Person p = Register(server, 0);
    state.ResumeTiming();
    std::atomic<int> next{0}, checked{0}, wait{0}, busy{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < at_once; ++i) {
      threads.emplace_back([&] {
        // All start together.
        ++ready;
        while (ready.load() < at_once) std::this_thread::yield();
        while (next++ < guesses) {
          const int status = SignIn(server, p, "wrong guess");
          (status == 401 ? checked : status == 429 ? wait : busy)++;
        }
      });
    }
    for (auto& t : threads) t.join();
    state.counters["checked"] = checked.load();
    state.counters["told_to_wait"] = wait.load();
    state.counters["busy_or_other"] = busy.load();
  }
}
BENCHMARK(BM_WrongPasswordBurst)
    ->ArgName("at_once")
    ->Arg(1)
    ->Arg(200)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
