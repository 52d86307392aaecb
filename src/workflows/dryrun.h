// Rehearsing a workflow on one record without changing anything: every step
// runs through the real executor, but record writes stay in memory and are
// reported, outside actions are recorded instead of sent, and hosted-only
// steps are rehearsed as if on the server. The Name* functions then put the
// result into the words of the app.
#ifndef ORVANE_WORKFLOWS_DRYRUN_H_
#define ORVANE_WORKFLOWS_DRYRUN_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "workflows/env.h"
#include "workflows/execute.h"
#include "workflows/labels.h"
#include "workflows/workflows.h"

namespace orvane::workflows {

struct DryField {
  std::string label;
  std::string before;
  std::string after;
  json::Value ToJSON() const;
};

struct DryWrite {
  std::string op;  // "create", "update", "delete" or "restore"
  std::string type;
  std::string uuid;
  std::string title;
  json::Object fields;
  json::Object before;
  std::vector<DryField> shown;
  json::Value ToJSON() const;
};

struct DryRunResult {
  std::string status;
  std::string error;
  std::vector<StepResult> steps;
  std::vector<ExternalAction> actions;
  std::vector<DryWrite> writes;
  json::Value ToJSON() const;
};

DryRunResult DryRun(const Definition& def, const Env& env, const RunEvent& ev);

// The title of a record by UUID, or nullopt.
using TitleLookup = std::function<std::optional<std::string>(std::string_view)>;

void NameWrites(DryRunResult& result, const TitleLookup& lookup,
                const Labels& labels);
void NameRecipients(DryRunResult& result, const Labels& labels);
void NameSkips(DryRunResult& result, const Definition* def,
               const Labels& labels);
std::string ShowValue(std::string_view type, std::string_view name,
                      const json::Value& value, const TitleLookup& lookup,
                      const Labels& labels);

// Leaves out the onlyIf rows that compare with the previous version when a
// rehearsal has none; the note says the step was tried as if the field had
// changed.
struct PrevRows {
  json::Value rows;
  std::string note;
};
PrevRows WithoutPrevRows(const json::Value* raw, const json::Value& resolved,
                         const TemplateContext& ctx);
bool MentionsPrev(const json::Value& row);

}  // namespace orvane::workflows

#endif  // ORVANE_WORKFLOWS_DRYRUN_H_
