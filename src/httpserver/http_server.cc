#include "httpserver/http_server.h"

#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/memory.h"

namespace orvane::httpserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// An answer flushed or grown past this is sent chunked instead of with a
// length.
constexpr size_t kWriteBuffer = 64 * 1024;
// The room a connection's read buffer starts with.
constexpr size_t kFirstRead = 8 * 1024;
// After an answer whose request body went unread, what the client still sends
// is read and dropped for this long and up to this much before the connection
// closes (see Linger).
constexpr auto kLinger = std::chrono::seconds(1);
constexpr size_t kDrainLimit = 256 * 1024;
// The accept loop's pause after a failure for want of descriptors or memory:
// doubled at each further failure, up to the most.
constexpr auto kFirstBackoff = std::chrono::milliseconds(5);
constexpr auto kMostBackoff = std::chrono::milliseconds(1000);
// The longest a new connection waits for connections pushed out to end, when
// they fill the table.
constexpr auto kPushedOutWait = std::chrono::milliseconds(1000);

bool BodylessStatus(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// Starts `fn` on a joinable thread with the given stack size.
base::Result<pthread_t> StartThread(size_t stack_bytes,
                                    std::function<void()> fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  auto* heap = new std::function<void()>(std::move(fn));
  pthread_t t;
  int rc = pthread_create(
      &t, &attr,
      [](void* arg) -> void* {
        std::unique_ptr<std::function<void()>> f(
            static_cast<std::function<void()>*>(arg));
        (*f)();
        return nullptr;
      },
      heap);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete heap;
    return base::Fail(base::ErrorKind::kIo,
                      "start connection thread: error " + std::to_string(rc));
  }
  return t;
}

}  // namespace

struct Conn {
  Conn(uint64_t id, tcp::socket s, std::string peer, std::string range)
      : id(id),
        socket(std::move(s)),
        fd(socket.native_handle()),
        peer(std::move(peer)),
        range(std::move(range)) {}
  uint64_t id;
  tcp::socket socket;
  int fd;
  const std::string peer;  // the client's address
  // The client's address and port range (see HttpServerOptions).
  const std::string range;
  pthread_t thread{};
  // Guarded by Impl::mu.
  bool idle = true;        // waiting for the first byte of a request
  bool serving = false;    // a request of it is being answered
  bool requested = false;  // it sent a request
  bool trusted = false;    // it carried a request from the person
  bool evicted = false;    // closed to make room; on its way out
  bool hung_up = false;    // the client was seen to hang up
  Clock::time_point waiting_since = Clock::now();
  std::optional<base::CancelSource> request;  // the request being served
};

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  Handler handler;
  HttpServerOptions options;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  // The address bound, kept from the start: the Host check of every request
  // asks for the port, which would otherwise be a system call each time.
  tcp::endpoint local;
  int stop_fd = -1;   // eventfd: wakes the accept loop and the monitor
  int epoll_fd = -1;  // watches connections for the client's hang-up
  std::thread accept_thread;
  std::thread monitor_thread;
  base::CancelSource root;

  mutable std::mutex mu;
  std::condition_variable cv;
  std::map<uint64_t, std::shared_ptr<Conn>> conns;
  std::vector<pthread_t>
      ended;  // threads of closed connections, not yet joined
  uint64_t next_id = 1;
  bool started = false;
  bool shutting_down = false;
  bool stopped = false;
  // Shutdown gave up waiting: the connections still open run on alone
  // (their threads detached) and the monitor has ended.
  bool abandoned = false;
  std::atomic<uint64_t> accept_failures{0};
  std::atomic<uint64_t> evictions{0};
  std::atomic<uint64_t> untrusted_refusals{0};

  ~Impl() {
    if (stop_fd >= 0) ::close(stop_fd);
    if (epoll_fd >= 0) ::close(epoll_fd);
  }

  void AcceptLoop();
  void MonitorLoop();
  void Serve(const std::shared_ptr<Conn>& c);
  // The handler, with what it throws answered 500.
  void RunHandler(ResponseWriter& w, Request& req);
  void JoinEnded();
  // Under mu: connections not on their way out, all, or untrusted ones that
  // sent a request (of one range when `range` is given).
  size_t Live() const;
  size_t UntrustedLive(const std::string* range) const;
  // Under mu: closes the untrusted connection that has waited longest for a
  // request, if there is one.
  bool EvictOne();
  // Under mu: whether an untrusted request on `c` is over its share.
  bool UntrustedOverShare(const Conn& c) const;
  // Whether connections must earn trust (see HttpServerOptions::trusted).
  bool Guarded() const {
    return options.trusted != nullptr || options.whole_request_bytes > 0;
  }
  void WakeMonitor() {
    uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(stop_fd, &one, sizeof one);
  }
};

