/*
 * Holds the assistant's regular expressions, each behind a function that compiles its pattern on
 * the first call and returns the same object afterwards. ORVANE_PATTERN writes those functions and
 * Compile does the work for them. Prepare calls each of them in turn, so the cost and a possible
 * abort fall at start-up.
 */
#include "assistant/patterns.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "assistant/prompt.h"

namespace orvane::assistant {
namespace patterns {
namespace {

// A compiled pattern; a pattern that does not compile ends the process, as
// it would at start-up, where Prepare compiles them all.
const RE2& Compile(const char* name, const std::string& text) {
  // Never deleted, so the returned reference stays valid until the process ends, even for a thread
  // still matching during exit.
  auto* re = new RE2(text);
  if (!re->ok()) {
    std::fprintf(stderr, "assistant: pattern %s does not compile: %s\n", name,
                 re->error().c_str());
    std::abort();
  }
  return *re;
}

}  // namespace

// The function-local static is initialised once even when several threads make the first call
// together, and #fn puts the function's name in the failure message.
#define ORVANE_PATTERN(fn, text)               \
  const RE2& fn() {                            \
    static const RE2& re = Compile(#fn, text); \
    return re;                                 \
  }

// The six rules ignore case and are anchored at both ends, so the whole message must be the
// command. The lazy groups leave out a final full stop: "Create a plant tracker to track name,
// species." gives "plant" and "name, species".
ORVANE_PATTERN(
    RuleNewApp,
    R"re((?is)^\s*(?:please\s+)?(?:create|build|set\s+up)\s+(?:a\s+|an\s+)?(.*?)\s*(?:app|system|database|tracker|tool)?\s*(?:with|to\s+track|to\s+manage|for\s+tracking|for\s+managing)\s+(.+?)[.!]?\s*$)re")
ORVANE_PATTERN(
    RuleAddField,
    R"re((?is)^\s*(?:please\s+)?add\s+(?:a\s+|an\s+)?(.+?)\s+field\s+(?:to|on)\s+(?:the\s+)?(.+?)[.!]?\s*$)re")
ORVANE_PATTERN(
    RuleRequireField,
    R"re((?is)^\s*(?:please\s+)?require\s+(?:a\s+|an\s+|the\s+)?(.+?)\s+(?:field\s+)?on\s+(?:the\s+)?(.+?)[.!]?\s*$)re")
ORVANE_PATTERN(
    RuleMakeRequired,
    R"re((?is)^\s*(?:please\s+)?make\s+(?:the\s+)?(.+?)\s+(?:field\s+)?required\s+on\s+(?:the\s+)?(.+?)[.!]?\s*$)re")
ORVANE_PATTERN(
    RuleCreateView,
    R"re((?is)^\s*(?:please\s+)?create\s+a\s+(?:new\s+)?(board|view)\s+(?:of|for)\s+(?:the\s+)?([\w' -]+?)(?:\s+grouped\s+by\s+([\w' -]+?))?(?:\s+where\s+([\w' -]+?)\s+is\s+([\w' -]+?))?[.!]?\s*$)re")
ORVANE_PATTERN(
    RuleHide,
    R"re((?is)^\s*(?:please\s+)?hide\s+(.+?)\s+from\s+(.+?)[.!]?\s*$)re")

ORVANE_PATTERN(WordI, R"re(\bi\b)re")

ORVANE_PATTERN(
    RepeatWords,
    R"re((?i)\b(?:twice|two|duplicat\w*|repeat\w*|again|same|similar|another|second|already|copy|copies)\b)re")
ORVANE_PATTERN(Token, R"re([A-Za-z0-9_\-]+)re")

ORVANE_PATTERN(RefusalPrefix,
               R"re(^apply change: operation \d+ \([a-z_]+\): )re")
ORVANE_PATTERN(Aside, R"re(\s*\(([^()]*)\))re")
ORVANE_PATTERN(
    CardMention,
    R"re((?i)\b(?:with\s+(?:the\s+)?)?(?:card\s+|widget\s+)?id\b\s*[:=]?\s*["'`\x{201c}\x{2018}]?([A-Za-z0-9_\-]+)["'`\x{201d}\x{2019}]?)re")
ORVANE_PATTERN(
    LoneIdentifier,
    R"re(^\s*(["'`\x{201c}\x{2018}]?)([A-Za-z0-9_\-]+)["'`\x{201d}\x{2019}]?\s*$)re")
ORVANE_PATTERN(
    QuotedIdentifier,
    R"re((["'`\x{201c}\x{2018}])([A-Za-z0-9_\-]+)(["'`\x{201d}\x{2019}]))re")
ORVANE_PATTERN(
    CardKind,
    R"re((?i)\b(?:Number|Bar chart|Donut|Line chart|List|Recent activity|Heading)s?\b)re")

#undef ORVANE_PATTERN

}  // namespace patterns

void Prepare() {
  using namespace patterns;
  // Building this list makes the calls that compile, so the loop body has nothing left to do. A
  // pattern left out of it would compile only at its first use.
  for (const RE2* re :
       {&RuleNewApp(), &RuleAddField(), &RuleRequireField(),
        &RuleMakeRequired(), &RuleCreateView(), &RuleHide(), &WordI(),
        &RepeatWords(), &Token(), &RefusalPrefix(), &Aside(), &CardMention(),
        &LoneIdentifier(), &QuotedIdentifier(), &CardKind()}) {
    (void)re;
  }
  (void)ChatInstructions();
  (void)NewAppInstructions();
}

}  // namespace orvane::assistant
