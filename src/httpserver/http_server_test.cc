#include "httpserver/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::httpserver {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Set once, waited for by another thread.
class Latch {
 public:
  void Set() {
    std::lock_guard lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  bool WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

// A client connection whose reads give up after ten seconds, so that a server
// that never answers fails the test instead of hanging it.
class Client {
 public:
  // `from`: the loopback address to connect from.
  explicit Client(uint16_t port, std::string_view from = "") : socket_(ioc_) {
    if (!from.empty()) {
      socket_.open(tcp::v4());
      socket_.bind({asio::ip::make_address(std::string(from)), 0});
    }
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    timeval tv{10, 0};
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv,
               sizeof tv);
  }
  void Send(const std::string& bytes) {
    asio::write(socket_, asio::buffer(bytes));
  }
  // One answer; status 0 when none came.
  http::response<http::string_body> Read() {
    http::response<http::string_body> res;
    boost::system::error_code ec;
    http::read(socket_, buf_, res, ec);
    if (ec) res.result(0);
    return res;
  }
  // True when the server closes the connection within ten seconds (a read
  // reaches its end; what came before the end is passed over).
  bool ClosedByServer() {
    const int fd = socket_.native_handle();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    char c[256];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 ||
          ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
        return false;
      const ssize_t n = ::recv(fd, c, sizeof c, MSG_DONTWAIT);
      if (n == 0) return true;
      if (n < 0 && errno != EAGAIN && errno != EINTR)
        return errno == ECONNRESET;
    }
  }
  void Close() {
    boost::system::error_code ec;
    socket_.close(ec);
  }
  // Ends what this side sends; answers can still be read.
  void ShutdownSend() { ::shutdown(socket_.native_handle(), SHUT_WR); }

 private:
  asio::io_context ioc_;
  tcp::socket socket_;
  boost::beast::flat_buffer buf_;
};

std::string Head(std::string_view method, std::string_view path,
                 std::string_view extra = "") {
  return std::string(method) + " " + std::string(path) +
         " HTTP/1.1\r\nHost: x\r\n" + std::string(extra) + "\r\n";
}

// The status a handler answers: the path's digits, without reading the body
// ("/401"), or the status of reading it under a cap of ten bytes ("/read").
void StatusHandler(ResponseWriter& w, Request& r) {
  if (r.path() == "/read") {
    auto body = r.ReadAll(10);
    w.WriteHeader(body ? 200 : 413);
    (void)w.Write(body ? *body : "too large");
    return;
  }
  w.WriteHeader(std::stoi(std::string(r.path().substr(1))));
  (void)w.Write("refused");
}

std::unique_ptr<HttpServer> Listen(Handler h, HttpServerOptions o = {}) {
  auto s = HttpServer::Listen("127.0.0.1", 0, std::move(h), o);
  EXPECT_TRUE(s.has_value()) << s.error().message();
  if (!s) return nullptr;
  (*s)->Start();
  return std::move(*s);
}

