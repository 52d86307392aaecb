// A workflow definition read against the design of the app it is meant for,
// before anybody turns it on: what in it cannot work. Two kinds of finding:
// a refusal (a collection the app does not have, a note appended to a title
// field), which is an error carrying one sentence starting in lower case and
// nothing else; and warnings, distinct plain sentences in the order found,
// each naming a problem and what the person can do about it (a missing
// field, a value that is not an option, an e-mail to a field without an
// address, a PDF nothing makes, a placeholder or private webhook, an AI
// answer that does not fit, parts skipped while the app lives only on this
// computer, a running total later edits would leave wrong).
//
// The assistant's workflow compiler runs it on every definition it builds;
// the describe endpoint of the workflow screen runs it on the definition
// being edited. Pure: it reads the definition and the design only.
#ifndef ORVANE_WORKFLOWS_DESIGN_CHECK_H_
#define ORVANE_WORKFLOWS_DESIGN_CHECK_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "design/bundle.h"
#include "workflows/workflows.h"

namespace orvane::workflows {

// The webhook address the compiler writes when the person gave none.
inline constexpr std::string_view kPlaceholderWebhook =
    "https://webhook.example.com";

struct CheckContext {
  const design::Bundle* bundle = nullptr;
  // Collections known besides the design's (types that hold records).
  std::vector<std::string> collections{};
  // The app lives only on this computer.
  bool standalone = false;
  // Every definition of the same compiled reply, the checked one included.
  std::vector<json::Object> siblings{};
};

// The warnings, or the refusal (kind kInvalidArgument).
base::Result<std::vector<std::string>> CheckAgainstDesign(
    const Definition& def, const CheckContext& ctx);

// The error's text trimmed, its first letter upper-cased and a full stop added
// unless it ends in ".", "!" or "?"; empty for empty text.
std::string WarningSentence(std::string_view text);

// The one sentence telling what a "record added" workflow that keeps a figure
// on the linked record leaves wrong when the record is later moved, changed or
// deleted, unless other workflows correct it; empty when nothing is left
// uncovered.
std::string CorrectionsNotCovered(const Definition& def,
                                  const design::Bundle* bundle,
                                  const std::vector<json::Object>& siblings);

// The phrase naming what a workflow loses while its app lives only on this
// computer: "the email, the PDF and the counter will be skipped".
std::string ServerOnlyParts(const Definition& def);
// Those parts ("the email", "the PDF", ...), each once, in step order.
std::vector<std::string> ServerOnlyPartList(const Definition& def);

// The label of a collection: its declared label, else its name.
std::string CollectionLabel(const design::Bundle* bundle,
                            std::string_view type);

}  // namespace orvane::workflows

#endif  // ORVANE_WORKFLOWS_DESIGN_CHECK_H_
