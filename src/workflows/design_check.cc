/*
 * Reads a workflow definition against an app design and gives back either one refusal or a list of
 * distinct warnings. CheckAgainstDesign builds a Checker for one run, which gathers the known
 * collections, then reads the trigger, then the steps in order, and last looks for later edits
 * that nothing corrects. The Checker and the step checks in the check namespace add to one shared
 * Findings list, so warnings come out in the order of these passes. A refusal leaves at once as an
 * error and drops the warnings gathered so far. When no collection is known at all, the run ends
 * without findings, as there is nothing to compare names with.
 */
#include "workflows/design_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "workflows/conditions.h"
#include "workflows/definition_helpers.h"
#include "workflows/design_check_steps.h"
#include "workflows/template.h"
#include "workflows/values.h"

namespace orvane::workflows {
namespace {

using check::Findings;
using check::StepContext;
using check::TextAt;

// Names every record has, and paths through links, are never missing.
bool SystemName(std::string_view name) {
  // A dot alone is enough to pass: "customer.name" is accepted without looking up the part after
  // the dot.
  return name == "title" || name == "createdAt" || name == "updatedAt" ||
         name == "_actor" || name == "attachments" ||
         name.find('.') != std::string_view::npos;
}

base::Error NoCollection(std::string_view type) {
  return base::Error(
      base::ErrorKind::kInvalidArgument,
      fmt::format("there is no \u201c{}\u201d collection in this app", type));
}

// The fields of a list of condition rows; none when the rows do not read.
std::vector<std::string> RowFields(const json::Value* rows) {
  std::vector<std::string> out;
  auto parsed = ParseConditions(rows);
  // Rows that fail to parse are passed over, not reported, so they add no missing-field warnings.
  if (!parsed || *parsed == nullptr) return out;
  for (const design::FilterPtr& c : (*parsed)->children) {
    if (c != nullptr) out.push_back(c->field);
  }
  return out;
}

// Good for one Run: it keeps references to the definition and context, which must outlive it, and
// Run moves the findings out at the end.
class Checker {
 public:
  Checker(const Definition& def, const CheckContext& ctx)
      : def_(def), ctx_(ctx), bundle_(ctx.bundle) {}

  base::Result<std::vector<std::string>> Run() {
    if (bundle_ == nullptr) return std::vector<std::string>{};
    for (const auto& [type, form] : bundle_->forms) known_.insert(type);
    if (const design::Application* app = bundle_->App()) {
      for (const design::DocTypeDef& d : app->document_types)
        known_.insert(d.name);
    }
    // A type known only from here passes the collection checks, and having no form it lacks no
    // fields either.
    for (const std::string& c : ctx_.collections) known_.insert(c);
    if (known_.empty()) return std::vector<std::string>{};

    // A schedule alone runs here while the program is open; its steps that
    // only the account server runs are skipped all the same, and are said.
    if (ctx_.standalone && def_.NeedsServer() &&
        (def_.trigger.kind != "scheduled" ||
         !ServerOnlyPartList(def_).empty())) {
      out_.Add(fmt::format(
          "This app lives only on this computer, so {} until it is shared "
          "to an account.",
          ServerOnlyParts(def_)));
    }
    const std::string& trigger_type = def_.trigger.document_type;
    if (!trigger_type.empty()) {
      if (!known_.contains(trigger_type))
        return base::Fail(NoCollection(trigger_type));
      std::vector<std::string> names;
      if (def_.trigger.filter) {
        for (const auto& [k, v] : *def_.trigger.filter) names.push_back(k);
      }
      if (def_.trigger.where) {
        for (const design::FilterPtr& c : def_.trigger.where->children) {
          if (c != nullptr) names.push_back(c->field);
        }
      }
      for (const std::string& f : def_.trigger.changed) names.push_back(f);
      // Filter keys, condition rows and changed fields are merged before sorting, so warnings
      // follow the byte order of the names and not the place each was found.
      std::sort(names.begin(), names.end());
      for (const std::string& n : names) Missing(trigger_type, n);
    }
    for (size_t i = 0; i < def_.steps.size(); ++i) {
      ORVANE_RETURN_IF_ERROR(Step(i));
    }
    std::string uncovered = CorrectionsNotCovered(def_, bundle_, ctx_.siblings);
    if (!uncovered.empty()) out_.Add(std::move(uncovered));
    return out_.Take();
  }

