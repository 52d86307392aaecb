// A definition written by the assistant's language model is never run or
// shown as it arrives. CompleteDefinition turns it into the definition the
// app would store: the keys the app owns removed, the sentence, zone and name
// set, six repairs of what models reliably get wrong about this app applied
// (who a notification goes to, who owns a record a schedule creates, how a
// person or a linked record reads in a message, reading a value a sibling
// workflow is still copying, sending a list when the list is empty), where it
// runs decided, and the design check run.
#ifndef ORVANE_WORKFLOWS_DEFINITION_REPAIRS_H_
#define ORVANE_WORKFLOWS_DEFINITION_REPAIRS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "design/bundle.h"
#include "workflows/design_check.h"
#include "workflows/workflows.h"

namespace orvane::workflows {

// Who and where a workflow is written for.
struct WriterContext {
  std::string tz;    // the person's zone
  std::string self;  // the asking person ("user:<id>"), or empty
  bool prefer_hosted = false;
  bool standalone = false;  // the app lives only on this computer
};

struct CompletedDefinition {
  json::Object definition;
  std::vector<std::string> warnings;  // of the design check
};

// `edited` is the definition being edited (null for a new workflow), `wctx`
// may be null. Errors are the engine's refusal of the repaired definition or
// the design check's refusal; their text goes back to the model.
base::Result<CompletedDefinition> CompleteDefinition(
    const json::Object& model_def, std::string_view sentence,
    const json::Object* edited, const WriterContext* wctx, CheckContext check);

// "local" or "hosted".
std::string WorkflowScope(const Definition& def, const WriterContext* wctx);

// Field names in a message become their labels, and words joined by
// underscores become capitalised words ("notify_user" reads Notify User).
std::string FieldNamesInWords(std::string_view text,
                              const design::Bundle* bundle);

// The six repairs, in the order CompleteDefinition applies them. Each does
// nothing when what it needs is missing, and passes over shapes the model got
// wrong; the engine's parse afterwards reports what counts.
void LocaliseSelfNotifications(json::Object& def, const WriterContext* wctx);
void AddressUnaddressedNotifications(json::Object& def,
                                     const WriterContext* wctx);
void OwnUnownedScheduledRecords(json::Object& def, const WriterContext* wctx,
                                const design::Bundle* bundle);
void NameLinkedRecords(json::Object& def, const design::Bundle* bundle);
void ReadCopiedFieldsAtTheirSource(json::Object& def,
                                   const design::Bundle* bundle,
                                   const json::Object* edited);
void WaitForAListToSend(json::Object& def, std::string_view sentence);

}  // namespace orvane::workflows

#endif  // ORVANE_WORKFLOWS_DEFINITION_REPAIRS_H_
