// Inside the design check: the list its warnings are gathered in, the
// collections a step works on, and the checks of what one step writes, whom
// it e-mails, what it attaches, where it posts and what the AI may answer.
#ifndef ORVANE_WORKFLOWS_DESIGN_CHECK_STEPS_H_
#define ORVANE_WORKFLOWS_DESIGN_CHECK_STEPS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "design/bundle.h"
#include "workflows/workflows.h"

namespace orvane::workflows::check {

// Distinct sentences in the order first found.
class Findings {
 public:
  void Add(std::string sentence);
  std::vector<std::string> Take() { return std::move(list_); }

 private:
  std::vector<std::string> list_;
};

struct StepContext {
  const design::Bundle* bundle;
  const Definition& def;
  Findings& out;
};

// The text at a key, empty when it is missing or not text.
std::string TextAt(const json::Object& o, std::string_view key);

// The collection of the first search of the definition named `as` ("result"
// when a search gives no name).
std::string SearchCollection(const Definition& def, std::string_view as);
// The collection tokens and recipients of a step read.
std::string ScopeCollection(const Definition& def, const json::Object& params);
// The record an update writes: a search's collection through "forEach" or
// "{{query.<name>.first.uuid}}", or the triggering record's.
std::string UpdateTarget(const Definition& def, const json::Object& params);
// The collection written: the update target through a search, the linked
// collection through a link field of one target.
std::string WriteTarget(const design::Bundle* bundle, const Definition& def,
                        const json::Object& params);

// Warnings for literal values that are not among a field's options.
void CheckOptionValues(const StepContext& c, std::string_view type,
                       const json::Object& values);
// The checks of an update: the note on a title field (a refusal), the
// option values of "set" and "set_field", notes on fields with options.
base::Status CheckUpdate(const StepContext& c, const json::Object& params);
void CheckRecipients(const StepContext& c, std::string_view scope,
                     const json::Object& params);
void CheckAttachment(const StepContext& c, size_t step,
                     const json::Object& params);
void CheckWebhook(const StepContext& c, const json::Object& params);
void CheckAIAnswer(const StepContext& c, const json::Object& params);

}  // namespace orvane::workflows::check

#endif  // ORVANE_WORKFLOWS_DESIGN_CHECK_STEPS_H_
