/*
 * Supplies the engine's shared readings of JSON values and identity texts. Comparison goes through
 * one text rendering, and the blank tests go through TrimBlank, so callers agree on what is equal
 * and what is empty. Input of the wrong kind yields an empty or zero result instead of an error.
 */
#include "workflows/values.h"

#include <algorithm>

#include "base/numtext.h"
#include "design/values.h"

namespace orvane::workflows {

std::string Stringify(const json::Value* v) { return design::ValueText(v); }

// The number 3 equals the text "3", and an absent value equals both null and "".
bool LooseEqual(const json::Value* a, const json::Value* b) {
  return Stringify(a) == Stringify(b);
}

bool IsPersonText(std::string_view text) {
  return text.starts_with("user:") || text.starts_with("group:") ||
         text.starts_with("role:");
}

std::string ActorIdentity(std::string_view text) {
  if (text.empty() || IsPersonText(text)) return std::string(text);
  return "user:" + std::string(text);
}

bool IsRecordIdShape(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
      continue;
    }
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                     (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string_view TrimBlank(std::string_view s) { return design::TrimSpace(s); }

bool IsBlank(std::string_view s) { return TrimBlank(s).empty(); }

std::vector<std::string> StringList(const json::Value* v) {
  std::vector<std::string> out;
  if (v == nullptr) return out;
  if (v->is_array()) {
    const json::Array& a = v->as_array();
    // Lists made only of texts are copied untouched, blanks included. One other element switches
    // to trimmed renderings: [" a ", 2, null] gives "a" and "2".
    const bool all_text = std::all_of(
        a.begin(), a.end(), [](const json::Value& e) { return e.is_string(); });
    if (all_text) {
      for (const json::Value& e : a) out.push_back(e.as_string());
      return out;
    }
    for (const json::Value& e : a) {
      std::string t(TrimBlank(Stringify(e)));
      if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
  }
  // A single text is tested for blankness but kept untrimmed.
  if (v->is_string() && !IsBlank(v->as_string())) out.push_back(v->as_string());
  return out;
}

int64_t ToInt(const json::Value* v) {
  if (v == nullptr || !v->is_number()) return 0;
  if (auto i = v->GetInt64()) return *i;
  return 0;
}

std::string TitleOrUntitled(std::string_view title) {
  std::string_view t = TrimBlank(title);
  return t.empty() ? "(untitled)" : std::string(t);
}

}  // namespace orvane::workflows
