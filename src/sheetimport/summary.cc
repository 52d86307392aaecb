/*
 * Turns an import plan into the JSON object that reports what was found in the spreadsheet. One
 * pass over the tabs builds an entry for each and adds up the record and link totals, setting card
 * tabs aside so that a later step can group those of the same kind. Several keys are written only
 * when there is something to report, so a reader must take a missing key as none.
 */
#include "csvload/text.h"
#include "sheetimport/plan.h"

namespace orvane::sheetimport {
namespace {

// The sign of header_row has to be tested before the cast: -1 would wrap to the largest size_t,
// and adding 1 would bring it to 0, so counting would start at the first row. With header_row 2
// and 6 rows, rows 3 to 5 are looked at.
size_t Records(const TabPlan& tab) {
  if (tab.kind == Kind::kCards) return tab.cards.size();
  if (tab.kind != Kind::kTable || tab.header_row < 0) return 0;
  size_t n = 0;
  for (size_t i = static_cast<size_t>(tab.header_row) + 1; i < tab.rows.size();
       ++i) {
    // The empty test comes first because a row may have no cells to index.
    if (!tab.rows[i].empty() && csvload::Filled(tab.rows[i][0])) ++n;
  }
  return n;
}

}  // namespace

json::Value Summary(const Plan& plan) {
  json::Array tabs;
  size_t records = 0, links = 0;
  std::vector<csvload::CardTab> card_tabs;
  for (const TabPlan& tab : plan.tabs) {
    const size_t n = Records(tab);
    size_t fields = 0;
    if (tab.kind == Kind::kCards) {
      for (const auto& card : tab.cards) fields += card.fields.size();
      card_tabs.push_back({tab.tab.name, tab.cards});
    }
    json::Object t{
        {"gid", json::Value(tab.tab.gid)},
        {"name", json::Value(tab.tab.name)},
        {"kind", json::Value(KindName(tab.kind))},
        {"rows", json::Value(static_cast<uint64_t>(tab.rows.size()))},
        {"records", json::Value(static_cast<uint64_t>(n))}};
    if (fields > 0) t.Set("fields", json::Value(static_cast<uint64_t>(fields)));
    t.Set("links", json::Value(static_cast<uint64_t>(tab.links.size())));
    if (!tab.dropped_summary_rows.empty()) {
      json::Array dropped;
      for (const auto& d : tab.dropped_summary_rows) dropped.emplace_back(d);
      t.Set("droppedSummaryRows", json::Value(std::move(dropped)));
    }
    if (tab.error_cells > 0) {
      t.Set("errorCells", json::Value(static_cast<uint64_t>(tab.error_cells)));
    }
    if (!tab.err.empty()) t.Set("error", json::Value(tab.err));
    records += n;
    links += tab.links.size();
    tabs.emplace_back(std::move(t));
  }
  json::Object out{{"title", json::Value(plan.title)},
                   {"tabs", json::Value(std::move(tabs))},
                   {"records", json::Value(static_cast<uint64_t>(records))},
                   {"links", json::Value(static_cast<uint64_t>(links))}};
  json::Array same;
  for (const auto& group : csvload::GroupSameKind(card_tabs)) {
    // A group of one has no partner to name.
    if (group.size() < 2) continue;
    json::Array names;
    for (const auto& t : group) names.emplace_back(t.name);
    same.emplace_back(std::move(names));
  }
  if (!same.empty()) out.Set("sameKind", json::Value(std::move(same)));
  if (plan.tabs_not_read > 0) {
    // With 20 tabs read and 5 not read, the note speaks of 25 tabs and the first 20.
    const size_t all = plan.tabs.size() + plan.tabs_not_read;
    out.Set("tabsNotRead",
            json::Value(static_cast<uint64_t>(plan.tabs_not_read)));
    out.Set("note",
            json::Value("This spreadsheet has " + std::to_string(all) +
                        " tabs; only the first " +
                        std::to_string(plan.tabs.size()) + " were read."));
  }
  return json::Value(std::move(out));
}

}  // namespace orvane::sheetimport
