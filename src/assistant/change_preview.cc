/*
 * Turns pending record changes into the JSON for a preview card, without applying them.
 * ChangePreview groups the changes by document type and has the Describe functions write the lines
 * for set, append, adjust and compose edits. They look up each field in the design bundle for its
 * label and type. A missing bundle, form or field is no error: the raw key or type name then
 * stands in for the label.
 */
#include "assistant/change_preview.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "assistant/record_changes.h"
#include "assistant/text.h"
#include "base/uuid.h"
#include "design/values.h"

namespace orvane::assistant {
namespace {

// The Unicode minus sign and not the ASCII hyphen, so text compared with the output of Signed has
// to use it too.
constexpr std::string_view kMinus = "\u2212";

const design::Field* FieldOf(const design::Bundle* bundle,
                             std::string_view collection,
                             std::string_view name) {
  if (bundle == nullptr) return nullptr;
  const design::Form* form = bundle->FormFor(collection);
  return form != nullptr ? form->FieldByName(name) : nullptr;
}

std::string Shown(const design::Field* f, std::string_view key) {
  return f != nullptr && !f->label.empty() ? f->label : std::string(key);
}

std::string TypeLabel(const design::Bundle* bundle, std::string_view type) {
  if (bundle != nullptr && bundle->App() != nullptr) {
    if (const design::DocTypeDef* d = bundle->App()->DocType(type);
        d != nullptr && !d->label.empty())
      return d->label;
  }
  return std::string(type);
}

// Four decimals, then trailing zeros and a trailing point removed.
std::string Trimmed(double x) {
  // The point stops the removal of zeros: "100.0000" shrinks to "100." and then "100", and
  // "2.5000" to "2.5".
  std::string s = fmt::format("{:.4f}", x);
  while (s.ends_with('0')) s.pop_back();
  if (s.ends_with('.')) s.pop_back();
  return s;
}

// A value's text as the card shows it.
std::string ValueShown(const design::Field* f, const json::Value& v,
                       const PreviewLookups& lookups) {
  const TitleLookup& title_of = lookups.title_of;
  // Identities are replaced one by one, so a list may mix names and raw identities. A value that
  // is neither a string nor an array goes on to the general rules below.
  if (f != nullptr && lookups.name_of &&
      (f->type == "person" || f->type == "people")) {
    // People read as their names; an identity nobody knows stays as it is.
    auto name = [&](const json::Value& id) {
      std::string text = design::ValueText(id);
      std::string n = id.is_string() ? lookups.name_of(id.as_string()) : "";
      return n.empty() ? text : n;
    };
    if (v.is_string()) return name(v);
    if (v.is_array()) {
      std::string out;
      for (const json::Value& id : v.as_array()) {
        if (!out.empty()) out += ", ";
        out += name(id);
      }
      return out;
    }
  }
  // Null reads "<nil>" and so stays distinct from empty text, which DescribeSet shows as
  // "(empty)".
  std::string text = v.is_null() ? "<nil>" : design::ValueText(v);
  if (f == nullptr) return text;
  // Options are matched against the text form of the value, and the first match with a label wins.
  // The steps below then work on that label.
  for (const design::Option& o : f->options) {
    if (o.value == text && !o.label.empty()) {
      text = o.label;
      break;
    }
  }
  // Only text that is a valid UUID is looked up; if no title is found, the UUID itself is shown.
  if (f->type == "reference" && title_of && base::ValidUUID(text)) {
    auto [title, found] = title_of(text);
    if (found && !title.empty()) text = title;
  }
  // The length test comes first so that positions 4 and 7 exist. "2024-03-05" becomes "Mar 5,
  // 2024", while text with a month of 13 stays as it is.
  if (f->type == "date" && text.size() == 10 && text[4] == '-' &&
      text[7] == '-') {
    static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr",
                                                   "May", "Jun", "Jul", "Aug",
                                                   "Sep", "Oct", "Nov", "Dec"};
    int y = 0, m = 0, d = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d", &y, &m, &d) == 3 && m >= 1 &&
        m <= 12 && d >= 1 && d <= 31)
      text = fmt::format("{} {}, {:04d}", kMonths[m - 1], d, y);
  }
  // Reads `v` and not `text`, so "yes" or "no" replaces an option label found above.
  if (f->type == "checkbox" && v.is_bool()) text = v.as_bool() ? "yes" : "no";
  return text;
}

