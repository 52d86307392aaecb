// The one way an app's design changes: a design change applied to the current
// design, refused when the caller's view of it is out of date, written with
// its log record in one transaction, and followed by keeping the app's name,
// description and icon and (for device-only apps) existing records' access
// lists and derived titles in step.
#ifndef ORVANE_RUNTIME_DESIGNCHANGE_DESIGN_CHANGE_H_
#define ORVANE_RUNTIME_DESIGNCHANGE_DESIGN_CHANGE_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "design/change.h"
#include "runtime/designchange/design_host.h"

namespace orvane::runtime {

// Records of one type are rewritten in transactions of this many after a
// change of access rules or title rules. Each transaction waits for the disk
// once: a million records in batches of 500 spent about a sixth of their time
// in those waits; a batch of 2,000 holds the app's connection for about a
// tenth of a second, short enough for other requests to be served between.
inline constexpr size_t kFollowUpBatch = 2000;

// Applies `change` to the app's design and returns the UUID of its
// "design:change" log record. The change is applied to the design as read
// inside its write transaction, so changes made at once each build on the
// one committed before. The stale check, every design record write, the app
// name and description in the manifest and the log record share that
// transaction: either all of it is stored or none of it.
// Errors: kValidation when the change does not apply ("validation failed:
// ..."); kStaleBase carrying design::StaleDesignError when a record named in
// `base` moved on; a refused record write keeps the store's kind; the
// registry's error when the app's new name, description or icon could not be
// registered (the change itself is committed then). When `undo` is given it
// receives, on success, the change that takes this one back.
base::Result<std::string> ApplyDesignChange(DesignHost& host, App& app,
                                            const design::Change& change,
                                            const design::BaseRevisions* base,
                                            design::Change* undo = nullptr);

// Applies `changes` one after the other in one transaction (each to the
// design the ones before it left; a record named in `base` is checked only
// until a change of this call rewrites it), then runs `then` (may be empty)
// in the same transaction: what it writes reads the changed design, and
// commits or rolls back with the changes. Gives the UUIDs of the changes' log
// records. Errors and follow-up work as ApplyDesignChange; an error of
// `then` is returned unchanged and leaves nothing of the call.
base::Result<std::vector<std::string>> ApplyDesignChanges(
    DesignHost& host, App& app, const std::vector<design::Change>& changes,
    const design::BaseRevisions* base,
    const std::function<base::Status(documents::Batch&)>& then);

// Brings the app's registry row in line with its manifest (name,
// description) and its design (icon) when an earlier change could not
// register them (called when the app opens). A failure is logged.
void CatchUpAppMeta(DesignHost& host, App& app);

// The revision of every live design record; nullopt on any failure.
std::optional<design::BaseRevisions> DesignRevisions(App& app);

// The title a design record gets: a form's record type, a view's or the
// application's name, else the record type.
std::string DesignDocTitle(std::string_view type, const json::Object& payload);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_DESIGNCHANGE_DESIGN_CHANGE_H_
