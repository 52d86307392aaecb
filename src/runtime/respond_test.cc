/*
 * Checks the JSON answers and the body decoding against exact statuses and bytes. The answer tests
 * write into a ResponseRecorder and compare what it caught; the decoding tests build requests in
 * memory, so no server is needed.
 */
#include "runtime/respond.h"

#include <gtest/gtest.h>

namespace orvane::runtime {
namespace {

// The wrapped cases show that adding context with Wrap leaves the kind, and so the status,
// unchanged. kIo stands for the kinds that fall through to 500.
TEST(RespondTest, PipelineErrorStatuses) {
  using base::ErrorKind;
  struct Case {
    base::Error err;
    int status;
  } cases[] = {
      {base::Error(ErrorKind::kStaleBase).Wrap("update doc d1"), 409},
      {base::Error(ErrorKind::kDeleted), 409},
      {base::Error(ErrorKind::kForbidden), 403},
      {base::Error(ErrorKind::kNotFound), 404},
      {base::Error(ErrorKind::kRevisionNotFound), 404},
      {base::Error(ErrorKind::kAppNotFound).Wrap("open"), 404},
      {base::Error(ErrorKind::kNoLocalCopy), 409},
      {base::Error(ErrorKind::kValidation), 422},
      {base::Error(ErrorKind::kIo, "disk full"), 500},
  };
  for (const Case& c : cases) {
    ResponseRecorder w;
    WritePipelineError(w, c.err);
    EXPECT_EQ(w.code(), c.status) << c.err.message();
    // The expected body is built from the same message as the answer, so this proves the shape but
    // not the wording.
    EXPECT_EQ(w.body(), json::WriteCompact(json::Object{
                            {"error", json::Value(c.err.message())}}) +
                            "\n");
  }
  // Spells the body out in full: the context given to Wrap comes first, then a colon, then the
  // default sentence of the kind.
  ResponseRecorder w;
  WritePipelineError(
      w, base::Error(base::ErrorKind::kStaleBase).Wrap("update doc d1"));
  EXPECT_EQ(w.body(), "{\"error\":\"update doc d1: stale base revision\"}\n");
}

TEST(RespondTest, JSONAnswers) {
  ResponseRecorder w;
  // The angle brackets exercise the escaping, and the keys, set as error, code, appUuid, must come
  // out as appUuid, code, error.
  WriteJSONError(w, 409, "gone <away>",
                 json::Object{{"code", "no_local_copy"}, {"appUuid", "a1"}});
  EXPECT_EQ(w.code(), 409);
  EXPECT_EQ(w.sent_headers().GetOr("Content-Type"),
            "application/json; charset=utf-8");
  EXPECT_EQ(w.body(),
            "{\"appUuid\":\"a1\",\"code\":\"no_local_copy\",\"error\":\"gone "
            "\\u003caway\\u003e\"}\n");

  // Every object of an answer, nested ones included, has its keys in lexical
  // order whatever order the handler built it in.
  ResponseRecorder nested;
  ASSERT_TRUE(
      WriteJSON(
          nested, 200,
          json::Object{{"z", 1},
                       {"list", json::Array{json::Object{{"b", 2}, {"a", 1}}}},
                       {"app", json::Object{{"name", "x"}, {"icon", ""}}}})
          .has_value());
  EXPECT_EQ(
      nested.body(),
      "{\"app\":{\"icon\":\"\",\"name\":\"x\"},\"list\":[{\"a\":1,\"b\":2}],"
      "\"z\":1}\n");
}

// The long amount has more digits than a double can hold, so it comes back unchanged only if
// numbers are kept exact.
TEST(RespondTest, DecodeBody) {
  struct Case {
    std::string body;
    std::string error;  // empty: success
    std::string compact;
  } cases[] = {
      {R"({"amount": 12345678901234567890.25, "extra": true})", "",
       R"({"amount":12345678901234567890.25,"extra":true})"},
      {R"({"a":1} trailing)", "", R"({"a":1})"},
      {"", "invalid JSON body: EOF", ""},
      {"  \n", "invalid JSON body: EOF", ""},
  };
  for (const Case& c : cases) {
    Request req("POST", "/x", {}, c.body);
    auto v = DecodeBody(req);
    if (c.error.empty()) {
      // ASSERT rather than EXPECT, because the next line dereferences the result.
      ASSERT_TRUE(v.has_value()) << c.body;
      EXPECT_EQ(json::WriteCompact(*v), c.compact);
    } else {
      ASSERT_FALSE(v.has_value()) << c.body;
      EXPECT_EQ(v.error().message(), c.error);
    }
  }
  Request bad("POST", "/x", {}, "{\"a\":");
  auto v = DecodeBody(bad);
  ASSERT_FALSE(v.has_value());
  // Only the prefix is fixed here; the rest is the parser's own wording for a cut-off object.
  EXPECT_TRUE(v.error().message().starts_with("invalid JSON body: "));

  // 100 spaces and "{}" make 102 bytes, over the cap of 50 passed below, so the answer must be 413
  // and not 400.
  Request big("POST", "/x", {}, std::string(100, ' ') + "{}");
  ResponseRecorder w;
  EXPECT_FALSE(DecodeBodyOrAnswer(w, big, 50).has_value());
  EXPECT_EQ(w.code(), 413);
}

}  // namespace
}  // namespace orvane::runtime
