/*
 * Supplies the words for dashboard cards and prepares and checks the dashboards a model proposes.
 * CardTypesBlock, CardSizesSentence and DashboardsForPrompt describe the card kinds and the
 * current dashboards to the model. KeepWhatTheModelDidNotWrite then completes an update with
 * stored settings the model left out, so that untouched cards compare equal to the stored ones.
 * CheckProposedDashboards runs ValidateChangedCards and then CheckCardSources on each proposed
 * dashboard, stopping at the first refusal. Both go easy on cards that were already there, and
 * both name a card through CardTitle.
 */
#include "assistant/dashboards.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "assistant/text.h"
#include "base/quote.h"

namespace orvane::assistant {
namespace {

// Keys whose absence in a proposed card is taken as meant, so they are not filled in from the
// stored card. Leaving out "filter" removes the filter, while "size" and "limit" are not listed
// here and come back when left out.
const std::set<std::string_view>& ModelWrittenCardKeys() {
  static const std::set<std::string_view> keys = {
      "id",  "type",   "title", "documentType", "field",
      "agg", "bucket", "view",  "filter",       "documentTypes"};
  return keys;
}

std::vector<std::string> Strings(std::span<const std::string_view> words) {
  return std::vector<std::string>(words.begin(), words.end());
}

bool Allowed(std::span<const std::string_view> list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// A missing value and one that is not a string both give "", so callers cannot tell them apart.
std::string TextAt(const json::Value* v) {
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

}  // namespace

// Gives an empty view for an unknown kind; PlainCardWords relies on that to recognize a kind that
// does not exist.
std::string_view CardKindWord(std::string_view kind) {
  if (kind == "stat") return "Number";
  if (kind == "bar") return "Bar chart";
  if (kind == "pie") return "Donut";
  if (kind == "line") return "Line chart";
  if (kind == "table") return "List";
  if (kind == "activity") return "Recent activity";
  if (kind == "heading") return "Heading";
  return {};
}

// Lowercased for use inside a sentence, with "card" standing in for an unknown kind.
std::string KindWords(std::string_view kind) {
  const std::string_view label = CardKindWord(kind);
  return label.empty() ? std::string("card") : LowerAscii(label);
}

// Chooses by the first letter alone; empty text gets "a ".
std::string WithArticle(std::string_view text) {
  const bool vowel =
      !text.empty() &&
      std::string_view("aeiouAEIOU").find(text[0]) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(text);
}

// Joins with commas and puts the last word after the conjunction, with no comma before it: [a, b,
// c] with "and" gives "a, b and c". One word comes back as it is, and an empty list gives "".
std::string ListWords(const std::vector<std::string>& words,
                      std::string_view last) {
  if (words.empty()) return "";
  if (words.size() == 1) return words[0];
  std::string out;
  // Written as i + 1 < size to leave out the last word, which is added after the loop.
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (i > 0) out += ", ";
    out += words[i];
  }
  return out + " " + std::string(last) + " " + words.back();
}

std::string OrWords(const std::vector<std::string>& words) {
  return ListWords(words, "or");
}

// Positions count from 0 but are shown from 1, so an untitled card at position 2 is "card 3". A
// title comes back already quoted, so callers must not quote it again.
std::string CardTitle(size_t position, const design::Widget& card) {
  const std::string_view title = Trim(card.title);
  if (!title.empty()) return base::Quote(title);
  return fmt::format("card {}", position + 1);
}

// A kind with a single size gets its own wording, since a choice joined by "or" would make no
// sense.
std::string SizesSentence(std::string_view kind) {
  const std::string a = WithArticle(KindWords(kind));
  auto sizes = design::WidgetSizes(kind);
  if (sizes.size() == 1) return fmt::format("{} can only be {}", a, sizes[0]);
  return fmt::format("{} can be {}", a, OrWords(Strings(sizes)));
}

// Lowercased, these words must still read well after "a card can", where PlainCardWords puts them.
// An unknown calculation gives an empty view.
std::string_view CalculationWord(std::string_view agg) {
  if (agg == "count") return "Count";
  if (agg == "sum") return "Add up";
  if (agg == "avg") return "Average";
  return {};
}

// Tells the model what each kind reads and which keys it needs. The lists of calculations and
// periods come from the design constants that PlainCardWords also tests against, so the prompt and
// the refusals name the same choices. An unknown kind gives "".
std::string CardReads(std::string_view kind) {
  if (kind == "stat") {
    return fmt::format(
        "one figure over the records of documentType: agg is {} (\"sum\" and "
        "\"avg\" need a number or currency field); optional filter",
        OrWords(Strings(design::kWidgetAggregations)));
  }
  if (kind == "bar") {
    return "the number of records of documentType per value of field (a "
           "select, person or link field), drawn as bars; optional filter";
  }
  if (kind == "pie") {
    return "the same as a bar chart, drawn as slices: the number of records "
           "of documentType per value of field; optional filter";
  }
  if (kind == "line") {
    return fmt::format(
        "the number of records of documentType per period of one of its date "
        "fields (field), the period being bucket ({}); optional filter",
        OrWords(Strings(design::kWidgetBuckets)));
  }
  if (kind == "table") {
    return "the first rows of the view named by view (a view listed in the "
           "app context)";
  }
  if (kind == "activity") {
    return "the newest changes in the app; optional documentTypes (only those "
           "collections) and limit (how many)";
  }
  if (kind == "heading") {
    return "only title: words across the whole row that divide the dashboard "
           "into parts";
  }
  return "";
}

const std::string& CardTypesBlock() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. C++ makes this initialization happen once even with several threads.
  static const std::string block = [] {
    std::string out =
        "Each card type follows, with the name people see for it in quotes, "
        "what it reads and the sizes it may take:";
    for (std::string_view kind : design::kAllWidgetTypes) {
      std::string sizes;
      for (std::string_view s : design::WidgetSizes(kind)) {
        if (!sizes.empty()) sizes += ", ";
        sizes += s;
      }
      out +=
          fmt::format("\n- {} ({}): {}. Sizes: {}.", kind,
                      base::Quote(CardKindWord(kind)), CardReads(kind), sizes);
    }
    return out;
  }();
  return block;
}

const std::string& CardSizesSentence() {
  static const std::string sentence = [] {
    std::string out = "Card sizes: ";
    bool first = true;
    // Each kind contributes its raw type name and its sizes joined by "or", with semicolons
    // between kinds.
    for (std::string_view kind : design::kAllWidgetTypes) {
      if (!first) out += "; ";
      first = false;
      out +=
          std::string(kind) + " " + OrWords(Strings(design::WidgetSizes(kind)));
    }
    return out + ".";
  }();
  return sentence;
}

// The pointer leads into the bundle, so it must not outlive it. Null stands for a missing bundle
// as well as an unknown name, which lets callers pass an optional bundle straight through.
const design::Dashboard* DashboardByName(const design::Bundle* bundle,
                                         std::string_view name) {
  if (bundle == nullptr) return nullptr;
  auto it = bundle->dashboards.find(name);
  return it == bundle->dashboards.end() ? nullptr : &it->second;
}

json::Array DashboardsForPrompt(const design::Bundle* bundle) {
  json::Array out;
  if (bundle == nullptr) return out;
  for (const design::Dashboard* d : bundle->Dashboards()) {
    const std::vector<std::string> sizes =
        design::LayoutWidgetSizes(d->widgets);
    json::Array widgets;
    for (size_t i = 0; i < d->widgets.size(); ++i) {
      const design::Widget& w = d->widgets[i];
      json::Object c{{"id", json::Value(w.id)}, {"type", json::Value(w.type)}};
      if (!w.title.empty()) c.Set("title", json::Value(w.title));
      // Shows the size the layout gives the card, which may differ from the stored one. The model
      // may send this size back, and KeepWhatTheModelDidNotWrite deals with that case.
      c.Set("size", json::Value(i < sizes.size() ? sizes[i] : w.size));
      // Empty settings are left out of the card instead of being written as "".
      auto put = [&](std::string_view key, const std::string& v) {
        if (!v.empty()) c.Set(std::string(key), json::Value(v));
      };
      put("documentType", w.document_type);
      put("field", w.field);
      put("agg", w.agg);
      put("bucket", w.bucket);
      put("view", w.view);
      if (w.filter) c.Set("filter", design::FilterToJson(w.filter));
      if (!w.document_types.empty()) {
        json::Array types;
        for (const std::string& t : w.document_types)
          types.push_back(json::Value(t));
        c.Set("documentTypes", std::move(types));
      }
      if (w.limit != 0) c.Set("limit", json::Value(w.limit));
      widgets.push_back(std::move(c));
    }
    json::Object def{{"name", json::Value(d->name)}};
    if (!d->icon.empty()) def.Set("icon", json::Value(d->icon));
    def.Set("widgets", std::move(widgets));
    out.push_back(
        json::Object{{"label", json::Value(bundle->DashboardLabel(d->name))},
                     {"dashboard", std::move(def)}});
  }
  return out;
}

// Changes the operations of the change in place, and only updates of a dashboard that exists in
// current; other operations pass untouched. A value the model wrote stays, except for a blank icon
// and a size that merely echoes the drawn one.
void KeepWhatTheModelDidNotWrite(const design::Bundle* current,
                                 design::Change* change) {
  if (current == nullptr || change == nullptr) return;
  for (design::ChangeOperation& op : change->operations) {
    if (op.op != "update_dashboard") continue;
    const std::string name = TextAt(op.params.Find("name"));
    json::Value* model = op.params.Find("dashboard");
    if (model == nullptr || !model->is_object()) continue;
    const design::Dashboard* stored = DashboardByName(current, name);
    if (stored == nullptr) continue;
    const json::Object payload = design::DashboardPayload(*stored);
    json::Object& mo = model->as_object();
    for (const auto& [key, value] : payload) {
      // A missing card list is not filled in from the stored dashboard; the cards are handled one
      // by one below.
      if (key == "name" || key == "widgets") continue;
      const json::Value* mine = mo.Find(key);
      if (mine == nullptr) {
        // A null or blank icon counts as not written, so the stored icon comes back for it too.
        // For other keys a written null stands.
        mo.Set(key, value);
      } else if (key == "icon" &&
                 (mine->is_null() ||
                  (mine->is_string() && IsBlank(mine->as_string())))) {
        mo.Set(key, value);
      }
    }
    const std::vector<std::string> drawn =
        design::LayoutWidgetSizes(stored->widgets);
    // Holds the stored cards by id, in the JSON form in which keys can be copied over. If an id
    // occurs twice, the last card with it is used.
    std::map<std::string, json::Object> by_id;
    std::map<std::string, std::string> drawn_by_id;
    if (const json::Value* list = payload.Find("widgets");
        list != nullptr && list->is_array()) {
      size_t j = 0;
      for (const json::Value& e : list->as_array()) {
        if (!e.is_object()) continue;
        const std::string id = TextAt(e.Find("id"));
        if (!id.empty()) {
          by_id[id] = e.as_object();
          if (j < drawn.size()) drawn_by_id[id] = drawn[j];
        }
        // Cards without an id are counted as well, to keep j in step with drawn. If the first card
        // has no id and the second is "x", "x" gets drawn[1].
        ++j;
      }
    }
    json::Value* cards = mo.Find("widgets");
    if (cards == nullptr || !cards->is_array()) continue;
    for (json::Value& entry : cards->as_array()) {
      if (!entry.is_object()) continue;
      json::Object& o = entry.as_object();
      const std::string id = TextAt(o.Find("id"));
      auto it = by_id.find(id);
      if (id.empty() || it == by_id.end()) continue;
      const json::Object& u = it->second;
      const json::Value* ot = o.Find("type");
      const json::Value* ut = u.Find("type");
      // A card turned into another kind takes nothing from its old self, whose settings belong to
      // the old kind. A type present on only one side counts as different.
      if ((ot == nullptr) != (ut == nullptr) ||
          (ot != nullptr && !(*ot == *ut)))
        continue;
      for (const auto& [key, value] : u) {
        // Tests whether the key is there, not its value, so a null the model wrote is not
        // overwritten.
        if (o.Contains(key) || ModelWrittenCardKeys().contains(key)) continue;
        o.Set(key, value);
      }
      const std::string stored_size = TextAt(u.Find("size"));
      const std::string kind = TextAt(ut);
      // A stored size the kind does not allow is not the one to judge the model by, as the prompt
      // showed the drawn size. Say "huge" is stored, is not allowed, and is drawn as "small": if
      // the model sends "small", "huge" is put back and the card stays as it was. Any other size
      // it sends is kept.
      if (!stored_size.empty() &&
          !Allowed(design::WidgetSizes(kind), stored_size)) {
        const json::Value* mine = o.Find("size");
        auto d = drawn_by_id.find(id);
        if (mine != nullptr && mine->is_string() && d != drawn_by_id.end() &&
            mine->as_string() == d->second) {
          o.Set("size", json::Value(stored_size));
        }
      }
    }
  }
}

// Gets the details that ValidateChangedCards attaches to its error: the original error and the
// plain wording.
const CardRefusal* AsCardRefusal(const base::Error& e) {
  return e.Payload<CardRefusal>();
}

// Compares the whole JSON form, so a new title or size alone makes a card different.
bool SameCard(const design::Widget& a, const design::Widget& b) {
  return json::WriteCompact(design::WidgetToJson(a)) ==
         json::WriteCompact(design::WidgetToJson(b));
}

// Works out a plain reason from the card itself, without seeing the validator's error. The first
// test that fails decides, and "" means there is no plain wording, upon which PlainCardRefusal
// uses the error's message.
std::string PlainCardWords(size_t position, const design::Widget& card) {
  const std::string t = CardTitle(position, card);
  if (card.id.empty()) return "";
  // Must come first, as the size sentence below needs a known kind.
  if (CardKindWord(card.type).empty())
    return t + " is not a kind of card a dashboard can show";
  // An empty size, calculation or period is not refused by these membership tests; only values
  // that are set are compared with the lists.
  if (!card.size.empty() &&
      !Allowed(design::WidgetSizes(card.type), card.size)) {
    return fmt::format("{} cannot be {}: {}", t, base::Quote(card.size),
                       SizesSentence(card.type));
  }
  if (!card.agg.empty() && !Allowed(design::kWidgetAggregations, card.agg)) {
    std::vector<std::string> words;
    for (std::string_view a : design::kWidgetAggregations)
      words.push_back(LowerAscii(CalculationWord(a)));
    return fmt::format(
        "{} asks for a calculation dashboards do not have: a card can {}", t,
        OrWords(words));
  }
  if (!card.bucket.empty() && !Allowed(design::kWidgetBuckets, card.bucket)) {
    return fmt::format("{} counts by {}: a line chart can count by {}", t,
                       base::Quote(card.bucket),
                       OrWords(Strings(design::kWidgetBuckets)));
  }
  if (!design::Validate(card.filter))
    return t + " has a condition that cannot run";
  if (card.type == "table" && card.view.empty()) {
    return fmt::format("{} is {} with no view to show", t,
                       WithArticle(KindWords(card.type)));
  }
  if (card.type == "stat" && !card.document_type.empty() && card.agg.empty()) {
    return fmt::format("{} is {} with no calculation chosen", t,
                       WithArticle(KindWords(card.type)));
  }
  return "";
}

// Finds the card at fault by validating a probe dashboard that grows by one card at a time. If the
// third card is the first to fail, the probes with none, one and two cards pass and the next one
// fails at i = 2.
std::string PlainCardRefusal(const design::Dashboard& dashboard,
                             const design::Application* app,
                             const base::Error& err) {
  design::Dashboard probe;
  probe.name = dashboard.name;
  // If the probe fails without cards, no card is to blame and the original message stands.
  if (!design::ValidateDashboard(&probe, app)) return err.message();
  for (size_t i = 0; i < dashboard.widgets.size(); ++i) {
    probe.widgets.push_back(dashboard.widgets[i]);
    if (!design::ValidateDashboard(&probe, app)) {
      std::string plain = PlainCardWords(i, dashboard.widgets[i]);
      return plain.empty() ? err.message() : plain;
    }
  }
  return err.message();
}

// Validates a copy in which cards equal to their stored version are replaced, so an old card that
// fails the rules does not block a change elsewhere on the dashboard.
base::Status ValidateChangedCards(const design::Dashboard& proposed,
                                  const design::Dashboard* current,
                                  const design::Application* app) {
  std::map<std::string_view, const design::Widget*> by_id;
  if (current != nullptr) {
    // The keys are views into the ids of current, which outlives the map. emplace keeps the first
    // card when an id occurs twice.
    for (const design::Widget& w : current->widgets)
      if (!w.id.empty()) by_id.emplace(w.id, &w);
  }
  design::Dashboard copy;
  copy.name = proposed.name;
  for (const design::Widget& w : proposed.widgets) {
    auto it = by_id.find(w.id);
    if (!w.id.empty() && it != by_id.end() && SameCard(w, *it->second)) {
      design::Widget bare;
      bare.id = w.id;
      bare.type = "heading";
      bare.title = w.title;
      copy.widgets.push_back(std::move(bare));
    } else {
      copy.widgets.push_back(w);
    }
  }
  auto st = design::ValidateDashboard(&copy, app);
  if (st) return base::Ok();
  base::Error err = std::move(st).error();
  std::string plain = PlainCardRefusal(copy, app, err);
  // Built before err is moved into the payload, because it copies the kind and message from it.
  // Callers that ignore the payload still see the same error.
  base::Error out(err.kind(), err.message());
  return base::Fail(std::move(out).WithPayload(
      CardRefusal{std::move(err), std::move(plain)}));
}

// Checks that what a card reads exists once the change is applied: a field or view that the same
// change adds is accepted, and one that it removes is refused.
base::Status CheckCardSources(const design::Dashboard& proposed,
                              const design::Dashboard* current,
                              const design::Bundle& after) {
  std::map<std::string_view, const design::Widget*> by_id;
  if (current != nullptr) {
    for (const design::Widget& w : current->widgets)
      if (!w.id.empty()) by_id.emplace(w.id, &w);
  }
  // Gives null for an empty field name, a type without a form and a field the form lacks, so each
  // caller needs a single test.
  auto field_on = [&](std::string_view type,
                      std::string_view field) -> const design::Field* {
    if (field.empty()) return nullptr;
    const design::Form* form = after.FormFor(type);
    return form == nullptr ? nullptr : form->FieldByName(field);
  };
  auto refuse = [](std::string text) {
    return base::Fail(base::ErrorKind::kValidation, std::move(text));
  };
  for (size_t i = 0; i < proposed.widgets.size(); ++i) {
    const design::Widget& w = proposed.widgets[i];
    if (auto it = by_id.find(w.id); it != by_id.end()) {
      const design::Widget& u = *it->second;
      // A card that still reads the same source is passed over, even if that source is gone, so it
      // can be renamed or resized. Cards without an id are not in by_id and are always checked.
      if (u.type == w.type && u.document_type == w.document_type &&
          u.field == w.field && u.view == w.view && u.agg == w.agg)
        continue;
    }
    const std::string t = CardTitle(i, w);
    if (w.type == "bar" || w.type == "pie") {
      // "title" is accepted without a lookup among the form's fields.
      if (w.field != "title" && field_on(w.document_type, w.field) == nullptr)
        return refuse(t + " groups by a field its collection does not have");
    } else if (w.type == "table") {
      if (!after.views.contains(w.view))
        return refuse(t + " shows a view this app does not have");
    } else if (w.type == "line") {
      const design::Field* f = field_on(w.document_type, w.field);
      if (f == nullptr || (f->type != "date" && f->type != "datetime"))
        return refuse(t +
                      " follows a field that is not one of its "
                      "collection's dates");
    } else if (w.type == "stat" && (w.agg == "sum" || w.agg == "avg")) {
      const design::Field* f = field_on(w.document_type, w.field);
      if (f == nullptr || (f->type != "number" && f->type != "currency"))
        return refuse(t +
                      " calculates from a field that is not a number on "
                      "its collection");
    }
  }
  return base::Ok();
}

// The first refusal ends the check and is returned; a missing after or change counts as nothing to
// check.
base::Status CheckProposedDashboards(const design::Bundle* before,
                                     const design::Bundle* after,
                                     const design::Change* change) {
  if (after == nullptr || change == nullptr) return base::Ok();
  std::set<std::string> checked;
  for (const design::ChangeOperation& op : change->operations) {
    if (op.op != "add_dashboard" && op.op != "update_dashboard") continue;
    std::string name;
    if (const json::Value* d = op.params.Find("dashboard");
        d != nullptr && d->is_object())
      name = TextAt(d->Find("name"));
    const design::Dashboard* proposed = DashboardByName(after, name);
    // The after bundle holds the final state, so a dashboard named by several operations needs
    // only one check.
    if (proposed == nullptr || checked.contains(name)) continue;
    checked.insert(name);
    // Null when before has no dashboard of this name; then there are no stored cards to compare
    // with, and every card is checked in full.
    const design::Dashboard* current = DashboardByName(before, name);
    ORVANE_RETURN_IF_ERROR(
        ValidateChangedCards(*proposed, current, after->App()));
    ORVANE_RETURN_IF_ERROR(CheckCardSources(*proposed, current, *after));
  }
  return base::Ok();
}

}  // namespace orvane::assistant
