/*
 * Turns a stored person or reference value into the text a list shows. The labeler is asked when a
 * text is first met, and one of two caches answers from then on.
 */
#include "design/view_labels.h"

#include <functional>

namespace orvane::design {
namespace {

std::string Cached(std::map<std::string, std::string, std::less<>>& cache,
                   std::string_view key,
                   const std::function<std::string(std::string_view)>& ask) {
  // The map's transparent comparator lets the view be looked up as it is; a string is built for
  // the key only on a miss.
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  std::string answer = ask(key);
  cache.emplace(std::string(key), answer);
  return answer;
}

}  // namespace

std::optional<std::string> ViewLabels::FieldLabel(const Field* field,
                                                  const json::Value* value) {
  if (field == nullptr) return std::nullopt;
  // What the value still holds goes before the declared type.
  std::string kind = field->HeldRefKind(value);
  if (kind.empty()) kind = field->type;
  if (value == nullptr || !value->is_string() || value->as_string().empty())
    return std::nullopt;
  const std::string& text = value->as_string();
  std::string label;
  if (kind == "person") {
    label = Cached(people_, text, [this](std::string_view id) {
      return labeler_->PersonName(id);
    });
  } else if (kind == "reference") {
    label = Cached(titles_, text, [this](std::string_view id) {
      return labeler_->ReferenceTitle(id);
    });
  }
  if (label.empty()) return std::nullopt;
  return label;
}

}  // namespace orvane::design
