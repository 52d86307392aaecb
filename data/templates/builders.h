// The sixteen template builders, one per source file of this folder. Each
// takes the moment of building and returns a new bundle (see templates.h).
#ifndef ORVANE_TEMPLATES_BUILDERS_H_
#define ORVANE_TEMPLATES_BUILDERS_H_

#include <string>
#include <vector>

#include "base/json.h"
#include "templates/templates.h"

namespace orvane::templates {

Bundle BuildCRM(const BuildTime& now);
Bundle BuildProjectHub(const BuildTime& now);
Bundle BuildNorthwind(const BuildTime& now);
Bundle BuildBirthdays(const BuildTime& now);
Bundle BuildRent(const BuildTime& now);
Bundle BuildMembers(const BuildTime& now);
Bundle BuildClub(const BuildTime& now);
Bundle BuildShoots(const BuildTime& now);
Bundle BuildSessions(const BuildTime& now);
Bundle BuildCertificates(const BuildTime& now);
Bundle BuildClients(const BuildTime& now);
Bundle BuildEvents(const BuildTime& now);
Bundle BuildShifts(const BuildTime& now);
Bundle BuildStock(const BuildTime& now);
Bundle BuildLoans(const BuildTime& now);
Bundle BuildWedding(const BuildTime& now);

// The date rules of the three sample apps: each moves a stored sample date by
// the time elapsed from the app's anchor (midnight UTC) to `now_ms`.
// The customer book moves by whole days, either way.
std::string CrmDate(std::string_view text, int64_t now_ms);
// The trading company moves by whole weeks, only forward.
std::string SlideOrderDate(std::string_view text, int64_t now_ms);
// The project hub moves the first ten characters by whole weeks, only
// forward, and keeps any time of day behind them.
std::string SlideHubDate(std::string_view text, int64_t now_ms);

// Steps that keep a parent's date equal to the newest date among its child
// records of `child_type` (linked through "client") after one was added: the
// newest-date steps of the client and session trackers.
std::vector<json::Value> NewestDateSteps(std::string_view child_type,
                                         std::string_view child_date,
                                         std::string_view parent_date);
// Steps that mend the parent the source record ("prev" or "doc") points to
// through `link` after the record moved away or was deleted: only while the
// parent still shows the record's date, it takes the newest date left among
// its children, or the empty text when none is left.
std::vector<json::Value> RecomputeLatestDate(std::string_view source,
                                             std::string_view child_type,
                                             std::string_view link,
                                             std::string_view child_date,
                                             std::string_view parent_date);

}  // namespace orvane::templates

#endif  // ORVANE_TEMPLATES_BUILDERS_H_
