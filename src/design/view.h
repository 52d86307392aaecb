// View design items: a saved way of showing the records of one type (filter,
// order, grouping, fields, display mode and layouts).
#ifndef ORVANE_DESIGN_VIEW_H_
#define ORVANE_DESIGN_VIEW_H_

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "design/codec.h"
#include "design/filter.h"

namespace orvane::design {

struct Application;

inline constexpr std::array<std::string_view, 6> kDisplayModes = {
    "table", "cards", "board", "calendar", "timeline", "map"};

struct Column {
  std::string field;
  std::string label;
  std::string width;
};

struct SortKey {
  std::string field;
  bool desc = false;
};

struct GroupBy {
  std::string field;
  std::vector<std::pair<std::string, std::string>> color_map;  // in key order
};

struct CardLayout {
  std::string title, subtitle, highlight, avatar, date;
  std::vector<std::string> FieldNames() const;
};

struct CalendarLayout {
  std::string start, end, all_day, color, window;
  std::vector<std::string> FieldNames() const;
};

struct View {
  std::string name;
  std::string document_type;
  FilterPtr filter;
  std::vector<Column> columns;
  std::vector<SortKey> sort;
  std::optional<GroupBy> group_by;
  std::vector<std::string> search_fields;
  std::string display_mode;
  std::optional<CardLayout> card_layout;
  std::optional<CalendarLayout> calendar_layout;
  std::string color_by;
  std::vector<std::string> actions;
  std::string icon;
  Extra extra;
};

base::Result<View> ViewFromJson(const json::Value& v);
json::Value ViewToJson(const View& view);
// Reads a "design:view" payload.
base::Result<View> ParseView(const json::Object& payload);
json::Object ViewPayload(const View& view);

// The first fault of a view, or nothing. `app` may be null.
base::Status ValidateView(const View* view, const Application* app);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_VIEW_H_
