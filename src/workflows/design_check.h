// Warnings about what a workflow definition names that the app's design lacks
// or gets wrong: record types and fields that do not exist, steps that only a
// hosted server runs in an app that has none, webhook addresses inside a
// private network. The describe endpoint shows them beside the read-back.
#ifndef ORVANE_WORKFLOWS_DESIGN_CHECK_H_
#define ORVANE_WORKFLOWS_DESIGN_CHECK_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "design/bundle.h"
#include "workflows/workflows.h"

namespace orvane::workflows {

struct DesignCheckOptions {
  bool standalone = false;
};

// Warning sentences, in the order the definition names things.
base::Result<std::vector<std::string>> CheckAgainstDesign(
    const Definition& def, const design::Bundle* bundle,
    const DesignCheckOptions& options);

// The error's text trimmed, its first letter upper-cased and a full stop added
// unless it ends in ".", "!" or "?"; empty for empty text.
std::string WarningSentence(std::string_view text);

}  // namespace orvane::workflows

#endif  // ORVANE_WORKFLOWS_DESIGN_CHECK_H_
