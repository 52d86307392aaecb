// The two network backends against the language-model stand-in: each
// scripted answer (streamed pieces, end reasons, no text, a stream without
// its end, error events, bad JSON, an over-long line, error statuses, a
// stall) and the outcome the backend gives for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "assistant/backend.h"
#include "assistant/claude.h"
#include "assistant/openrouter.h"
#include "fake_model.h"

namespace orvane::assistant {
namespace {

using fakes::FakeModel;
using fakes::ModelReply;

class BackendsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ANTHROPIC_API_KEY");
    unsetenv("OPENROUTER_API_KEY");
    unsetenv("OPENROUTER_MODEL");
    auto f = FakeModel::Start();
    ASSERT_TRUE(f.has_value()) << f.error().message();
    fake_ = std::move(*f);
    // The same key that Claude() and Router() give their backends; the three have to change
    // together.
    fake_->RequireKey("test-key");
  }

  ClaudeBackend Claude() {
    ClaudeBackend b;
    b.api_key = "test-key";
    // Ends in a slash on purpose, so the tests also cover joining such a base with the request
    // path.
    b.base_url = fake_->Origin() + "/";
    return b;
  }
  OpenRouterBackend Router() {
    OpenRouterBackend b;
    b.api_key = "test-key";
    b.base_url = fake_->RouterBase();
    return b;
  }
  static std::vector<Turn> Ask(std::string text) {
    return {Turn{"user", std::move(text)}};
  }

  std::unique_ptr<FakeModel> fake_;
};

// Leaving `stop` empty does not mean an empty stop reason for the messages stream: the "no text"
// row below then expects "end_turn".
ModelReply Pieces(std::vector<std::string> pieces, std::string stop = "") {
  ModelReply r;
  r.pieces = std::move(pieces);
  r.stop_reason = std::move(stop);
  return r;
}

// One row of the table. An empty `error` marks a success, where only the text and the pieces are
// compared. The absent payloads are marked by "-" because an empty string could itself be a stop
// reason or a partial text.
struct ClaudeCase {
  std::string name;
  ModelReply reply;
  std::string text;        // the text on success
  std::string error;       // else the error's text (prefix)
  std::string empty_stop;  // "-": not an empty completion
  std::string truncated;   // "-": not truncated, else the partial text
};

// Sends each scripted stream through CompleteStream and checks the text or the error with its
// payloads. Only the start of a message is compared, as some rows, such as the one for bad JSON,
// leave the rest of it open.
TEST_F(BackendsTest, MessagesStreamOutcomes) {
  ModelReply errored = Pieces({"Hi"});
  errored.error_event = true;
  errored.error_type = "overloaded_error";
  errored.error_message = "Overloaded";
  ModelReply bare_error = Pieces({"Hi"});
  bare_error.error_event = true;
  // The connection ends after "Hello" without the closing event. Those 5 bytes must give an error
  // and not pass for a short but whole answer.
  ModelReply no_end = Pieces({"Hello"});
  no_end.no_end = true;
  ModelReply bad = Pieces({"Hi"});
  bad.bad_json = true;
  ModelReply long_line = Pieces({"Hi"});
  // Ten over the limit for one line, so the refusal of LineSplitter has to come back behind the
  // "read stream" prefix.
  long_line.long_line = kMaxStreamLine + 10;
  ModelReply with_body;
  with_body.status = 500;
  with_body.error_body = R"({"error":{"type":"api_error","message":"boom"}})";
  ModelReply without_body;
  without_body.status = 503;
  // An error body that is not JSON is expected to appear in the message as it stands, without an
  // error type in brackets.
  ModelReply plain_body;
  plain_body.status = 429;
  plain_body.error_body = "slow down";
  // A stop at the token limit is judged by the text received: "ab" and "c" make a truncated
  // completion of 3 bytes, while the same stop reason without text makes an empty one.
  const std::vector<ClaudeCase> cases = {
      {"pieces", Pieces({"Hel", "lo"}), "Hello", "", "-", "-"},
      {"cut with text", Pieces({"ab", "c"}, "max_tokens"), "",
       "claude backend: truncated completion (stop_reason \"max_tokens\", 3 "
       "bytes written)",
       "-", "abc"},
      {"cut without text", Pieces({}, "max_tokens"), "",
       "claude backend: empty completion (stop_reason \"max_tokens\")",
       "max_tokens", "-"},
      {"no text", Pieces({}), "",
       "claude backend: empty completion (stop_reason \"end_turn\")",
       "end_turn", "-"},
      {"no end", no_end, "",
       "claude backend: stream ended after 5 bytes without finishing", "-",
       "-"},
      {"error event", errored, "",
       "claude backend: stream error (overloaded_error): Overloaded", "-", "-"},
      {"error event without details", bare_error, "",
       "claude backend: stream error", "-", "-"},
      {"bad json", bad, "", "claude backend: decode stream event: ", "-", "-"},
      {"long line", long_line, "", "claude backend: read stream: line longer",
       "-", "-"},
      {"status with error body", with_body, "",
       "claude backend: api error 500 (api_error): boom", "-", "-"},
      {"status without body", without_body, "",
       "claude backend: api error 503: ", "-", "-"},
      {"status with plain body", plain_body, "",
       "claude backend: api error 429: slow down", "-", "-"},
  };
  for (const ClaudeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one server, so the script and the request count of the row before have to go
    // first.
    fake_->Reset();
    // The case name is both the key of the script and the user turn sent, which ties the request
    // to its reply.
    fake_->Script(c.name, c.reply);
    ClaudeBackend b = Claude();
    std::vector<std::string> seen;
    auto got =
        b.CompleteStream(base::CancelToken(), "system", Ask(c.name),
                         [&](std::string_view p) { seen.emplace_back(p); });
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.text);
      // The callback has to see the pieces as they were sent, in order and not merged, while the
      // return value is their concatenation.
      EXPECT_EQ(seen, c.reply.pieces);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().message().starts_with(c.error))
        << got.error().message();
    // Both payloads are looked at in every failing row, so a stream error or a missing end cannot
    // pass as an empty or truncated completion.
    const EmptyCompletion* empty = AsEmpty(got.error());
    if (c.empty_stop == "-") {
      EXPECT_EQ(empty, nullptr);
    } else {
      ASSERT_NE(empty, nullptr);
      EXPECT_EQ(empty->stop_reason, c.empty_stop);
      EXPECT_EQ(empty->backend, "claude");
    }
    const TruncatedCompletion* cut = AsTruncated(got.error());
    if (c.truncated == "-") {
      EXPECT_EQ(cut, nullptr);
    } else {
      ASSERT_NE(cut, nullptr);
      EXPECT_EQ(cut->partial, c.truncated);
    }
  }
}