template <typename Pred>
bool Eventually(Pred pred) {
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

// A refused request that declares a body and never sends it is answered at
// once and its connection closed; the body is never waited for.
TEST(HttpServerTest, RefusedRequestIsAnsweredWithoutWaitingForItsBody) {
  auto server = Listen(StatusHandler);
  ASSERT_NE(server, nullptr);
  struct Case {
    std::string path;
    int status;
  } cases[] = {{"/401", 401}, {"/403", 403}, {"/404", 404}, {"/read", 413}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Client client(server->port());
    client.Send(Head("POST", c.path, "Content-Length: 1000000\r\n"));
    auto res = client.Read();
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_EQ(res[http::field::connection], "close");
    EXPECT_TRUE(client.ClosedByServer());
  }
  // A body the handler read keeps the connection for the next request.
  Client client(server->port());
  for (int i = 0; i < 2; ++i) {
    client.Send(Head("POST", "/read", "Content-Length: 5\r\n") + "hello");
    auto res = client.Read();
    EXPECT_EQ(res.result_int(), 200);
    EXPECT_EQ(res.body(), "hello");
  }
}

// Many local clients holding connections open, idle or with refused requests
// whose bodies never come, cannot freeze the server: refused requests are
// answered, connections over the cap are refused at once with 503, and
// normal requests are served again as soon as connections end.
TEST(HttpServerTest, ManyStalledConnections) {
  HttpServerOptions o;
  o.max_connections = 64;
  auto server = Listen(StatusHandler, o);
  ASSERT_NE(server, nullptr);
  const uint16_t port = server->port();

  std::vector<std::unique_ptr<Client>> refused;
  for (int i = 0; i < 64; ++i) {
    refused.push_back(std::make_unique<Client>(port));
    refused.back()->Send(Head("PUT", "/401", "Content-Length: 1048576\r\n"));
  }
  for (auto& c : refused) EXPECT_EQ(c->Read().result_int(), 401);
  refused.clear();
  ASSERT_TRUE(Eventually([&] { return server->OpenConnections() == 0; }));

  std::vector<std::unique_ptr<Client>> stalled;
  for (int i = 0; i < 64; ++i)
    stalled.push_back(std::make_unique<Client>(port));
  ASSERT_TRUE(Eventually([&] { return server->OpenConnections() == 64; }));
  for (int i = 0; i < 3; ++i) {
    Client over(port);
    over.Send(Head("GET", "/200"));
    auto res = over.Read();
    EXPECT_EQ(res.result_int(), 503);
    EXPECT_EQ(res[http::field::connection], "close");
  }
  stalled.pop_back();
  ASSERT_TRUE(Eventually([&] { return server->OpenConnections() < 64; }));
  Client ok(port);
  ok.Send(Head("GET", "/200"));
  EXPECT_EQ(ok.Read().result_int(), 200);
}

// A handler's view of who is the person: requests that carry "X-Key: yes".
HttpServerOptions GuardedOptions() {
  HttpServerOptions o;
  o.max_connections = 16;
  o.reserved_connections = 4;
  o.max_untrusted_per_range = 100;
  o.untrusted_idle_timeout = 200ms;
  o.trusted = [](const Request& r) {
    return r.headers().GetOr("X-Key") == "yes";
  };
  return o;
}

std::unique_ptr<Client> Ask(uint16_t port, bool person, int* status,
                            std::string_view from = "") {
  auto c = std::make_unique<Client>(port, from);
  c->Send(Head("GET", "/200", person ? "X-Key: yes\r\n" : ""));
  *status = c->Read().result_int();
  return c;
}

// A local program without the token that holds keep-alive connections for
// public files cannot lock the person out: it gets the capacity that is not
// kept for the person, and a connection of the person that finds the server
// full pushes out one of its waiting ones.
TEST(HttpServerTest, ConnectionsWithoutTheTokenCannotHoldTheServer) {
  HttpServerOptions o = GuardedOptions();
  o.untrusted_idle_timeout = 60s;
  auto server = Listen(StatusHandler, o);
  ASSERT_NE(server, nullptr);
  const uint16_t port = server->port();

  // Every slot asked for by the program: 12 are served and kept alive, the
  // rest are refused and closed.
  std::vector<std::unique_ptr<Client>> held;
  int served = 0;
  for (int i = 0; i < 16; ++i) {
    int status = 0;
    auto c = Ask(port, false, &status);
    if (status == 200) {
      ++served;
      held.push_back(std::move(c));
    } else {
      EXPECT_EQ(status, 503);
      EXPECT_TRUE(c->ClosedByServer());
    }
  }
  EXPECT_EQ(served, 12);
  EXPECT_EQ(server->UntrustedRefusals(), 4u);

  // The person still gets the four kept slots.
  std::vector<std::unique_ptr<Client>> mine;
  for (int i = 0; i < 4; ++i) {
    int status = 0;
    mine.push_back(Ask(port, true, &status));
    EXPECT_EQ(status, 200);
  }
  // The server is full now; the person's next connection pushes out the
  // program's longest idle one instead of meeting 503.
  ASSERT_TRUE(Eventually([&] { return server->OpenConnections() == 16; }));
  int status = 0;
  mine.push_back(Ask(port, true, &status));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(server->Evictions(), 1u);
  EXPECT_TRUE(held.front()->ClosedByServer());
  // Another connection of the program pushes out one of its own, never one
  // of the person's.
  auto more = Ask(port, false, &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(server->Evictions(), 2u);
  for (auto& c : mine) {
    c->Send(Head("GET", "/204", "X-Key: yes\r\n"));
    EXPECT_EQ(c->Read().result_int(), 204);
  }
}

// Unused, a connection that never carried the token closes after a short
// while; the person's, idle for as long, still serves.
TEST(HttpServerTest, IdleConnectionsWithoutTheTokenCloseSoon) {
  auto server = Listen(StatusHandler, GuardedOptions());
  ASSERT_NE(server, nullptr);
  int status = 0;
  auto mine = Ask(server->port(), true, &status);
  ASSERT_EQ(status, 200);
  auto theirs = Ask(server->port(), false, &status);
  ASSERT_EQ(status, 200);
  EXPECT_TRUE(theirs->ClosedByServer());
  mine->Send(Head("GET", "/204"));
  EXPECT_EQ(mine->Read().result_int(), 204);
}

// Connections of one client port range share a small allowance; another
// client is not held to it.
TEST(HttpServerTest, UntrustedConnectionsPerClientRange) {
  HttpServerOptions o = GuardedOptions();
  o.max_untrusted_per_range = 3;
  o.client_port_range_bits = 16;  // every port of an address in one range
  o.untrusted_idle_timeout = 10s;
  auto server = Listen(StatusHandler, o);
  ASSERT_NE(server, nullptr);
  struct Case {
    std::string from;
    bool person;
    int status;
  } cases[] = {
      {"127.0.0.1", false, 200}, {"127.0.0.1", false, 200},
      {"127.0.0.1", false, 200}, {"127.0.0.1", false, 503},
      {"127.0.0.1", true, 200},  {"127.0.0.2", false, 200},
  };
  std::vector<std::unique_ptr<Client>> open;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + (c.person ? " (person)" : ""));
    int status = 0;
    open.push_back(Ask(server->port(), c.person, &status, c.from));
    EXPECT_EQ(status, c.status);
  }
}

