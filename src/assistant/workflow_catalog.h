// The fixed texts of the workflow compiler's instructions to the language
// model: the opening, the catalog of what a workflow definition can hold,
// and the note for an app kept only on this computer.
#ifndef ORVANE_ASSISTANT_WORKFLOW_CATALOG_H_
#define ORVANE_ASSISTANT_WORKFLOW_CATALOG_H_

#include <string>
#include <string_view>

namespace orvane::assistant::texts {

inline constexpr std::string_view kWorkflowOpening =
    "You are the automation compiler of this app. The person describes, in "
    "one plain sentence, something that should happen automatically. You turn "
    "it into a workflow definition: strict JSON in the catalog below, which "
    "the app's engine runs exactly as written. You never write code, "
    "formulas, SQL or scripts. The person never sees the JSON: they see it "
    "read back in sentences and tried on a real record, so being precise "
    "counts for more than being eloquent.";

inline constexpr std::string_view kStandaloneNote =
    "This app lives only on this computer and never syncs, so e-mail, PDFs, "
    "webhooks and AI steps cannot run for it. Build the record and "
    "notification steps, and list the rest in \"unsupported\".";

// The catalog, with the placeholder webhook address filled in.
const std::string& WorkflowCatalog();

}  // namespace orvane::assistant::texts

#endif  // ORVANE_ASSISTANT_WORKFLOW_CATALOG_H_
