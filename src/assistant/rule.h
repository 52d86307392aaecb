// The offline backend: with no language-model key configured, the assistant
// still answers a handful of English command sentences (add a field, require
// a field, create a view or board, hide records, create a whole app) by
// writing the very JSON a model would write, which the engine then checks
// like any model's answer. Anything else gets a fixed help reply. No network,
// no state.
#ifndef ORVANE_ASSISTANT_RULE_H_
#define ORVANE_ASSISTANT_RULE_H_

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/backend.h"
#include "design/field.h"
#include "design/form.h"

namespace orvane::assistant {

class RuleBackend final : public Backend {
 public:
  base::Result<std::string> Complete(const base::CancelToken& cancel,
                                     std::string_view system,
                                     const std::vector<Turn>& turns) override;
};

// What the rule backend reads of the app from the app-context block of the
// system prompt.
struct RuleContext {
  std::vector<std::string> doc_types;  // each once, in order of appearance
  std::map<std::string, design::Form, std::less<>> forms;
  std::set<std::string, std::less<>> view_names;

  // The record type the words name, spelled as stored, else the slug of
  // their singular.
  std::string MatchDocType(std::string_view words) const;
  const design::Form* FormOf(std::string_view type) const;
};

RuleContext ParseRuleContext(std::string_view system);

// The word helpers of the rules (exposed for tests).
namespace rule {
std::string Slugify(std::string_view text);
std::string Singular(std::string_view word);
std::string TitleCase(std::string_view text);
std::vector<std::string> SplitList(std::string_view text);
std::string ResolveFieldName(const design::Form* form, std::string_view words);
const design::Field* FindField(const design::Form* form,
                               std::string_view words);
// The field type the words suggest, with the status options for "select".
std::pair<std::string, design::OptionList> InferFieldType(
    std::string_view words);
}  // namespace rule

// The fixed help reply's message.
inline constexpr std::string_view kRuleHelp =
    "I can add fields (\"add a due date field to tasks\"), require fields, "
    "create views (\"create a view of tasks grouped by status\"), restrict "
    "access when you ask explicitly, or create a whole app (\"create a CRM "
    "app with customers, contacts and tasks\"). What would you like to "
    "change?";

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_RULE_H_
