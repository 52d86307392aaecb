/*
 * Adjusts what a model proposed to the app's design. One path walks the operations of a change,
 * finds the filter of each view or dashboard card, and replaces it through StoredChoices, the same
 * call ProposeOnce makes for queries and data changes. The other path holds new records to the
 * fields of their forms and returns sentences for the proposal's warnings. Both edit their
 * argument in place and do nothing without a bundle, so the caller passes the design that will
 * hold after the change.
 */
#include "assistant/proposal_fit.h"

#include <map>
#include <set>
#include <utility>

#include "assistant/proposed_records.h"
#include "design/choice_filter.h"

namespace orvane::assistant {
namespace {

// Rewrites the "filter" of an object holding a "documentType"; whether it
// changed.
bool StoreIn(const design::Bundle* bundle, json::Object& item,
             std::string_view type) {
  json::Value* raw = item.Find("filter");
  if (raw == nullptr || raw->is_null()) return false;
  // A filter that does not parse stays as the model wrote it, and the caller sees no change.
  auto filter = design::FilterFromJson(*raw);
  if (!filter) return false;
  design::FilterPtr stored = StoredChoices(bundle, type, *filter);
  if (stored == *filter) return false;
  *raw = design::FilterToJson(stored);
  return true;
}

std::string TypeOf(const json::Object& item) {
  const json::Value* t = item.Find("documentType");
  return t != nullptr && t->is_string() ? t->as_string() : std::string();
}

std::string Quoted(const std::set<std::string>& keys) {
  std::string out;
  size_t i = 0;
  for (const std::string& k : keys) {
    // Three keys a, b and c come out as “a”, “b” and “c”; the set has already sorted them and
    // merged repeats.
    if (i > 0) out += i + 1 == keys.size() ? " and " : ", ";
    out += "\u201c" + k + "\u201d";
    ++i;
  }
  return out;
}

}  // namespace

design::FilterPtr StoredChoices(const design::Bundle* bundle,
                                std::string_view type,
                                const design::FilterPtr& filter) {
  if (bundle == nullptr) return filter;
  return design::WithStoredChoices(filter, bundle->FormFor(type));
}

bool StoreChoicesInChange(const design::Bundle* bundle,
                          design::Change* change) {
  if (bundle == nullptr || change == nullptr) return false;
  bool changed = false;
  for (design::ChangeOperation& op : change->operations) {
    if (op.op == "add_view" || op.op == "update_view") {
      json::Value* view = op.params.Find("view");
      if (view == nullptr || !view->is_object()) continue;
      json::Object& v = view->as_object();
      // StoreIn stands before the || so that it still runs once changed is true; the other way
      // round, filters after the first rewritten one would be skipped.
      changed = StoreIn(bundle, v, TypeOf(v)) || changed;
    } else if (op.op == "add_dashboard" || op.op == "update_dashboard") {
      json::Value* dash = op.params.Find("dashboard");
      if (dash == nullptr || !dash->is_object()) continue;
      json::Value* widgets = dash->as_object().Find("widgets");
      if (widgets == nullptr || !widgets->is_array()) continue;
      for (json::Value& w : widgets->as_array()) {
        if (!w.is_object()) continue;
        changed =
            StoreIn(bundle, w.as_object(), TypeOf(w.as_object())) || changed;
      }
    }
  }
  return changed;
}

std::vector<std::string> DropUnknownKeys(const design::Bundle* bundle,
                                         std::vector<DataUpdate>* rows) {
  std::vector<std::string> notes;
  if (bundle == nullptr || rows == nullptr) return notes;
  std::vector<std::string> order;
  std::map<std::string, std::set<std::string>> dropped;
  std::vector<DataUpdate> kept;
  for (DataUpdate& row : *rows) {
    const design::Form* form = bundle->FormFor(row.type);
    if (form != nullptr) {
      // A title the record has only under a key that goes stays its title.
      if (row.title.empty()) row.title = RowTitle(bundle, row);
      json::Object payload;
      for (auto& [key, value] : row.payload) {
        if (form->FieldByName(key) != nullptr) {
          payload.Set(key, std::move(value));
          continue;
        }
        // Has to look before the next line, whose [] creates the entry. order keeps the types as
        // first met, while the map would sort them.
        if (!dropped.contains(row.type)) order.push_back(row.type);
        dropped[row.type].insert(key);
      }
      row.payload = std::move(payload);
      // A record whose keys were all unknown goes, but its keys still appear in the note.
      if (row.payload.empty()) continue;
    }
    kept.push_back(std::move(row));
  }
  *rows = std::move(kept);
  for (const std::string& type : order) {
    const std::set<std::string>& keys = dropped[type];
    std::string label = type;
    if (bundle->App() != nullptr) {
      if (const design::DocTypeDef* d = bundle->App()->DocType(type);
          d != nullptr && !d->label.empty())
        label = d->label;
    }
    notes.push_back("Left out " + Quoted(keys) + ": the " + label +
                    " form has no such field" + (keys.size() == 1 ? "" : "s") +
                    ".");
  }
  return notes;
}

}  // namespace orvane::assistant
