// Dashboards: named pages of cards over an app's records, the sizes cards are
// drawn at and the automatic layout of dashboards whose cards name no size.
#ifndef ORVANE_DESIGN_DASHBOARD_H_
#define ORVANE_DESIGN_DASHBOARD_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "design/codec.h"
#include "design/filter.h"

namespace orvane::design {

struct Application;

inline constexpr std::array<std::string_view, 7> kAllWidgetTypes = {
    "stat", "bar", "pie", "line", "table", "activity", "heading"};
inline constexpr std::array<std::string_view, 3> kWidgetAggregations = {
    "count", "sum", "avg"};
inline constexpr std::array<std::string_view, 3> kWidgetBuckets = {
    "day", "week", "month"};

struct Widget {
  std::string id;
  std::string type;
  std::string title;
  std::string document_type;
  std::string field;
  std::string agg;
  std::string bucket;
  std::string view;
  FilterPtr filter;
  std::vector<std::string> document_types;
  int64_t limit = 0;
  std::string size;
  Extra extra;
};

struct Dashboard {
  std::string name;
  std::string icon;
  std::vector<Widget> widgets;
  Extra extra;
};

base::Result<Widget> WidgetFromJson(const json::Value& v);
json::Value WidgetToJson(const Widget& w);
base::Result<Dashboard> DashboardFromJson(const json::Value& v);
json::Value DashboardToJson(const Dashboard& d);
// Reads a "design:dashboard" payload; names and cards are not checked.
base::Result<Dashboard> ParseDashboard(const json::Object& payload);
json::Object DashboardPayload(const Dashboard& d);

// The sizes a kind allows, in order (none for an unknown kind), and its default
// size.
std::span<const std::string_view> WidgetSizes(std::string_view type);
std::string_view DefaultWidgetSize(std::string_view type);
// The size a card is drawn at when its own size counts.
std::string EffectiveWidgetSize(const Widget& w);
// The size every card of a dashboard is drawn at, in card order.
std::vector<std::string> LayoutWidgetSizes(std::span<const Widget> widgets);

// The first problem of a dashboard as a sentence naming the card, or nothing.
// `app` may be null.
base::Status ValidateDashboard(const Dashboard* d, const Application* app);

// `"title"` (quoted) or "card N" (1-based).
std::string CardName(const Widget& w, size_t position);
// "a", "a or b", "a, b or c".
std::string OrList(std::span<const std::string_view> words);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_DASHBOARD_H_