// With no token to tell its clients by, a server keeps room for requests
// that come whole: a connection that has sent only part of one is pushed out
// for a new connection when the server is full, and none of the parts ever
// reaches the handler.
TEST(HttpServerTest, HalfSentRequestsMakeWayForWholeOnes) {
  HttpServerOptions o;
  o.header_timeout = 60s;
  o.max_connections = 8;
  o.reserved_connections = 2;
  o.whole_request_bytes = 1024;
  o.untrusted_request_timeout = 60s;
  struct Case {
    std::string name;
    std::string half;
  } cases[] = {
      {"half a head", "POST /read HTTP/1.1\r\nHost: x\r\nContent-Le"},
      {"a head and half its body",
       Head("POST", "/read", "Content-Length: 10\r\n") + "hello"},
      {"a head, waiting to be told to send its body",
       Head("POST", "/read", "Content-Length: 10\r\nExpect: 100-continue\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> handled{0};
    auto server = Listen(
        [&](ResponseWriter& w, Request& r) {
          ++handled;
          StatusHandler(w, r);
        },
        o);
    ASSERT_NE(server, nullptr);
    std::vector<std::unique_ptr<Client>> flood;
    for (int i = 0; i < 8; ++i) {
      flood.push_back(std::make_unique<Client>(server->port()));
      flood.back()->Send(c.half);
    }
    ASSERT_TRUE(Eventually([&] { return server->OpenConnections() == 8; }));
    for (int i = 0; i < 3; ++i) {
      Client whole(server->port());
      whole.Send(Head("POST", "/read", "Content-Length: 5\r\n") + "hello");
      auto res = whole.Read();
      EXPECT_EQ(res.result_int(), 200);
      EXPECT_EQ(res.body(), "hello");
    }
    EXPECT_EQ(handled.load(), 3);
    // The one that waited longest went first.
    EXPECT_GE(server->Evictions(), 1u);
    EXPECT_TRUE(flood.front()->ClosedByServer());
  }
}

// Connections that each send half a request, re-opened as fast as the server
// pushes them out, until it goes.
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
  uint64_t cut() const { return cut_.load(); }

 private:
  int Open() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 &&
        (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
         ::send(fd, half_.data(), half_.size(), MSG_NOSIGNAL) < 0)) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  void Run() {
    std::vector<pollfd> polled(fds_.size());
    char scratch[512];
    while (!stop_) {
      for (size_t i = 0; i < fds_.size(); ++i) {
        if (fds_[i] < 0) fds_[i] = Open();
        polled[i] = {fds_[i], POLLIN, 0};
      }
      if (::poll(polled.data(), polled.size(), 20) <= 0) continue;
      for (size_t i = 0; i < fds_.size(); ++i) {
        if (polled[i].fd < 0 || polled[i].revents == 0) continue;
        while (::recv(fds_[i], scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
        }
        ::close(fds_[i]);
        fds_[i] = -1;
        ++cut_;
      }
    }
  }
  const uint16_t port_;
  const std::string half_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> cut_{0};
  std::thread thread_;
};

// Half-sent requests re-opened as fast as they are pushed out keep the
// server's table full of connections on their way out (here there is no
// room beyond the cap for them, so every newcomer meets one); a whole
// request still gets in, after them, instead of being turned away, and is
// answered even when it was pushed out before its thread had read it.
TEST(HttpServerTest, AFloodReopenedAsItIsCutKeepsNoWholeRequestOut) {
  HttpServerOptions o;
  o.max_connections = 8;
  o.reserved_connections = 0;
  o.whole_request_bytes = 1024;
  auto server = Listen(StatusHandler, o);
  ASSERT_NE(server, nullptr);
  Flood flood(server->port(), 16, "GET /200 HTTP/1.1\r\nHo");
  ASSERT_TRUE(Eventually([&] { return flood.cut() > 100; }));
  std::vector<int> statuses;
  for (int i = 0; i < 30; ++i) {
    Client whole(server->port());
    whole.Send(Head("GET", "/200"));
    statuses.push_back(whole.Read().result_int());
  }
  EXPECT_EQ(statuses, std::vector<int>(30, 200));
}

// A connection that has sent nothing whole gets a short while to send it;
// one that has sent a request whole, its body read before the handler or by
// it, may wait the usual while for its next.
TEST(HttpServerTest, OnlyWholeRequestsEarnTheLongerWait) {
  HttpServerOptions o;
  o.header_timeout = 30s;
  o.whole_request_bytes = 16;
  o.untrusted_request_timeout = 200ms;
  auto server = Listen(StatusHandler, o);
  ASSERT_NE(server, nullptr);
  struct Case {
    std::string name;
    std::string sent;
    bool closed;
  } cases[] = {
      {"nothing", "", true},
      {"half a head", "GET /200 HTTP/1.1\r\nHo", true},
      {"a head and half its body",
       Head("POST", "/read", "Content-Length: 8\r\n") + "half", true},
      {"a whole request", Head("GET", "/200"), false},
      {"a whole request with a body",
       Head("POST", "/read", "Content-Length: 5\r\n") + "hello", false},
      {"a body of unknown length, read whole by the handler",
       Head("POST", "/read", "Transfer-Encoding: chunked\r\n") +
           "5\r\nhello\r\n0\r\n\r\n",
       false},
  };
  std::vector<std::unique_ptr<Client>> clients;
  for (const Case& c : cases) {
    clients.push_back(std::make_unique<Client>(server->port()));
    if (!c.sent.empty()) clients.back()->Send(c.sent);
  }
  std::this_thread::sleep_for(600ms);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    Client& client = *clients[i];
    if (cases[i].closed) {
      EXPECT_TRUE(client.ClosedByServer());
      continue;
    }
    EXPECT_EQ(client.Read().result_int(), 200);
    client.Send(Head("GET", "/204"));
    EXPECT_EQ(client.Read().result_int(), 204);
  }
}

