// What the tests of sync between programs share: a program (a runtime on a
// profile of its own behind its local server, with the app, record and
// account endpoints), and a loopback relay that can cut a program off from
// the account server as a lost connection would.
#ifndef ORVANE_RUNTIME_SYNCDRIVER_SYNC_TEST_UTIL_H_
#define ORVANE_RUNTIME_SYNCDRIVER_SYNC_TEST_UTIL_H_

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/api/api_account.h"
#include "runtime/api/api_apps.h"
#include "runtime/api/api_records.h"
#include "runtime/server.h"
#include "runtime/syncdriver/client_syncer.h"
#include "runtime/test_util.h"

namespace orvane::runtime::testing {

// SignIn sends this same password whether it registers the account or logs in, so later programs
// can join an account the first one registered.
inline constexpr char kSyncPassword[] = "correct horse battery";

// A program on its own profile.
class Program {
 public:
  // Returns null when the runtime or the server can't be made. A runtime already created is still
  // closed then, because `p` owns it and the destructor copes with a missing server or runtime.
  static std::unique_ptr<Program> Start(std::string dir, LoopTimings t) {
    auto p = std::unique_ptr<Program>(new Program());
    p->rt_ = NewTestRuntime({.dir = std::move(dir), .skip_local_auth = true});
    if (!p->rt_) return nullptr;
    // Set before the server takes requests, so an app opened through an endpoint finds the test
    // timings in place.
    p->rt_->SetLoopTimingsForTesting(t);
    ServeOptions so;
    RegisterAppHandlers(so.handlers);
    RegisterRecordHandlers(so.handlers);
    // The browser opener is replaced by one that just reports success, so no account request opens
    // a window during a test.
    RegisterAccountHandlers(
        so.handlers, {.open_browser = [](const auto&) { return base::Ok(); }});
    auto s = Server::Serve(p->rt_, "127.0.0.1:0", std::move(so));
    EXPECT_TRUE(s.has_value()) << s.error().message();
    if (!s) return nullptr;
    p->server_ = std::move(*s);
    const std::string addr = p->server_->Address();
    p->port_ =
        static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
    return p;
  }
  // The server goes first, so that requests stop arriving before the runtime behind it closes. The
  // status of the close is dropped, as a destructor can't return it.
  ~Program() {
    server_.reset();
    if (rt_) (void)rt_->Close();
  }

  // Makes one raw HTTP request to this program's own server, carrying the server's token. A reply
  // that isn't JSON leaves the answer's body default-constructed, so callers should check the
  // status before relying on the body.
  Answer Call(std::string_view method, std::string_view target,
              const json::Value* body = nullptr) {
    std::string extra = "Authorization: Bearer " + server_->token() + "\r\n";
    std::string text = body ? json::WriteCompact(*body) : "";
    if (body) extra += "Content-Type: application/json\r\n";
    auto r =
        RawRoundTrip(port_, RawRequest(method, target, port_, extra, text));
    Answer a{r.status, {}};
    if (auto parsed = json::Parse(r.body)) a.body = std::move(*parsed);
    return a;
  }
  Answer Post(std::string_view target, json::Value body) {
    return Call("POST", target, &body);
  }
  Answer Put(std::string_view target, json::Value body) {
    return Call("PUT", target, &body);
  }

  // Signs in (registering the account first when `register_first`).
  Answer SignIn(const std::string& origin, const std::string& email,
                bool register_first) {
    json::Object form{{"serverOrigin", json::Value(origin)},
                      {"email", json::Value(email)},
                      {"password", json::Value(kSyncPassword)}};
    // Only registration carries a name; a login sends the other three fields alone.
    if (register_first) form.Set("name", json::Value("Ada"));
    return Post(register_first ? "/api/account/register" : "/api/account/login",
                json::Value(std::move(form)));
  }

  Runtime& rt() { return *rt_; }
  // Requires the installed syncer to be a ClientSyncer, since the cast result is dereferenced
  // unchecked. The reference stays good only while the runtime keeps that syncer installed,
  // because the shared pointer taken here is a temporary.
  ClientSyncer& syncer() {
    return *std::dynamic_pointer_cast<ClientSyncer>(rt_->CurrentSyncer());
  }
  std::string device() { return rt_->Device()->uuid; }

