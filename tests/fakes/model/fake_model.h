// A stand-in for the two language-model services, serving on a loopback
// port: the streamed messages endpoint (POST <origin>/v1/messages) and the
// chat-completions router (POST <origin>/api/v1/chat/completions). Each test
// scripts the answers it wants, keyed by the content of the last user turn
// of the request: the answer text in pieces, an end reason, no text, a
// stream without its end, an error event, a line that is not JSON, a line
// over 1 MiB, an error status with or without an error body, a stall.
//
// In-process (gtest): FakeModel::Start(), then Script(key, reply). As a
// process (fake_model [port]): the same scripting over HTTP,
//   POST /test/script {"key": text, "reply": {...ModelReply as JSON...}}
//   POST /test/reset   (forgets every script and count)
//   POST /test/release (lets every stalled answer go on)
//   GET  /test/requests (the requests seen, without their keys)
// and the program pointed at it through ORVANE_ANTHROPIC_BASE_URL (the
// origin) or ORVANE_OPENROUTER_BASE_URL (the origin + "/api/v1").
#ifndef ORVANE_TESTS_FAKES_MODEL_FAKE_MODEL_H_
#define ORVANE_TESTS_FAKES_MODEL_FAKE_MODEL_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "httpserver/http_server.h"
#include "httpserver/router.h"

namespace orvane::fakes {

struct ModelReply {
  // The answer's text, in the pieces it is sent in (one event each on the
  // messages endpoint; joined on the router).
  std::vector<std::string> pieces{};
  // Empty: "end_turn" on the messages endpoint, "stop" on the router. Use
  // "max_tokens" (messages) or "length" (router) for an answer cut at its
  // limit.
  std::string stop_reason{};
  // Messages: the stream ends without the event that carries the stop
  // reason.
  bool no_end = false;
  // Messages: an "error" event after the pieces (with the type and message
  // below; without an error object when both are empty).
  bool error_event = false;
  std::string error_type{};
  std::string error_message{};
  // Messages: a data line that is not JSON after the pieces; router: a body
  // that is not JSON.
  bool bad_json = false;
  // Messages: a data line of this many bytes after the pieces; router: an
  // answer padded to this many bytes.
  size_t long_line = 0;
  // Another status answers `error_body` as it stands (nothing when empty).
  int status = 200;
  std::string error_body{};
  // After the first piece (or before anything when there are none), the
  // answer stalls until ReleaseStalls, the client going away or the end of
  // the stand-in.
  bool stall = false;
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;

  // The text of `text` cut into `n` pieces of about equal length.
  static ModelReply Text(std::string_view text, int n = 1);
  // Read from / written as the JSON form of the scripting endpoint.
  static base::Result<ModelReply> FromJson(const json::Value& v);
  json::Value ToJson() const;
};

// One request the stand-in received (keys left out).
struct ModelRequest {
  std::string endpoint;  // "messages" or "chat"
  json::Value body;      // the request body as sent
  std::string last_user_turn;
  bool had_key = false;  // an x-api-key or bearer header was present
};

class FakeModel {
 public:
  // With `scriptable`, the /test/ endpoints above are served too.
  static base::Result<std::unique_ptr<FakeModel>> Start(
      uint16_t port = 0, bool scriptable = false);
  ~FakeModel();
  FakeModel(const FakeModel&) = delete;
  FakeModel& operator=(const FakeModel&) = delete;

  // "http://127.0.0.1:<port>": the messages service's base address.
  std::string Origin() const;
  // The router's base address (the origin + "/api/v1").
  std::string RouterBase() const;

  // Appends `reply` to the answers for requests whose last user turn is
  // `key` (exactly; a key ending in "*" matches every turn that begins with
  // the rest; "" matches any turn no other key matches). Answers of one key
  // are given in order and the last one is repeated.
  void Script(std::string key, ModelReply reply);
  // Forgets every script and request.
  void Reset();
  // Only requests carrying this key are answered (401 otherwise); empty: any.
  void RequireKey(std::string key);
  // Lets every stalled answer go on (it then ends without more text).
  void ReleaseStalls();

  std::vector<ModelRequest> Requests() const;
  int Count() const;
  // When the latest answer's first piece of text was handed to the
  // connection (for measuring what happens after it).
  std::chrono::steady_clock::time_point FirstPieceAt() const;

 private:
  FakeModel() = default;
  void Serve(httpserver::ResponseWriter& w, httpserver::Request& r,
             std::string_view endpoint);
  ModelReply Take(std::string_view turn);
  // Waits until released, the client leaves or the stand-in stops.
  void Stall(httpserver::Request& r);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  uint64_t releases_ = 0;
  bool stopping_ = false;
  std::string key_;
  std::map<std::string, std::vector<ModelReply>, std::less<>> scripts_;
  std::vector<ModelRequest> requests_;
  std::chrono::steady_clock::time_point first_piece_at_{};
  httpserver::Router router_;
  std::unique_ptr<httpserver::HttpServer> http_;
};

}  // namespace orvane::fakes

#endif  // ORVANE_TESTS_FAKES_MODEL_FAKE_MODEL_H_
