// Running one workflow for one event: each step's named calcs are evaluated,
// its parameters substituted, its onlyIf rows checked, and the step carried
// out (record steps, outside actions handed to the sink, language-model
// answers) or skipped with a note. The first failing step ends the run.
// Execute keeps nothing between runs; what lasts is what the DocAPI wrote,
// what the ActionSink accepted and the Execution the caller records.
//
// The run key is the idempotency base: records a run creates take the version
// 5 UUID of the run key and the step, actions the key and the step as their
// idempotency key, so repeating a run repeats them.
#ifndef ORVANE_WORKFLOWS_EXECUTE_H_
#define ORVANE_WORKFLOWS_EXECUTE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "design/filter.h"
#include "model/document.h"
#include "workflows/env.h"
#include "workflows/template.h"
#include "workflows/workflows.h"

namespace orvane::workflows {

// No text a step writes (a substituted parameter, a field that text is
// appended to) may be longer than this; the step fails instead.
inline constexpr size_t kMaxStepTextBytes = 1 << 20;

struct StepResult {
  int index = 0;
  std::string op;
  std::string status;  // "ok", "skipped" or "failed"
  std::string note;
  std::string error;
  // The onlyIf condition that did not hold; kept for the rehearsal's wording,
  // never written out.
  design::FilterPtr unmet;

  json::Value ToJSON() const;
};
base::Result<StepResult> StepResultFromJSON(const json::Value& v);

struct Execution {
  std::string uuid;
  std::string workflow_uuid;
  std::string status;  // "succeeded" or "failed"
  int64_t started_at = 0;
  int64_t finished_at = 0;
  std::vector<StepResult> steps;
  std::string error;

  json::Value ToJSON() const;
};

struct RunOutcome {
  std::optional<Execution> execution;  // none for a missing definition
  base::Status status;  // "workflow %s step %d (%s): ..." when a step failed
};

RunOutcome Execute(const Definition* def, const Env& env, const RunEvent& ev);

// A revision's snapshot as a record ("decode snapshot: ...").
base::Result<model::Document> DecodeSnapshot(std::string_view bytes);

// The text, trimmed, is exactly one token whose path begins "doc.payload.".
bool IsRecordFieldToken(std::string_view text);

// ---- Internals shared with the record steps and the rehearsal. ----

// The run as the steps see it.
struct RunState {
  const Definition* def = nullptr;
  const Env* env = nullptr;
  const RunEvent* event = nullptr;
  std::string run_key;
  std::string actor;  // normalised
};

base::Status ExecCreateDocument(const RunState& run, const json::Object& s,
                                std::string_view key, const DocPtr& trigger);
base::Status ExecUpdateDocument(const RunState& run, const json::Object& s,
                                std::string_view key, const DocPtr& trigger);
// Saves the result in the context; gives the number of records found.
base::Result<size_t> ExecQueryDocuments(const RunState& run,
                                        const json::Object& s,
                                        TemplateContext& ctx);
// The longest text inside a value, for the text cap.
size_t LongestText(const json::Value& v);

}  // namespace orvane::workflows

#endif  // ORVANE_WORKFLOWS_EXECUTE_H_
