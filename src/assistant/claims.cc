/*
 * Judges texts by plain phrase matching and design changes by their operations. ClaimsAction cuts
 * a text into sentences and reports a claim as soon as one sentence holds a claim phrase and none
 * of the excuses: a conditional offer, a handover to a person or a denial. GuardSecurity joins two
 * tests, whether the change alters access and whether the person's message asked for that, and
 * then marks the proposal or takes the change out of it. The Narrow functions remove broad roles
 * from rules that name fields, once for JSON and once for parsed forms.
 */
#include "assistant/claims.h"

#include <re2/re2.h>

#include <array>

#include "assistant/patterns.h"
#include "assistant/settings.h"
#include "assistant/text.h"

namespace orvane::assistant {
namespace {

// Built once, on the first call, and then shared. Entries must be lower case with plain
// apostrophes, because they are sought in normalised text. They match as substrings, so the stem
// "i've add" also finds "i've added".
const std::vector<std::string>& ClaimPhrases() {
  static const std::vector<std::string> phrases = [] {
    std::vector<std::string> out = {"i've add",
                                    "i have add",
                                    "i'll add",
                                    "i will add",
                                    "i'll create",
                                    "i will create",
                                    "i'll set up",
                                    "i will set up",
                                    "i've set up",
                                    "i have set up",
                                    "i'll generate",
                                    "i will generate",
                                    "i'll populate",
                                    "i will populate",
                                    "let me add",
                                    "let me create",
                                    "here is a proposed",
                                    "here's a proposed",
                                    "here is the proposed",
                                    "approve to apply",
                                    "approve to turn it on",
                                    "approve to turn on"};
    // Each verb yields two phrases, "i'll mark" and "i will mark" for "mark", so a new verb needs
    // adding only once.
    for (std::string_view verb :
         {"mark",   "move",     "set ",   "update",   "change", "rename",
          "delete", "remove",   "assign", "reassign", "push",   "reschedule",
          "raise",  "increase", "reduce", "lower",    "trash",  "remind",
          "notify", "email",    "send",   "watch",    "tell"}) {
      out.push_back("i'll " + std::string(verb));
      out.push_back("i will " + std::string(verb));
    }
    for (std::string_view done :
         {"updated", "made", "changed", "moved", "renamed", "removed"}) {
      out.push_back("i've " + std::string(done));
      out.push_back("i have " + std::string(done));
    }
    return out;
  }();
  return phrases;
}

// Lower-cased, with the two apostrophe look-alikes made plain.
std::string Normalise(std::string_view text) {
  std::string out = LowerText(text);
  out = ReplaceAll(out, "\xE2\x80\x99", "'");  // U+2019
  out = ReplaceAll(out, "\xCA\xBC", "'");      // U+02BC
  return out;
}

// Only the text is normalised here, so the phrases in `list` must already be lower case with plain
// apostrophes.
bool HasPhrase(std::string_view normalised,
               const std::vector<std::string_view>& list) {
  return ContainsAny(normalised, list);
}

// Used by both the JSON and the parsed narrowing, so that the two drop the same roles.
const std::array<std::string_view, 3> kBroadRoles = {
    "role:reader", "role:editor", "role:designer"};

// Compares the whole string. An entry that is not a string does not count as broad and so stays in
// the audience.
bool IsBroadRole(const json::Value& v) {
  if (!v.is_string()) return false;
  for (std::string_view r : kBroadRoles)
    if (v.as_string() == r) return true;
  return false;
}

}  // namespace

// Pieces come back trimmed and with their stop, and blank ones are dropped. Walking runes rather
// than bytes keeps characters of several bytes whole.
std::vector<std::string> SplitSentences(std::string_view text) {
  std::vector<std::string> out;
  const std::vector<char32_t> runes = Runes(text);
  std::string current;
  auto flush = [&] {
    const std::string_view t = Trim(current);
    if (!t.empty()) out.emplace_back(t);
    current.clear();
  };
  for (size_t i = 0; i < runes.size(); ++i) {
    const char32_t r = runes[i];
    AppendRune(current, r);
    // A line end closes a sentence even without a stop, so the items of a list are judged one by
    // one.
    if (r == '\n') {
      flush();
      continue;
    }
    // A stop ends the sentence only before a blank or at the end of the text. "v1.2 is out" stays
    // whole, and in "Wait... no" only the third dot splits.
    if (r == '.' || r == '!' || r == '?') {
      const bool last = i + 1 == runes.size();
      const char32_t next = last ? 0 : runes[i + 1];
      if (last || next == ' ' || next == '\t' || next == '\n' || next == '\r')
        flush();
    }
  }
  flush();
  // The result is never empty: a text of nothing but blanks comes back untrimmed as the single
  // entry.
  if (out.empty()) out.emplace_back(text);
  return out;
}

// Expects normalised text. A verb such as "added" counts in two cases: the sentence also matches
// the WordI pattern, or the sentence starts with the verb once list and quote marks are skipped.
// "- created the view" is a claim, while "the field was added to the form" is not.
bool ClaimsBareVerb(std::string_view normalised) {
  std::string_view head = normalised;
  while (!head.empty()) {
    // The bullet takes three bytes in UTF-8, so it is compared and removed as a unit, apart from
    // the one-byte marks below.
    if (head.starts_with("\xE2\x80\xA2")) {  // •
      head.remove_prefix(3);
      continue;
    }
    const char c = head.front();
    if (c == '-' || c == '*' || c == '>' || c == '#' || c == '\t' || c == ' ') {
      head.remove_prefix(1);
      continue;
    }
    break;
  }
  const bool has_i = RE2::PartialMatch(normalised, patterns::WordI());
  for (std::string_view verb :
       {"added", "created", "drafted", "populated", "inserted"}) {
    if (!Contains(normalised, verb)) continue;
    if (has_i || head.starts_with(verb)) return true;
  }
  return false;
}

// Takes the sentence as written and normalises it itself, unlike ClaimsBareVerb.
bool ContainsClaimPhrase(std::string_view sentence) {
  const std::string n = Normalise(sentence);
  if (ClaimsBareVerb(n)) return true;
  for (const std::string& p : ClaimPhrases())
    if (Contains(n, p)) return true;
  return false;
}

bool IsConditionalOffer(std::string_view sentence) {
  return HasPhrase(Normalise(sentence),
                   {"if you", "if so", "if that", "if it", "if they", "tell me",
                    "let me know", "say the word", "want me to",
                    "would you like", "shall i", "do you want"});
}

bool HandsItToAHuman(std::string_view sentence) {
  const std::string n = Normalise(sentence);
  const std::string support = LowerText(SupportEmail());
  // An empty address is passed over, as it would otherwise be found in every sentence and excuse
  // them all.
  if (!support.empty() && Contains(n, support)) return true;
  return HasPhrase(n, {"by hand", "email support"});
}

bool DeniesTheAction(std::string_view sentence) {
  return HasPhrase(Normalise(sentence),
                   {"haven't", "have not", "hasn't", "has not", "didn't",
                    "did not", "don't", "do not", "won't", "will not", "can't",
                    "cannot", "nothing has been", "nothing was", "not been"});
}

bool ClaimsAction(std::string_view text) {
  for (const std::string& s : SplitSentences(text)) {
    if (ContainsClaimPhrase(s) && !IsConditionalOffer(s) &&
        !HandsItToAHuman(s) && !DeniesTheAction(s))
      return true;
  }
  return false;
}

std::vector<std::string> MessageWords(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (char32_t r : Runes(text)) {
    if (r == '\'' || IsLetter(r)) {
      AppendRune(word, r);
    } else if (!word.empty()) {
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // gathered.
      out.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// Stems are sought as substrings, so "visib" covers both "visible" and "visibility". Failing that,
// a limiting word and an access verb must both occur.
bool ExplicitSecurityIntent(std::string_view message) {
  const std::string lower = LowerText(message);
  if (ContainsAny(lower,
                  {"hide", "restrict", "permission", "access", "visib",
                   "private", "confidential", "reader", "author", "security",
                   "role", "can see", "cannot see", "can't see", "who can"}))
    return true;
  // These are compared as whole words, so "reviewers" does not count as "view". The two may stand
  // anywhere in the message and in either order.
  bool restricting = false, verb = false;
  for (const std::string& w : MessageWords(lower)) {
    for (std::string_view r : {"only", "just", "nobody", "noone", "except"})
      if (w == r) restricting = true;
    for (std::string_view v : {"see", "sees", "view", "views", "edit", "edits",
                               "change", "changes", "read", "reads"})
      if (w == v) verb = true;
  }
  return restricting && verb;
}

// A missing current application is compared as a default one, so any role or default reader in the
// proposal then counts as a difference.
bool ApplicationSecurityDiffers(const design::Application* current,
                                const design::Application& proposed) {
  static const design::Application kEmpty;
  const design::Application& c = current != nullptr ? *current : kEmpty;
  if (c.security_defaults.readers != proposed.security_defaults.readers)
    return true;
  if (c.security_defaults.authors != proposed.security_defaults.authors)
    return true;
  // Equal sizes are needed before the loop may index both lists. Roles are compared by position,
  // so a mere reordering counts as a difference too.
  if (c.roles.size() != proposed.roles.size()) return true;
  for (size_t i = 0; i < c.roles.size(); ++i) {
    if (c.roles[i].name != proposed.roles[i].name ||
        c.roles[i].label != proposed.roles[i].label)
      return true;
  }
  return false;
}

// One operation that touches access is enough. A field or application operation without the
// expected object in its params is skipped, and operations not named here do not count.
bool ChangeTouchesSecurity(const design::Bundle* bundle,
                           const design::Change* change) {
  if (change == nullptr) return false;
  for (const design::ChangeOperation& op : change->operations) {
    if (op.op == "add_field" || op.op == "update_field") {
      const json::Value* field = op.params.Find("field");
      if (field == nullptr || !field->is_object()) continue;
      // An explicit null sets no rule, so it is treated like an absent key.
      for (std::string_view key : {"visibility", "editability"}) {
        const json::Value* v = field->Find(key);
        if (v != nullptr && !v->is_null()) return true;
      }
    } else if (op.op == "update_application") {
      const json::Value* app = op.params.Find("application");
      if (app == nullptr || !app->is_object()) continue;
      auto parsed = design::ParseApplication(app->as_object());
      // What cannot be parsed cannot be compared, so it counts as touching security.
      if (!parsed) return true;
      if (ApplicationSecurityDiffers(
              bundle != nullptr ? bundle->App() : nullptr, *parsed))
        return true;
    } else if (op.op == "update_form_access") {
      return true;
    }
  }
  return false;
}

// Edits the proposal in place, and leaves it alone when it has no change or the change does not
// touch access.
void GuardSecurity(std::string_view message, Proposal& proposal,
                   const AssistantContext& ctx) {
  if (!proposal.change ||
      !ChangeTouchesSecurity(ctx.Bundle(), &*proposal.change))
    return;
  // The change stays, and the standard texts only fill gaps: an impact or warnings already present
  // are kept.
  if (ExplicitSecurityIntent(message)) {
    if (proposal.security_impact.empty())
      proposal.security_impact =
          "This change affects who can see or edit documents.";
    if (proposal.warnings.empty()) {
      proposal.warnings.push_back(
          "Security-sensitive change: review exactly who gains or loses "
          "access before applying.");
    }
    return;
  }
  // The whole change goes, including operations that have nothing to do with access. Here the
  // warning is added even when others are present.
  proposal.change.reset();
  proposal.access_needs_confirming = true;
  if (proposal.security_impact.empty())
    proposal.security_impact =
        "The proposed operations would have changed who can see or edit "
        "documents.";
  proposal.warnings.push_back(
      "Security-affecting operations were removed because the request did not "
      "explicitly ask for a security change. Ask again explicitly (for example "
      "\"restrict ...\" or \"hide ... from ...\") to change access.");
}

void NarrowAccessRules(json::Value& rules) {
  if (!rules.is_array()) return;
  for (json::Value& entry : rules.as_array()) {
    if (!entry.is_object()) continue;
    json::Object& rule = entry.as_object();
    const json::Value* fields = rule.Find("fields");
    // A rule without fields names its audience directly, so its broad roles are kept.
    if (fields == nullptr || !fields->is_array() || fields->as_array().empty())
      continue;
    // Starts empty, so a rule whose audience is missing or not a list ends up with an explicit
    // empty one. The list is complete before Set replaces the audience it is copied from.
    json::Array kept;
    if (const json::Value* audience = rule.Find("audience");
        audience != nullptr && audience->is_array()) {
      for (const json::Value& a : audience->as_array())
        if (!IsBroadRole(a)) kept.push_back(a);
    }
    rule.Set("audience", json::Value(std::move(kept)));
  }
}

// Follows the same rule as NarrowAccessRules on parsed rules: those without fields are passed
// over, and the remaining audience keeps its order.
void NarrowFormAccess(design::Form& form) {
  if (!form.access) return;
  for (auto* rules : {&form.access->readers, &form.access->authors}) {
    for (design::AccessRule& rule : *rules) {
      if (rule.fields.empty()) continue;
      std::vector<std::string> kept;
      for (const std::string& a : rule.audience) {
        bool broad = false;
        for (std::string_view r : kBroadRoles)
          if (a == r) broad = true;
        if (!broad) kept.push_back(a);
      }
      rule.audience = std::move(kept);
    }
  }
}

// Works on the params in place. A missing "readers" or "authors" list is not created.
void NarrowAccessParams(json::Object& params) {
  json::Value* access = params.Find("access");
  if (access == nullptr || !access->is_object()) return;
  for (std::string_view key : {"readers", "authors"}) {
    json::Value* list = access->as_object().Find(key);
    if (list != nullptr) NarrowAccessRules(*list);
  }
}

}  // namespace orvane::assistant
