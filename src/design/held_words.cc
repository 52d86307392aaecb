/*
 * Builds a table of labels from a field's shelved options and swaps stored values for them, either
 * inside JSON or as plain text.
 */
#include "design/held_words.h"

#include "design/values.h"

namespace orvane::design {

std::optional<WordTable> HeldChoiceWords(const Field* field) {
  if (field == nullptr || field->type == "select") return std::nullopt;
  WordTable words;
  for (const Option& o : field->ShelvedOptions()) {
    if (!o.label.empty()) words[o.value] = o.label;
  }
  if (words.empty()) return std::nullopt;
  return words;
}

json::Value HeldWords(const WordTable& words, const json::Value& value) {
  if (value.is_string()) {
    auto it = words.find(value.as_string());
    return it == words.end() ? value : json::Value(it->second);
  }
  if (value.is_array()) {
    json::Array out;
    out.reserve(value.as_array().size());
    for (const json::Value& e : value.as_array())
      out.push_back(HeldWords(words, e));
    return out;
  }
  return value;
}

std::string HeldWord(const WordTable* words, const json::Value* value) {
  // The lookup uses the text form, so a number 5 can match the table entry "5"; HeldWords matches
  // strings only and would leave that number unchanged.
  std::string text = ValueText(value);
  if (words != nullptr) {
    auto it = words->find(text);
    if (it != words->end()) return it->second;
  }
  return text;
}

}  // namespace orvane::design
