/*
 * Turns view design items from JSON into View structs and back, and checks them for faults.
 * Reading is driven by key tables: ForEachKnown hands each callback the index of a key, and the
 * callback picks the target field by that index. Keys outside the table are captured in the view's
 * extra part, which ViewToJson merges into what it writes. ParseView and ViewPayload are the
 * payload forms of the same two steps. Reading does not call ValidateView, so a view that parses
 * may still lack a name or a type.
 */
#include "design/view.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/quote.h"
#include "design/application.h"
#include "design/messages.h"

namespace orvane::design {
namespace {

// The position of a key is its case number in the switch of ViewFromJson, with icon, at index 12,
// taken by the default branch. Inserting or moving a key means renumbering the cases. The entries
// are in lower case, while ViewToJson writes spellings such as documentType.
constexpr std::array<std::string_view, 13> kViewKeys = {
    "name",    "documenttype", "filter",      "columns",    "sort",
    "groupby", "searchfields", "displaymode", "cardlayout", "calendarlayout",
    "colorby", "actions",      "icon"};
constexpr std::array<std::string_view, 3> kColumnKeys = {"field", "label",
                                                         "width"};
constexpr std::array<std::string_view, 2> kSortKeys = {"field", "desc"};
constexpr std::array<std::string_view, 2> kGroupKeys = {"field", "colormap"};
// The order must match the list of targets passed to ReadTexts in ViewFromJson; a swap would still
// compile and put texts in the wrong fields.
constexpr std::array<std::string_view, 5> kCardKeys = {
    "title", "subtitle", "highlight", "avatar", "date"};
constexpr std::array<std::string_view, 5> kCalendarKeys = {
    "start", "end", "allday", "color", "window"};

// Reads a JSON list of objects into `out`, with `read` filling one item from one object. `key`
// serves only the error messages. An error stops at the bad element and leaves the items before it
// in `out`.
template <typename T, typename ReadFn>
base::Status ReadList(const json::Value& v, std::string_view key,
                      std::vector<T>& out, ReadFn read) {
  out.clear();
  if (!v.is_array()) {
    return base::Fail(
        base::ErrorKind::kInvalidArgument,
        fmt::format("json: cannot unmarshal into field {} of type list", key));
  }
  for (const json::Value& e : v.as_array()) {
    // A null element keeps its place as a default item, so a null column becomes one with an empty
    // field, which ValidateView then rejects.
    if (e.is_null()) {
      out.emplace_back();
      continue;
    }
    ORVANE_RETURN_IF_ERROR(RequireObject(e, key));
    T item;
    ORVANE_RETURN_IF_ERROR(read(e.as_object(), item));
    out.push_back(std::move(item));
  }
  return base::Ok();
}

// Reads an object of text fields whose keys are `keys`, into `targets` in the
// same order.
template <size_t N>
base::Status ReadTexts(const json::Value& v, std::string_view what,
                       const std::array<std::string_view, N>& keys,
                       const std::array<std::string*, N>& targets) {
  // The shared N makes the compiler check that there are as many targets as keys, but not that
  // they are in the same order. Keys that do not occur leave their targets as they were.
  ORVANE_RETURN_IF_ERROR(RequireObject(v, what));
  return ForEachKnown(v.as_object(), keys, [&](int i, const json::Value& val) {
    return ReadText(val, keys[static_cast<size_t>(i)],
                    *targets[static_cast<size_t>(i)]);
  });
}

// Keeps the order given and passes over empty names; a field named in two places is listed twice.
void AppendNames(std::vector<std::string>& out,
                 std::initializer_list<const std::string*> names) {
  for (const std::string* n : names) {
    if (!n->empty()) out.push_back(*n);
  }
}

}  // namespace

std::vector<std::string> CardLayout::FieldNames() const {
  std::vector<std::string> out;
  AppendNames(out, {&title, &subtitle, &highlight, &avatar, &date});
  return out;
}

std::vector<std::string> CalendarLayout::FieldNames() const {
  std::vector<std::string> out;
  AppendNames(out, {&start, &end, &all_day, &color, &window});
  return out;
}

base::Result<View> ViewFromJson(const json::Value& v) {
  ORVANE_RETURN_IF_ERROR(RequireObject(v, "view"));
  View view;
  // Each callback fills `view` in place, and the first error ends the whole read, so a half-filled
  // view is never returned.
  ORVANE_RETURN_IF_ERROR(ForEachKnown(
      v.as_object(), kViewKeys,
      [&](int i, const json::Value& val) -> base::Status {
        switch (i) {
          case 0:
            return ReadText(val, "name", view.name);
          case 1:
            return ReadText(val, "documentType", view.document_type);
          case 2: {
            ORVANE_ASSIGN_OR_RETURN(view.filter, FilterFromJson(val));
            return base::Ok();
          }
          case 3:
            return ReadList(
                val, "columns", view.columns,
                [](const json::Object& o, Column& c) {
                  return ForEachKnown(
                      o, kColumnKeys, [&](int j, const json::Value& x) {
                        std::string* t[] = {&c.field, &c.label, &c.width};
                        return ReadText(x, kColumnKeys[static_cast<size_t>(j)],
                                        *t[j]);
                      });
                });
          case 4:
            return ReadList(
                val, "sort", view.sort, [](const json::Object& o, SortKey& k) {
                  return ForEachKnown(
                      o, kSortKeys, [&](int j, const json::Value& x) {
                        // kSortKeys has two entries, so any index other than 0 is desc. Without
                        // that key the order stays ascending.
                        return j == 0 ? ReadText(x, "field", k.field)
                                      : ReadBool(x, "desc", k.desc);
                      });
                });
          case 5: {
            ORVANE_RETURN_IF_ERROR(RequireObject(val, "groupBy"));
            // Built aside and moved into the view only when complete. A groupBy object without a
            // field still sets group_by, with an empty field name.
            GroupBy g;
            ORVANE_RETURN_IF_ERROR(ForEachKnown(
                val.as_object(), kGroupKeys,
                [&](int j, const json::Value& x) -> base::Status {
                  if (j == 0) return ReadText(x, "field", g.field);
                  ORVANE_RETURN_IF_ERROR(RequireObject(x, "colorMap"));
                  g.color_map.clear();
                  for (const auto& [key, colour] : x.as_object()) {
                    std::string c;
                    ORVANE_RETURN_IF_ERROR(ReadText(colour, "colorMap", c));
                    g.color_map.emplace_back(key, std::move(c));
                  }
                  // Establishes the key order that GroupBy promises for color_map. The comparison
                  // is by bytes, so "Low" comes before "high", since ASCII capitals precede small
                  // letters.
                  std::stable_sort(g.color_map.begin(), g.color_map.end(),
                                   [](const auto& a, const auto& b) {
                                     return a.first < b.first;
                                   });
                  return base::Ok();
                }));
            view.group_by = std::move(g);
            return base::Ok();
          }
          case 6:
            return ReadTextList(val, "searchFields", view.search_fields);
          case 7:
            return ReadText(val, "displayMode", view.display_mode);
          case 8: {
            // An empty object still gives a layout that is present with all texts empty, which
            // differs from having no layout.
            CardLayout c;
            ORVANE_RETURN_IF_ERROR(ReadTexts<5>(
                val, "cardLayout", kCardKeys,
                {&c.title, &c.subtitle, &c.highlight, &c.avatar, &c.date}));
            view.card_layout = std::move(c);
            return base::Ok();
          }
          case 9: {
            CalendarLayout c;
            ORVANE_RETURN_IF_ERROR(ReadTexts<5>(
                val, "calendarLayout", kCalendarKeys,
                {&c.start, &c.end, &c.all_day, &c.color, &c.window}));
            view.calendar_layout = std::move(c);
            return base::Ok();
          }
          case 10:
            return ReadText(val, "colorBy", view.color_by);
          case 11:
            return ReadTextList(val, "actions", view.actions);
          default:
            return ReadText(val, "icon", view.icon);
        }
      }));
  // Uses the same key list as the read above, so a key added to kViewKeys needs a case in the
  // switch too, or its value would go to the default branch and overwrite the icon.
  view.extra = CaptureExtra(v.as_object(), kViewKeys);
  return view;
}

json::Value ViewToJson(const View& view) {
  json::Object o;
  // Name and type are written even when empty; the filter, lists and optional parts below are left
  // out when they are not there.
  o.Set("name", view.name);
  o.Set("documentType", view.document_type);
  if (view.filter) o.Set("filter", FilterToJson(*view.filter));
  // An empty list is not written, so a view read with "columns": [] and one read without the key
  // give the same JSON here.
  if (!view.columns.empty()) {
    json::Array cols;
    for (const Column& c : view.columns) {
      json::Object col;
      col.Set("field", c.field);
      PutText(col, "label", c.label);
      PutText(col, "width", c.width);
      cols.emplace_back(std::move(col));
    }
    o.Set("columns", json::Value(std::move(cols)));
  }
  if (!view.sort.empty()) {
    json::Array keys;
    for (const SortKey& k : view.sort) {
      json::Object key;
      key.Set("field", k.field);
      // Ascending is the default when reading, so only a descending key needs the flag.
      if (k.desc) key.Set("desc", true);
      keys.emplace_back(std::move(key));
    }
    o.Set("sort", json::Value(std::move(keys)));
  }
  if (view.group_by) {
    json::Object g;
    g.Set("field", view.group_by->field);
    if (!view.group_by->color_map.empty()) {
      json::Object m;
      for (const auto& [k, c] : view.group_by->color_map) m.Set(k, c);
      g.Set("colorMap", json::Value(std::move(m)));
    }
    o.Set("groupBy", json::Value(std::move(g)));
  }
  PutTextList(o, "searchFields", view.search_fields);
  PutText(o, "displayMode", view.display_mode);
  // Presence decides, not content: a layout with empty texts is still written as an object, so it
  // is present again after the next read.
  if (view.card_layout) {
    const CardLayout& c = *view.card_layout;
    json::Object l;
    PutText(l, "title", c.title);
    PutText(l, "subtitle", c.subtitle);
    PutText(l, "highlight", c.highlight);
    PutText(l, "avatar", c.avatar);
    PutText(l, "date", c.date);
    o.Set("cardLayout", json::Value(std::move(l)));
  }
  if (view.calendar_layout) {
    const CalendarLayout& c = *view.calendar_layout;
    json::Object l;
    PutText(l, "start", c.start);
    PutText(l, "end", c.end);
    PutText(l, "allDay", c.all_day);
    PutText(l, "color", c.color);
    PutText(l, "window", c.window);
    o.Set("calendarLayout", json::Value(std::move(l)));
  }
  PutText(o, "colorBy", view.color_by);
  PutTextList(o, "actions", view.actions);
  PutText(o, "icon", view.icon);
  return json::Value(MergeExtra(std::move(o), view.extra));
}

// The payload is copied into a value because ViewFromJson takes a json::Value; errors gain the
// "parse view" context.
base::Result<View> ParseView(const json::Object& payload) {
  auto v = ViewFromJson(json::Value(payload));
  if (!v) return base::Fail(DecodeError(v.error()).Wrap("parse view"));
  return v;
}

// The object is moved out of the temporary that ViewToJson returns, which holds an object in every
// case.
json::Object ViewPayload(const View& view) {
  return std::move(ViewToJson(view).as_object());
}

base::Status ValidateView(const View* view, const Application* app) {
  auto fail = [](std::string m) {
    return base::Fail(base::ErrorKind::kValidation, std::move(m));
  };
  if (view == nullptr) return fail(std::string(msg::kViewNil));
  // The name comes before the other checks because their messages quote it.
  if (view->name.empty()) return fail(std::string(msg::kViewNoName));
  const std::string& name = view->name;
  if (view->document_type.empty())
    return fail(fmt::format(msg::kViewNoType, name));
  // Without an application there is nothing to look the type up in, so only its presence has been
  // checked.
  if (app != nullptr && !app->KnowsDocType(view->document_type)) {
    return fail(fmt::format(msg::kViewUnknownType, name,
                            base::Quote(view->document_type)));
  }
  // An empty mode passes as not set; any other text must equal an entry of kDisplayModes exactly,
  // so "Table" is refused.
  if (!view->display_mode.empty() &&
      std::find(kDisplayModes.begin(), kDisplayModes.end(),
                view->display_mode) == kDisplayModes.end()) {
    return fail(fmt::format(msg::kViewUnknownMode, name,
                            base::Quote(view->display_mode)));
  }
  // The filter's own error is passed on with the view's name as context, instead of being replaced
  // by a message from here.
  if (auto st = Validate(view->filter); !st) {
    return base::Fail(st.error().Wrap(fmt::format("view {}", name)));
  }
  for (const Column& c : view->columns) {
    if (c.field.empty())
      return fail(fmt::format(msg::kViewColumnNoField, name));
  }
  for (const SortKey& k : view->sort) {
    if (k.field.empty()) return fail(fmt::format(msg::kViewSortNoField, name));
  }
  return base::Ok();
}

}  // namespace orvane::design
