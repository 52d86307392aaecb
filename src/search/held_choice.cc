/*
 * Maps a field's shelved option values to their labels, then swaps those values for labels in
 * strings and arrays.
 */
#include "search/held_choice.h"

namespace orvane::search {

std::optional<WordTable> HeldChoiceWords(const design::Field* field) {
  if (field == nullptr || field->type == "select") return std::nullopt;
  WordTable words;
  for (const design::Option& o : field->ShelvedOptions()) {
    // An unlabelled option gets no entry, so its value stays as it is; a repeated value takes the
    // last label.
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
    // Recursion reaches nested arrays too.
    for (const json::Value& e : value.as_array())
      out.push_back(HeldWords(words, e));
    return out;
  }
  return value;
}

}  // namespace orvane::search