// The number the next new descriptor would get: with the limit there, no new
// descriptor can be made.
int LowestFreeDescriptor() {
  int fd = ::dup(0);
  if (fd >= 0) ::close(fd);
  return fd;
}

// Out of file descriptors, the accept loop waits between attempts instead of
// spinning on the listener, and serves the waiting client once descriptors are
// free again.
TEST(HttpServerTest, AcceptBacksOffWhenOutOfDescriptors) {
  auto server = Listen(StatusHandler);
  ASSERT_NE(server, nullptr);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  // The client's socket exists before the limit drops; connecting needs no
  // further descriptor, accepting it does.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const int lowest = LowestFreeDescriptor();
  ASSERT_GT(lowest, 0);
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server->port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int connected =
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  std::this_thread::sleep_for(300ms);
  const uint64_t failures = server->AcceptFailures();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  ASSERT_EQ(connected, 0);
  EXPECT_GE(failures, 1u);
  // A spinning loop fails hundreds of thousands of times in that while.
  EXPECT_LE(failures, 20u);
  const std::string req = Head("GET", "/200");
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(req.size()));
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[64] = {};
  ASSERT_GT(::recv(fd, buf, sizeof buf - 1, 0), 12);
  EXPECT_TRUE(std::string_view(buf).starts_with("HTTP/1.1 200 ")) << buf;
  ::close(fd);
}