TEST_F(BackendsTest, MessagesRequestShapeAndUsage) {
  ModelReply r = Pieces({"ok"});
  r.input_tokens = 120;
  r.output_tokens = 25;
  fake_->Script("", r);
  ClaudeBackend b = Claude();
  Metered m = b.CompleteMetered(
      base::CancelToken(), "",
      {Turn{"system", "a"}, Turn{"assistant", "b"}, Turn{"", "c"}});
  ASSERT_TRUE(m.text.has_value()) << m.text.error().message();
  // The total is the sum of both counts: 120 + 25 = 145.
  EXPECT_EQ(m.usage, (Usage{120, 25, 145}));
  auto reqs = fake_->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const json::Value& body = reqs[0].body;
  // No system key for an empty prompt; roles other than "assistant" are sent
  // as "user"; a trailing slash of the base is not doubled.
  EXPECT_EQ(body.Find("system"), nullptr);
  // Compared as compact text, which pins the order of keys and turns along with their values.
  EXPECT_EQ(
      json::WriteCompact(*body.Find("messages")),
      R"([{"role":"user","content":"a"},{"role":"assistant","content":"b"},{"role":"user","content":"c"}])");
  // Claude() sets neither effort nor model, so "medium" and the model name below are the defaults
  // of the backend.
  EXPECT_EQ(json::WriteCompact(*body.Find("output_config")),
            R"({"effort":"medium"})");
  // CompleteMetered takes no text callback, yet the request still asks for a stream.
  EXPECT_EQ(body.Find("stream")->as_bool(), true);
  EXPECT_EQ(body.Find("model")->as_string(), "claude-sonnet-5");
}

