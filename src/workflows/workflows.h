// Workflow definitions: the payload of a "design:workflow" record (or a JSON
// text) read into a Definition and checked, the package's fixed tables, and the
// questions other parts ask of a definition: does it need the hosted server,
// which of its tokens can nothing resolve, does an event fire it, would its own
// write fire it again.
//
// A Definition is built once per parse and only read afterwards, so it may be
// shared between threads. Callers parse again whenever they need one: the
// runner reads the design's workflow records anew for every drain.
#ifndef ORVANE_WORKFLOWS_WORKFLOWS_H_
#define ORVANE_WORKFLOWS_WORKFLOWS_H_

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "design/filter.h"
#include "model/document.h"
#include "workflows/errors.h"
#include "workflows/schedule.h"

namespace orvane::workflows {

inline constexpr std::string_view kWorkflowType = "design:workflow";

inline constexpr std::array<std::string_view, 7> kTriggerKinds = {
    "manual",    "document_created", "document_updated", "document_deleted",
    "scheduled", "app_opened",       "sync_completed"};
inline constexpr std::array<std::string_view, 2> kLocalOnlyTriggers = {
    "app_opened", "sync_completed"};
inline constexpr std::array<std::string_view, 8> kStepOps = {
    "create_document", "update_document", "query_documents", "notify_user",
    "send_email",      "call_webhook",    "generate_pdf",    "ask_ai"};
inline constexpr std::array<std::string_view, 4> kHostedOnlyOps = {
    "send_email", "call_webhook", "generate_pdf", "ask_ai"};
inline constexpr std::array<std::string_view, 3> kFanOutOps = {
    "update_document", "create_document", "send_email"};
inline constexpr std::array<std::string_view, 9> kTokenRoots = {
    "doc", "prev", "actor", "owner", "today", "now", "ai", "seq", "query"};

template <size_t N>
bool InTable(const std::array<std::string_view, N>& t, std::string_view s) {
  for (std::string_view x : t) {
    if (x == s) return true;
  }
  return false;
}

struct Trigger {
  std::string kind;
  std::string document_type;
  std::optional<json::Object> filter;  // field → value, loose equality
  design::FilterPtr where;             // "and" of the non-"changed" rows
  bool only_on_enter = false;
  std::string schedule;
  std::optional<Repeat> repeat;
  std::vector<std::string> changed;  // fields of the "changed" rows
};

struct Step {
  std::string op;
  json::Object params;
};

struct Definition {
  std::string uuid;
  std::string app_uuid;
  std::string name;
  Trigger trigger;
  std::string scope = "local";
  std::vector<Step> steps;
  bool disabled = false;
  std::string tz;
  std::string prompt;
  bool uses_prev = false;  // some step's params use a "prev." token

  base::Status Validate() const;
  bool NeedsServer() const;
  std::vector<std::string> UnknownTokens() const;

  // Matching (matching.cc).
  bool MatchesEvent(std::string_view kind, const model::Document* record,
                    const model::Document* previous,
                    std::string_view actor) const;
  bool MatchesChange(std::string_view kind, const model::Document* record,
                     const model::Document* previous) const;
  bool NeedsPrevious() const;
  bool ShutsOut(std::string_view identity) const;
  bool RetriggersItself() const;
  struct FanOutPick {
    int step = 0;
    std::string query;
  };
  std::optional<FanOutPick> SelfPickingFanOut() const;
  bool ConditionsHold(const model::Document* record) const;
};

using DefinitionPtr = std::shared_ptr<const Definition>;

// A "design:workflow" record: the name falls back to the record's title.
base::Result<Definition> ParseDefinition(const model::Document* doc);
// The first JSON value of `bytes`; no name fallback.
base::Result<Definition> ParseDefinitionJSON(std::string_view uuid,
                                             std::string_view bytes);
// The common reader of both, without the checks.
base::Result<Definition> ParsePayload(std::string_view uuid,
                                      const json::Object& payload);

// Whether any token inside the value has a path beginning with `prefix`.
bool ParamsUseToken(const json::Value& v, std::string_view prefix);

// Whether the fields of the two versions differ (see Definition matching).
bool AnyChanged(const std::vector<std::string>& fields,
                const model::Document& record, const model::Document& previous);

// The checks of ask_ai options ("invalid workflow definition: ask_ai options
// must ...").
base::Status ValidateAskAIOptions(const json::Value* options);

}  // namespace orvane::workflows

#endif  // ORVANE_WORKFLOWS_WORKFLOWS_H_
