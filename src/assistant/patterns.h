// Every regular expression of the assistant, compiled once and shared
// read-only by any number of requests. Prepare compiles them all (and builds
// the prompt texts) at start-up, and stops the program when one does not
// compile, so a broken pattern never waits for the first request to show.
#ifndef ORVANE_ASSISTANT_PATTERNS_H_
#define ORVANE_ASSISTANT_PATTERNS_H_

#include <re2/re2.h>

namespace orvane::assistant {

// Compiles every pattern and prepares the fixed prompt texts; aborts the
// process when a pattern does not compile.
void Prepare();

namespace patterns {

// The offline rule backend's command sentences.
const RE2& RuleNewApp();
const RE2& RuleAddField();
const RE2& RuleRequireField();
const RE2& RuleMakeRequired();
const RE2& RuleCreateView();
const RE2& RuleHide();

// The standalone word "i" of the claim test.
const RE2& WordI();

// Read-back of dashboard changes: words that speak of a repeat, and tokens.
const RE2& RepeatWords();
const RE2& Token();

// Plain words in replies.
const RE2& RefusalPrefix();
const RE2& Aside();
const RE2& CardMention();
const RE2& LoneIdentifier();
const RE2& QuotedIdentifier();
const RE2& CardKind();

}  // namespace patterns
}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_PATTERNS_H_
