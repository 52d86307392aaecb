/*
 * Repairs a proposed workflow definition while it is still a JSON object, then has it parsed and
 * checked. CompleteDefinition drives it: it copies the proposal, settles its name, time zone and
 * on/off state, runs the repairs one after another on that copy, and only then parses it, sets its
 * scope and collects the design warnings. Each repair edits the object in place and passes over
 * steps whose shape it does not expect, leaving it to the parser to judge them. FieldNamesInWords
 * stands apart: it rewrites a finished text for people to read.
 */
#include "workflows/definition_repairs.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "workflows/definition_helpers.h"
#include "workflows/values.h"

namespace orvane::workflows {
namespace {

// The underscore counts as part of a word, so a search for "total" does not match inside
// "total_due".
bool WordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}
bool Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool NonEmptyText(const json::Value* v) {
  return v != nullptr && v->is_string() && !v->as_string().empty();
}

// The result points into the object itself: edits through it change the definition, and it has to
// be fetched again once members of the object are added or erased.
json::Object* ObjectAt(json::Object& o, std::string_view key) {
  json::Value* v = o.Find(key);
  return v != nullptr && v->is_object() ? &v->as_object() : nullptr;
}

// The params object of a step, created when `create` and it is missing or
// not an object.
json::Object* ParamsOf(json::Value& step, bool create) {
  if (!step.is_object()) return nullptr;
  json::Object& s = step.as_object();
  json::Value* p = s.Find("params");
  if (p != nullptr && p->is_object()) return &p->as_object();
  if (!create) return nullptr;
  return &s.Set("params", json::Object{}).as_object();
}

// A malformed step gives an empty op, which matches none of the ops the repairs look for, so such
// a step is passed over.
std::string OpOf(const json::Value& step) {
  if (!step.is_object()) return "";
  const json::Value* op = step.as_object().Find("op");
  return op != nullptr && op->is_string() ? op->as_string() : "";
}

json::Array* StepsOf(json::Object& def) {
  json::Value* s = def.Find("steps");
  return s != nullptr && s->is_array() ? &s->as_array() : nullptr;
}

// A missing trigger, a missing key and a value that is not text all read as empty.
std::string TriggerText(const json::Object& def, std::string_view key) {
  const json::Value* t = def.Find("trigger");
  if (t == nullptr || !t->is_object()) return "";
  const json::Value* v = t->as_object().Find(key);
  return v != nullptr && v->is_string() ? v->as_string() : "";
}

// Rewrites each token of the text made of two opening braces, optional
// spaces, a path without spaces, optional spaces and two closing braces, for
// which `replace` gives a new token; other text stays as it is.
std::string RewriteTokens(
    std::string_view text,
    const std::function<std::optional<std::string>(std::string_view)>&
        replace) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text.substr(i, 2) == "{{") {
      size_t j = i + 2;
      while (j < text.size() && text[j] == ' ') ++j;
      size_t path_start = j;
      while (j < text.size() && text[j] != ' ' && text[j] != '}' &&
             text[j] != '{')
        ++j;
      std::string_view path = text.substr(path_start, j - path_start);
      while (j < text.size() && text[j] == ' ') ++j;
      if (!path.empty() && text.substr(j, 2) == "}}") {
        if (auto r = replace(path)) {
          out += *r;
          // Scanning goes on behind the closing braces and the replacement is not read again, so a
          // replacement that is itself a token cannot be rewritten twice.
          i = j + 2;
          continue;
        }
      }
    }
    // After a failed match only one byte is copied, so a token can still start at the next one: in
    // "{{{a}}" the first brace is kept as text and "{{a}}" is then found.
    out.push_back(text[i++]);
  }
  return out;
}

// The path of a text that is exactly one token (spaces allowed inside the
// braces), or nothing.
std::optional<std::string_view> WholeTokenPath(std::string_view text) {
  if (!text.starts_with("{{") || !text.ends_with("}}") || text.size() < 4)
    return std::nullopt;
  std::string_view inner = text.substr(2, text.size() - 4);
  while (!inner.empty() && inner.front() == ' ') inner.remove_prefix(1);
  while (!inner.empty() && inner.back() == ' ') inner.remove_suffix(1);
  // Braces or spaces left inside mean more than one token or mixed text: "{{a}} {{b}}" leaves "a}}
  // {{b" and is refused.
  if (inner.empty() || inner.find_first_of(" {}") != std::string_view::npos)
    return std::nullopt;
  return inner;
}

