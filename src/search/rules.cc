/*
 * Decides which payload fields of a record type feed its search body and builds that body from
 * them. RulesFor turns the design bundle into an ordered list of field rules, which BodyText and
 * BodyOf then apply to a payload and Signature writes out as compact JSON. BodyOf takes a shortcut
 * when one plain string is the whole body and otherwise calls BodyText, so the two must skip the
 * same fields.
 */
#include "search/rules.h"

#include "search/text.h"

namespace orvane::search {

IndexRules RulesFor(const design::Bundle& bundle, std::string_view type) {
  IndexRules rules;
  rules.title_field = bundle.TitleFieldFor(type);
  // Design types keep only the title field; with no field rules their body is empty.
  if (design::IsDesignType(type)) return rules;
  const design::Form* form = bundle.FormFor(type);
  std::vector<std::string> names;
  bool listed = false;
  if (const design::Application* app = bundle.App()) {
    for (const auto& [t, fields] : app->search) {
      if (t == type) {
        names = fields;
        listed = true;
        break;
      }
    }
  }
  // The form's textual fields stand in only for a type the app doesn't list. A type listed with no
  // fields keeps none.
  if (!listed && form != nullptr) {
    for (const design::Field& f : form->fields) {
      if (design::TextualFieldType(f.type)) names.push_back(f.name);
    }
  }
  rules.fields.reserve(names.size());
  for (std::string& name : names) {
    // Looked up before the name is moved into the rule below.
    const design::Field* field =
        form == nullptr ? nullptr : form->FieldByName(name);
    FieldRule r;
    r.name = std::move(name);
    r.rich = field != nullptr && field->type == "richtext";
    r.held = HeldChoiceWords(field);
    rules.fields.push_back(std::move(r));
  }
  return rules;
}

std::string Signature(const IndexRules& rules) {
  json::Array fields;
  fields.reserve(rules.fields.size());
  for (const FieldRule& r : rules.fields) {
    json::Object f;
    f.Set("n", r.name);
    if (r.rich) f.Set("r", true);
    if (r.held && !r.held->empty()) {
      json::Object h;
      for (const auto& [value, label] : *r.held) h.Set(value, label);
      f.Set("h", std::move(h));
    }
    fields.push_back(std::move(f));
  }
  json::Object sig;
  sig.Set("t", rules.title_field);
  sig.Set("f", std::move(fields));
  return json::WriteCompact(sig);
}

std::string BodyText(const IndexRules& rules, std::string_view title,
                     const json::Object* payload) {
  auto value_of = [&](const FieldRule& r) -> const json::Value* {
    return payload == nullptr ? nullptr : payload->Find(r.name);
  };
  // Room for the plain texts at once: a long text is then copied once, not
  // again each time the body doubles.
  size_t plain = 0;
  // Only an estimate: texts of 5 and 3 bytes reserve 10, though joined they take 9.
  for (const FieldRule& r : rules.fields) {
    const json::Value* value = value_of(r);
    if (value != nullptr && value->is_string() && !r.held) {
      plain += value->as_string().size() + 1;
    }
  }
  std::string body;
  body.reserve(plain);
  for (const FieldRule& r : rules.fields) {
    const json::Value* value = value_of(r);
    std::string made;
    std::string_view text;
    if (value != nullptr && r.held) {
      json::Value labelled = HeldWords(*r.held, *value);
      made = FieldText(&labelled);
      text = made;
    } else if (value != nullptr && value->is_string()) {
      text = value->as_string();
    } else {
      made = FieldText(value);
      text = made;
    }
    if (text.empty()) continue;
    if (r.rich) {
      // The flattened text is complete before it replaces made, which text may still view; text
      // must then be pointed at the new contents.
      made = FlattenHTML(text);
      text = made;
      if (text.empty()) continue;  // markup without words
    }
    // Compared after flattening, so a rich title field is matched by its words, not its markup.
    if (r.name == rules.title_field && text == title) continue;
    if (!body.empty()) body.push_back('\n');
    body.append(text);
  }
  return body;
}

Body BodyOf(const IndexRules& rules, std::string_view title,
            const json::Object* payload) {
  Body out;
  // The one field whose text makes up the body, while only one does.
  const std::string* only = nullptr;
  bool joined = false;
  for (const FieldRule& r : rules.fields) {
    const json::Value* value =
        payload == nullptr ? nullptr : payload->Find(r.name);
    if (value == nullptr || value->is_null()) continue;
    // A second string stops the shortcut even when empty: "abc" and "" go to BodyText, which skips
    // the empty one and still gives "abc".
    if (!value->is_string() || r.held || r.rich || only != nullptr) {
      joined = true;  // its text, if any, is made: the body is joined
      break;
    }
    const std::string& text = value->as_string();
    if (text.empty() || (r.name == rules.title_field && text == title)) {
      continue;  // gives nothing, as in BodyText
    }
    only = &text;
  }
  if (!joined) {
    if (only != nullptr) out.text = *only;
    return out;
  }
  out.owned = BodyText(rules, title, payload);
  out.text = out.owned;
  return out;
}

}  // namespace orvane::search