// Walks through the retry rules for an answer without text. A retry needs output tokens in the
// empty reply and an effort above low; the first one lowers the effort, the second adds a nudge to
// the conversation. Token counts add up over the attempts.
TEST_F(BackendsTest, MessagesEmptyAnswerRetries) {
  ModelReply empty_after_output = Pieces({});
  empty_after_output.output_tokens = 500;
  ModelReply empty_at_once = Pieces({});

  // Empty after real output: one more attempt at low effort.
  fake_->Script("retry*", empty_after_output);
  // Replies under one pattern are handed out in the order they were scripted, one for each
  // request.
  fake_->Script("retry*", Pieces({"done"}));
  ClaudeBackend b = Claude();
  Metered m = b.CompleteMetered(base::CancelToken(), "s", Ask("retry"));
  ASSERT_TRUE(m.text.has_value()) << m.text.error().message();
  EXPECT_EQ(*m.text, "done");
  // The second reply sets no token count, so these 500 come from the failed first attempt and show
  // that its usage is not lost.
  EXPECT_EQ(m.usage.completion_tokens, 500);
  auto reqs = fake_->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].body.Find("output_config")->Find("effort")->as_string(),
            "low");

  // Empty twice: a third attempt with the nudge on the last user turn only.
  fake_->Reset();
  // The star matters here: the last turn of the third request is longer than "nudge" and must
  // still find this script.
  fake_->Script("nudge*", empty_after_output);
  fake_->Script("nudge*", empty_after_output);
  fake_->Script("nudge*", Pieces({"now"}));
  std::vector<Turn> turns = {Turn{"user", "first"}, Turn{"assistant", "x"},
                             Turn{"user", "nudge"}};
  m = b.CompleteMetered(base::CancelToken(), "s", turns);
  ASSERT_TRUE(m.text.has_value()) << m.text.error().message();
  EXPECT_EQ(turns[2].content, "nudge");  // the caller's turns are untouched
  reqs = fake_->Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].last_user_turn, "nudge\n\n(Write your answer now.)");
  // Two empty attempts at 500 each; the third reply sets no count.
  EXPECT_EQ(m.usage.completion_tokens, 1000);

  // Empty with no output at all, or at low effort: no retry.
  fake_->Reset();
  fake_->Script("", empty_at_once);
  m = b.CompleteMetered(base::CancelToken(), "s", Ask("none"));
  EXPECT_FALSE(m.text.has_value());
  EXPECT_EQ(fake_->Count(), 1);
  fake_->Reset();
  fake_->Script("", empty_after_output);
  // With 500 output tokens the default effort would have led to a retry, as above, so the low
  // effort alone prevents it here.
  b.effort = "low";
  m = b.CompleteMetered(base::CancelToken(), "s", Ask("low"));
  EXPECT_FALSE(m.text.has_value());
  EXPECT_EQ(fake_->Count(), 1);
}

// A missing key and an empty conversation are refused locally, each with its own message. SetUp
// has removed the key variables, so clearing api_key leaves the backend without a key. The request
// count at the end covers all four calls.
TEST_F(BackendsTest, RefusalsBeforeAnyRequest) {
  ClaudeBackend c = Claude();
  c.api_key.clear();
  auto got = c.Complete(base::CancelToken(), "s", Ask("x"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "claude backend: no API key (set ANTHROPIC_API_KEY)");
  // A new backend has its key back, so the empty list of turns is the only thing wrong.
  c = Claude();
  got = c.Complete(base::CancelToken(), "s", {});
  EXPECT_EQ(got.error().message(), "claude backend: no messages");
  OpenRouterBackend o = Router();
  o.api_key.clear();
  got = o.Complete(base::CancelToken(), "s", Ask("x"));
  EXPECT_EQ(got.error().message(),
            "openrouter backend: no API key (set OPENROUTER_API_KEY)");
  o = Router();
  got = o.Complete(base::CancelToken(), "s", {});
  EXPECT_EQ(got.error().message(), "openrouter backend: no messages");
  EXPECT_EQ(fake_->Count(), 0);
}

// Cancels at two different moments, and the error prefix tells them apart: "read stream" once an
// answer has begun, "request" while none has come.
TEST_F(BackendsTest, StallsEndOnCancellation) {
  // The messages stream stalls after its first piece; the caller gives up.
  ModelReply stall = Pieces({"He", "llo"});
  stall.stall = true;
  fake_->Script("", stall);
  base::CancelSource cancel;
  ClaudeBackend c = Claude();
  // The callback runs on the calling thread during the stream, so the cancellation falls after the
  // first piece and before the stalled rest.
  auto got = c.CompleteStream(cancel.token(), "s", Ask("x"),
                              [&](std::string_view) { cancel.Cancel(); });
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(
      got.error().message().starts_with("claude backend: read stream: "))
      << got.error().message();

  // The router stalls before answering; the caller gives up meanwhile.
  fake_->Reset();
  fake_->Script("", stall);
  base::CancelSource cancel2;
  // Complete blocks this thread, so the cancellation has to come from another one. It waits until
  // the server has counted the request, which makes sure that the call is cancelled in flight and
  // not before it was sent.
  std::thread stopper([&] {
    while (fake_->Count() == 0) std::this_thread::yield();
    cancel2.Cancel();
  });
  OpenRouterBackend o = Router();
  got = o.Complete(cancel2.token(), "s", Ask("x"));
  // Joined ahead of the assertions: a failed ASSERT returns from the test, and destroying a
  // std::thread that is still joinable terminates the process.
  stopper.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(
      got.error().message().starts_with("openrouter backend: request: "))
      << got.error().message();
}

// Like ClaudeCase, with an empty `error` for success, but it records only whether the completion
// was truncated and not the partial text.
struct RouterCase {
  std::string name;
  ModelReply reply;
  std::string text;
  std::string error;
  std::string empty_stop;  // "-": not empty
  bool truncated = false;
};

TEST_F(BackendsTest, RouterOutcomes) {
  ModelReply no_choices;
  no_choices.no_end = true;  // the stand-in sends an empty choices list
  ModelReply bad;
  bad.bad_json = true;
  ModelReply huge = Pieces({"x"});
  // 100 over what one completion may gather. The expected error is a decode error, the same kind
  // that bad JSON gives.
  huge.long_line = kMaxCompletionBytes + 100;
  ModelReply with_body;
  with_body.status = 500;
  with_body.error_body = R"({"error":{"message":"model down","code":500}})";
  ModelReply without_body;
  without_body.status = 502;
  const std::vector<RouterCase> cases = {
      {"text", Pieces({"Hel", "lo"}), "Hello", "", "-"},
      {"cut", Pieces({"abc"}, "length"), "",
       "openrouter backend: truncated completion (stop_reason \"length\", 3 "
       "bytes written)",
       "-", true},
      {"empty content", Pieces({}, "stop"), "",
       "openrouter backend: empty completion (stop_reason \"stop\")", "stop"},
      {"no choices", no_choices, "",
       "openrouter backend: empty completion (stop_reason \"\")", ""},
      {"bad json", bad, "", "openrouter backend: decode response: ", "-"},
      {"over 4 MiB", huge, "", "openrouter backend: decode response: ", "-"},
      {"status with error body", with_body, "",
       "openrouter backend: api error 500: model down", "-"},
      {"status without body", without_body, "",
       "openrouter backend: api error 502: ", "-"},
  };
  for (const RouterCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->Reset();
    fake_->Script("", c.reply);
    OpenRouterBackend b = Router();
    auto got = b.Complete(base::CancelToken(), "", Ask("q"));
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.text);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().message().starts_with(c.error))
        << got.error().message();
    // The row without choices expects an empty completion whose stop reason is itself empty, so
    // the comparison must be with "-" and not with an empty string.
    EXPECT_EQ(AsEmpty(got.error()) != nullptr, c.empty_stop != "-");
    if (c.empty_stop != "-") {
      EXPECT_EQ(AsEmpty(got.error())->stop_reason, c.empty_stop);
    }
    EXPECT_EQ(AsTruncated(got.error()) != nullptr, c.truncated);
  }
}

