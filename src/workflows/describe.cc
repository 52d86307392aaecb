// The read-back of a whole workflow: the trigger sentence, the condition line,
// the step lines (step_sentences.cc) and where it runs.
#include "workflows/describe.h"

#include <algorithm>

#include "workflows/conditions.h"
#include "workflows/values.h"

namespace orvane::workflows {
namespace {

// Turns a workflow definition into plain English lines, and those lines into one sentence.
// Describe collects the search names from the steps, then emits the trigger line, a condition line
// when needed, a line per step and a closing line on where it runs. TriggerConditions fixes the
// order of the conditions for both EnterBecomes and DescribeConditions. EnterBecomes is asked
// twice, by TriggerSentence and by Describe, and both must get the same answer or the condition
// would be told twice or not at all. Summary picks finished lines by their kind strings.
size_t ConditionCount(const Trigger& t) {
  return (t.filter ? t.filter->size() : 0) +
         (t.where ? t.where->children.size() : 0);
}

// The trigger's conditions: filter pairs by field name, then the where rows.
std::vector<design::Filter> TriggerConditions(const Trigger& t) {
  std::vector<design::Filter> out;
  if (t.filter) {
    std::vector<const json::Object::Member*> pairs;
    for (const auto& m : *t.filter) pairs.push_back(&m);
    // Sorting by key makes the text independent of the order in the JSON: {"b":1,"a":2} and
    // {"a":2,"b":1} both read a first. The pointers stay valid because the filter is not changed
    // here.
    std::sort(pairs.begin(), pairs.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* m : pairs) {
      design::Filter f;
      f.kind = "condition";
      f.field = m->first;
      f.op = "eq";
      f.value = m->second;
      out.push_back(std::move(f));
    }
  }
  if (t.where) {
    for (const design::FilterPtr& c : t.where->children) {
      if (c != nullptr) out.push_back(*c);
    }
  }
  return out;
}

// Folds a lone condition into the trigger, as in "Status becomes Done". An empty result tells
// callers to use the general sentence and a separate condition line.
std::string EnterBecomes(const Definition& d, const Labels& labels) {
  const Trigger& t = d.trigger;
  if (t.kind != "document_updated" || !t.only_on_enter || !t.changed.empty() ||
      ConditionCount(t) != 1)
    return "";
  design::Filter c = TriggerConditions(t).front();
  // A dotted field is a token path such as query.late.count, and _actor has a clause of its own,
  // so neither gives a plain "label is value" text.
  if (!c.children.empty() || c.field.find('.') != std::string::npos ||
      c.field == "_actor")
    return "";
  static constexpr std::array<std::string_view, 7> kOps = {
      "eq", "gt", "lt", "gte", "lte", "empty", "not_empty"};
  if (std::find(kOps.begin(), kOps.end(), c.op) == kOps.end()) return "";
  const std::string l = labels.Field(t.document_type, c.field);
  const std::string text = ConditionText(t.document_type, c, labels);
  // With label "Status" and text "Status is Done", the prefix "Status is " is cut and "Status
  // becomes Done" remains. "Paid is not ticked" is turned away, since it would read "Paid becomes
  // not ticked".
  const std::string is = l + " is ";
  if (text.starts_with(is) && !text.starts_with(l + " is not "))
    return l + " becomes " + text.substr(is.size());
  return "";
}

std::string DescribeConditions(const Definition& d, const Labels& labels) {
  std::vector<std::string> phrases;
  for (const design::Filter& c : TriggerConditions(d.trigger))
    phrases.push_back(ConditionText(d.trigger.document_type, c, labels));
  return JoinWords(phrases, "and");
}

std::string TriggerSentence(const Definition& d, const Labels& labels) {
  const Trigger& t = d.trigger;
  const std::string noun =
      t.document_type.empty() ? "record" : labels.Typ(t.document_type);
  const std::string a = Article(noun);
  if (t.kind == "manual") {
    return t.document_type.empty() ? "someone runs it"
                                   : "someone presses its button on " + a;
  }
  if (t.kind == "scheduled") {
    if (t.repeat) return t.repeat->Describe();
    return "every " + HumanDuration(t.schedule);
  }
  if (t.kind == "app_opened") {
    return labels.web_browser ? "the desktop app is opened"
                              : "the app is opened on this device";
  }
  if (t.kind == "sync_completed") {
    return labels.web_browser ? "the desktop app finishes syncing"
                              : "this device finishes syncing";
  }
  if (t.kind == "document_created") return a + " is created";
  if (t.kind == "document_deleted") return a + " is deleted";
  if (t.kind == "document_updated") {
    // Named fields win over only_on_enter. EnterBecomes also declines when fields are named, so
    // any conditions still get their own line.
    if (!t.changed.empty()) {
      std::vector<std::string> names;
      bool files = false;
      for (const std::string& f : t.changed) {
        if (f == "attachments") {
          files = true;
        } else {
          names.push_back(labels.Field(t.document_type, f));
        }
      }
      // The record's attachments are no field: they read as "its files".
      if (names.empty()) return a + "'s files change";
      std::string out = a + "'s " + JoinWords(names, "or") + " changes";
      if (files) out += " or its files change";
      return out;
    }
    if (t.only_on_enter) {
      if (std::string p = EnterBecomes(d, labels); !p.empty())
        return a + "'s " + p;
      const size_t n = ConditionCount(t);
      if (n == 1)
        return a + " is changed and the condition has just become true";
      if (n > 1)
        return a + " is changed and the conditions have just become true";
    }
    return a + " is changed";
  }
  return t.kind;
}

}  // namespace

json::Value Line::ToJSON() const {
  json::Object o;
  o.Set("kind", json::Value(kind));
  o.Set("text", json::Value(text));
  if (!sub.empty()) o.Set("sub", json::Value(sub));
  return json::Value(std::move(o));
}

std::string HumanDuration(std::string_view schedule) {
  auto d = ParseDuration(schedule);
  // Text that does not parse, and zero or negative durations, come back as written: "soon" stays
  // "soon".
  if (!d || *d <= 0) return std::string(schedule);
  constexpr int64_t kMinute = 60'000'000'000, kHour = 60 * kMinute,
                    kDay = 24 * kHour;
  const int64_t ns = *d;
  // Exact single units come first so that they read "day", not "1 days". Then the largest unit
  // that divides evenly wins: 48h gives "2 days", while 90m is no whole number of hours and gives
  // "90 minutes".
  if (ns == kDay) return "day";
  if (ns == 7 * kDay) return "week";
  if (ns == kHour) return "hour";
  if (ns % kDay == 0) return std::to_string(ns / kDay) + " days";
  if (ns % kHour == 0) return std::to_string(ns / kHour) + " hours";
  if (ns == kMinute) return "minute";
  if (ns % kMinute == 0) return std::to_string(ns / kMinute) + " minutes";
  return DurationText(ns);
}

std::vector<Line> Describe(const Definition* def, const Labels& given) {
  std::vector<Line> lines;
  if (def == nullptr) return lines;
  // Works on a copy because the search names must come from this definition, not from whatever the
  // caller's labels held.
  Labels labels = given;
  labels.search_names.clear();
  labels.search_types.clear();
  // This pass must finish before any line is phrased, since wording depends on how many searches
  // there are. If two searches share a name, the later one's type is kept.
  for (const Step& s : def->steps) {
    if (s.op != "query_documents") continue;
    std::string as = Stringify(s.params.Find("as"));
    if (as.empty()) continue;
    labels.search_names.insert(as);
    labels.search_types[as] = Stringify(s.params.Find("type"));
  }
  lines.push_back({"when", TriggerSentence(*def, labels), ""});
  // When the trigger sentence already holds the condition, an only_if line would repeat it.
  if (EnterBecomes(*def, labels).empty()) {
    std::string cond = DescribeConditions(*def, labels);
    if (!cond.empty()) lines.push_back({"only_if", std::move(cond), ""});
  }
  int ai = 0;
  for (const Step& s : def->steps) {
    lines.push_back(
        DescribeStep(*def, s.op, s.params, def->trigger.document_type, labels));
    if (s.op == "ask_ai") ++ai;
  }
  Line runs{"runs_on", "", ""};
  if (def->scope == "hosted") {
    runs.text =
        def->trigger.kind == "scheduled"
            ? "the server \xE2\x80\x94 it runs even when your computer is off"
            : "the server";
  } else {
    runs.text = labels.web_browser
                    ? "the desktop app only \xE2\x80\x94 not this web browser"
                    : "this device";
  }
  runs.sub = ai == 0 ? "No AI is used on each run."
             : ai == 1
                 ? "Uses AI once on each run."
                 : "Uses AI " + std::to_string(ai) + " times on each run.";
  lines.push_back(std::move(runs));
  return lines;
}

std::string Summary(const Definition* def, const Labels& labels) {
  std::vector<Line> lines = Describe(def, labels);
  std::string w, a;
  bool have_w = false, have_a = false;
  for (const Line& l : lines) {
    if (!have_w && l.kind == "when") {
      w = l.text;
      have_w = true;
    }
    // Takes the first acting step; searches and conditions are passed over, so a workflow that
    // only searches is summed up by its trigger alone.
    if (!have_a && (l.kind == "then" || l.kind == "uses_ai")) {
      a = l.text;
      have_a = true;
    }
  }
  if (!w.empty() && w[0] >= 'a' && w[0] <= 'z')
    w[0] = static_cast<char>(w[0] - 'a' + 'A');
  if (!a.empty()) return w + ", " + a;
  return w;
}

}  // namespace orvane::workflows