// Walks lists and objects to any depth and replaces the texts in place; member names, numbers,
// booleans and nulls are left alone.
void RewriteTextsIn(json::Value& v,
                    const std::function<std::string(std::string_view)>& fn) {
  if (v.is_string()) {
    v = json::Value(fn(v.as_string()));
  } else if (v.is_array()) {
    for (json::Value& item : v.as_array()) RewriteTextsIn(item, fn);
  } else if (v.is_object()) {
    for (auto& [k, item] : v.as_object()) RewriteTextsIn(item, fn);
  }
}

// The step parameters treated as message text. Repairs that concern wording look only at these, so
// stored values in other parameters keep their form.
constexpr std::string_view kMessageKeys[] = {"subject", "body", "title",
                                             "message"};

bool HasValue(const json::Object* payload, std::string_view field) {
  if (payload == nullptr) return false;
  const json::Value* v = payload->Find(field);
  // Zero and false count as values; only a missing member, null and the empty text do not.
  return v != nullptr && !v->is_null() &&
         !(v->is_string() && v->as_string().empty());
}

// Whether the lower-cased sentence holds the phrase as whole words at `at`.
bool WordsAt(std::string_view s, size_t at, std::string_view phrase) {
  // The position must not lie beyond the end of the sentence, or substr throws; callers pass one
  // they have just matched up to.
  if (s.substr(at, phrase.size()) != phrase) return false;
  if (at > 0 && WordChar(s[at - 1])) return false;
  size_t end = at + phrase.size();
  return end == s.size() || !WordChar(s[end]);
}

// The sentence asks for the message even when the list is empty.
bool SendsEvenWhenEmpty(std::string_view sentence) {
  const std::string s = LowerText(sentence);
  for (size_t at = 0; at < s.size(); ++at) {
    for (std::string_view p : {"even if", "even when", "either way"}) {
      if (WordsAt(s, at, p)) return true;
    }
    // The "if " must begin a word, so the end of a longer word followed by a blank does not count.
    if (s.compare(at, 3, "if ") != 0 || (at > 0 && WordChar(s[at - 1])))
      continue;
    size_t rest = at + 3;
    // The empty lead comes last and covers the short form "if none". For "if there are none" the
    // match starts at 0, the lead "there are " at 3, and "none" is looked for at 3 + 10 = 13.
    for (std::string_view lead : {"there are ", "there's ", "there is ", ""}) {
      if (s.compare(rest, lead.size(), lead) != 0) continue;
      size_t w = rest + lead.size();
      if (WordsAt(s, w, "none") || WordsAt(s, w, "nothing")) return true;
    }
  }
  return false;
}

// The searches whose lines a text lists ("{{query.<name>.list}}" or
// ".lines"), each once, in order of first mention.
void ListedSearches(std::string_view text, std::vector<std::string>& names) {
  size_t i = 0;
  while ((i = text.find("{{", i)) != std::string_view::npos) {
    size_t j = i + 2;
    // The next search starts right behind these braces, whatever becomes of this token, so each
    // turn moves forward even when it ends early.
    i = j;
    while (j < text.size() && text[j] == ' ') ++j;
    if (text.compare(j, 6, "query.") != 0) continue;
    j += 6;
    size_t start = j;
    while (j < text.size() && WordChar(text[j])) ++j;
    if (j == start) continue;
    std::string name(text.substr(start, j - start));
    for (std::string_view tail : {".list", ".lines"}) {
      size_t end = j + tail.size();
      // The tail must end the word: "{{query.late.list}}" names "late", while
      // "{{query.late.count}}" and a longer word such as ".listing" name nothing.
      if (text.compare(j, tail.size(), tail) == 0 &&
          (end == text.size() || !WordChar(text[end]))) {
        if (std::find(names.begin(), names.end(), name) == names.end())
          names.push_back(name);
        break;
      }
    }
  }
}

}  // namespace

void LocaliseSelfNotifications(json::Object& def, const WriterContext* wctx) {
  // Acts only for a standalone writer, whereas AddressUnaddressedNotifications acts only for one
  // that is not, so the two never undo each other's work on a definition.
  if (wctx == nullptr || !wctx->standalone || wctx->self.empty()) return;
  json::Array* steps = StepsOf(def);
  if (steps == nullptr) return;
  for (json::Value& step : *steps) {
    if (OpOf(step) != "notify_user") continue;
    json::Object* p = ParamsOf(step, false);
    if (p == nullptr) continue;
    // Only a recipient equal to the writer, apart from blanks at the ends, is dropped. Other
    // recipients, and values that are not text, stay as they are.
    const json::Value* to = p->Find("to");
    if (to != nullptr && to->is_string() &&
        TrimBlank(to->as_string()) == wctx->self)
      p->Erase("to");
  }
}