TEST_F(BackendsTest, RouterRequestShape) {
  // Router() sets no model, so the name seen in the request can only come from this variable.
  setenv("OPENROUTER_MODEL", "some/model", 1);
  ModelReply r = Pieces({"ok"});
  r.input_tokens = 7;
  r.output_tokens = 3;
  fake_->Script("", r);
  OpenRouterBackend b = Router();
  Metered m = b.CompleteMetered(base::CancelToken(), "sys",
                                {Turn{"system", "a"}, Turn{"assistant", "b"}});
  // Taken away before the first ASSERT, which could leave the test early with the variable still
  // set.
  unsetenv("OPENROUTER_MODEL");
  ASSERT_TRUE(m.text.has_value()) << m.text.error().message();
  EXPECT_EQ(m.usage, (Usage{7, 3, 10}));
  auto reqs = fake_->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The system prompt travels as the first message, while a "system" turn inside the conversation
  // is still sent as "user", so the request holds a single system message.
  EXPECT_EQ(
      json::WriteCompact(reqs[0].body),
      R"({"model":"some/model","max_tokens":32000,"messages":[{"role":"system","content":"sys"},{"role":"user","content":"a"},{"role":"assistant","content":"b"}]})");
}

TEST(LineSplitterTest, LinesAcrossPiecesAndTheCap) {
  LineSplitter s;
  std::vector<std::string> lines;
  auto take = [&](std::string_view l) {
    lines.emplace_back(l);
    return base::Ok();
  };
  // Feed passes on "a" without its carriage return and keeps "b". The next call completes "bc",
  // passes on the empty line and keeps "d", which Finish delivers.
  ASSERT_TRUE(s.Feed("a\r\nb", take));
  ASSERT_TRUE(s.Feed("c\n\nd", take));
  ASSERT_TRUE(s.Finish(take));
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "bc", "", "d"}));
  LineSplitter big;
  // Each chunk is 524,289 bytes without a line feed. One fits, but two make 1,048,578, which is 2
  // over the limit, so the second Feed has to fail before any line is complete.
  std::string chunk(kMaxStreamLine / 2 + 1, 'x');
  ASSERT_TRUE(big.Feed(chunk, take));
  EXPECT_FALSE(big.Feed(chunk, take).has_value());
}

}  // namespace
}  // namespace orvane::assistant
