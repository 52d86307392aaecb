// Shared pieces of the record API tests: a runtime and server on a real
// loopback socket with the record handlers, one open app whose design the
// test writes, and clients for answers that are not one JSON value (file
// bodies, event streams).
#ifndef ORVANE_RUNTIME_API_RECORDS_TEST_UTIL_H_
#define ORVANE_RUNTIME_API_RECORDS_TEST_UTIL_H_

#include <poll.h>

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/read.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "design/application.h"
#include "design/bundle.h"
#include "model/json_codec.h"
#include "runtime/api/api_records.h"
#include "runtime/app/titles.h"
#include "runtime/test_util.h"
#include "security/identity.h"

namespace orvane::runtime::testing {

inline json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// The compact JSON of a member, or "<absent>".
inline std::string W(const json::Value* v) {
  return v != nullptr ? json::WriteCompact(*v) : std::string("<absent>");
}

inline std::string W(const json::Value& v) { return json::WriteCompact(v); }

// JSON text as an answer carries it: compact, each object's keys in lexical
// order.
inline std::string Sorted(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? json::WriteCanonical(*v) : std::string(text);
}

inline std::string ErrorOf(const Answer& a) { return Str(a.body, "error"); }

class RecordApiTest : public ApiTest {
 protected:
  void SetUp() override { StartRecords(); }

  // `more` registers further handlers beside the record API's.
  void StartRecords(RecordHandlerOptions options = {},
                    const std::function<void(HandlerTable&)>& more = {}) {
    ServeOptions so;
    RegisterRecordHandlers(so.handlers, options);
    if (more) more(so.handlers);
    Start(std::move(so));
    ASSERT_NE(rt_, nullptr);
    CreateOptions o;
    o.name = "Shop";
    o.seed_application = true;
    auto app = rt_->CreateApp(o);
    ASSERT_TRUE(app.has_value()) << app.error().message();
    app_ = *app;
    base_ = "/api/apps/" + app_->uuid;
  }

  // Replaces the application design's payload (its name stays "Shop").
  void SetApplication(std::string_view json) {
    const std::string uuid = app_->Bundle()->AppDocUUID();
    auto doc = app_->store->Get(uuid);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    json::Value payload = J(json);
    payload.as_object().Set("name", "Shop");
    doc->payload = payload.as_object();
    auto rev = app_->store->Update(*doc, doc->revision_id);
    ASSERT_TRUE(rev.has_value()) << rev.error().message();
  }

  void AddForm(std::string_view json) {
    model::Document doc;
    doc.app_uuid = app_->uuid;
    doc.type = std::string(design::kTypeForm);
    doc.payload = J(json).as_object();
    doc.title = Str(J(json), "documentType");
    auto rev = app_->store->Create(doc);
    ASSERT_TRUE(rev.has_value()) << rev.error().message();
  }

  // Writes a record through the store, as the app's current identity.
  model::Document Put(std::string type, std::string_view payload,
                      std::string parent = "",
                      model::IdentityList readers = std::nullopt) {
    model::Document doc;
    doc.app_uuid = app_->uuid;
    doc.type = std::move(type);
    doc.payload = J(payload).as_object();
    doc.title = DeriveTitle(*app_, doc.type, *doc.payload);
    if (!parent.empty()) doc.parent_uuid = parent;
    doc.security.readers = std::move(readers);
    auto rev = app_->store->Create(doc);
    EXPECT_TRUE(rev.has_value()) << rev.error().message();
    return doc;
  }

  // Acts from now on as an editor who is not the local user.
  void ActAsEditor(std::string user_uuid = kEditor) {
    auto id = security::NewIdentity(user_uuid, rt_->Device()->uuid, {}, {});
    id.role = "editor";
    app_->SetIdentity(id);
  }

  Answer Send(std::string_view method, std::string_view path,
              std::string_view body = "") {
    return Call(method, base_ + std::string(path), body);
  }

  // A whole request with the token and `headers` ("Name: value\r\n" lines).
  RawResponse Raw(std::string_view method, std::string_view path,
                  std::string_view headers, std::string_view body) {
    std::string extra = "Authorization: Bearer " + server_->token() + "\r\n" +
                        std::string(headers);
    return RawRoundTrip(port_, RawRequest(method, base_ + std::string(path),
                                          port_, extra, body));
  }