// Gives DescribeSet a fixed line order whatever the order inside the JSON object; the other
// Describe functions get theirs from std::map.
template <typename Map>
std::vector<std::string> SortedKeys(const Map& m) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

std::string Signed(bool money, double x) {
  const bool negative = x < 0;
  const double mag = std::fabs(x);
  std::string digits = money ? fmt::format("{:.2f}", mag) : Trimmed(mag);
  if (digits == "0" || digits == "0.00") return "+" + digits;
  return (negative ? std::string(kMinus) : std::string("+")) + digits;
}

std::vector<std::string> DescribeSet(const design::Bundle* bundle,
                                     std::string_view collection,
                                     const json::Object& set,
                                     const PreviewLookups& lookups) {
  std::vector<std::string> out;
  for (const std::string& key : SortedKeys(set)) {
    const design::Field* f = FieldOf(bundle, collection, key);
    std::string text = ValueShown(f, *set.Find(key), lookups);
    out.push_back(fmt::format("{} \u2192 {}", Shown(f, key),
                              text.empty() ? "(empty)" : text));
  }
  return out;
}

std::vector<std::string> DescribeAppend(
    const design::Bundle* bundle, std::string_view collection,
    const std::map<std::string, std::string>& append) {
  std::vector<std::string> out;
  for (const auto& [key, text] : append) {
    const design::Field* f = FieldOf(bundle, collection, key);
    out.push_back(fmt::format("{}: add \u201c{}\u201d", Shown(f, key), text));
  }
  return out;
}