namespace {

bool OutOfResources(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  const int e = ec.value();
  return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

// The answer to a connection over the cap, sent without a thread: a small
// write that never blocks, then the close.
constexpr std::string_view kBusyBody =
    "{\"error\":\"too many open connections\"}\n";

void RefuseBusy(tcp::socket& socket) {
  static const std::string kBusy = [] {
    return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: "
           "application/json; charset=utf-8\r\nX-Content-Type-Options: "
           "nosniff\r\nRetry-After: 1\r\nConnection: close\r\n"
           "Content-Length: " +
           std::to_string(kBusyBody.size()) + "\r\n\r\n" +
           std::string(kBusyBody);
  }();
  const int fd = socket.native_handle();
  [[maybe_unused]] auto sent =
      ::send(fd, kBusy.data(), kBusy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  // Bytes the client already sent are read first: a close over unread bytes
  // resets the connection, which can destroy the answer before it is read.
  char scratch[4096];
  for (int i = 0; i < 16; ++i) {
    if (::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) <= 0) break;
  }
  ::shutdown(fd, SHUT_WR);
  boost::system::error_code ec;
  socket.close(ec);
}

// Ends a connection after an answer whose request body went unread. The write
// side is shut so the client sees the answer complete; what the client still
// sends is read and dropped for a short while, since closing over unread bytes
// would reset the connection and could destroy the answer before the client
// reads it. Nothing here waits for the body itself.
void Linger(Conn& c) {
  ::shutdown(c.fd, SHUT_WR);
  const auto deadline = Clock::now() + kLinger;
  size_t drained = 0;
  char scratch[8192];
  while (drained < kDrainLimit) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{c.fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) break;
    ssize_t n = ::recv(c.fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
}

// Reads the body of the request whose head `parser` has read into `out`,
// whole, before `deadline` (sending "100 Continue" first when the client
// waits for it); false when it did not all come in time or the connection
// failed. For a body of a declared length the caller has checked.
bool ReadBodyEarly(Conn& c, beast::flat_buffer& buf,
                   http::request_parser<http::buffer_body>& parser,
                   bool expect_continue, Clock::time_point deadline,
                   std::string* out) {
  if (parser.is_done()) return true;  // no body
  const size_t length =
      static_cast<size_t>(parser.content_length().value_or(0));
  out->assign(length, '\0');
  boost::system::error_code ec;
  if (expect_continue) {
    static constexpr std::string_view kContinue =
        "HTTP/1.1 100 Continue\r\n\r\n";
    asio::write(c.socket, asio::buffer(kContinue.data(), kContinue.size()), ec);
    if (ec) return false;
  }
  c.socket.non_blocking(true, ec);
  size_t got = 0;
  while (!parser.is_done()) {
    parser.get().body().data = out->data() + got;
    parser.get().body().size = length - got;
    http::read_some(c.socket, buf, parser, ec);
    if (ec == http::error::need_buffer) ec = {};
    got = length - parser.get().body().size;
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      if (left.count() <= 0) break;
      pollfd p{c.fd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()) + 1);
      continue;
    }
    if (ec) break;
  }
  c.socket.non_blocking(false, ec);
  out->resize(got);
  return parser.is_done();
}

// How the read of a request's head ended.
enum class HeadRead {
  kWhole,  // the head is in the parser
  kBad,    // malformed, or cut off by the client: answered 400
  kGone,   // closed or reset before a byte, failed, or out of time
};

// Reads the head of the next request into `parser`, from what `buf` holds
// and then from the socket, without blocking but in poll, until `deadline`.
// What follows the head stays in `buf`. `got_bytes` runs after each read
// that brought bytes.
template <typename GotBytes>
HeadRead ReadHead(int fd, beast::flat_buffer& buf,
                  http::request_parser<http::buffer_body>& parser,
                  Clock::time_point deadline, const GotBytes& got_bytes) {
  // Between requests the next one has mostly not come yet: a wait comes
  // before the first read rather than after a read that finds nothing.
  bool wait_first = buf.size() == 0;
  for (;;) {
    if (buf.size() > 0) {
      boost::system::error_code ec;
      const size_t used = parser.put(buf.data(), ec);
      buf.consume(used);
      if (ec && ec != http::error::need_more) return HeadRead::kBad;
      if (parser.is_header_done()) return HeadRead::kWhole;
    }
    if (wait_first) {
      wait_first = false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      if (left.count() <= 0) return HeadRead::kGone;
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    }
    const size_t room = std::max<size_t>(
        512,
        std::min(buf.capacity() - buf.size(), buf.max_size() - buf.size()));
    auto space = buf.prepare(room);
    const ssize_t n = ::recv(fd, space.data(), space.size(), MSG_DONTWAIT);
    if (n > 0) {
      buf.commit(static_cast<size_t>(n));
      got_bytes();
      continue;
    }
    if (n == 0) {
      // The client's end: a head it began and never finished is malformed.
      return buf.size() > 0 || parser.got_some() ? HeadRead::kBad
                                                 : HeadRead::kGone;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return HeadRead::kGone;
    wait_first = true;
  }
}

}  // namespace

// Reads a request body through the parser, one piece at a time.
class ConnBody : public BodySource {
 public:
  ConnBody(Conn& c, beast::flat_buffer& buf,
           http::request_parser<http::buffer_body>& parser,
           bool expect_continue)
      : c_(c), buf_(buf), parser_(parser), expect_continue_(expect_continue) {}

