/*
 * Carries dashboards and their cards between JSON and structs, and checks them for meaning.
 * Reading looks at JSON types alone, so a dashboard that parsed may still name a kind or size that
 * does not exist; ValidateDashboard finds that and stops at the first problem. What the key lists
 * do not cover travels in `extra` and is merged back on writing. Both key lists are read by
 * position, so their order is part of the code.
 */
#include "design/dashboard.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/quote.h"
#include "design/application.h"
#include "design/messages.h"
#include "design/values.h"

namespace orvane::design {
namespace {

// The positions are the case labels in DashboardFromJson, with "widgets" falling to its default.
constexpr std::array<std::string_view, 3> kDashboardKeys = {"name", "icon",
                                                            "widgets"};
// The first eight line up with `texts` in WidgetFromJson and the last four with its cases 8 to 11,
// so a new key has to move those too. The spelling is lower case although WidgetToJson writes
// "documentType".
constexpr std::array<std::string_view, 12> kWidgetKeys = {
    "id",     "type", "title",  "documenttype",  "field", "agg",
    "bucket", "view", "filter", "documenttypes", "limit", "size"};

bool Contains(std::span<const std::string_view> list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

base::Result<Widget> WidgetFromJson(const json::Value& v) {
  ORVANE_RETURN_IF_ERROR(RequireObject(v, "widget"));
  Widget w;
  // In the order of the first eight keys: "documenttype" is at 3, and texts[3] is w.document_type.
  std::string* const texts[] = {&w.id,    &w.type, &w.title,  &w.document_type,
                                &w.field, &w.agg,  &w.bucket, &w.view};
  ORVANE_RETURN_IF_ERROR(ForEachKnown(
      v.as_object(), kWidgetKeys,
      [&](int i, const json::Value& val) -> base::Status {
        if (i < 8)
          return ReadText(val, kWidgetKeys[static_cast<size_t>(i)], *texts[i]);
        switch (i) {
          case 8: {
            // On failure this returns from the lambda; the error leaves WidgetFromJson through the
            // macro around ForEachKnown.
            ORVANE_ASSIGN_OR_RETURN(w.filter, FilterFromJson(val));
            return base::Ok();
          }
          case 9:
            return ReadTextList(val, "documentTypes", w.document_types);
          case 10:
            return ReadInt(val, "limit", w.limit);
          default:
            return ReadText(val, "size", w.size);
        }
      }));
  w.extra = CaptureExtra(v.as_object(), kWidgetKeys);
  return w;
}

// A missing filter and a limit of 0 are left out, which reads back the same, since both are the
// defaults of a Widget.
json::Value WidgetToJson(const Widget& w) {
  json::Object o;
  o.Set("id", w.id);
  o.Set("type", w.type);
  PutText(o, "title", w.title);
  PutText(o, "documentType", w.document_type);
  PutText(o, "field", w.field);
  PutText(o, "agg", w.agg);
  PutText(o, "bucket", w.bucket);
  PutText(o, "view", w.view);
  if (w.filter) o.Set("filter", FilterToJson(*w.filter));
  PutTextList(o, "documentTypes", w.document_types);
  if (w.limit != 0) o.Set("limit", json::Value(w.limit));
  PutText(o, "size", w.size);
  return json::Value(MergeExtra(std::move(o), w.extra));
}

base::Result<Dashboard> DashboardFromJson(const json::Value& v) {
  ORVANE_RETURN_IF_ERROR(RequireObject(v, "dashboard"));
  Dashboard d;
  ORVANE_RETURN_IF_ERROR(ForEachKnown(
      v.as_object(), kDashboardKeys,
      [&](int i, const json::Value& val) -> base::Status {
        switch (i) {
          case 0:
            return ReadText(val, "name", d.name);
          case 1:
            return ReadText(val, "icon", d.icon);
          default: {
            if (!val.is_array()) {
              return base::Fail(
                  base::ErrorKind::kInvalidArgument,
                  "json: cannot unmarshal into field widgets of type list");
            }
            // Should the key be handed over more than once, the last list replaces the earlier one
            // instead of adding to it.
            d.widgets.clear();
            for (const json::Value& e : val.as_array()) {
              // A null keeps its place as an empty card, so the cards after it keep their numbers;
              // ValidateDashboard then refuses it for its empty id.
              if (e.is_null()) {
                d.widgets.emplace_back();
                continue;
              }
              ORVANE_ASSIGN_OR_RETURN(Widget w, WidgetFromJson(e));
              d.widgets.push_back(std::move(w));
            }
            return base::Ok();
          }
        }
      }));
  d.extra = CaptureExtra(v.as_object(), kDashboardKeys);
  return d;
}

json::Value DashboardToJson(const Dashboard& d) {
  json::Object o;
  o.Set("name", d.name);
  PutText(o, "icon", d.icon);
  if (!d.widgets.empty()) {
    json::Array widgets;
    for (const Widget& w : d.widgets) widgets.push_back(WidgetToJson(w));
    o.Set("widgets", json::Value(std::move(widgets)));
  }
  return json::Value(MergeExtra(std::move(o), d.extra));
}

base::Result<Dashboard> ParseDashboard(const json::Object& payload) {
  auto d = DashboardFromJson(json::Value(payload));
  if (!d) return base::Fail(DecodeError(d.error()).Wrap("parse dashboard"));
  return d;
}

json::Object DashboardPayload(const Dashboard& d) {
  return std::move(DashboardToJson(d).as_object());
}

// A title of nothing but space counts as none. Position 0 then gives number 1.
std::string CardName(const Widget& w, size_t position) {
  std::string_view title = TrimSpace(w.title);
  if (!title.empty()) return base::Quote(title);
  return fmt::format(msg::kCardNumbered, position + 1);
}

std::string OrList(std::span<const std::string_view> words) {
  if (words.empty()) return "";
  if (words.size() == 1) return std::string(words[0]);
  std::string out;
  // Stops one word early, as the last is joined by "or": "count", "sum", "avg" becomes "count,
  // sum" here and "count, sum or avg" on return.
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (i > 0) out += ", ";
    out += words[i];
  }
  return out + " or " + std::string(words.back());
}

// Checks shared by all kinds come first, then those of the card's own kind. The kind is checked
// before the size, because WidgetSizes has nothing to offer for an unknown kind.
base::Status ValidateDashboard(const Dashboard* d, const Application* app) {
  auto fail = [](std::string m) {
    return base::Fail(base::ErrorKind::kValidation, std::move(m));
  };
  if (d == nullptr) return fail(std::string(msg::kDashNil));
  if (d->name.empty()) return fail(std::string(msg::kDashNoName));
  // Without an app, or with one that declares no types, collection names go unchecked. `declared`
  // reads through `app`, so it may be called only when this is true.
  const bool declares = app != nullptr && !app->document_types.empty();
  auto declared = [&](std::string_view type) {
    return app->DocType(type) != nullptr;
  };
  // The views point into the cards' own ids, which stay put while `d` is not changed.
  std::vector<std::string_view> ids;
  for (size_t i = 0; i < d->widgets.size(); ++i) {
    const Widget& w = d->widgets[i];
    const std::string name = CardName(w, i);
    if (w.id.empty()) return fail(fmt::format(msg::kCardNoID, name));
    if (std::find(ids.begin(), ids.end(), w.id) != ids.end()) {
      return fail(fmt::format(msg::kCardSameID, name));
    }
    ids.push_back(w.id);
    if (!Contains(kAllWidgetTypes, w.type)) {
      return fail(fmt::format(msg::kCardBadKind, name, base::Quote(w.type)));
    }
    if (!w.size.empty() && !Contains(WidgetSizes(w.type), w.size)) {
      return fail(fmt::format(msg::kCardBadSize, name, base::Quote(w.size),
                              w.type, OrList(WidgetSizes(w.type))));
    }
    if (!w.agg.empty() && !Contains(kWidgetAggregations, w.agg)) {
      return fail(fmt::format(msg::kCardBadAgg, name, base::Quote(w.agg),
                              OrList(kWidgetAggregations)));
    }
    if (!w.bucket.empty() && !Contains(kWidgetBuckets, w.bucket)) {
      return fail(fmt::format(msg::kCardBadBucket, name, base::Quote(w.bucket),
                              OrList(kWidgetBuckets)));
    }
    if (auto st = Validate(w.filter); !st) {
      return fail(fmt::format(msg::kCardBadFilter, name, st.error().message()));
    }
    if (w.type == "heading") continue;
    if (w.type == "activity") {
      // An empty list passes: Activity then follows the types the app declares.
      if (declares) {
        for (const std::string& t : w.document_types) {
          if (!declared(t))
            return fail(fmt::format(msg::kCardUnknownFollowed, name));
        }
      }
      continue;
    }
    if (w.type == "table") {
      if (w.view.empty()) return fail(fmt::format(msg::kCardTableNoView, name));
      continue;
    }
    // What is left is stat, bar, pie and line, which read the records of one type.
    if (w.document_type.empty())
      return fail(fmt::format(msg::kCardNoCollection, name));
    if (declares && !declared(w.document_type)) {
      return fail(fmt::format(msg::kCardUnknownCollection, name));
    }
    if ((w.type == "bar" || w.type == "pie") && w.field.empty()) {
      return fail(fmt::format(msg::kCardNothingToGroup, name));
    }
    // An empty bucket is fine here, since DateBucketKey counts by day unless told week or month.
    if (w.type == "line" && w.field.empty())
      return fail(fmt::format(msg::kCardNoDate, name));
    // "count" needs no field, but StatValue gives the number of records whenever the field is
    // empty, so a sum or average without one would show a count.
    if (w.type == "stat") {
      if (w.agg.empty()) return fail(fmt::format(msg::kCardNoAgg, name));
      if (w.agg == "sum" && w.field.empty())
        return fail(fmt::format(msg::kCardNoSumField, name));
      if (w.agg == "avg" && w.field.empty())
        return fail(fmt::format(msg::kCardNoAvgField, name));
    }
  }
  return base::Ok();
}

}  // namespace orvane::design