void AddressUnaddressedNotifications(json::Object& def,
                                     const WriterContext* wctx) {
  if (wctx == nullptr || wctx->standalone || !wctx->prefer_hosted ||
      wctx->self.empty())
    return;
  json::Array* steps = StepsOf(def);
  if (steps == nullptr) return;
  for (json::Value& step : *steps) {
    if (OpOf(step) != "notify_user") continue;
    // The params object is created here if needed, because a step without any params lacks a
    // recipient too.
    json::Object* p = ParamsOf(step, true);
    if (p == nullptr) continue;
    const json::Value* to = p->Find("to");
    // A value that is not text is overwritten just like a missing or blank one; a text with
    // anything in it, a token included, is kept.
    if (to == nullptr || !to->is_string() || IsBlank(to->as_string()))
      p->Set("to", json::Value(wctx->self));
  }
}

void OwnUnownedScheduledRecords(json::Object& def, const WriterContext* wctx,
                                const design::Bundle* bundle) {
  // A scheduled run has no triggering record to take a person from, so a record it creates could
  // end up belonging to nobody. The writer is filled in for that case.
  if (wctx == nullptr || wctx->self.empty() || bundle == nullptr ||
      TriggerText(def, "kind") != "scheduled")
    return;
  json::Array* steps = StepsOf(def);
  if (steps == nullptr) return;
  for (json::Value& step : *steps) {
    if (OpOf(step) != "create_document") continue;
    json::Object* p = ParamsOf(step, false);
    if (p == nullptr) continue;
    const json::Value* type = p->Find("type");
    if (type == nullptr || !type->is_string()) continue;
    const design::Form* form = bundle->FormFor(type->as_string());
    if (form == nullptr) continue;
    const json::Object* payload = ObjectAt(*p, "payload");
    const design::Field* first_person = nullptr;
    bool owned = false;
    for (const design::Field& f : form->fields) {
      if (f.type != "person" && f.type != "people") continue;
      // The loop looks at the whole form before deciding, since a value in a later field also
      // counts as an owner. A filled "people" field prevents the repair, but only a "person" field
      // is ever filled by it.
      owned = owned || HasValue(payload, f.name);
      if (f.type == "person" && first_person == nullptr) first_person = &f;
    }
    if (owned || first_person == nullptr) continue;
    json::Object* out = ObjectAt(*p, "payload");
    // A payload that is missing or not an object is replaced by a new one, because ObjectAt gives
    // nullptr for both.
    if (out == nullptr) out = &p->Set("payload", json::Object{}).as_object();
    out->Set(first_person->name, json::Value(wctx->self));
  }
}

void NameLinkedRecords(json::Object& def, const design::Bundle* bundle) {
  if (bundle == nullptr) return;
  const design::Form* form = bundle->FormFor(TriggerText(def, "documentType"));
  if (form == nullptr) return;
  // A person or reference field holds a link, so a bare token for it would not read as a name in a
  // message. With a reference field "customer", "{{doc.payload.customer}}" becomes
  // "{{doc.payload.customer.title}}".
  std::map<std::string, std::string, std::less<>> suffix;  // field -> member
  for (const design::Field& f : form->fields) {
    if (f.type == "person") suffix.emplace(f.name, "name");
    if (f.type == "reference") suffix.emplace(f.name, "title");
  }
  if (suffix.empty()) return;
  json::Array* steps = StepsOf(def);
  if (steps == nullptr) return;
  auto named = [&](std::string_view path) -> std::optional<std::string> {
    constexpr std::string_view kHead = "doc.payload.";
    if (!path.starts_with(kHead)) return std::nullopt;
    // The whole remainder of the path must be a field name. A path that already goes on, such as
    // "customer.title", is not found and stays, so repeating the repair changes nothing.
    auto it = suffix.find(path.substr(kHead.size()));
    if (it == suffix.end()) return std::nullopt;
    return "{{doc.payload." + it->first + "." + it->second + "}}";
  };
  for (json::Value& step : *steps) {
    json::Object* p = ParamsOf(step, false);
    if (p == nullptr) continue;
    for (std::string_view key : kMessageKeys) {
      json::Value* v = p->Find(key);
      if (v != nullptr && v->is_string())
        *v = json::Value(RewriteTokens(v->as_string(), named));
    }
  }
}