  base::Result<size_t> Read(char* out, size_t n) override {
    if (n == 0 || parser_.is_done()) return size_t{0};
    if (expect_continue_) {
      expect_continue_ = false;
      boost::system::error_code ec;
      static constexpr std::string_view kContinue =
          "HTTP/1.1 100 Continue\r\n\r\n";
      asio::write(c_.socket, asio::buffer(kContinue.data(), kContinue.size()),
                  ec);
      if (ec)
        return base::Fail(base::ErrorKind::kIo,
                          "read request body: " + ec.message());
    }
    for (;;) {
      parser_.get().body().data = out;
      parser_.get().body().size = n;
      boost::system::error_code ec;
      http::read_some(c_.socket, buf_, parser_, ec);
      if (ec == http::error::need_buffer) ec = {};
      size_t got = n - parser_.get().body().size;
      if (ec) {
        failed_ = true;
        return base::Fail(base::ErrorKind::kIo,
                          "read request body: " + ec.message());
      }
      read_ += got;
      if (got > 0 || parser_.is_done()) return got;
    }
  }

  bool failed() const { return failed_; }
  uint64_t read() const { return read_; }

 private:
  Conn& c_;
  beast::flat_buffer& buf_;
  http::request_parser<http::buffer_body>& parser_;
  bool expect_continue_;
  bool failed_ = false;
  uint64_t read_ = 0;
};

// Sends the answer: held back until flushed or large, so that a small answer
// goes out in one piece with its length.
class SocketWriter : public ResponseWriter {
 public:
  SocketWriter(Conn& c, bool head, bool keep_alive, bool http10,
               base::CancelSource* request)
      : c_(c),
        head_(head),
        keep_alive_(keep_alive),
        http10_(http10),
        request_(request) {}

  void WriteHeader(int status) override {
    if (wrote_header()) return;
    status_ = status;
    sent_ = headers_;
  }

  base::Status Write(std::string_view data) override {
    WriteHeader(200);
    if (failed_) return Gone();
    if (head_ || BodylessStatus(status_)) {
      counted_ += data.size();
      return base::Ok();
    }
    if (!committed_ && buf_.size() + data.size() <= kWriteBuffer) {
      buf_.append(data);
      return base::Ok();
    }
    if (!committed_) ORVANE_RETURN_IF_ERROR(Commit(false));
    return SendBody(data);
  }

