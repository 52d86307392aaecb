// Shared pieces of the runtime tests: a profile in a temporary folder, an
// in-memory key store, and a plain HTTP/1.1 client over a real socket.
#ifndef ORVANE_RUNTIME_TEST_UTIL_H_
#define ORVANE_RUNTIME_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "crypto/keystore.h"
#include "net/http_headers.h"
#include "runtime/api/api_apps.h"
#include "runtime/runtime.h"
#include "runtime/server.h"

namespace orvane::runtime::testing {

// A string member of a JSON object, or "" when it is absent or not a string.
inline std::string Str(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

// A route's path with each of its keys ("{app}", "{uuid}", ...) filled with
// a sample value: the app's and the record's are the caller's.
inline std::string SamplePath(std::string path, std::string_view app,
                              std::string_view record) {
  for (auto [from, to] :
       {std::pair<std::string_view, std::string_view>{"{app}", app},
        {"{uuid}", record},
        {"{name}", "n1"},
        {"{view}", "v1"},
        {"{type}", "t1"},
        {"{rev}", "r1"},
        {"{att}", "a1"},
        {"{principal}", "p1"},
        {"{groupID}", "g1"},
        {"{userID}", "us1"}}) {
    if (auto at = path.find(from); at != std::string::npos)
      path.replace(at, from.size(), to);
  }
  return path;
}

class MemoryKeyStore : public crypto::KeyStore {
 public:
  base::Status Delete(std::string_view name) override {
    std::lock_guard lock(mu_);
    values_.erase(std::string(name));
    return base::Ok();
  }
  base::Result<std::string> Get(std::string_view name) override {
    std::lock_guard lock(mu_);
    auto it = values_.find(std::string(name));
    if (it == values_.end())
      return std::unexpected(crypto::ErrSecretNotFound());
    return it->second;
  }
  base::Status Set(std::string_view name, std::string_view value) override {
    std::lock_guard lock(mu_);
    values_[std::string(name)] = std::string(value);
    return base::Ok();
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> values_;
};

class TempDir {
 public:
  TempDir() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "orvane-rt-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct RawResponse {
  int status = 0;
  HeaderMap headers;
  std::string body;
};

// Sends `raw` (a whole request, head and body) on a new connection and reads
// one answer; `head` skips the body as an answer to HEAD has none.
inline RawResponse RawRoundTrip(uint16_t port, const std::string& raw,
                                bool head = false) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  asio::io_context ioc;
  asio::ip::tcp::socket s(ioc);
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(s, asio::buffer(raw));
  boost::beast::flat_buffer buf;
  http::response_parser<http::string_body> p;
  p.body_limit(64 << 20);
  if (head) p.skip(true);
  boost::system::error_code ec;
  http::read(s, buf, p, ec);
  RawResponse r;
  if (ec) return r;
  r.status = p.get().result_int();
  for (const auto& f : p.get()) r.headers.Add(f.name_string(), f.value());
  r.body = p.get().body();
  return r;
}

// A request with Host set to this server and the given extra header lines.
inline std::string RawRequest(std::string_view method, std::string_view target,
                              uint16_t port, std::string_view extra = "",
                              std::string_view body = "") {
  std::string r = std::string(method) + " " + std::string(target) +
                  " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                  "\r\nConnection: close\r\n" + std::string(extra);
  if (!body.empty())
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + std::string(body);
}

// An answer of the local API: its status and its JSON body.
struct Answer {
  int status = 0;
  json::Value body;
};

// A runtime (memory key store, local sign-in skipped) behind a server on a
// free loopback port with the app handlers registered; Call sends one request
// with the session token.
// A runtime for a test: an in-memory key store unless `opts` names one. A
// failure is reported and gives null.
inline std::shared_ptr<Runtime> NewTestRuntime(RuntimeOptions opts) {
  if (!opts.keystore) opts.keystore = std::make_shared<MemoryKeyStore>();
  auto rt = Runtime::New(std::move(opts));
  if (!rt) {
    ADD_FAILURE() << rt.error().message();
    return nullptr;
  }
  return *rt;
}

class ApiTest : public ::testing::Test {
 protected:
  void Start(ServeOptions so = {}) {
    rt_ = NewTestRuntime({.dir = dir_.path(), .skip_local_auth = true});
    ASSERT_NE(rt_, nullptr);
    RegisterAppHandlers(so.handlers);
    auto s = Server::Serve(rt_, "127.0.0.1:0", std::move(so));
    ASSERT_TRUE(s.has_value()) << s.error().message();
    server_ = std::move(*s);
    port_ = static_cast<uint16_t>(std::stoi(
        server_->Address().substr(server_->Address().rfind(':') + 1)));
  }

  Answer Call(std::string_view method, std::string_view target,
              std::string_view body = "") {
    std::string extra = "Authorization: Bearer " + server_->token() + "\r\n";
    auto r =
        RawRoundTrip(port_, RawRequest(method, target, port_, extra, body));
    Answer a{r.status, {}};
    auto parsed = json::Parse(r.body);
    EXPECT_TRUE(parsed.has_value()) << r.body;
    if (parsed) a.body = std::move(*parsed);
    return a;
  }

  TempDir dir_;
  std::shared_ptr<Runtime> rt_;
  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;
};

}  // namespace orvane::runtime::testing

#endif  // ORVANE_RUNTIME_TEST_UTIL_H_
