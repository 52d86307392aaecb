// The dashboards of a brand-new app, built card by card: cards that can be
// repaired are repaired, cards that still fail are left out with a note, and
// a dashboard is kept with the cards that pass. The notes go to the log only.
#ifndef ORVANE_ASSISTANT_DASHBOARD_NEWAPP_H_
#define ORVANE_ASSISTANT_DASHBOARD_NEWAPP_H_

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "design/application.h"
#include "design/dashboard.h"

namespace orvane::assistant {

struct NewAppDashboard {
  std::optional<design::Dashboard> dashboard;
  std::vector<std::string> notes;
};

// One dashboard object of the model's reply, checked against the new app's
// application (its cards' "size" keys that are not texts are deleted from
// `object`).
NewAppDashboard NewAppDashboardOf(json::Object& object,
                                  const design::Application& app);

// A size the kind allows (or the kind's default), a known calculation
// ("count" otherwise), a known bucket ("month" otherwise), and one-value
// "in" conditions made lists.
void RepairNewAppCard(design::Widget& card);
design::FilterPtr ListInValues(const design::FilterPtr& filter);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_DASHBOARD_NEWAPP_H_
