/*
 * Checks how errors and values turn into HTTP answers, and how request bodies turn into JSON trees
 * or typed variables. Requests and recorders are built in memory, so no server or socket takes
 * part. Most cases sit in tables and compare whole messages or bodies, which fixes the wire format
 * down to key order, escaping and the closing newline. Decoding is covered in two layers, first
 * the plain tree and then a shape that binds keys to local variables.
 */
#include "runtime/http/respond.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace orvane::runtime {
namespace {

// The status follows the kind of the error, not its text: a kStaleBase wrapped in "update doc d1"
// still answers 409, and a wrapped kAppNotFound still answers 404.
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
    // The expected body is built from the error's own message, so this holds for whatever wording
    // a kind has. The literal after the loop pins the wording itself for one case.
    EXPECT_EQ(w.body(), json::WriteCompact(json::Object{
                            {"error", json::Value(c.err.message())}}) +
                            "\n");
  }
  // Wrap puts its context in front, joined by a colon: "update doc d1" and "stale base revision"
  // become one message.
  ResponseRecorder w;
  WritePipelineError(
      w, base::Error(base::ErrorKind::kStaleBase).Wrap("update doc d1"));
  EXPECT_EQ(w.body(), "{\"error\":\"update doc d1: stale base revision\"}\n");
}

TEST(RespondTest, JSONAnswers) {
  ResponseRecorder w;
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

TEST(RespondTest, DecodeBody) {
  // The amount has 22 significant digits, more than a double can hold, so it survives only if the
  // number's text is kept. Text after the first complete value is ignored, and a body of blanks
  // counts as empty.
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
      ASSERT_TRUE(v.has_value()) << c.body;
      EXPECT_EQ(json::WriteCompact(*v), c.compact);
    } else {
      ASSERT_FALSE(v.has_value()) << c.body;
      EXPECT_EQ(v.error().message(), c.error);
    }
  }
  // A body cut off in the middle is compared by prefix only, which leaves the parser free in how
  // it words the rest.
  Request bad("POST", "/x", {}, "{\"a\":");
  auto v = DecodeBody(bad);
  ASSERT_FALSE(v.has_value());
  EXPECT_TRUE(v.error().message().starts_with("invalid JSON body: "));

  // The body is valid JSON of 102 bytes, so it is the cap of 50 that refuses it and not the
  // syntax.
  Request big("POST", "/x", {}, std::string(100, ' ') + "{}");
  ResponseRecorder w;
  EXPECT_FALSE(DecodeBodyOrAnswer(w, big, 50).has_value());
  EXPECT_EQ(w.code(), 413);
}

// Decoding a body costs a small multiple of its size: a body of tiny values,
// whose tree would cost tens of times its size, is refused with 413 however
// large the byte cap; a record of the same size decodes.
TEST(RespondTest, DecodingMemoryFollowsTheBodySize) {
  // Each ",0" adds two bytes and one more value, so 4 MiB of text holds about two million numbers.
  std::string tiny = R"({"payload":{"list":[0)";
  while (tiny.size() < (4 << 20)) tiny += ",0";
  tiny += "]}}";
  Request req("POST", "/x", {}, tiny);
  ResponseRecorder w;
  EXPECT_FALSE(DecodeBodyOrAnswer(w, req).has_value());
  EXPECT_EQ(w.code(), 413);
  // A body over the byte cap is answered with 413 as well; the word "memory" tells the two
  // refusals apart.
  EXPECT_NE(w.body().find("memory"), std::string::npos) << w.body();

  // About the same number of bytes, but spent on longer keys and texts, so far fewer values have
  // to be held. The comma is written before each pair except the first, because JSON allows none
  // after the last.
  std::string record = R"({"baseRevision":"r1","payload":{)";
  for (int i = 0; record.size() < (4 << 20); ++i) {
    if (i) record += ',';
    record += "\"field_" + std::to_string(i) + "\":\"Order " +
              std::to_string(i) + ", Friedrichstraße\",\"n_" +
              std::to_string(i) + "\":" + std::to_string(i) + ".25";
  }
  record += "}}";
  Request ok("POST", "/x", {}, record);
  EXPECT_TRUE(DecodeBody(ok).has_value());
}

