// Whether an event fires a definition, and the two checks for definitions that
// cannot work as meant (a workflow whose own write fires it again, a fan-out
// that keeps working on one picked record).
#include <fmt/format.h>

#include "design/filter_time.h"
#include "workflows/conditions.h"
#include "workflows/tokens.h"
#include "workflows/values.h"
#include "workflows/workflows.h"

namespace orvane::workflows {
namespace {

// An event goes through MatchesEvent, which makes the actor visible to conditions as the payload
// field `_actor`, and on to MatchesChange, which rejects on the first test that fails.
// ConditionsHold is applied there to the current version and, for triggers that fire only on
// entering a state, to the previous one too. NeedsPrevious has to stay in step with what
// MatchesChange reads from the previous version. The remaining checks look at the definition
// alone, without an event. Nothing here changes a definition or a caller's record.
bool WhereMentions(const design::FilterPtr& where, std::string_view field) {
  if (where == nullptr) return false;
  for (const design::FilterPtr& c : where->children) {
    if (c != nullptr && c->field == field) return true;
  }
  return false;
}

// A shallow copy of the record whose payload also holds `_actor`.
model::Document WithActor(const model::Document& d, const std::string& actor) {
  model::Document copy = d;
  // A record without a payload gets an empty one, so that `_actor` has a place to go.
  if (!copy.payload) copy.payload.emplace();
  copy.payload->Set("_actor", json::Value(actor));
  return copy;
}

// A missing parameter and one that is not a string both give an empty text, which callers treat as
// not set.
std::string ParamText(const json::Object& params, std::string_view key) {
  const json::Value* v = params.Find(key);
  return v != nullptr && v->is_string() ? v->as_string() : "";
}

}  // namespace

bool Definition::MatchesEvent(std::string_view kind,
                              const model::Document* record,
                              const model::Document* previous,
                              std::string_view actor) const {
  std::string who = ActorIdentity(actor);
  if (who.empty()) return MatchesChange(kind, record, previous);
  // The records are copied only when a condition names `_actor`; otherwise the originals are
  // matched directly.
  const bool filter_mentions =
      trigger.filter && trigger.filter->Contains("_actor");
  if (!filter_mentions && !WhereMentions(trigger.where, "_actor"))
    return MatchesChange(kind, record, previous);
  // These hold the copies for the length of the call, since MatchesChange takes pointers. A null
  // record stays null.
  std::optional<model::Document> r, p;
  if (record != nullptr) r = WithActor(*record, who);
  if (previous != nullptr) p = WithActor(*previous, who);
  return MatchesChange(kind, r ? &*r : nullptr, p ? &*p : nullptr);
}

bool Definition::MatchesChange(std::string_view kind,
                               const model::Document* record,
                               const model::Document* previous) const {
  if (disabled) return false;
  if (kind != trigger.kind) return false;
  // An empty type accepts any record, or none. With a type set, an event without a record cannot
  // match.
  if (!trigger.document_type.empty() &&
      (record == nullptr || record->type != trigger.document_type))
    return false;
  if (!ConditionsHold(record)) return false;
  // Without a previous version there is nothing to compare, and the list of watched fields does
  // not hold the event back.
  if (!trigger.changed.empty() && previous != nullptr && record != nullptr &&
      !AnyChanged(trigger.changed, *record, *previous))
    return false;
  if (!trigger.only_on_enter || kind != "document_updated") return true;
  const bool has_conditions =
      (trigger.filter && !trigger.filter->empty()) ||
      (trigger.where && !trigger.where->children.empty());
  if (!has_conditions) return true;
  // Fires only on the step into the conditions. With a filter of state "closed", an edit from
  // "open" to "closed" fires, while a later edit of the closed record does not. Without a previous
  // version it fires.
  if (previous != nullptr) return !ConditionsHold(previous);
  return true;
}

bool Definition::ConditionsHold(const model::Document* record) const {
  if (trigger.filter) {
    // Every filter entry must match, and a field the record lacks counts as a mismatch. An empty
    // filter passes even without a record.
    for (const auto& [field, want] : *trigger.filter) {
      if (record == nullptr || !record->payload) return false;
      const json::Value* have = record->payload->Find(field);
      if (have == nullptr || !LooseEqual(have, &want)) return false;
    }
  }
  // Conditions are judged at the current time, for the previous version as well, not at the time
  // that version was written.
  return MatchesConditions(trigger.where, record, design::NowLocal());
}

bool AnyChanged(const std::vector<std::string>& fields,
                const model::Document& record,
                const model::Document& previous) {
  for (const std::string& f : fields) {
    // Attachments are kept in `meta` and the title on the record itself, so these two names never
    // reach the payload lookup below.
    if (f == "attachments") {
      auto att = [](const model::Document& d) -> std::string {
        const json::Value* a = d.meta ? d.meta->Find("attachments") : nullptr;
        return Stringify(a);
      };
      if (att(record) != att(previous)) return true;
    } else if (f == "title") {
      if (record.title != previous.title) return true;
    } else {
      const json::Value* a = record.payload ? record.payload->Find(f) : nullptr;
      const json::Value* b =
          previous.payload ? previous.payload->Find(f) : nullptr;
      if (!LooseEqual(a, b)) return true;
    }
  }
  return false;
}

// Follows the uses of the previous version in MatchesChange: the watched fields, and on-enter
// triggers that have conditions. `uses_prev` counts on top of these. A new use there needs its
// case here.
bool Definition::NeedsPrevious() const {
  if (trigger.kind != "document_updated" && trigger.kind != "document_deleted")
    return false;
  const bool has_conditions =
      (trigger.filter && !trigger.filter->empty()) ||
      (trigger.where && !trigger.where->children.empty());
  if (trigger.kind == "document_updated" && trigger.only_on_enter &&
      has_conditions)
    return true;
  return !trigger.changed.empty() || uses_prev;
}

// True when a top-level condition says `_actor` must differ from this identity. Both sides go
// through ActorIdentity first, so they are compared in the same form.
bool Definition::ShutsOut(std::string_view identity) const {
  std::string who = ActorIdentity(identity);
  if (who.empty() || trigger.where == nullptr) return false;
  for (const design::FilterPtr& c : trigger.where->children) {
    if (c == nullptr || c->field != "_actor" || c->op != "neq") continue;
    if (c->value && c->value->is_string() &&
        ActorIdentity(c->value->as_string()) == who)
      return true;
  }
  return false;
}

bool Definition::RetriggersItself() const {
  if (trigger.kind == "document_created") {
    if (trigger.document_type.empty()) return false;
    for (const Step& s : steps) {
      if (s.op == "create_document" &&
          ParamText(s.params, "type") == trigger.document_type)
        return true;
    }
    return false;
  }
  if (trigger.kind != "document_updated") return false;
  // Either setting can keep the workflow's own write from matching again, so such triggers are not
  // reported.
  if (trigger.only_on_enter || !trigger.changed.empty()) return false;
  for (const Step& s : steps) {
    if (s.op != "update_document") continue;
    const json::Value* doc = s.params.Find("doc");
    // A step with no usable `doc`, or with exactly the triggering record's token, is taken to
    // write the record that fired it.
    const bool own = doc == nullptr || !doc->is_string() ||
                     doc->as_string().empty() ||
                     doc->as_string() == "{{doc.uuid}}";
    if (!own) continue;
    // Empty objects and an empty title do not count as changes, whereas `set_field` counts by
    // being there. A step with `"append":{"log":"seen"}` is reported; one that only deletes is
    // not.
    auto nonempty_object = [&](std::string_view key) {
      const json::Value* v = s.params.Find(key);
      return v != nullptr && v->is_object() && !v->as_object().empty();
    };
    const json::Value* title = s.params.Find("title");
    if (nonempty_object("set") || nonempty_object("append") ||
        (title != nullptr && title->is_string() &&
         !title->as_string().empty()) ||
        s.params.Contains("set_field"))
      return true;
  }
  return false;
}

// Gives the first step that loops over a query while its `doc` names that query's first or last
// record. With forEach "orders" and a token path "query.orders.first.uuid" in step 0, the result
// is 0 and "orders".
std::optional<Definition::FanOutPick> Definition::SelfPickingFanOut() const {
  for (size_t i = 0; i < steps.size(); ++i) {
    std::string for_each = ParamText(steps[i].params, "forEach");
    std::string doc = ParamText(steps[i].params, "doc");
    if (for_each.empty() || doc.empty()) continue;
    const std::string first = "query." + for_each + ".first";
    const std::string last = "query." + for_each + ".last";
    for (const TokenMatch& m : FindTokens(doc)) {
      if (m.path.starts_with(first) || m.path.starts_with(last))
        return FanOutPick{static_cast<int>(i), for_each};
    }
  }
  return std::nullopt;
}

}  // namespace orvane::workflows
