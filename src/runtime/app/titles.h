// The titles records are shown with: the title a record saved without one
// gets from its app's design, and the title a link to a record shows.
#ifndef ORVANE_RUNTIME_APP_TITLES_H_
#define ORVANE_RUNTIME_APP_TITLES_H_

#include <string>
#include <string_view>

#include "base/json.h"
#include "design/related.h"
#include "model/document.h"
#include "runtime/app/app.h"

namespace orvane::runtime {

// The title a link to `doc` is shown with: its title, and for a record in
// the trash that title marked so ("Acme (in the trash)", "Untitled (in the
// trash)"), so that exports and lists name it rather than leave it blank.
std::string LinkedTitle(const model::Document& doc);

// The title of a record saved without one: for a data type the design's
// derived title (may be empty); "design:form" its "documentType",
// "design:view" and "design:application" their "name" (non-empty text only);
// every other case the record type itself.
std::string DeriveTitle(App& app, std::string_view type,
                        const json::Object& payload);

// Titles of referenced records through the store: nothing for a record that
// is missing, deleted or not readable. Nothing is cached between look-ups.
design::TitleLookup RefTitleLookup(App& app);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_APP_TITLES_H_