std::vector<std::string> DescribeAdjust(
    const design::Bundle* bundle, std::string_view collection,
    const std::map<std::string, Adjustment>& adjust) {
  std::vector<std::string> out;
  for (const auto& [key, a] : adjust) {
    const design::Field* f = FieldOf(bundle, collection, key);
    const bool date =
        f != nullptr && (f->type == "date" || f->type == "datetime");
    // A shift in days has its own wording, such as "+3 days", with the singular for 1 and -1, and
    // makes up the whole line.
    if (date && a.add_days) {
      const int64_t n = *a.add_days;
      out.push_back(fmt::format("{}: {} {}", Shown(f, key),
                                Signed(false, static_cast<double>(n)),
                                n == 1 || n == -1 ? "day" : "days"));
      continue;
    }
    std::vector<std::string> parts;
    if (a.multiply && *a.multiply != 1) {
      // A factor is shown as a percentage when that is a whole number: 1.1 gives "+10%", while
      // 0.875 would be -12.5 and reads "× 0.875". The tolerance absorbs binary rounding, as (1.1 -
      // 1) * 100 is not exactly 10.
      const double p = (*a.multiply - 1) * 100;
      const double whole = std::round(p);
      if (std::fabs(p - whole) < 1e-9) {
        parts.push_back(Signed(false, whole) + "%");
      } else {
        parts.push_back("\u00d7 " + Trimmed(*a.multiply));
      }
    }
    if (a.add && *a.add != 0)
      parts.push_back(Signed(f != nullptr && f->type == "currency", *a.add));
    std::string line = Shown(f, key) + ": ";
    // The multiplication stands before the addition, as in "+10%, then +5.00" for a currency
    // field.
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) line += ", then ";
      line += parts[i];
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> DescribeCompose(
    const design::Bundle* bundle, std::string_view collection,
    const std::map<std::string, std::string>& compose) {
  std::vector<std::string> out;
  for (const auto& [key, tmpl] : compose) {
    const design::Field* f = FieldOf(bundle, collection, key);
    std::string shown;
    // `at` is the end of the last placeholder handled. Each search starts there, so the names have
    // to come in template order, and a name used twice is found at its next place. With the labels
    // "First" and "Last", "{a}, {b}" becomes "First, Last".
    size_t at = 0;
    for (const std::string& name : ComposeParts(tmpl)) {
      const std::string ph = "{" + name + "}";
      size_t p = tmpl.find(ph, at);
      shown.append(tmpl, at, p - at);
      const design::Field* part = FieldOf(bundle, collection, name);
      shown += part != nullptr && !part->label.empty() ? part->label : name;
      at = p + ph.size();
    }
    shown.append(tmpl, at);
    out.push_back(fmt::format("{} \u2190 {}", Shown(f, key), shown));
  }
  return out;
}

json::Value ChangePreview(const design::Bundle* bundle,
                          const std::vector<PendingChange>& pending,
                          const std::vector<std::string>& too_many,
                          const PreviewLookups& lookups) {
  // `first` points into `pending` and speaks for the whole group: its edits and filter are the
  // ones described, while later changes add only to the count and the titles.
  struct Group {
    const PendingChange* first;
    int64_t count = 0;
    json::Array titles{};
  };
  // A vector searched from the front keeps the groups in the order in which their types first
  // appear.
  std::vector<std::pair<std::string, Group>> groups;
  for (const PendingChange& p : pending) {
    // Deletions form a group apart from edits of the same type, and the control byte keeps the key
    // from matching a type whose name ends in "delete". It is built separately because a hex
    // escape takes in every hex digit after it, so "\x01delete" would swallow the "de".
    const std::string key =
        p.type + (p.del ? std::string(1, '\x01') + "delete" : "");
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const auto& g) { return g.first == key; });
    if (it == groups.end()) {
      groups.emplace_back(key, Group{&p});
      it = std::prev(groups.end());
    }
    Group& g = it->second;
    ++g.count;
    // Titles are samples, capped at five, while the count covers the whole group: eight changes
    // give a count of 8 and five titles.
    if (g.titles.size() < 5) {
      std::string_view t = Trim(p.title);
      g.titles.push_back(json::Value(t.empty() ? "Untitled" : std::string(t)));
    }
  }
  json::Object out;
  if (!groups.empty()) {
    json::Array list;
    for (auto& [key, g] : groups) {
      const PendingChange& p = *g.first;
      json::Object o{{"documentType", json::Value(p.type)},
                     {"label", json::Value(TypeLabel(bundle, p.type))},
                     {"count", json::Value(g.count)},
                     {"titles", json::Value(std::move(g.titles))}};
      // A deletion carries the "delete" flag and no "set" lines, as there are no new values to
      // show.
      if (p.del) {
        o.Set("delete", json::Value(true));
      } else {
        json::Array lines;
        for (std::string& l : DescribeSet(bundle, p.type, p.set, lookups))
          lines.push_back(json::Value(std::move(l)));
        for (std::string& l : DescribeAppend(bundle, p.type, p.append))
          lines.push_back(json::Value(std::move(l)));
        for (std::string& l : DescribeAdjust(bundle, p.type, p.adjust))
          lines.push_back(json::Value(std::move(l)));
        for (std::string& l : DescribeCompose(bundle, p.type, p.compose))
          lines.push_back(json::Value(std::move(l)));
        o.Set("set", json::Value(std::move(lines)));
      }
      if (p.filter) o.Set("filter", design::FilterToJson(p.filter));
      list.push_back(std::move(o));
    }
    out.Set("changes", json::Value(std::move(list)));
  }
  // The same types go out twice in the same order: "tooMany" holds bare labels, "tooLarge" objects
  // with type, label and, if known, the count.
  if (!too_many.empty()) {
    json::Array labels, large;
    for (const std::string& t : too_many) {
      labels.push_back(json::Value(TypeLabel(bundle, t)));
      json::Object one{{"documentType", json::Value(t)},
                       {"label", json::Value(TypeLabel(bundle, t))}};
      // -1 stands for an unknown count, and a negative answer from the lookup is treated alike:
      // the key is left out. Zero is a real count and is kept.
      const int64_t n = lookups.count_of ? lookups.count_of(t) : -1;
      if (n >= 0) one.Set("count", json::Value(n));
      large.push_back(std::move(one));
    }
    out.Set("tooMany", json::Value(std::move(labels)));
    out.Set("tooLarge", json::Value(std::move(large)));
  }
  return out;
}

}  // namespace orvane::assistant