// How the server takes what comes before a handler runs: a head in pieces,
// requests sent back to back in one write (each answered, in order), and
// heads it cannot read, answered 400 and closed.
TEST(HttpServerTest, ReadsHeadsAsTheyCome) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // sent one after the other
    bool end_sending;                 // the client then ends what it sends
    std::vector<int> statuses;        // the answers, in order
  };
  const std::string big(4096, 'x');
  const Case cases[] = {
      {"one request", {Head("GET", "/200")}, false, {200}},
      {"head in pieces",
       {"GE", "T /201 HTTP/1.1\r", "\nHost: x\r\n", "\r\n"},
       false,
       {201}},
      {"two requests in one write",
       {Head("GET", "/200") + Head("GET", "/202")},
       false,
       {200, 202}},
      {"a request and the next one's first half",
       {Head("GET", "/200") + "GET /20", "2 HTTP/1.1\r\nHost: x\r\n\r\n"},
       false,
       {200, 202}},
      {"body with its head, then a request",
       {"POST /read HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc" +
        Head("GET", "/204")},
       false,
       {200, 204}},
      {"malformed head", {"NOT HTTP AT ALL\r\n\r\n"}, false, {400}},
      {"head cut off by the client", {"GET /200 HTTP/1.1\r\nHo"}, true, {400}},
      {"head over the limit",
       {"GET /200 HTTP/1.1\r\nX-Big: " + big + "\r\n\r\n"},
       false,
       {400}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    HttpServerOptions o;
    o.max_header_bytes = 2048;
    auto server = Listen(StatusHandler, o);
    ASSERT_NE(server, nullptr);
    Client c(server->port());
    for (const std::string& piece : tc.pieces) {
      c.Send(piece);
      std::this_thread::sleep_for(5ms);
    }
    if (tc.end_sending) c.ShutdownSend();
    for (int status : tc.statuses) EXPECT_EQ(c.Read().result_int(), status);
    if (tc.statuses.back() == 400) EXPECT_TRUE(c.ClosedByServer());
  }
}

