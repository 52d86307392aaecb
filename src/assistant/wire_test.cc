// The reply reader over tables of model texts, and the streamed message
// scanner over replies cut into pieces at every awkward place.
#include "assistant/wire.h"

#include <gtest/gtest.h>

#include "assistant/messagescan.h"

namespace orvane::assistant {
namespace {

// Braces and escaped quotes inside a string must not move the depth count, so the second case ends
// at the brace before " tail" and not at the first one. The stray brace and quotes before the
// first "{" in the fourth case are skipped, and an object that never closes gives nothing.
TEST(WireTest, CuttingTheObjectOut) {
  struct Case {
    std::string text;
    std::string object;  // "" when none is found
  };
  const std::vector<Case> cases = {
      {"Sure:\n```json\n{\"a\":1}\n```\nbye", "{\"a\":1}"},
      {R"({"a":"} and { and \" inside"} tail)",
       R"({"a":"} and { and \" inside"})"},
      {R"({"a":{"b":[1,{"c":2}]}}{"second":true})",
       R"({"a":{"b":[1,{"c":2}]}})"},
      {R"(" } " quotes before the object {"x":1})", R"({"x":1})"},
      {"{\"never\":\"ends\"", ""},
      {"no object", ""},
  };
  for (const Case& c : cases) {
    auto got = ExtractJSON(c.text);
    // An empty string can stand for nullopt here because a found object has at least its two
    // braces.
    EXPECT_EQ(got ? std::string(*got) : std::string(), c.object) << c.text;
  }
}

TEST(WireTest, ReadingChatReplies) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // "" when it reads
  };
  // A "documentType" alone is not a question, but with a "filter" beside it the same object reads
  // as one. The last two cases show that one badly typed value inside a proposal fails the whole
  // reply.
  const std::vector<Case> cases = {
      {"no object", "just words", "no JSON object in completion"},
      {"not decodable", R"({"message": 12})", "decode completion: "},
      {"nothing usable", R"({"documentType":"task"})",
       "completion JSON carries neither message nor proposal"},
      {"bare question",
       R"({"documentType":"task","filter":{"field":"a","op":"empty"}})", ""},
      {"typed count 12.0 fails the reply",
       R"({"message":"x","proposal":{"addData":{"documentType":"t","count":12.0}}})",
       "decode completion: "},
      {"a wrong list element fails the reply",
       R"({"message":"x","proposal":{"bullets":["a",2]}})",
       "decode completion: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ParseReply(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value());
      // Only the start is compared, since a decode error goes on with details after the prefix.
      EXPECT_TRUE(r.error().message().starts_with(c.error))
          << r.error().message();
    }
  }
}

TEST(WireTest, OperationsAndFillerRequests) {
  // The first operation has its parameters beside "op", and the reader gathers them into params
  // without "op" itself. The number in "dataUpdates" is too large for int64_t, so it survives only
  // if its text is kept.
  auto r = ParseReply(R"({"message":"m","proposal":{"operations":[
      {"op":"add_field","documentType":"task","field":{"name":"x"}},
      {"op":"add_documents","params":{"documentType":"task","count":12,"examples":[{"a":1},"x"]}},
      {"op":"add_documents","params":{"documentType":"other","count":3}},
      {"op":"add_documents","params":{"count":12.0}},
      {"op":"remove_view","params":{"name":"v"}}],
      "dataUpdates":[{"type":"task","payload":{"n":12345678901234567890}}]}})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  WireProposal& p = *r->proposal;
  ASSERT_EQ(p.operations.size(), 5u);
  EXPECT_EQ(json::WriteCompact(*p.operations[0].params),
            R"({"documentType":"task","field":{"name":"x"}})");
  // Folding takes out the three "add_documents" operations, so 5 become 2. The first one supplies
  // add_data (task, 12), the request for "other" is dropped, and the example "x" is left out
  // because it is not an object.
  p.FoldAddDocumentsOps();
  ASSERT_EQ(p.operations.size(), 2u);
  EXPECT_EQ(p.operations[1].op, "remove_view");
  ASSERT_TRUE(p.add_data.has_value());
  EXPECT_EQ(p.add_data->document_type, "task");
  EXPECT_EQ(p.add_data->count, 12);
  EXPECT_EQ(p.add_data->examples.size(), 1u);
  // A large integer keeps all its digits.
  EXPECT_EQ(p.data_updates[0].payload.Find("n")->number_text(),
            "12345678901234567890");

  struct Count {
    std::string params;
    int64_t count;
  };
  // Counts in operation params are read loosely: 12.0 and "12" give 0 and the request still
  // stands, while a typed "addData" count of 12.0 fails the reply.
  for (const Count& c :
       std::vector<Count>{{R"({"documentType":"t","count":12})", 12},
                          {R"({"documentType":"t","count":12.0})", 0},
                          {R"({"documentType":"t","count":"12"})", 0}}) {
    auto params = json::Parse(c.params).value().as_object();
    EXPECT_EQ(SampleDataFromParams(params)->count, c.count) << c.params;
  }
  EXPECT_FALSE(SampleDataFromParams(json::Object{}).has_value());
}