 private:
  base::Status Step(size_t i) {
    const workflows::Step& s = def_.steps[i];
    const json::Object& p = s.params;
    // Carries out_ by reference, so what the step checks add lands among this class's own warnings
    // and is de-duplicated with them.
    const StepContext c{bundle_, def_, out_};
    // Steps that name their own collection.
    if (s.op == "create_document" || s.op == "query_documents") {
      const std::string type = TextAt(p, "type");
      if (!type.empty()) {
        if (!known_.contains(type)) return base::Fail(NoCollection(type));
        std::vector<std::string> names;
        if (const json::Value* v = p.Find("payload"); v && v->is_object()) {
          for (const auto& [k, x] : v->as_object()) names.push_back(k);
        }
        if (const json::Value* v = p.Find("filter"); v && v->is_object()) {
          for (const auto& [k, x] : v->as_object()) names.push_back(k);
        }
        for (std::string& f : RowFields(p.Find("where")))
          names.push_back(std::move(f));
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) Missing(type, n);
        for (std::string_view key : {"without", "with"}) {
          const json::Value* clause = p.Find(key);
          if (clause == nullptr || !clause->is_object()) continue;
          const json::Object& cl = clause->as_object();
          const std::string ctype = TextAt(cl, "type");
          // A clause without a type reads as an empty name and is refused like any other unknown
          // collection.
          if (!known_.contains(ctype)) return base::Fail(NoCollection(ctype));
          // Not sorted, unlike the names above: the clause's own field comes first, then its rows
          // as written.
          std::vector<std::string> cnames;
          if (std::string f = TextAt(cl, "field"); !f.empty())
            cnames.push_back(std::move(f));
          for (std::string& f : RowFields(cl.Find("where")))
            cnames.push_back(std::move(f));
          if (!ctype.empty()) {
            for (const std::string& n : cnames) Missing(ctype, n);
          }
        }
        if (auto keys = ParseSortKeys(p.Find("sort"))) {
          for (const design::SortKey& k : *keys) {
            // Uses Lacks and not Missing because the consequence differs: a missing sort field
            // costs the order of the results, not a value.
            if (Lacks(type, k.field)) {
              out_.Add(fmt::format(
                  "This orders {} by a field called \u201c{}\u201d, which the "
                  "app doesn't have yet \u2014 add it, or the records come "
                  "back in no particular order.",
                  CollectionLabel(bundle_, type), k.field));
            }
          }
        }
        if (s.op == "create_document") {
          if (const json::Value* v = p.Find("payload"); v && v->is_object())
            check::CheckOptionValues(c, type, v->as_object());
        }
      }
    }
    // Fields that tokens read of the record the step is about.
    const std::string scope = check::ScopeCollection(def_, p);
    if (!scope.empty()) {
      for (const std::string& n : RecordFieldsNamedByTokens(json::Value(p)))
        Missing(scope, n);
    }
    if (s.op == "send_email") check::CheckRecipients(c, scope, p);
    // Must be able to end the run: a note on a title field is a refusal, so the rest of this step
    // and later steps are not read.
    if (s.op == "update_document")
      ORVANE_RETURN_IF_ERROR(check::CheckUpdate(c, p));
    if (s.op == "send_email") check::CheckAttachment(c, i, p);
    if (s.op == "call_webhook") check::CheckWebhook(c, p);
    if (s.op == "ask_ai" && !TextAt(p, "field").empty())
      check::CheckAIAnswer(c, p);
    if (s.op == "update_document" || s.op == "ask_ai") {
      const std::string target = check::WriteTarget(bundle_, def_, p);
      std::vector<std::string> names;
      const json::Value* set = p.Find("set");
      if (set != nullptr && set->is_object()) {
        for (const auto& [k, x] : set->as_object()) names.push_back(k);
      }
      if (std::string f = TextAt(p, "field"); !f.empty())
        names.push_back(std::move(f));
      std::sort(names.begin(), names.end());
      // An empty target means the written collection could not be settled, for example a link that
      // may point at two collections; neither names nor option values are checked then.
      if (!target.empty()) {
        for (const std::string& n : names) {
          if (!Lacks(target, n)) continue;
          const std::string label = CollectionLabel(bundle_, target);
          out_.Add(fmt::format(
              "This writes to a field called \u201c{}\u201d on {}, which the "
              "app doesn't have yet \u2014 add that field to {}, or what this "
              "step writes is kept where no screen shows it.",
              FieldWords(n), label, label));
        }
        if (set != nullptr && set->is_object())
          check::CheckOptionValues(c, target, set->as_object());
      }
    }
    return base::Ok();
  }

  // Whether the type's form lacks a field the app would need; a type without
  // a form lacks nothing.
  bool Lacks(std::string_view type, std::string_view name) const {
    if (SystemName(name)) return false;
    const design::Form* form = bundle_->FormFor(type);
    return form != nullptr && form->FieldByName(name) == nullptr;
  }

  void Missing(std::string_view type, std::string_view name) {
    if (!Lacks(type, name)) return;
    out_.Add(fmt::format(
        "This uses a field called \u201c{}\u201d on {}, which the app doesn't "
        "have yet \u2014 add it, or the workflow will treat it as empty.",
        name, CollectionLabel(bundle_, type)));
  }

  // References into the caller's objects; bundle_ may be null until Run has tested it, and the
  // methods after that test rely on it being set.
  const Definition& def_;
  const CheckContext& ctx_;
  const design::Bundle* bundle_;
  std::set<std::string, std::less<>> known_;
  Findings out_;
};

}  // namespace

namespace check {

// Compares whole sentences, so a field missing in the trigger and in two steps is kept once, at
// its first place.
void Findings::Add(std::string sentence) {
  if (std::find(list_.begin(), list_.end(), sentence) == list_.end())
    list_.push_back(std::move(sentence));
}

// Does not trim: a text of blanks comes back as it is and does not count as empty.
std::string TextAt(const json::Object& o, std::string_view key) {
  const json::Value* v = o.Find(key);
  return v != nullptr && v->is_string() ? v->as_string() : "";
}

}  // namespace check

std::string CollectionLabel(const design::Bundle* bundle,
                            std::string_view type) {
  if (bundle != nullptr) {
    if (const design::Application* app = bundle->App()) {
      for (const design::DocTypeDef& d : app->document_types) {
        if (d.name == type) {
          // The first type with this name decides; if its label is empty the search stops and the
          // name itself is used.
          if (!d.label.empty()) return d.label;
          break;
        }
      }
    }
  }
  return std::string(type);
}

base::Result<std::vector<std::string>> CheckAgainstDesign(
    const Definition& def, const CheckContext& ctx) {
  return Checker(def, ctx).Run();
}

std::string WarningSentence(std::string_view text) {
  std::string s = UpperFirst(TrimBlank(text));
  // Without this return, blank text would come out as a lone full stop.
  if (s.empty()) return s;
  if (!s.ends_with('.') && !s.ends_with('!') && !s.ends_with('?')) s += '.';
  return s;
}

}  // namespace orvane::workflows