  // Downloads an app of the signed-in account onto this program.
  std::shared_ptr<App> Adopt(const std::string& origin,
                             const std::string& app_uuid) {
    // Sessions are looked up by origin, so a program that signed in through a relay must pass the
    // relay's origin here and not the server's.
    auto session = rt_->HostedSession(origin);
    EXPECT_TRUE(session.has_value());
    if (!session) return nullptr;
    auto app = syncer().AdoptOne(base::CancelToken(), origin, *session,
                                 app_uuid, "Jobs", "", "");
    EXPECT_TRUE(app.has_value()) << app.error().message();
    return app ? *app : nullptr;
  }

 private:
  Program() = default;
  std::shared_ptr<Runtime> rt_;
  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;
};

// A TCP relay on a free loopback port to `target_port`. Offline, it drops
// every connection it carries and refuses new ones at once.
class Relay {
 public:
  // Binding to port 0 makes the system pick a free port, which getsockname then reads back. The
  // accepting thread starts last, once the socket is listening.
  explicit Relay(uint16_t target_port) : target_(target_port) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(listen_, 64);
    accepter_ = std::thread([this] { Accept(); });
  }
  // The order matters. Shutting the listening socket down releases the accepting thread, and
  // joining it ensures that no more pumps are added. DropAll then ends the pumps' blocked reads,
  // and the descriptors are closed only after the pumps are joined, since a closed number could be
  // reused while a pump still held it.
  ~Relay() {
    stopping_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    accepter_.join();
    DropAll();
    for (auto& t : pumps_) t.join();
    for (int fd : open_) ::close(fd);
  }

  std::string Origin() const {
    return "http://127.0.0.1:" + std::to_string(port_);
  }
  uint16_t port() const { return port_; }
  void SetOnline(bool online) {
    // Cleared before the drop, so a program that reconnects as soon as its connection is cut is
    // already refused. Going online again revives no old connection; the program has to connect
    // anew.
    online_ = online;
    if (!online) DropAll();
  }

 private:
  void DropAll() {
    std::lock_guard lock(mu_);
    // Shut down but not closed: a pump blocked in recv returns and ends, while the descriptor
    // stays valid until the destructor closes it.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  void Accept() {
    while (!stopping_) {
      int c = ::accept(listen_, nullptr, nullptr);
      if (c < 0) return;
      if (!online_) {
        ::close(c);
        continue;
      }
      int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(target_);
      if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(c);
        ::close(s);
        continue;
      }
      // Both sockets and both pumps are recorded under one lock, so DropAll never sees half a
      // connection. Each pump carries one direction.
      std::lock_guard lock(mu_);
      open_.push_back(c);
      open_.push_back(s);
      pumps_.emplace_back([this, c, s] { Pump(c, s); });
      pumps_.emplace_back([this, c, s] { Pump(s, c); });
    }
  }
  void Pump(int from, int to) {
    char buf[16384];
    while (true) {
      ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n <= 0) break;
      // MSG_NOSIGNAL turns a write to a vanished peer into an error return; otherwise SIGPIPE
      // would end the whole test process. Both sockets are shut down after the loop, so the pump
      // of the other direction stops too.
      if (::send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::shutdown(to, SHUT_RDWR);
    ::shutdown(from, SHUT_RDWR);
  }

  uint16_t target_;
  uint16_t port_ = 0;
  int listen_ = -1;
  std::atomic<bool> online_{true};
  std::atomic<bool> stopping_{false};
  std::thread accepter_;
  std::mutex mu_;
  std::vector<int> open_;
  std::vector<std::thread> pumps_;
};

// Waits up to `limit` for `ok`, polling; true when it held.
inline bool Eventually(
    const std::function<bool()>& ok,
    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last check catches a condition that came true during the final sleep, and means `ok` runs
  // at least once even with a zero limit. `ok` must bear being called repeatedly.
  return ok();
}

}  // namespace orvane::runtime::testing

#endif  // ORVANE_RUNTIME_SYNCDRIVER_SYNC_TEST_UTIL_H_
