// Two groups of small tests that keep the assistant's answers honest and its
// access changes explicit.
//
// The claim test decides whether a text says that a change was made or is
// about to be made, so that a reply claiming what its proposal does not
// carry can be replaced. The access safeguards hold back a design change
// that would alter who can see or edit records unless the person's own
// message asked for that plainly, and keep broad roles out of rules that
// grant access through person fields.
#ifndef ORVANE_ASSISTANT_CLAIMS_H_
#define ORVANE_ASSISTANT_CLAIMS_H_

#include <string>
#include <string_view>
#include <vector>

#include "assistant/context.h"
#include "assistant/reply.h"
#include "base/json.h"
#include "design/application.h"
#include "design/bundle.h"
#include "design/change.h"
#include "design/form.h"

namespace orvane::assistant {

bool ClaimsAction(std::string_view text);

// The parts of the claim test.
std::vector<std::string> SplitSentences(std::string_view text);
bool ContainsClaimPhrase(std::string_view sentence);
bool ClaimsBareVerb(std::string_view normalised);
bool IsConditionalOffer(std::string_view sentence);
bool HandsItToAHuman(std::string_view sentence);
bool DeniesTheAction(std::string_view sentence);

// Holds back, or marks, a proposal's design change that touches security.
void GuardSecurity(std::string_view message, Proposal& proposal,
                   const AssistantContext& ctx);
bool ChangeTouchesSecurity(const design::Bundle* bundle,
                           const design::Change* change);
bool ApplicationSecurityDiffers(const design::Application* current,
                                const design::Application& proposed);
bool ExplicitSecurityIntent(std::string_view message);

// Drops "role:reader", "role:editor" and "role:designer" from the audience of
// every reader and author rule of an "update_form_access" operation that
// names a field.
void NarrowAccessParams(json::Object& params);
// The same for one access rule list (a form's "readers" or "authors").
void NarrowAccessRules(json::Value& rules);
// The same for the parsed rules of a form.
void NarrowFormAccess(design::Form& form);

// The words of a text: runs of letters (any script) and apostrophes.
std::vector<std::string> MessageWords(std::string_view text);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_CLAIMS_H_