// A body decoded into the shape a handler declares: each named key must hold
// its type; other keys are ignored, null and absent keys leave their targets
// alone.
TEST(RespondTest, DecodeBodyIntoAShape) {
  // A null is skipped as the value of a declared key but refused inside the text map, where the
  // message names the path, as in "base.d1". A body that is just null decodes like an object
  // without keys. Offsets count from 0, so the eight bytes of {"name": end at offset 8.
  struct Case {
    std::string body;
    std::string error;  // empty: decodes
  } cases[] = {
      {R"({"name":"Stock","open":true,"extra":[1]})", ""},
      {R"({"name":null,"base":null})", ""},
      {"null", ""},
      {R"({"name":5})", "invalid JSON body: name: expected text, got a number"},
      {R"({"open":"yes"})",
       "invalid JSON body: open: expected true or false, got text"},
      {R"({"ops":{}})",
       "invalid JSON body: ops: expected a list, got an object"},
      {R"({"base":"r1"})",
       "invalid JSON body: base: expected an object, got text"},
      {R"({"base":{"d1":"r1","d2":7}})",
       "invalid JSON body: base.d2: expected text, got a number"},
      {R"({"base":{"d1":null}})",
       "invalid JSON body: base.d1: expected text, got null"},
      {"[1]", "invalid JSON body: expected an object, got a list"},
      {"\"x\"", "invalid JSON body: expected an object, got text"},
      {"", "invalid JSON body: EOF"},
      {"{\"name\":",
       "invalid JSON body: json: unexpected end of input at offset 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The shape gets the addresses of these variables, so they must outlive the decoding.
    // Declaring them inside the loop gives each case fresh targets.
    std::string name = "unchanged";
    bool open = false;
    json::Array ops;
    std::optional<std::map<std::string, std::string>> base;
    BodyShape shape;
    shape.Text("name", &name)
        .Bool("open", &open)
        .List("ops", &ops)
        .TextMap("base", &base);
    Request req("POST", "/x", {}, c.body);
    auto st = DecodeBodyInto(req, shape);
    if (c.error.empty()) {
      ASSERT_TRUE(st.has_value()) << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().message(), c.error);
      EXPECT_TRUE(st.error().Is(base::ErrorKind::kInvalidArgument));
    }
  }
  std::string name;
  bool open = false;
  // Stays empty unless the key is sent, so a handler can tell an absent map from one that was
  // given.
  std::optional<std::map<std::string, std::string>> base;
  Request req("POST", "/x", {},
              R"({"name":"Stock","open":true,"base":{"d1":"r1"}})");
  ASSERT_TRUE(DecodeBodyInto(req, BodyShape()
                                      .Text("name", &name)
                                      .Bool("open", &open)
                                      .TextMap("base", &base))
                  .has_value());
  EXPECT_EQ(name, "Stock");
  EXPECT_TRUE(open);
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(base->at("d1"), "r1");

  // Keys match without regard to letter case, the exact spelling first; the
  // type is checked on whichever member matched.
  struct Spelling {
    std::string body;
    std::string name;  // empty: refused
  } spellings[] = {
      {R"({"Name":"Upper"})", "Upper"},
      {R"({"NAME":"Shout","name":"Exact"})", "Exact"},
      {R"({"nAmE":5})", ""},
      {R"({"names":"Other"})", "unchanged"},
  };
  for (const Spelling& c : spellings) {
    SCOPED_TRACE(c.body);
    // The starting text shows whether the target was written: {"names":"Other"} decodes, but the
    // longer key is no match and "unchanged" remains.
    std::string got = "unchanged";
    Request r("POST", "/x", {}, c.body);
    auto st = DecodeBodyInto(r, BodyShape().Text("name", &got));
    ASSERT_EQ(st.has_value(), !c.name.empty());
    if (st) {
      EXPECT_EQ(got, c.name);
    }
  }
}

}  // namespace
}  // namespace orvane::runtime
