// A client of the local server for benchmarks: one keep-alive connection
// sending requests one after the other, as the page's fetches do, with the
// launch's token.
#ifndef ORVANE_BENCH_API_CLIENT_H_
#define ORVANE_BENCH_API_CLIENT_H_

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <string>

#include "runtime/server.h"

namespace orvane::bench {

class ApiClient {
 public:
  explicit ApiClient(const runtime::Server& server)
      : token_(server.token()), host_(server.Address()) {
    const auto port =
        static_cast<uint16_t>(std::stoi(host_.substr(host_.rfind(':') + 1)));
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    socket_.set_option(boost::asio::ip::tcp::no_delay(true));
  }

  // The answer's status; its body is last().
  int Send(const std::string& method, const std::string& target,
           const std::string& body = {}) {
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + host_ +
                      "\r\nAuthorization: Bearer " + token_ + "\r\n";
    if (!body.empty()) {
      req += "Content-Type: application/json\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n";
    }
    req += "\r\n" + body;
    boost::asio::write(socket_, boost::asio::buffer(req));
    boost::beast::http::response<boost::beast::http::string_body> res;
    boost::beast::http::read(socket_, buf_, res);
    last_ = std::move(res.body());
    return res.result_int();
  }
  const std::string& last() const { return last_; }

 private:
  std::string token_;
  std::string host_;
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_{ioc_};
  boost::beast::flat_buffer buf_;
  std::string last_;
};

}  // namespace orvane::bench

#endif  // ORVANE_BENCH_API_CLIENT_H_