  int64_t Count(std::string_view sql) {
    auto row = app_->db->QueryRow(sql);
    EXPECT_TRUE(row.has_value() && row->has_value());
    return row && *row ? (*row)->Int64(0) : -1;
  }

  static constexpr char kEditor[] = "0190a5e2-0000-7000-8000-00000000e717";
  std::shared_ptr<App> app_;
  std::string base_;
};

// A response read piece by piece from a socket: event streams and large
// downloads, without holding more than the caller keeps. Every wait is
// bounded, so a test that waits for something that never comes fails
// instead of hanging.
class StreamClient {
 public:
  enum class Got { kData, kEnd, kTimeout, kError };

  StreamClient(
      uint16_t port, const std::string& request,
      std::chrono::milliseconds head_within = std::chrono::seconds(10)) {
    namespace asio = boost::asio;
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(socket_, asio::buffer(request));
    socket_.non_blocking(true);
    parser_.body_limit(boost::none);
    auto until = std::chrono::steady_clock::now() + head_within;
    while (true) {
      boost::system::error_code ec;
      boost::beast::http::read_header(socket_, buf_, parser_, ec);
      if (!ec) {
        status_ = parser_.get().result_int();
        return;
      }
      if (ec != boost::asio::error::would_block || !WaitReadable(until)) return;
    }
  }

  int status() const { return status_; }
  std::string Header(std::string_view name) const {
    auto it =
        parser_.get().find(boost::beast::string_view(name.data(), name.size()));
    return it == parser_.get().end() ? "" : std::string(it->value());
  }

  // Hands the next piece of body to `sink`.
  Got ReadSome(const std::function<void(std::string_view)>& sink,
               std::chrono::steady_clock::time_point until) {
    while (true) {
      if (parser_.is_done()) return Got::kEnd;
      char piece[64 * 1024];
      parser_.get().body().data = piece;
      parser_.get().body().size = sizeof piece;
      boost::system::error_code ec;
      boost::beast::http::read_some(socket_, buf_, parser_, ec);
      if (ec == boost::beast::http::error::need_buffer) ec = {};
      size_t got = sizeof piece - parser_.get().body().size;
      if (got > 0) sink(std::string_view(piece, got));
      if (!ec) {
        if (got > 0) return Got::kData;
        continue;
      }
      if (ec == boost::asio::error::would_block) {
        if (got > 0) return Got::kData;
        if (!WaitReadable(until)) return Got::kTimeout;
        continue;
      }
      return ec == boost::beast::http::error::end_of_stream ||
                     ec == boost::asio::error::eof
                 ? Got::kEnd
                 : Got::kError;
    }
  }

  // The next event-stream frame ("...\n\n"); nullopt when the stream ended
  // or nothing came within `within`.
  std::optional<std::string> NextFrame(
      std::chrono::milliseconds within = std::chrono::seconds(5)) {
    auto until = std::chrono::steady_clock::now() + within;
    while (true) {
      if (size_t end = pending_.find("\n\n"); end != std::string::npos) {
        std::string frame = pending_.substr(0, end + 2);
        pending_.erase(0, end + 2);
        return frame;
      }
      Got got =
          ReadSome([&](std::string_view s) { pending_.append(s); }, until);
      if (got != Got::kData) return std::nullopt;
    }
  }

  // True when the server ends the answer within `within`.
  bool EndsWithin(std::chrono::milliseconds within) {
    auto until = std::chrono::steady_clock::now() + within;
    while (true) {
      Got got =
          ReadSome([&](std::string_view s) { pending_.append(s); }, until);
      if (got == Got::kEnd || got == Got::kError) return true;
      if (got == Got::kTimeout) return false;
    }
  }
  const std::string& pending() const { return pending_; }

 private:
  bool WaitReadable(std::chrono::steady_clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{socket_.native_handle(), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(left.count())) > 0;
  }

  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_{ioc_};
  boost::beast::flat_buffer buf_;
  boost::beast::http::response_parser<boost::beast::http::buffer_body> parser_;
  int status_ = 0;
  std::string pending_;
};

}  // namespace orvane::runtime::testing

#endif  // ORVANE_RUNTIME_API_RECORDS_TEST_UTIL_H_
