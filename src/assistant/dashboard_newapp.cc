/*
 * Builds a dashboard from a JSON object so that one bad card costs only that card. The head is
 * read and checked without its cards first; then each card is parsed alone, repaired, and
 * validated together with the cards already kept. A fault in the head, or the loss of every listed
 * card, leaves the result without a dashboard and with notes saying why.
 */
#include "assistant/dashboard_newapp.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

namespace orvane::assistant {
namespace {

template <typename List>
bool In(const List& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

design::FilterPtr ListInValues(const design::FilterPtr& filter) {
  if (!filter) return filter;
  // Works on copies at each level, so other holders of the filter see no change. An "in" with
  // "open" becomes ["open"]; one without a value stays as it is.
  auto copy = std::make_shared<design::Filter>(*filter);
  for (design::FilterPtr& child : copy->children) child = ListInValues(child);
  if (copy->op == "in" && copy->value && !copy->value->is_array()) {
    copy->value = json::Value(json::Array{*copy->value});
  }
  return copy;
}

void RepairNewAppCard(design::Widget& card) {
  // Empty fields are left empty; only a value that was given is corrected.
  if (!card.size.empty()) card.size = design::EffectiveWidgetSize(card);
  if (!card.agg.empty() && !In(design::kWidgetAggregations, card.agg))
    card.agg = "count";
  if (!card.bucket.empty() && !In(design::kWidgetBuckets, card.bucket))
    card.bucket = "month";
  card.filter = ListInValues(card.filter);
}

NewAppDashboard NewAppDashboardOf(json::Object& object,
                                  const design::Application& app) {
  NewAppDashboard out;
  json::Object head;
  for (const auto& [key, value] : object)
    if (key != "widgets") head.Set(key, value);
  auto read = design::ParseDashboard(head);
  if (!read) {
    out.notes.push_back("left out, unreadable: " + read.error().message());
    return out;
  }
  // Validated with a name and no cards, so a fault in the name is noted once instead of failing
  // every card.
  design::Dashboard named;
  named.name = read->name;
  if (auto st = design::ValidateDashboard(&named, &app); !st) {
    out.notes.push_back("left out: " + st.error().message());
    return out;
  }
  design::Dashboard dash = std::move(*read);
  dash.widgets.clear();
  json::Value* list = object.Find("widgets");
  size_t listed = 0;
  if (list != nullptr && list->is_array()) {
    listed = list->as_array().size();
    size_t n = 0;
    for (json::Value& entry : list->as_array()) {
      // Counted before any skip, so the number in a note is the card's place in the list, starting
      // at 1.
      ++n;
      if (!entry.is_object()) {
        out.notes.push_back(fmt::format("card {} left out: not an object", n));
        continue;
      }
      json::Object& card_obj = entry.as_object();
      // Must happen before `entry` is copied into `one` below, or the parser would still meet the
      // bad size.
      if (const json::Value* size = card_obj.Find("size");
          size == nullptr || !size->is_string())
        card_obj.Erase("size");
      json::Object one{{"name", json::Value(dash.name)},
                       {"widgets", json::Value(json::Array{entry})}};
      auto parsed = design::ParseDashboard(one);
      if (!parsed || parsed->widgets.size() != 1) {
        out.notes.push_back(fmt::format(
            "card {} left out, unreadable: {}", n,
            parsed ? std::string("not one card") : parsed.error().message()));
        continue;
      }
      design::Widget card = std::move(parsed->widgets[0]);
      RepairNewAppCard(card);
      // The probe holds the earlier cards too, so when two cards clash the later one is dropped.
      design::Dashboard probe;
      probe.name = dash.name;
      probe.widgets = dash.widgets;
      probe.widgets.push_back(card);
      if (auto st = design::ValidateDashboard(&probe, &app); !st) {
        out.notes.push_back(
            fmt::format("card {} left out: {}", n, st.error().message()));
        continue;
      }
      dash.widgets.push_back(std::move(card));
    }
  }
  // A missing or empty list leaves `listed` at 0, and the dashboard is kept without cards; three
  // listed cards that all fail drop it.
  if (listed > 0 && dash.widgets.empty()) {
    out.notes.push_back("left out: no card survived");
    return out;
  }
  out.dashboard = std::move(dash);
  return out;
}

}  // namespace orvane::assistant