  base::Status Flush() override {
    WriteHeader(200);
    if (failed_) return Gone();
    if (!committed_) ORVANE_RETURN_IF_ERROR(Commit(false));
    return base::Ok();
  }

  void Abort() override {
    failed_ = true;
    keep_alive_ = false;
    if (request_ != nullptr) request_->Cancel();
  }

  // Ends the answer after the handler returned.
  void Finish() {
    WriteHeader(200);
    if (failed_) return;
    if (!committed_) {
      if (!Commit(true)) return;
    }
    if (chunked_) {
      static constexpr std::string_view kLast = "0\r\n\r\n";
      Send({asio::buffer(kLast.data(), kLast.size())});
    }
    if (declared_ && !head_ && sent_bytes_ != *declared_) keep_alive_ = false;
  }

  bool keep_alive() const { return keep_alive_ && !failed_; }
  // The body bytes the answer has sent so far.
  uint64_t sent() const { return sent_bytes_; }
  // Has effect while the head has not been sent; the connection closes anyway.
  void DisableKeepAlive() { keep_alive_ = false; }

 private:
  static base::Error GoneError() {
    return base::Error(base::ErrorKind::kIo, "client went away");
  }
  static std::unexpected<base::Error> Gone() {
    return std::unexpected(GoneError());
  }

  base::Status Commit(bool final) {
    committed_ = true;
    std::string head;
    head.reserve(256);
    head += "HTTP/1.1 ";
    head += std::to_string(status_);
    head += ' ';
    std::string_view reason =
        http::obsolete_reason(static_cast<http::status>(status_));
    head += reason.empty() ? "Status" : reason;
    head += "\r\n";
    bool bodyless = BodylessStatus(status_);
    if (auto cl = sent_.Get("Content-Length"); cl && !bodyless) {
      try {
        declared_ = std::stoull(std::string(*cl));
      } catch (...) {
        sent_.Del("Content-Length");
      }
    }
    sent_.Del("Transfer-Encoding");
    sent_.Del("Connection");
    for (const auto& [k, v] : sent_.fields()) {
      head += k;
      head += ": ";
      head += v;
      head += "\r\n";
    }
    if (!bodyless && !declared_) {
      if (final) {
        head += "Content-Length: ";
        head += std::to_string(head_ ? counted_ : buf_.size());
        head += "\r\n";
      } else if (head_) {
        // A flushed HEAD answer has no known length; nothing follows it.
      } else if (http10_) {
        keep_alive_ =
            false;  // the end of the body is the end of the connection
      } else {
        chunked_ = true;
        head += "Transfer-Encoding: chunked\r\n";
      }
    }
    if (!keep_alive_) {
      head += "Connection: close\r\n";
    } else if (http10_) {
      head += "Connection: keep-alive\r\n";
    }
    head += "\r\n";
    if (head_ || bodyless || buf_.empty()) {
      buf_.clear();
      return Send({asio::buffer(head)});
    }
    std::string body = std::move(buf_);
    buf_.clear();
    if (!chunked_) {
      if (declared_ && body.size() > *declared_) {
        body.resize(*declared_);
        keep_alive_ = false;
      }
      sent_bytes_ += body.size();
      return Send({asio::buffer(head), asio::buffer(body)});
    }
    ORVANE_RETURN_IF_ERROR(Send({asio::buffer(head)}));
    return SendBody(body);
  }

  base::Status SendBody(std::string_view data) {
    if (data.empty()) return base::Ok();
    if (declared_ && sent_bytes_ + data.size() > *declared_) {
      // More than the declared length would corrupt the framing of the next
      // answer on this connection.
      keep_alive_ = false;
      return base::Fail(base::ErrorKind::kInvalidArgument,
                        "answer longer than its Content-Length");
    }
    sent_bytes_ += data.size();
    if (!chunked_) return Send({asio::buffer(data.data(), data.size())});
    char size[24];
    int len = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return Send({asio::buffer(size, static_cast<size_t>(len)),
                 asio::buffer(data.data(), data.size()),
                 asio::buffer("\r\n", 2)});
  }

  base::Status Send(std::initializer_list<asio::const_buffer> buffers) {
    if (failed_) return Gone();
    boost::system::error_code ec;
    asio::write(c_.socket, std::vector<asio::const_buffer>(buffers), ec);
    if (ec) {
      failed_ = true;
      if (request_ != nullptr) request_->Cancel();
      return Gone();
    }
    return base::Ok();
  }

