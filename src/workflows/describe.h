// Workflows in plain English: one line for what starts a workflow, one for the
// conditions it waits for, one per step, one for where it runs; a one-sentence
// summary; and the phrase builders those lines are made of (tokens, values,
// calculations, conditions). Nothing here fails: what no rule knows reads as
// its humanized name.
#ifndef ORVANE_WORKFLOWS_DESCRIBE_H_
#define ORVANE_WORKFLOWS_DESCRIBE_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "design/filter.h"
#include "workflows/labels.h"
#include "workflows/workflows.h"

namespace orvane::workflows {

struct Line {
  std::string kind;  // "when", "only_if", "then", "find", "uses_ai", "runs_on"
  std::string text;
  std::string sub;
  json::Value ToJSON() const;
};

std::vector<Line> Describe(const Definition* def, const Labels& labels);
std::string Summary(const Definition* def, const Labels& labels);

// The line of one step.
Line DescribeStep(const Definition& def, std::string_view op,
                  const json::Object& params, std::string_view trigger_type,
                  const Labels& labels);

// ---- Phrases. ----

std::string Article(std::string_view phrase);
std::string JoinWords(const std::vector<std::string>& phrases,
                      std::string_view conjunction);
std::string SearchCountName(std::string_view path);  // "" when none
std::string SearchNameWords(std::string_view name);
bool IsQuestionLabel(std::string_view label);
std::string DescribeText(std::string_view text, std::string_view type,
                         const Labels& labels);
std::string DescribeTokenPath(std::string_view path, std::string_view type,
                              const Labels& labels);
std::string DescribeValue(const json::Value& value, std::string_view type,
                          std::string_view field, const Labels& labels);
std::string DescribeCalc(std::string_view op,
                         const std::vector<std::string>& parts,
                         const json::Value* decimals);
std::string ConditionText(std::string_view type, const design::Filter& cond,
                          const Labels& labels);
std::string ListText(std::string_view type, std::string_view field,
                     const json::Value& value, const Labels& labels);
// "every day", "every 2 days", "every 90 minutes", "every 1m30s".
std::string HumanDuration(std::string_view schedule);

}  // namespace orvane::workflows

#endif  // ORVANE_WORKFLOWS_DESCRIBE_H_