void ReadCopiedFieldsAtTheirSource(json::Object& def,
                                   const design::Bundle* bundle,
                                   const json::Object* edited) {
  // Looks for other workflows on the same trigger that copy a linked record's value onto the
  // triggering record, and makes this definition read the linked value directly. Its result then
  // does not depend on whether the other workflow has already written the copy.
  const std::string kind = TriggerText(def, "kind");
  const std::string type = TriggerText(def, "documentType");
  if (bundle == nullptr || type.empty() ||
      (kind != "document_created" && kind != "document_updated"))
    return;
  // The trigger's conditions, compared whatever order their keys are in.
  auto conditions = [](const json::Object& d) {
    json::Value where, filter;
    if (const json::Value* t = d.Find("trigger"); t && t->is_object()) {
      if (const json::Value* w = t->as_object().Find("where")) where = *w;
      if (const json::Value* f = t->as_object().Find("filter")) filter = *f;
    }
    return json::WriteCanonical(
        json::Value(json::Array{std::move(where), std::move(filter)}));
  };
  std::string edited_name;
  if (edited != nullptr) {
    if (const json::Value* n = edited->Find("name"); n && n->is_string())
      edited_name = n->as_string();
  }
  std::map<std::string, std::string, std::less<>> source;  // copy -> path
  for (const auto& [name, wf] : bundle->workflows) {
    // The stored form of the workflow being edited is skipped, since this definition takes its
    // place and must not count as its own sibling.
    if (edited != nullptr && wf.Name() == edited_name) continue;
    auto sibling = ParseDefinitionMap(wf.raw);
    // A workflow that does not parse, is switched off or has another trigger cannot be relied on
    // to make the copy.
    if (!sibling || sibling->disabled || sibling->trigger.kind != kind ||
        sibling->trigger.document_type != type)
      continue;
    // On an update, a sibling with other conditions may stay idle for the very edit that starts
    // this workflow, so its copy is not taken into account.
    if (kind == "document_updated" && conditions(wf.raw) != conditions(def))
      continue;
    for (const Step& s : sibling->steps) {
      if (s.op != "update_document") continue;
      const json::Value* each = s.params.Find("forEach");
      // A step that repeats over a list is left out, as it is not a plain write to the triggering
      // record.
      if (each != nullptr && each->is_string() && !each->as_string().empty())
        continue;
      const json::Value* doc = s.params.Find("doc");
      // Only writes to the triggering record count: "doc" is absent, null, empty or exactly the
      // token for "doc.uuid". Any other target is passed over.
      if (doc != nullptr && !doc->is_null()) {
        if (!doc->is_string()) continue;
        const std::string& d = doc->as_string();
        if (!d.empty() && WholeTokenPath(d) != "doc.uuid") continue;
      }
      const json::Value* set = s.params.Find("set");
      if (set == nullptr || !set->is_object()) continue;
      for (const auto& [copy, value] : set->as_object()) {
        if (!value.is_string()) continue;
        auto path = WholeTokenPath(value.as_string());
        if (!path || !path->starts_with("doc.payload.")) continue;
        // The 12 is the length of "doc.payload.". The remainder must have exactly one dot with
        // text on both sides: "customer.email" passes, "email" and "customer.address.city" do not.
        std::string_view rest = path->substr(12);
        size_t dot = rest.find('.');
        if (dot == std::string_view::npos || dot == 0 ||
            dot + 1 == rest.size() ||
            rest.find('.', dot + 1) != std::string_view::npos)
          continue;
        // If several steps fill the same field, the one read last decides its source.
        source[copy] = std::string(*path);
      }
    }
  }
  if (source.empty()) return;
  json::Array* steps = StepsOf(def);
  if (steps == nullptr) return;
  auto at_source = [&](std::string_view path) -> std::optional<std::string> {
    if (!path.starts_with("doc.payload.")) return std::nullopt;
    // With a sibling that sets customer_email from "{{doc.payload.customer.email}}", the token
    // "{{doc.payload.customer_email}}" is replaced by that longer one.
    auto it = source.find(path.substr(12));
    if (it == source.end()) return std::nullopt;
    return "{{" + it->second + "}}";
  };
  for (json::Value& step : *steps) {
    json::Object* p = ParamsOf(step, false);
    if (p == nullptr) continue;
    // Every parameter is covered at any depth, not just the message texts, because a copied value
    // can be read anywhere in them. Members of the step outside params are not touched.
    for (auto& [k, v] : *p) {
      RewriteTextsIn(v, [&](std::string_view text) {
        return RewriteTokens(text, at_source);
      });
    }
  }
}

