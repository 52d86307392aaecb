// The project hub's bundle as built: the weekly slide of its dates at the
// edges of a week, the links of its records, and people lists that each
// record owns.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "templates/builders.h"
#include "templates/kit.h"
#include "templates/templates.h"

namespace orvane::templates {
namespace {

// Zero point for these tests: the start of Monday 13 July 2026 in UTC. The cases give now as an
// offset from it, so the number of elapsed weeks can be read straight from the table.
const int64_t kAnchor = kit::UtcMidnightMillis(2026, 7, 13);
constexpr int64_t kHour = 3600LL * 1000;
constexpr int64_t kWeek = 168 * kHour;

TEST(ProjectHubTest, DatesSlideByWholeElapsedWeeksOnlyForward) {
  struct Case {
    const char* name;
    int64_t now;
    const char* in;
    const char* out;
  };
  // One second short of a week moves nothing, while the full week moves seven days. Ten weeks and
  // five hours still counts as ten: 28 December plus 70 days crosses the year to 8 March. A now
  // before the anchor, an empty string, an unpadded month or an impossible day must give the input
  // back unchanged.
  const Case cases[] = {
      {"just under a week", kAnchor + kWeek - 1000, "2026-07-18", "2026-07-18"},
      {"one week", kAnchor + kWeek, "2026-07-18", "2026-07-25"},
      {"keeps a local time", kAnchor + kWeek, "2026-07-20T11:00:00",
       "2026-07-27T11:00:00"},
      {"keeps a UTC time", kAnchor + kWeek, "2026-06-02T09:00:00Z",
       "2026-06-09T09:00:00Z"},
      {"before the anchor", kAnchor - 30 * kWeek, "2026-07-18", "2026-07-18"},
      {"ten weeks on", kAnchor + 10 * kWeek + 5 * kHour, "2026-12-28",
       "2027-03-08"},
      {"empty end", kAnchor + kWeek, "", ""},
      {"no leading zeros", kAnchor + kWeek, "2026-7-18T10:00",
       "2026-7-18T10:00"},
      {"not a real day", kAnchor + kWeek, "2026-02-30", "2026-02-30"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SlideHubDate(c.in, c.now), c.out) << c.name;
  }
}

TEST(ProjectHubTest, TheWeekIsCountedOnTheInstantNotTheLocalDay) {
  // 20:00 on 19 July in New York is midnight UTC on the 20th: a full week.
  const date::time_zone* ny = date::locate_zone("America/New_York");
  // A local time carries no zone until to_sys applies New York's four-hour summer offset, which
  // lands exactly on kAnchor + kWeek. The local date is only six days past the 13th, so counting
  // local days would leave the syncs unmoved.
  const auto local =
      date::local_days(date::year(2026) / 7 / 19) + std::chrono::hours(20);
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         ny->to_sys(local).time_since_epoch())
                         .count();
  const Bundle b = BuildProjectHub(BuildTime{ms, ny});
  std::vector<std::string> syncs;
  for (const model::Document& d : b.docs) {
    if (d.title == "Weekly marketing sync") {
      syncs.push_back(d.payload->Find("starts")->as_string());
    }
  }
  // Moved by one week, still on consecutive Fridays at noon.
  EXPECT_EQ(syncs, (std::vector<std::string>{
                       "2026-07-24T12:00:00", "2026-07-31T12:00:00",
                       "2026-08-07T12:00:00", "2026-08-14T12:00:00",
                       "2026-08-21T12:00:00"}));
}

TEST(ProjectHubTest, EveryLinkPointsAtAnEarlierRecordOfTheSameBundle) {
  const Bundle b =
      BuildProjectHub(BuildTime{kAnchor, date::locate_zone("UTC")});
  ASSERT_EQ(b.docs.size(), 66u);
  std::map<std::string, std::string> seen;  // uuid to type
  for (const model::Document& d : b.docs) {
    SCOPED_TRACE(d.type + " " + d.title);
    // ASSERT_TRUE returns from this lambda only, so the test goes on to the next link. It also
    // keeps seen[id] from inserting an empty type for an unknown id.
    auto must_precede = [&](const std::string& id,
                            std::set<std::string> types) {
      ASSERT_TRUE(seen.contains(id));
      EXPECT_TRUE(types.contains(seen[id])) << seen[id];
    };
    if (d.parent_uuid) {
      must_precede(*d.parent_uuid, {"project", "todo_list"});
    }
    const std::map<std::string, std::set<std::string>> kTargets = {
        {"project", {"project"}},
        {"list", {"todo_list"}},
        {"on", {"todo", "message", "document"}}};
    for (const auto& [key, types] : kTargets) {
      if (const json::Value* v = d.payload->Find(key)) {
        must_precede(v->as_string(), types);
      }
    }
    if (d.type == "todo") {
      // The reason is there only when the to-do has one.
      const bool blocked = d.payload->Find("status")->as_string() == "blocked";
      EXPECT_EQ(d.payload->Find("blocked_reason") != nullptr, blocked);
      // A to-do without a parent compares as an empty string and fails here, instead of reading an
      // empty optional.
      EXPECT_EQ(d.parent_uuid.value_or(""),
                d.payload->Find("list")->as_string());
    }
    // Added after the checks, so a record that links to itself or to a later one fails.
    seen[d.uuid] = d.type;
  }
}

TEST(ProjectHubTest, BindingOneBundleLeavesTheNextOneUnbound) {
  const BuildTime at{kAnchor, date::locate_zone("UTC")};
  Bundle first = BuildProjectHub(at);
  // Binding changes the payloads of first in place. If the two builds shared a people list, u-1
  // would turn up in second.
  for (model::Document& d : first.docs) BindMe(*d.payload, "u-1");
  const Bundle second = BuildProjectHub(at);
  size_t me_lists = 0;
  for (const model::Document& d : second.docs) {
    for (const char* key : {"assignees", "subscribers", "team"}) {
      const json::Value* v = d.payload->Find(key);
      if (v == nullptr || v->as_array().empty()) continue;
      // Absent and empty lists are skipped above, so this count is what catches lists that have
      // vanished and left nothing to compare.
      ++me_lists;
      EXPECT_EQ(json::WriteCompact(*v), R"(["@me"])") << d.title;
    }
  }
  // 14 to-dos, 2 messages and the 5 projects' teams.
  EXPECT_EQ(me_lists, 21u);
  // Two builds at the same instant must still differ in every uuid, so ids cannot come from the
  // build time and content alone.
  std::set<std::string> ids;
  for (const model::Document& d : first.docs) ids.insert(d.uuid);
  for (const model::Document& d : second.docs) {
    EXPECT_FALSE(ids.contains(d.uuid));
  }
}

}  // namespace
}  // namespace orvane::templates
