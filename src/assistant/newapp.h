// The checks and repairs of a new app's draft (exposed for tests).
#ifndef ORVANE_ASSISTANT_NEWAPP_H_
#define ORVANE_ASSISTANT_NEWAPP_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/records.h"
#include "base/json.h"
#include "design/application.h"
#include "design/dashboard.h"
#include "design/form.h"
#include "design/view.h"

namespace orvane::assistant {

// "<glyph>-<colour>" from what the model wrote; "database-teal" at worst.
std::string NormalizeAppIcon(std::string_view text);
// Keeps the navigation entries that name a kept view or dashboard.
void PruneNavigation(design::Application& app,
                     const std::vector<design::View>& views,
                     const std::vector<design::Dashboard>& dashboards);
// Gives every record type with a form a title field its form can fill. The
// required fields it had to add, as (record type, field name).
std::vector<std::pair<std::string, std::string>> RepairTitleFields(
    design::Application& app, std::vector<design::Form>& forms);
// Fills the title fields the repair added from the example records' titles;
// where an example has no title to give, the added field is left optional,
// so that no example record fails its form for the repair's sake.
void FillRepairedTitles(
    const std::vector<std::pair<std::string, std::string>>& added,
    std::vector<design::Form>& forms, std::vector<SampleDoc>& samples);
// The dashboards of the draft, each built card by card and checked against
// the new app's views and fields; the notes go to the log.
std::vector<design::Dashboard> NewAppDashboards(
    std::vector<json::Object>& objects, const design::Application& app,
    const std::vector<design::Form>& forms,
    const std::vector<design::View>& views);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_NEWAPP_H_
