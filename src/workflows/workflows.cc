/*
 * Turns workflow JSON into a Definition, checks it and answers questions about the result. Both
 * public parsers go through ParsePayload, which copies fields leniently, and then Validate, which
 * applies the rules and stops at the first failure. NeedsServer and UnknownTokens inspect the
 * finished definition by scanning its texts for tokens. Step numbers in error messages start at 0.
 */
#include "workflows/workflows.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/quote.h"
#include "workflows/calc.h"
#include "workflows/conditions.h"
#include "workflows/tokens.h"
#include "workflows/values.h"

namespace orvane::workflows {
namespace {

// These keys may stand beside "params" in a step; ParsePayload moves them into the params, the one
// place where later code reads them.
constexpr std::array<std::string_view, 2> kStepLevelKeys = {"onlyIf",
                                                            "forEach"};

const json::Value* Param(const json::Object& params, std::string_view key) {
  return params.Find(key);
}

// A value of another kind reads as empty, just like an absent one, so a numeric "name" is later
// reported as missing.
std::string TextParam(const json::Object& params, std::string_view key) {
  const json::Value* v = params.Find(key);
  return v != nullptr && v->is_string() ? v->as_string() : "";
}

base::Error StepError(size_t i, base::Error e) {
  return std::move(e).Wrap(fmt::format("step {}", i));
}

// Appends every token of every text inside v, object keys in ascending byte
// order (each key before its value), list items in order.
void ScanTokens(const json::Value& v, std::vector<std::string>& texts) {
  // Whole texts are collected here; the caller looks for the tokens in them.
  if (v.is_string()) {
    texts.push_back(v.as_string());
  } else if (v.is_array()) {
    for (const json::Value& e : v.as_array()) ScanTokens(e, texts);
  } else if (v.is_object()) {
    // Sorting pointers gives a fixed order without copying members, so the order of reported
    // tokens does not depend on how the JSON was written.
    std::vector<const json::Object::Member*> members;
    for (const auto& m : v.as_object()) members.push_back(&m);
    std::sort(members.begin(), members.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* m : members) {
      texts.push_back(m->first);
      ScanTokens(m->second, texts);
    }
  }
}

}  // namespace

// The result is not yet valid: only its structure has been read, and the caller must fill in any
// fallbacks and then call Validate.
base::Result<Definition> ParsePayload(std::string_view uuid,
                                      const json::Object& payload) {
  Definition d;
  d.uuid = std::string(uuid);
  // Only a literal false disables the workflow; an absent value or one of another kind leaves it
  // enabled.
  if (const json::Value* e = payload.Find("enabled");
      e != nullptr && e->is_bool() && !e->as_bool())
    d.disabled = true;
  d.name = TextParam(payload, "name");
  d.prompt = TextParam(payload, "prompt");
  d.tz = TextParam(payload, "tz");
  if (std::string scope = TextParam(payload, "scope"); !scope.empty())
    d.scope = scope;
  const json::Value* trigger = payload.Find("trigger");
  if (trigger == nullptr || !trigger->is_object())
    return base::Fail(InvalidDefinition("missing trigger"));
  const json::Object& t = trigger->as_object();
  d.trigger.kind = TextParam(t, "kind");
  // This comes after the scope was read and overrides it, so a trigger of a local-only kind is
  // local even when the payload says "hosted".
  if (InTable(kLocalOnlyTriggers, d.trigger.kind)) d.scope = "local";
  d.trigger.document_type = TextParam(t, "documentType");
  d.trigger.schedule = TextParam(t, "schedule");
  if (const json::Value* o = t.Find("onlyOnEnter");
      o != nullptr && o->is_bool())
    d.trigger.only_on_enter = o->as_bool();
  d.trigger.repeat = ParseRepeat(t.Find("repeat"));
  if (const json::Value* f = t.Find("filter"); f != nullptr && f->is_object())
    d.trigger.filter = f->as_object();
  // The "changed" rows are taken out first because they are kept apart from the ordinary
  // conditions; only the remaining rows go to ParseConditions.
  SplitRows split = SplitChangedRows(t.Find("where"));
  d.trigger.changed = std::move(split.changed);
  ORVANE_ASSIGN_OR_RETURN(d.trigger.where,
                          ParseConditions(split.rest ? &*split.rest : nullptr));

  const json::Value* steps = payload.Find("steps");
  if (steps == nullptr || !steps->is_array())
    return base::Fail(InvalidDefinition("missing steps"));
  size_t i = 0;
  for (const json::Value& item : steps->as_array()) {
    if (!item.is_object()) {
      return base::Fail(
          InvalidDefinition(fmt::format("step {} is not an object", i)));
    }
    const json::Object& s = item.as_object();
    Step step;
    step.op = TextParam(s, "op");
    if (const json::Value* p = s.Find("params"); p != nullptr && p->is_object())
      step.params = p->as_object();
    for (std::string_view key : kStepLevelKeys) {
      const json::Value* v = s.Find(key);
      // A value already in "params" wins over the one beside it, and null counts as absent. With
      // "forEach" in both places, the step-level one is ignored.
      if (v != nullptr && !v->is_null() && !step.params.Contains(key))
        step.params.Set(std::string(key), *v);
    }
    // The scan follows the copying above, so a "prev." token in a step-level "onlyIf" is found
    // too. One hit is enough for the whole definition, and later steps are then not scanned.
    if (!d.uses_prev && ParamsUseToken(json::Value(step.params), "prev."))
      d.uses_prev = true;
    d.steps.push_back(std::move(step));
    ++i;
  }
  return d;
}

base::Result<Definition> ParseDefinition(const model::Document* doc) {
  if (doc == nullptr) return base::Fail(InvalidDefinition("nil document"));
  if (doc->type != kWorkflowType) {
    return base::Fail(InvalidDefinition(fmt::format(
        "document type {} is not {}", base::Quote(doc->type), kWorkflowType)));
  }
  // A document without a payload is read as an empty object, so it fails with "missing trigger"
  // instead of dereferencing nothing.
  static const json::Object kEmpty;
  ORVANE_ASSIGN_OR_RETURN(
      Definition d,
      ParsePayload(doc->uuid, doc->payload ? *doc->payload : kEmpty));
  d.app_uuid = doc->app_uuid;
  // The title must be filled in before Validate, which rejects an empty name. ParseDefinitionJSON
  // has no title to fall back on.
  if (d.name.empty()) d.name = doc->title;
  ORVANE_RETURN_IF_ERROR(d.Validate());
  return d;
}

base::Result<Definition> ParseDefinitionJSON(std::string_view uuid,
                                             std::string_view bytes) {
  auto parsed = json::ParseFirstValue(bytes);
  if (!parsed) {
    return base::Fail(InvalidDefinition("decode: " + parsed.error().message()));
  }
  if (!parsed->value.is_object()) {
    return base::Fail(
        InvalidDefinition(fmt::format("decode: expected an object, got {}",
                                      json::TypeName(parsed->value.type()))));
  }
  ORVANE_ASSIGN_OR_RETURN(Definition d,
                          ParsePayload(uuid, parsed->value.as_object()));
  ORVANE_RETURN_IF_ERROR(d.Validate());
  return d;
}

// Absent options are accepted, and so is an empty list; a JSON null is refused because it is not a
// list.
base::Status ValidateAskAIOptions(const json::Value* options) {
  if (options == nullptr) return base::Ok();
  if (!options->is_array())
    return base::Fail(
        InvalidDefinition("ask_ai options must be a list of strings"));
  for (const json::Value& o : options->as_array()) {
    if (!o.is_string() || IsBlank(o.as_string()))
      return base::Fail(
          InvalidDefinition("ask_ai options must be non-empty strings"));
  }
  return base::Ok();
}

base::Status Definition::Validate() const {
  if (name.empty()) return base::Fail(InvalidDefinition("missing name"));
  if (scope != "local" && scope != "hosted") {
    return base::Fail(InvalidDefinition(
        fmt::format("scope {} (want local or hosted)", base::Quote(scope))));
  }
  if (!InTable(kTriggerKinds, trigger.kind)) {
    return base::Fail(
        InvalidDefinition("trigger kind " + base::Quote(trigger.kind)));
  }
  if (trigger.kind == "scheduled") {
    // A repeat takes precedence: when one is present, the schedule text is not looked at, even if
    // it could not be parsed.
    if (trigger.repeat) {
      ORVANE_RETURN_IF_ERROR(trigger.repeat->Validate());
    } else if (trigger.schedule.empty()) {
      return base::Fail(InvalidDefinition(
          "scheduled trigger needs a schedule interval or a repeat"));
    } else if (auto d = ParseDuration(trigger.schedule); !d) {
      return base::Fail(InvalidDefinition(
          fmt::format("schedule {}: {}", base::Quote(trigger.schedule),
                      d.error().message())));
    }
  }
  // Only an update is allowed to carry these rows, so other trigger kinds are refused here instead
  // of being stored with a condition that does not apply to them.
  if (!trigger.changed.empty() && trigger.kind != "document_updated") {
    return base::Fail(InvalidDefinition(
        "a \"changed\" condition only applies to a document_updated trigger"));
  }
  if (steps.empty()) return base::Fail(InvalidDefinition("no steps"));
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    if (!InTable(kStepOps, s.op))
      return base::Fail(StepError(i, UnknownOperation(base::Quote(s.op))));
    if (auto st = ValidateOnlyIf(Param(s.params, "onlyIf")); !st)
      return base::Fail(StepError(i, std::move(st).error()));
    // The params are checked as one JSON value, starting from depth 0.
    if (auto st = ValidateCalcsAt(json::Value(s.params), 0); !st)
      return base::Fail(StepError(i, std::move(st).error()));
    if (s.op == "ask_ai") {
      if (auto st = ValidateAskAIOptions(Param(s.params, "options")); !st)
        return base::Fail(StepError(i, std::move(st).error()));
    }
    // The parsed conditions are thrown away; the call serves only to report a malformed "where"
    // together with its step number.
    if (auto st = ParseConditions(Param(s.params, "where")); !st)
      return base::Fail(StepError(i, std::move(st).error()));
    std::string for_each = TextParam(s.params, "forEach");
    if (!for_each.empty()) {
      if (!InTable(kFanOutOps, s.op)) {
        return base::Fail(StepError(
            i, InvalidDefinition(fmt::format("{} cannot repeat over a query",
                                             base::Quote(s.op)))));
      }
      bool saved = false;
      // Only steps before this one count, since the query must have run before its rows can be
      // repeated over. A query step without "as" saves under "result", so a later "forEach" of
      // "result" passes, while the same pair in reverse order fails.
      for (size_t j = 0; j < i && !saved; ++j) {
        if (steps[j].op != "query_documents") continue;
        std::string as = TextParam(steps[j].params, "as");
        if (as.empty()) as = "result";
        saved = as == for_each;
      }
      if (!saved) {
        return base::Fail(
            StepError(i, InvalidDefinition(fmt::format(
                             "no earlier step saves its result as {}",
                             base::Quote(for_each)))));
      }
    }
  }
  return base::Ok();
}