TEST(WireTest, ReadingNewAppReplies) {
  auto r = ParseNewApp(
      R"(Here: {"message":null,"app":{"name":"CRM","search":{"customer":["name"]},
      "navigation":[{"view":"customers","label":"Customers"}],
      "sampleDocs":[{"type":"customer","title":"Acme","payload":{"name":"Acme"}}]}})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->message, "");
  EXPECT_EQ(r->app->search[0].first, "customer");
  EXPECT_EQ(r->app->sample_docs[0].title, "Acme");
  // The element 1 is not an object, so the whole app reply is refused rather than read without it.
  EXPECT_FALSE(
      ParseNewApp(R"({"message":"x","app":{"forms":[1]}})").has_value());
}

// The scanner gives the same text wherever the reply is cut.
std::string ScanInPieces(std::string_view text, size_t step) {
  // One scanner must see all the pieces in order, because it carries its state from one Write to
  // the next.
  MessageScanner s;
  std::string out;
  // A step of 0 would never end; substr shortens the last piece by itself.
  for (size_t i = 0; i < text.size(); i += step)
    out += s.Write(text.substr(i, step));
  return out;
}

TEST(MessageScanTest, SameTextWhereverTheReplyIsCut) {
  struct Case {
    std::string reply;
    std::string message;  // what is passed on
  };
  const std::vector<Case> cases = {
      {R"({"message":"Hello, \"world\"\n\u00e9 \ud83d\ude00!","app":{"name":"x"}})",
       "Hello, \"world\"\n\xC3\xA9 \xF0\x9F\x98\x80!"},
      {R"({"x":"message","message":"after"})", ""},  // a value named message
      {R"({"other":"a \"message\" inside","message" : "ok"})", "ok"},
      {R"({"message":null,"app":{}})", ""},
      {R"({"message":"caf)"
       "\xC3\xA9"
       R"( \ud800x"})",
       "caf\xC3\xA9 \xEF\xBF\xBDx"},
      {R"({"message":"stops here" , "more":"\"message\":\"no\""})",
       "stops here"},
  };
  for (const Case& c : cases) {
    // Step 1 cuts between every two bytes, so it falls inside escapes, the surrogate pair and the
    // raw two-byte letter; the last step passes the reply whole.
    for (size_t step = 1; step <= c.reply.size(); ++step) {
      ASSERT_EQ(ScanInPieces(c.reply, step), c.message)
          << c.reply << " in pieces of " << step;
    }
  }
}

TEST(MessageScanTest, NothingAfterTheClosingQuote) {
  MessageScanner s;
  EXPECT_EQ(s.Write(R"({"message":"ab)"), "ab");
  EXPECT_FALSE(s.done());
  // The closing quote ends the scan for good, so the nested "message" in the same piece adds
  // nothing.
  EXPECT_EQ(s.Write(R"(c", "app": {"message":"x"}})"), "c");
  EXPECT_TRUE(s.done());
  EXPECT_EQ(s.Write("more"), "");
  EXPECT_EQ(s.emitted(), 3u);
}

// A half-written escape is dropped before the quote is added. Backslashes have to be paired from
// the left: in the fourth case two of them form a finished escape, so "u00" after them is plain
// text and stays.
TEST(MessageScanTest, ClosingAPartialLiteral) {
  EXPECT_EQ(ClosePartialJSONString(R"("ab\)"), R"("ab")");
  EXPECT_EQ(ClosePartialJSONString(R"("ab\\)"), R"("ab\\")");
  EXPECT_EQ(ClosePartialJSONString(R"("ab\u00)"), R"("ab")");
  EXPECT_EQ(ClosePartialJSONString(R"("ab\\u00)"), R"("ab\\u00")");
  EXPECT_EQ(ClosePartialJSONString(R"("ab\u00e9)"), R"("ab\u00e9")");
}

}  // namespace
}  // namespace orvane::assistant