void WaitForAListToSend(json::Object& def, std::string_view sentence) {
  // Adds a condition to messages that list search results, so that none goes out over an empty
  // list, unless the sentence asks for the message in that case as well.
  if (SendsEvenWhenEmpty(sentence)) return;
  json::Array* steps = StepsOf(def);
  if (steps == nullptr) return;
  for (json::Value& step : *steps) {
    const std::string op = OpOf(step);
    if (op != "send_email" && op != "notify_user") continue;
    json::Object* p = ParamsOf(step, false);
    if (p == nullptr) continue;
    std::string text;
    for (std::string_view key : kMessageKeys) {
      // The line break keeps the end of one text and the start of the next from running together
      // into a token that neither of them holds.
      if (const json::Value* v = p->Find(key); v != nullptr && v->is_string())
        text += v->as_string() + "\n";
    }
    std::vector<std::string> names;
    ListedSearches(text, names);
    if (names.empty()) continue;
    json::Array rows;
    // The list inside params takes precedence. Only when there is none is the step's own list
    // moved into params, so that the old rows and the new ones stand in one place.
    if (json::Value* own = p->Find("onlyIf");
        own != nullptr && own->is_array()) {
      rows = own->as_array();
    } else if (json::Value* outer = step.as_object().Find("onlyIf");
               outer != nullptr && outer->is_array()) {
      // The rows are copied before the erase, which ends the life of the value "outer" points to.
      rows = outer->as_array();
      step.as_object().Erase("onlyIf");
      p = ParamsOf(step, false);  // the erase moved the step's members
    }
    for (const std::string& name : names) {
      // A message listing the search "late" gets the row "query.late.count" gt 0. Rows must all
      // hold, so a message that lists two searches waits until both have results.
      const std::string field = "query." + name + ".count";
      bool present = false;
      for (const json::Value& row : rows) {
        if (!row.is_object()) continue;
        const json::Value* f = row.as_object().Find("field");
        // Any row already on this count, whatever its op and value, is taken as the intended
        // condition and no second one is added.
        present = present ||
                  (f != nullptr && f->is_string() && f->as_string() == field);
      }
      if (present) continue;
      rows.push_back(json::Value(json::Object{{"field", json::Value(field)},
                                              {"op", json::Value("gt")},
                                              {"value", json::Value(0)}}));
    }
    p->Set("onlyIf", json::Value(std::move(rows)));
  }
}

std::string WorkflowScope(const Definition& def, const WriterContext* wctx) {
  // A trigger that exists only locally decides first, even for a writer who prefers hosted
  // workflows. Otherwise "hosted" needs a writer that is not standalone, together with either that
  // preference or a definition that needs the server.
  if (InTable(kLocalOnlyTriggers, def.trigger.kind) || wctx == nullptr ||
      wctx->standalone || (!wctx->prefer_hosted && !def.NeedsServer()))
    return "local";
  return "hosted";
}

