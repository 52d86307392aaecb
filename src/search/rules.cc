#include "search/rules.h"

#include "search/text.h"

namespace orvane::search {

IndexRules RulesFor(const design::Bundle& bundle, std::string_view type) {
  IndexRules rules;
  rules.title_field = bundle.TitleFieldFor(type);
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
  if (!listed && form != nullptr) {
    for (const design::Field& f : form->fields) {
      if (design::TextualFieldType(f.type)) names.push_back(f.name);
    }
  }
  rules.fields.reserve(names.size());
  for (std::string& name : names) {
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
  std::string body;
  for (const FieldRule& r : rules.fields) {
    const json::Value* value =
        payload == nullptr ? nullptr : payload->Find(r.name);
    std::string text;
    if (value != nullptr && r.held) {
      json::Value labelled = HeldWords(*r.held, *value);
      text = FieldText(&labelled);
    } else {
      text = FieldText(value);
    }
    if (text.empty()) continue;
    if (r.rich) {
      text = FlattenHTML(text);
      if (text.empty()) continue;  // markup without words
    }
    if (r.name == rules.title_field && text == title) continue;
    if (!body.empty()) body.push_back('\n');
    body.append(text);
  }
  return body;
}

}  // namespace orvane::search