// One reason is enough: a scheduled trigger, a hosted-only operation, a notification with a
// non-blank "to", or a token that draws a counter.
bool Definition::NeedsServer() const {
  if (trigger.kind == "scheduled") return true;
  for (const Step& s : steps) {
    if (InTable(kHostedOnlyOps, s.op)) return true;
    if (s.op == "notify_user") {
      const json::Value* to = s.params.Find("to");
      if (to != nullptr && to->is_string() && !IsBlank(to->as_string()))
        return true;
    }
    // The full stop in the prefix matters: "seq.invoice" matches, but a path that merely begins
    // with the letters "seq" does not.
    if (ParamsUseToken(json::Value(s.params), "seq.")) return true;
  }
  return false;
}

std::vector<std::string> Definition::UnknownTokens() const {
  // Names are gathered from all steps first, so a calc token counts as known even in a step before
  // the one that defines it. The transparent comparison allows lookups by string view.
  std::set<std::string, std::less<>> calc_names;
  for (const Step& s : steps) {
    const json::Value* c = s.params.Find("calcs");
    if (c == nullptr || !c->is_object()) continue;
    for (const auto& [k, v] : c->as_object()) calc_names.insert(k);
  }
  std::vector<std::string> texts;
  texts.push_back(trigger.kind);
  texts.push_back(trigger.document_type);
  if (trigger.filter) ScanTokens(json::Value(*trigger.filter), texts);
  texts.push_back(trigger.schedule);
  if (trigger.repeat) {
    texts.push_back(trigger.repeat->every);
    texts.push_back(trigger.repeat->on);
    texts.push_back(trigger.repeat->at);
    texts.push_back(trigger.repeat->tz);
  }
  for (const Step& s : steps) {
    texts.push_back(s.op);
    ScanTokens(json::Value(s.params), texts);
  }
  std::vector<std::string> unknown;
  std::set<std::string, std::less<>> seen;
  for (const std::string& text : texts) {
    for (const TokenMatch& m : FindTokens(text)) {
      // The offset goes first, so "today+3d" is looked up as "today".
      std::vector<std::string_view> parts = SplitPath(WithoutOffset(m.path));
      bool known = false;
      if (parts.size() == 2 && parts[0] == "calc") {
        known = calc_names.contains(parts[1]);
      } else {
        // Only the first part is compared, so a misspelt field below a known root is not reported.
        // A calc path that does not have exactly two parts also ends up here.
        known = InTable(kTokenRoots, parts[0]);
      }
      if (known) continue;
      // The token is reported as written, braces and blanks included. "{{ x }}" and "{{x}}" are
      // therefore two entries, while an exact repetition is listed once, at its first place.
      std::string whole = text.substr(m.begin, m.end - m.begin);
      if (seen.insert(whole).second) unknown.push_back(std::move(whole));
    }
  }
  return unknown;
}

// Searches texts at any depth but, unlike ScanTokens, does not look at object keys. The prefix is
// compared with the path as written, before any offset is removed.
bool ParamsUseToken(const json::Value& v, std::string_view prefix) {
  if (v.is_string()) {
    for (const TokenMatch& m : FindTokens(v.as_string())) {
      if (m.path.starts_with(prefix)) return true;
    }
    return false;
  }
  if (v.is_array()) {
    for (const json::Value& e : v.as_array()) {
      if (ParamsUseToken(e, prefix)) return true;
    }
    return false;
  }
  if (v.is_object()) {
    for (const auto& [k, e] : v.as_object()) {
      if (ParamsUseToken(e, prefix)) return true;
    }
  }
  return false;
}

}  // namespace orvane::workflows