std::string FieldNamesInWords(std::string_view text,
                              const design::Bundle* bundle) {
  if (text.empty()) return std::string(text);
  std::string out(text);
  if (bundle != nullptr) {
    std::map<std::string, std::string> labels;
    for (const auto& [type, form] : bundle->forms) {
      for (const design::Field& f : form.fields) {
        if (f.label.empty()) continue;
        // A name that is one plain lower-case word, such as "total", may be ordinary prose and is
        // left alone; "due_date" and "dueDate" can only be field names and are replaced.
        if (f.name.find('_') == std::string::npos &&
            f.name == LowerText(f.name))
          continue;
        // When several forms use the same field name, emplace keeps the label met first.
        labels.emplace(f.name, f.label);
      }
    }
    std::vector<std::pair<std::string, std::string>> order(labels.begin(),
                                                           labels.end());
    // Each pass works on the result of the one before, so longer names are replaced before shorter
    // ones get a chance to match. Names of equal length keep the map's alphabetical order.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) {
                       return a.first.size() > b.first.size();
                     });
    for (const auto& [name, label] : order) {
      std::string next;
      size_t i = 0;
      while (i < out.size()) {
        // Only whole words match: "due_date" is replaced in "the due_date." but not in
        // "due_dates".
        if (out.compare(i, name.size(), name) == 0 &&
            (i == 0 || !WordChar(out[i - 1])) &&
            (i + name.size() == out.size() ||
             !WordChar(out[i + name.size()]))) {
          next += label;
          i += name.size();
          continue;
        }
        next.push_back(out[i++]);
      }
      out = std::move(next);
    }
  }
  // Remaining words joined by underscores: collection and op names.
  std::string next;
  size_t i = 0;
  while (i < out.size()) {
    // A word has to start with a letter that no word character precedes; "_total" and "2_parts"
    // are therefore copied byte by byte as they are.
    if (Letter(out[i]) && (i == 0 || !WordChar(out[i - 1]))) {
      size_t j = i;
      while (j < out.size() && WordChar(out[j])) ++j;
      std::string_view word(out.data() + i, j - i);
      // Letters and digits in parts joined by single underscores.
      bool joined = word.find('_') != std::string_view::npos &&
                    word.back() != '_' &&
                    word.find("__") == std::string_view::npos;
      // "sales_orders" becomes "Sales Orders", while "a__b" and "a_" stay unchanged because
      // splitting them would leave empty parts.
      if (joined) {
        bool first = true;
        size_t start = 0;
        while (start <= word.size()) {
          size_t us = word.find('_', start);
          std::string_view part = word.substr(
              start, us == std::string_view::npos ? std::string_view::npos
                                                  : us - start);
          if (!first) next += ' ';
          next += UpperFirst(part);
          first = false;
          if (us == std::string_view::npos) break;
          start = us + 1;
        }
      } else {
        next.append(word);
      }
      i = j;
      continue;
    }
    next.push_back(out[i++]);
  }
  return next;
}

base::Result<CompletedDefinition> CompleteDefinition(
    const json::Object& model_def, std::string_view sentence,
    const json::Object* edited, const WriterContext* wctx, CheckContext check) {
  json::Object def = model_def;
  // These members are not the proposal's to decide: the scope is worked out below, the off state
  // comes from the edited workflow, and a proposed uuid is dropped.
  def.Erase("uuid");
  def.Erase("scope");
  def.Erase("enabled");
  def.Set("prompt", json::Value(sentence));
  if (!NonEmptyText(def.Find("tz")) && wctx != nullptr && !wctx->tz.empty())
    def.Set("tz", json::Value(wctx->tz));
  const json::Value* edited_name = edited ? edited->Find("name") : nullptr;
  const json::Value* name = def.Find("name");
  // A blank or missing name falls back to the edited workflow's name, then to one made from the
  // sentence.
  if (name == nullptr || !name->is_string() || IsBlank(name->as_string())) {
    def.Set("name", NonEmptyText(edited_name)
                        ? *edited_name
                        : json::Value(NameFromPrompt(sentence)));
  }
  if (edited != nullptr) {
    // An edit keeps the existing name even when the proposal brings a new one.
    // ReadCopiedFieldsAtTheirSource also recognises the edited workflow by its name.
    if (NonEmptyText(edited_name)) def.Set("name", *edited_name);
    // Only the off state is carried over, so that editing a workflow somebody switched off does
    // not start it again.
    if (const json::Value* on = edited->Find("enabled");
        on != nullptr && on->is_bool() && !on->as_bool())
      def.Set("enabled", json::Value(false));
  }
  // The repairs change the raw object, so they all have to run before the parsing below; otherwise
  // the checks would judge a definition other than the one returned.
  LocaliseSelfNotifications(def, wctx);
  AddressUnaddressedNotifications(def, wctx);
  OwnUnownedScheduledRecords(def, wctx, check.bundle);
  NameLinkedRecords(def, check.bundle);
  ReadCopiedFieldsAtTheirSource(def, check.bundle, edited);
  WaitForAListToSend(def, sentence);
  ORVANE_ASSIGN_OR_RETURN(Definition parsed, ParseDefinitionMap(def));
  // The scope is set only now because it depends on the parsed trigger and on whether the steps
  // need the server. The parsed form was made before and does not carry it.
  def.Set("scope", json::Value(WorkflowScope(parsed, wctx)));
  // The context was passed by value, so this does not reach the caller; a flag the caller has
  // already set stays set.
  if (wctx != nullptr && wctx->standalone) check.standalone = true;
  // A failed check ends here with its error and no definition; warnings do not stop it and are
  // handed back beside the completed one.
  ORVANE_ASSIGN_OR_RETURN(std::vector<std::string> warnings,
                          CheckAgainstDesign(parsed, check));
  return CompletedDefinition{std::move(def), std::move(warnings)};
}

}  // namespace orvane::workflows