  Conn& c_;
  bool head_;
  bool keep_alive_;
  bool http10_;
  base::CancelSource* request_;
  HeaderMap sent_;
  std::string buf_;
  size_t counted_ = 0;
  uint64_t sent_bytes_ = 0;
  std::optional<uint64_t> declared_;
  bool committed_ = false;
  bool chunked_ = false;
  bool failed_ = false;
};

HttpServer::HttpServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { (void)Close(); }

base::Result<std::unique_ptr<HttpServer>> HttpServer::Listen(
    std::string_view ip, uint16_t port, Handler handler,
    HttpServerOptions options) {
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(std::string(ip), ec);
  if (ec)
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "listen: bad address " + std::string(ip));
  auto impl = std::make_shared<Impl>();
  impl->handler = std::move(handler);
  impl->options = options;
  tcp::endpoint ep(addr, port);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && addr.is_v6())
    impl->acceptor.set_option(asio::ip::v6_only(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) impl->acceptor.non_blocking(true, ec);
  if (!ec) impl->local = impl->acceptor.local_endpoint(ec);
  if (ec) {
    return base::Fail(base::ErrorKind::kIo, "listen tcp " + std::string(ip) +
                                                ":" + std::to_string(port) +
                                                ": " + ec.message());
  }
  impl->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  impl->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (impl->stop_fd < 0 || impl->epoll_fd < 0) {
    return base::Fail(base::ErrorKind::kIo, "listen: eventfd or epoll failed");
  }
  epoll_event ev{};
  ev.events =
      EPOLLIN | EPOLLET;  // every write to stop_fd wakes the monitor once
  ev.data.u64 = 0;
  ::epoll_ctl(impl->epoll_fd, EPOLL_CTL_ADD, impl->stop_fd, &ev);
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

std::string HttpServer::Address() const {
  const tcp::endpoint& ep = impl_->local;
  std::string host = ep.address().to_string();
  if (ep.address().is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

uint16_t HttpServer::port() const { return impl_->local.port(); }

void HttpServer::Start() {
  std::lock_guard lock(impl_->mu);
  if (impl_->started || impl_->shutting_down) return;
  impl_->started = true;
  impl_->accept_thread =
      std::thread([impl = impl_.get()] { impl->AcceptLoop(); });
  impl_->monitor_thread =
      std::thread([impl = impl_.get()] { impl->MonitorLoop(); });
}

size_t HttpServer::OpenConnections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->conns.size();
}

uint64_t HttpServer::AcceptFailures() const {
  return impl_->accept_failures.load();
}

uint64_t HttpServer::Evictions() const { return impl_->evictions.load(); }

uint64_t HttpServer::UntrustedRefusals() const {
  return impl_->untrusted_refusals.load();
}

size_t HttpServer::Impl::Live() const {
  size_t n = 0;
  for (const auto& [id, c] : conns) n += c->evicted ? 0 : 1;
  return n;
}

size_t HttpServer::Impl::UntrustedLive(const std::string* range) const {
  size_t n = 0;
  for (const auto& [id, c] : conns) {
    if (c->evicted || c->trusted || !c->requested) continue;
    if (range == nullptr || c->range == *range) ++n;
  }
  return n;
}

bool HttpServer::Impl::EvictOne() {
  Conn* oldest = nullptr;
  for (const auto& [id, c] : conns) {
    if (c->evicted || c->trusted || c->serving) continue;
    if (oldest == nullptr || c->waiting_since < oldest->waiting_since)
      oldest = c.get();
  }
  if (oldest == nullptr) return false;
  oldest->evicted = true;
  // Only its reading is ended: its thread still reads what the client has
  // sent before it meets the end, so a whole request that only waited for
  // its thread to run (or to say it was whole) is still answered.
  ::shutdown(oldest->fd, SHUT_RD);
  ++evictions;
  return true;
}

bool HttpServer::Impl::UntrustedOverShare(const Conn& c) const {
  const size_t share =
      options.max_connections -
      std::min(options.reserved_connections, options.max_connections);
  return c.evicted || UntrustedLive(nullptr) > share ||
         UntrustedLive(&c.range) > options.max_untrusted_per_range;
}

base::Status HttpServer::Shutdown(std::chrono::milliseconds grace) {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    if (s.stopped) return base::Ok();
    s.stopped = true;
    s.shutting_down = true;
  }
  s.cv.notify_all();
  s.WakeMonitor();
  if (s.accept_thread.joinable()) s.accept_thread.join();
  boost::system::error_code ec;
  s.acceptor.close(ec);

  base::Status result = base::Ok();
  std::unique_lock lock(s.mu);
  for (auto& [id, c] : s.conns) {
    if (c->idle) ::shutdown(c->fd, SHUT_RDWR);
  }
  auto all_ended = [&] { return s.conns.empty(); };
  if (!s.cv.wait_for(lock, grace, all_ended)) {
    const size_t open = s.conns.size();
    s.root.Cancel();
    for (auto& [id, c] : s.conns) {
      ::shutdown(c->fd, SHUT_RDWR);
      if (c->request) c->request->Cancel();
    }
    if (s.cv.wait_for(lock, s.options.close_wait, all_ended)) {
      result = base::Fail(
          base::ErrorKind::kDeadline,
          fmt::format(
              "{} connection(s) still open after the grace period; closed",
              open));
    } else {
      // A handler that ignores its cancellation would hold shut-down for
      // ever. Its thread is left to end alone; it keeps this Impl alive.
      for (auto& [id, c] : s.conns) pthread_detach(c->thread);
      s.abandoned = true;
      result = base::Fail(base::ErrorKind::kDeadline,
                          fmt::format("{} request(s) still running after the "
                                      "grace period and the forced close; "
                                      "left behind",
                                      s.conns.size()));
    }
  }
  lock.unlock();
  s.JoinEnded();
  s.WakeMonitor();
  if (s.monitor_thread.joinable()) s.monitor_thread.join();
  return result;
}

void HttpServer::Impl::JoinEnded() {
  std::vector<pthread_t> threads;
  {
    std::lock_guard lock(mu);
    threads.swap(ended);
  }
  for (pthread_t t : threads) pthread_join(t, nullptr);
}

void HttpServer::Impl::AcceptLoop() {
  const int listen_fd = acceptor.native_handle();
  std::chrono::milliseconds backoff{0};
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    // While backing off only the stop is watched: the listener stays readable
    // as long as the connection that could not be taken waits.
    int rc = backoff.count() > 0
                 ? ::poll(&fds[1], 1, static_cast<int>(backoff.count()))
                 : ::poll(fds, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      base::Logf("http", "poll listener: {}", std::strerror(errno));
      return;
    }
    if (fds[1].revents != 0) return;
    boost::system::error_code ec;
    tcp::socket socket(ioc);
    acceptor.accept(socket, ec);
    if (ec) {
      if (!OutOfResources(ec)) {
        backoff = std::chrono::milliseconds(0);
        continue;
      }
      ++accept_failures;
      if (backoff.count() == 0) {
        base::Logf("http", "accept: {} (waiting before the next try)",
                   ec.message());
      }
      backoff = backoff.count() == 0 ? kFirstBackoff
                                     : std::min(backoff * 2, kMostBackoff);
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    socket.set_option(tcp::no_delay(true), ec);
    std::string peer, range;
    if (auto ep = socket.remote_endpoint(ec); !ec) {
      peer = ep.address().to_string();
      range = peer + "/" +
              std::to_string(ep.port() >> options.client_port_range_bits);
    }
    JoinEnded();
    std::unique_lock lock(mu);
    if (shutting_down) continue;
    // A new connection on a full server pushes out the untrusted one that
    // has waited longest, when there is one.
    if (Live() >= options.max_connections && (!Guarded() || !EvictOne())) {
      RefuseBusy(socket);
      continue;
    }
    // Connections pushed out stay in the table until their threads end; a
    // bound on them keeps a flood of new connections from piling them up.
    // At the bound a newcomer waits a moment for them to go, accepting
    // nothing meanwhile, rather than being turned away: under a flood that
    // is re-opened as fast as it is pushed out, the table is at its bound
    // more often than not.
    const size_t bound = options.max_connections + options.reserved_connections;
    if (conns.size() >= bound) {
      cv.wait_for(lock, kPushedOutWait,
                  [&] { return shutting_down || conns.size() < bound; });
      if (shutting_down) continue;
      if (conns.size() >= bound) {
        RefuseBusy(socket);
        continue;
      }
    }
    auto c = std::make_shared<Conn>(next_id++, std::move(socket),
                                    std::move(peer), std::move(range));
    // The thread shares this Impl, so that one Shutdown left behind never
    // outlives it; its connection goes first, while the Impl that owns the
    // connection's I/O context still stands.
    auto t = StartThread(options.thread_stack_bytes,
                         [self = shared_from_this(), c]() mutable {
                           self->Serve(c);
                           c.reset();
                         });
    if (!t) {
      base::Log("http", t.error().message());
      RefuseBusy(c->socket);
      continue;
    }
    c->thread = *t;
    conns.emplace(c->id, c);
  }
}

void HttpServer::Impl::MonitorLoop() {
  epoll_event events[32];
  for (;;) {
    int n = ::epoll_wait(epoll_fd, events, 32, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard lock(mu);
    for (int i = 0; i < n; ++i) {
      uint64_t id = events[i].data.u64;
      if (id == 0) {
        if (stopped && (conns.empty() || abandoned)) return;
        continue;
      }
      auto it = conns.find(id);
      if (it == conns.end()) continue;
      it->second->hung_up = true;
      if (it->second->request) it->second->request->Cancel();
    }
    if (stopped && (conns.empty() || abandoned)) return;
  }
}

void HttpServer::Impl::RunHandler(ResponseWriter& w, Request& req) {
  try {
    handler(w, req);
  } catch (const std::exception& e) {
    base::Logf("http", "handler for {} {} threw: {}", req.method(), req.path(),
               e.what());
    if (!w.wrote_header()) {
      w.headers().clear();
      w.headers().Set("Content-Type", "text/plain; charset=utf-8");
      w.WriteHeader(500);
      (void)w.Write("internal server error");
    }
  }
}

void HttpServer::Impl::Serve(const std::shared_ptr<Conn>& c) {
  beast::flat_buffer buf;
  // Reads take what room the buffer has (512 bytes at the least): with a
  // few kilobytes, a small request's head and body come in one read instead
  // of two.
  buf.reserve(kFirstRead);
  bool served_any = false;
  // The monitor learns of the client's hang-up from here on, once per
  // connection rather than once per request (two system calls each): it
  // cancels the request running then, if any. Edge-triggered, so that a
  // hang-up between requests wakes it once and the next read meets the end.
  {
    epoll_event ev{};
    ev.events = EPOLLRDHUP | EPOLLET;
    ev.data.u64 = c->id;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, c->fd, &ev);
  }
  for (;;) {
    http::request_parser<http::buffer_body> parser;
    parser.header_limit(options.max_header_bytes);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    auto wait = options.header_timeout;
    {
      std::lock_guard lock(mu);
      if (shutting_down) break;
      c->idle = true;
      c->serving = false;
      // A new connection has waited since it was accepted.
      if (served_any) c->waiting_since = Clock::now();
      // A client that never showed the token keeps no idle connection for
      // long, and must send what it sends soon.
      if (Guarded() && !c->trusted) {
        wait = std::min(wait, options.untrusted_request_timeout);
        if (served_any) wait = std::min(wait, options.untrusted_idle_timeout);
      }
    }
    // The head is read with calls that never block, so that the deadline
    // can be kept with poll, while the socket itself stays blocking for the
    // body and the answer: switching its mode cost two system calls a request.
    boost::system::error_code ec;
    const auto deadline = Clock::now() + wait;
    const HeadRead got = ReadHead(c->fd, buf, parser, deadline, [&] {
      std::lock_guard lock(mu);
      c->idle = false;
    });
    const bool ok = got == HeadRead::kWhole;
    const bool bad = got == HeadRead::kBad;
    if (!ok) {
      if (bad) {
        static constexpr std::string_view kBad =
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; "
            "charset=utf-8\r\n"
            "Connection: close\r\nContent-Length: 11\r\n\r\nbad request";
        asio::write(c->socket, asio::buffer(kBad.data(), kBad.size()), ec);
      }
      break;
    }

    auto& msg = parser.get();
    HeaderMap headers;
    for (const auto& f : msg) headers.Add(f.name_string(), f.value());
    std::string method(msg.method_string());
    const bool head = method == "HEAD";
    const bool http10 = msg.version() < 11;
    bool keep_alive = msg.keep_alive();
    bool expect_continue =
        EqualFold(headers.GetOr("Expect"), "100-continue") && !http10;

    // Where requests must come whole to earn trust, a small body is read
    // before anything else, within the time the head had: a client that
    // sends half of one is dropped here, never reaching a handler.
    const bool read_early =
        options.whole_request_bytes > 0 && !parser.chunked() &&
        parser.content_length().value_or(0) <= options.whole_request_bytes;
    std::string early;
    if (read_early) {
      if (!ReadBodyEarly(*c, buf, parser, expect_continue, deadline, &early))
        break;
      expect_continue = false;
    }
    ConnBody body(*c, buf, parser, expect_continue);
    StringBody early_body(early);
    Request req(method, std::string(msg.target()), std::move(headers),
                read_early ? static_cast<BodySource*>(&early_body) : &body);
    req.set_remote_address(c->peer);
    if (auto len = parser.content_length()) {
      req.set_content_length(*len);
    } else if (!parser.chunked()) {
      req.set_content_length(0);
    }
    served_any = true;
    // Decided before the lock: the test reads only the request.
    const bool trusted_request = !Guarded() || c->trusted || read_early ||
                                 (options.trusted && options.trusted(req));
    bool refused = false;
    base::CancelSource* request_source;
    {
      std::lock_guard lock(mu);
      c->serving = true;
      c->requested = true;
      if (trusted_request) {
        c->trusted = true;
      } else {
        refused = UntrustedOverShare(*c);
      }
      c->request.emplace(root.token());
      request_source = &*c->request;
      // A hang-up the monitor saw before this request was set up found
      // nothing to cancel; the request is cancelled from its start.
      if (c->hung_up) request_source->Cancel();
    }
    req.set_cancel(request_source->token());

    SocketWriter w(*c, head, keep_alive, http10, request_source);
    if (refused) {
      // The capacity left is kept for the person.
      ++untrusted_refusals;
      keep_alive = false;
      w.headers().Set("Content-Type", "application/json; charset=utf-8");
      w.headers().Set("X-Content-Type-Options", "nosniff");
      w.headers().Set("Retry-After", "1");
      w.WriteHeader(503);
      (void)w.Write(kBusyBody);
    } else {
      RunHandler(w, req);
    }
    {
      std::lock_guard lock(mu);
      if (shutting_down || c->evicted) keep_alive = false;
    }
    // A body the handler left unread is never waited for: a client that
    // declares one and never sends it would hold the answer and the thread.
    // The answer goes out at once and the connection ends after it.
    const bool unread = !parser.is_done() && !body.failed();
    if (unread || body.failed()) keep_alive = false;
    if (!keep_alive) w.DisableKeepAlive();
    w.Finish();
    // A request that carried or answered a large value leaves its memory
    // free in this thread's arena: it goes back to the system now, not when
    // the allocator next happens to trim.
    if (body.read() >= base::kLargeBlockBytes ||
        w.sent() >= base::kLargeBlockBytes) {
      base::GiveBackFreeMemory();
    }
    {
      std::lock_guard lock(mu);
      c->request.reset();
      // A body its handler read to the end made the request whole.
      if (options.whole_request_bytes > 0 && parser.is_done() && !body.failed())
        c->trusted = true;
    }
    if (unread) {
      Linger(*c);
      break;
    }
    if (!keep_alive || !w.keep_alive()) break;
  }
  ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c->fd, nullptr);
  boost::system::error_code ec;
  c->socket.shutdown(tcp::socket::shutdown_both, ec);
  std::lock_guard lock(mu);
  conns.erase(c->id);
  // A thread Shutdown left behind was detached; nobody joins it.
  if (!abandoned) ended.push_back(c->thread);
  cv.notify_all();
  if (stopped && conns.empty()) WakeMonitor();
}

}  // namespace orvane::httpserver