// A client that hangs up while its request runs cancels that request, on
// the connection's first request and on a later one of the same connection
// (whose hang-up the server watches from the connection's start); a
// request whose client stays is not cancelled.
TEST(HttpServerTest, HangUpCancelsTheRunningRequest) {
  struct Case {
    const char* name;
    int answered_first;  // requests answered on the connection before
    bool hang_up;
  };
  const Case cases[] = {
      {"first request", 0, true},
      {"third request", 2, true},
      {"client stays", 1, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Latch started, cancelled;
    auto server = Listen([&](ResponseWriter& w, Request& r) {
      if (r.path() != "/wait") return StatusHandler(w, r);
      started.Set();
      if (r.cancel().WaitFor(tc.hang_up ? 10s : 300ms)) cancelled.Set();
    });
    ASSERT_NE(server, nullptr);
    Client c(server->port());
    for (int i = 0; i < tc.answered_first; ++i) {
      c.Send(Head("GET", "/200"));
      ASSERT_EQ(c.Read().result_int(), 200);
    }
    c.Send(Head("GET", "/wait"));
    ASSERT_TRUE(started.WaitFor(10s));
    if (tc.hang_up) {
      c.Close();
      EXPECT_TRUE(cancelled.WaitFor(10s));
    } else {
      EXPECT_EQ(c.Read().result_int(), 200);
      EXPECT_FALSE(cancelled.WaitFor(0ms));
    }
  }
}

TEST(HttpServerTest, ShutdownReportsWhatOutlastedTheGrace) {
  // A request that ends when cancelled: closed after the grace, reported.
  {
    Latch started;
    auto server = Listen([&](ResponseWriter& w, Request& r) {
      (void)w.Flush();
      started.Set();
      r.cancel().Wait();
    });
    ASSERT_NE(server, nullptr);
    Client c(server->port());
    c.Send(Head("GET", "/stream"));
    ASSERT_TRUE(started.WaitFor(10s));
    auto st = server->Shutdown(50ms);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Is(base::ErrorKind::kDeadline));
    EXPECT_EQ(st.error().message(),
              "1 connection(s) still open after the grace period; closed");
    EXPECT_EQ(server->OpenConnections(), 0u);
  }
  // Nothing running: a clean stop.
  {
    auto server = Listen(StatusHandler);
    ASSERT_NE(server, nullptr);
    Client idle(server->port());
    EXPECT_TRUE(server->Shutdown(5s).has_value());
  }
}

// A handler that ignores cancellation cannot hold shut-down: after the grace
// and a bounded wait for the forced close, Shutdown reports it and returns,
// and the handler still finishes safely later.
TEST(HttpServerTest, ShutdownWaitIsBoundedAfterTheGrace) {
  Latch started, release, finished;
  std::atomic<bool> returned{false};
  HttpServerOptions o;
  o.close_wait = 100ms;
  auto server = Listen(
      [&](ResponseWriter& w, Request&) {
        started.Set();
        release.WaitFor(60s);
        (void)w.Write("late");
        finished.Set();
      },
      o);
  ASSERT_NE(server, nullptr);
  Client c(server->port());
  c.Send(Head("GET", "/stuck"));
  ASSERT_TRUE(started.WaitFor(10s));
  std::thread watchdog([&] {
    // Frees the handler should Shutdown wait for it, so the test fails
    // rather than hangs.
    for (int i = 0; i < 300 && !returned; ++i)
      std::this_thread::sleep_for(100ms);
    release.Set();
  });
  auto st = server->Shutdown(50ms);
  returned = true;
  watchdog.join();
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(base::ErrorKind::kDeadline));
  EXPECT_EQ(st.error().message(),
            "1 request(s) still running after the grace period and the "
            "forced close; left behind");
  EXPECT_TRUE(finished.WaitFor(10s));
  EXPECT_TRUE(Eventually([&] { return server->OpenConnections() == 0; }));
}

}  // namespace
}  // namespace orvane::httpserver
