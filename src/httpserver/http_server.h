// The HTTP/1.1 server under the local API: one listening socket, one thread per
// connection (small stacks), a deadline for the request head, bodies streamed
// both ways, HEAD answered by running the GET handler without sending the body,
// and a registry of connections so that shut-down can first let open requests
// finish and then close whatever is left.
//
// Any local program can connect, token or not, so no client may hold the
// server: connections are capped (those over the cap get 503 at once), an
// answer never waits for a body the handler did not read (the connection is
// closed after it instead), and the accept loop backs off while the process is
// out of file descriptors. When the server is told which requests come from
// the person (`trusted`), or that a client which sends its requests whole
// counts as one (`whole_request_bytes`), the connections that never earned
// trust are held to less: part of the cap is kept for the trusted, their
// requests must come sooner and their idle keep-alive connections are closed
// soon, one client port range may hold only a few of them, and a new
// connection that finds the server full pushes out the longest-waiting of them
// rather than being turned away.
//
// A request's cancellation token fires when its client closes the connection
// (or a write to it fails) and when the server is closed.
#ifndef ORVANE_HTTPSERVER_HTTP_SERVER_H_
#define ORVANE_HTTPSERVER_HTTP_SERVER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "httpserver/http_request.h"
#include "httpserver/http_response.h"

namespace orvane::httpserver {

using Handler = std::function<void(ResponseWriter&, Request&)>;

struct HttpServerOptions {
  // From the moment a connection waits for a request until its head has been
  // read; a slow or idle client is disconnected after it. Nothing else is
  // timed, so event streams and relayed answers may stay open.
  std::chrono::milliseconds header_timeout{10'000};
  size_t thread_stack_bytes = 1 << 20;
  uint32_t max_header_bytes = 64 * 1024;
  // Connections served at once, idle ones included; one page opens a handful
  // (six at most per host in a browser, plus its event streams).
  size_t max_connections = 256;
  // After the grace of Shutdown, how long to wait for the cancelled requests
  // to end before leaving them behind.
  std::chrono::milliseconds close_wait{2'000};

  // True for a request that proves it comes from the person (it carries the
  // session's token or cookie); a connection that carried one is trusted from
  // then on. Unset, and `whole_request_bytes` 0: every connection counts as
  // trusted.
  std::function<bool(const Request&)> trusted = nullptr;
  // For a server whose clients carry no such proof: above 0, a connection is
  // trusted once it has sent a request whole. A body of up to this many bytes
  // with its length declared is read before the handler runs, within the
  // head's time; a longer one or one of unknown length is the handler's to
  // read, and earns the trust once all of it has been read. A client that
  // sends half a request and waits never gets there.
  size_t whole_request_bytes = 0;
  // How long a connection that has not earned trust may take to send a
  // request (its head, and the body read before the handler), from when it
  // began to wait for it.
  std::chrono::milliseconds untrusted_request_timeout{10'000};
  // Of max_connections, how many only trusted connections may hold; an
  // untrusted request over the rest is answered 503 and its connection closed.
  // (With `whole_request_bytes`, untrusted requests are those whose body the
  // handler reads.)
  size_t reserved_connections = 32;
  // How long an untrusted connection may wait for its next request after the
  // first one.
  std::chrono::milliseconds untrusted_idle_timeout{2'000};
  // Untrusted connections one client port range may hold (the same address,
  // ports alike but for their low bits: a program opening many connections
  // gets neighbouring ports).
  size_t max_untrusted_per_range = 32;
  int client_port_range_bits = 10;
};

class HttpServer {
 public:
  // Binds the literal IP address `ip` (IPv4 or IPv6) at `port` (0: any free
  // port). Serving begins with Start.
  static base::Result<std::unique_ptr<HttpServer>> Listen(
      std::string_view ip, uint16_t port, Handler handler,
      HttpServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The bound address as "127.0.0.1:43121" or "[::1]:43121".
  std::string Address() const;
  uint16_t port() const;

  void Start();
  // Stops accepting, closes idle connections, lets requests in progress run for
  // up to `grace`, then closes every connection and cancels every request, and
  // waits up to `close_wait` for them to end. kDeadline when connections
  // outlasted the grace ("%d connection(s) still open after the grace period;
  // closed") or a request did not end even then ("%d request(s) still running
  // after the grace period and the forced close; left behind"): such a
  // request's thread goes on alone, and what its handler uses must outlive it.
  // Only the first call does anything.
  base::Status Shutdown(std::chrono::milliseconds grace);
  // Shutdown without grace.
  base::Status Close() { return Shutdown(std::chrono::milliseconds(0)); }

  // Connections open now (for tests and shut-down reports).
  size_t OpenConnections() const;
  // Accepts that failed for want of file descriptors or memory, since start.
  uint64_t AcceptFailures() const;
  // Connections closed to make room for a new one, and requests turned away
  // because untrusted connections had their share, since start.
  uint64_t Evictions() const;
  uint64_t UntrustedRefusals() const;

  struct Impl;

 private:
  explicit HttpServer(std::shared_ptr<Impl> impl);
  // Shared with the connection threads, so that one left behind by Shutdown
  // never outlives it.
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvane::httpserver

#endif  // ORVANE_HTTPSERVER_HTTP_SERVER_H_
