// A self-contained fuzz driver for the reply reader (g++ has no libFuzzer).
// It feeds the readers of model answers (the chat and new-app reply readers,
// the JSON cutter, the streamed-message scanner and the messages-service
// event stream reader) with mutations of well-formed answers and of the
// malformed answers the model stand-in can send (bad JSON, a stream without
// its end, error events, over-long lines, cut escapes), and checks for every
// input that nothing crashes and that:
//   - a cut-out object starts with "{" and ends with "}";
//   - the message scanner gives the same text however the answer is split
//     into pieces, never more than the cap, and, when the whole reply reads
//     and its message is text, a prefix of that message;
//   - the stream reader's text is the concatenation of the pieces it passed
//     on.
// Build it with the asan preset and run: reply_fuzz [seconds=30]
// [max_iterations=0] [seed].
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/backend.h"
#include "assistant/claude.h"
#include "assistant/messagescan.h"
#include "assistant/wire.h"

namespace orvane::assistant {
namespace {

const char* const kSeeds[] = {
    R"({"message":"Here it is.","proposal":{"summary":"Add a field","operations":[{"op":"add_field","params":{"documentType":"task","field":{"name":"due","type":"date"}}}]}})",
    R"(Sure! ```json
{"message":"","dataQuery":{"documentType":"task","filter":{"field":"status","op":"eq","value":"open"}}}
``` done)",
    R"({"message":"two \"quotes\" and a brace } inside","dataQueries":[{"documentType":"a"},{"documentType":""}]})",
    R"({"documentType":"task","aggregate":"count"})",
    R"({"message":"caf\u00e9 \ud83d\ude00 \ud800 x","app":{"name":"CRM","documentTypes":[{"name":"customer","label":"Customer","titleField":"name"}],"forms":[{"documentType":"customer","fields":[{"name":"name","type":"text"}]}],"sampleDocs":[{"type":"customer","title":"Acme","payload":{"name":"Acme","n":12345678901234567890}}],"workflows":["notify me"]}})",
    R"({"message":null,"app":{"name":"X"}})",
    R"({"message":"x","proposal":{"operations":[{"op":"add_documents","documentType":"task","count":12.0},{"op":"add_field","documentType":"t","field":{}}],"addData":{"count":3}}})",
    R"({"message":"x","proposal":{"dataChanges":[{"documentType":"task","set":{"status":"done"},"adjust":{"due":{"addDays":7}},"append":{"notes":"hi"},"compose":{"title":"{a} {b}"}}]}})",
    "no json here at all",
    "{\"message\":\"unterminated",
    "{\"x\":\"message\",\"message\":\"after a value named message\"}",
};

const char* const kStreamSeeds[] = {
    "event: message_start\ndata: "
    "{\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":5}}}"
    "\n\n"
    "event: content_block_delta\ndata: "
    "{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\","
    "\"text\":\"Hel\"}}\n\n"
    "event: content_block_delta\ndata: "
    "{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\","
    "\"text\":\"lo\"}}\n\n"
    "event: message_delta\ndata: "
    "{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
    "\"usage\":{\"output_tokens\":3}}\n\n",
    "data: "
    "{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\","
    "\"text\":\"cut\"}}\r\n",
    "data: {not json\n\n",
    "data: "
    "{\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":"
    "\"x\"}}\n",
    ": ping\n\nevent: x\ndata:\ndata:   \n",
};

class Rng {
 public:
  explicit Rng(uint64_t seed) : g_(seed) {}
  size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(g_() % n); }
  bool Chance(int percent) { return Below(100) < static_cast<size_t>(percent); }

 private:
  std::mt19937_64 g_;
};

const std::vector<std::string> kTokens = {"{",
                                          "}",
                                          "\"",
                                          "\\",
                                          "\\u",
                                          "\\ud83d",
                                          "\\ude00",
                                          ":",
                                          ",",
                                          "[",
                                          "]",
                                          "\"message\"",
                                          "\"message\":",
                                          "null",
                                          "\n",
                                          "\r\n",
                                          "data: ",
                                          "event: ",
                                          "\xE2\x80\x9C",
                                          "\xF0\x9F\x98",
                                          "\xFF",
                                          std::string(1, '\0')};

std::string Mutate(Rng& rng, std::string s) {
  for (size_t ops = 1 + rng.Below(4); ops > 0; --ops) {
    switch (rng.Below(6)) {
      case 0:
        if (!s.empty())
          s[rng.Below(s.size())] ^= static_cast<char>(1u << rng.Below(8));
        break;
      case 1:
        s.insert(rng.Below(s.size() + 1), kTokens[rng.Below(kTokens.size())]);
        break;
      case 2:
        if (!s.empty()) {
          size_t at = rng.Below(s.size());
          s.erase(at, 1 + rng.Below(8));
        }
        break;
      case 3:
        if (!s.empty()) s.resize(rng.Below(s.size()));
        break;
      case 4:
        if (!s.empty()) {
          size_t at = rng.Below(s.size());
          s.insert(at, s.substr(at, 1 + rng.Below(16)));
        }
        break;
      default:
        if (rng.Chance(5))
          s.insert(rng.Below(s.size() + 1),
                   std::string(kMaxStreamLine + 1, 'x'));
        break;
    }
  }
  return s;
}

[[noreturn]] void Fail(const char* what, const std::string& input) {
  std::fprintf(stderr, "reply_fuzz: %s\ninput (%zu bytes): %.400s\n", what,
               input.size(), input.c_str());
  std::abort();
}

void CheckReply(Rng& rng, const std::string& text) {
  if (auto obj = ExtractJSON(text)) {
    if (obj->empty() || obj->front() != '{' || obj->back() != '}')
      Fail("cut object is not braced", text);
  }
  (void)ParseReply(text);
  auto app = ParseNewApp(text);

  MessageScanner whole;
  const std::string at_once = whole.Write(text);
  MessageScanner split;
  std::string pieces;
  for (size_t i = 0; i < text.size();) {
    const size_t n = 1 + rng.Below(16);
    pieces += split.Write(std::string_view(text).substr(i, n));
    i += n;
  }
  if (pieces != at_once)
    Fail("scanner depends on how the answer is split", text);
  if (at_once.size() > kMaxCompletionBytes)
    Fail("scanner passed the cap", text);
  // The prefix check holds for a reply whose only "message" key is the
  // top-level one and whose text needs no repair (plain ASCII, no escapes of
  // surrogate halves).
  bool plain = true;
  for (unsigned char c : text)
    if (c >= 0x80) plain = false;
  const size_t first_key = text.find("\"message\"");
  const bool one_key =
      first_key != std::string::npos &&
      text.find("\"message\"", first_key + 1) == std::string::npos;
  if (app && plain && one_key && text.find("\\u") == std::string::npos) {
    auto parsed = json::Parse(*ExtractJSON(text));
    const json::Value* m = parsed ? parsed->Find("message") : nullptr;
    if (m != nullptr && m->is_string() && !m->as_string().starts_with(at_once))
      Fail("scanned text is not a prefix of the message", text);
  }
}

void CheckStream(const std::string& body) {
  std::string seen;
  ClaudeStream s =
      ReadClaudeStream(body, [&](std::string_view p) { seen += p; });
  if (s.text && *s.text != seen)
    Fail("stream text differs from its pieces", body);
  if (s.usage.total_tokens != s.usage.prompt_tokens + s.usage.completion_tokens)
    Fail("usage total is not the sum", body);
}

}  // namespace
}  // namespace orvane::assistant

int main(int argc, char** argv) {
  using namespace orvane::assistant;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30;
  const long max_iterations = argc > 2 ? std::atol(argv[2]) : 0;
  const uint64_t seed =
      argc > 3
          ? std::strtoull(argv[3], nullptr, 10)
          : static_cast<uint64_t>(
                std::chrono::steady_clock::now().time_since_epoch().count());
  Rng rng(seed);
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long n = 0;
  for (const char* s : kSeeds) CheckReply(rng, s);
  for (const char* s : kStreamSeeds) CheckStream(s);
  while (std::chrono::steady_clock::now() < end &&
         (max_iterations == 0 || n < max_iterations)) {
    ++n;
    if (rng.Chance(60)) {
      CheckReply(rng, Mutate(rng, kSeeds[rng.Below(std::size(kSeeds))]));
    } else {
      std::string body;
      for (size_t k = 1 + rng.Below(3); k > 0; --k)
        body += kStreamSeeds[rng.Below(std::size(kStreamSeeds))];
      CheckStream(Mutate(rng, body));
    }
  }
  std::printf("reply_fuzz: %ld inputs, seed %llu, no failure\n", n,
              static_cast<unsigned long long>(seed));
  return 0;
}
