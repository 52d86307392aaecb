// The order of a view's records under its sort keys. Each key places a value
// in one of a few classes, and the places compare as a strict weak ordering:
//   - a "select" field with options: an empty text first, then every other
//     value by the position of the first option whose value equals its text
//     (values no option lists share the last position and tie);
//   - any other field: finite numbers first, by value; then every other value
//     by its word (its text, or a retired option's label) in the order text
//     is sorted in for people (collation.h), as its collation key compared
//     byte by byte;
//   - no value (absent or null) last.
// A descending key reverses the whole order, so records without a value come
// first. Records equal under every key keep the order they came in.
#ifndef ORVANE_DESIGN_VIEW_SORT_H_
#define ORVANE_DESIGN_VIEW_SORT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "design/field.h"
#include "design/form.h"
#include "design/held_words.h"
#include "design/view.h"
#include "model/document.h"

namespace orvane::design {

// Where one value stands under one sort key.
struct SortPlace {
  enum Class : uint8_t { kFirst = 0, kSecond = 1, kNone = 2 };
  Class cls = kNone;
  // kFirst: the number (fields without option ranks). kSecond: the option
  // rank (ranked fields) or the word's collation key (others).
  double number = 0;
  int64_t rank = 0;
  std::string word;
};

// How one sort key reads values: the field's option ranks when it is a select
// field with options, else its retired option words.
class SortField {
 public:
  SortField() = default;
  explicit SortField(const Field* field);

  bool ranked() const { return ranked_; }
  const WordTable* held() const { return held_ ? &*held_ : nullptr; }

  // The place of a value (null or JSON null: none).
  SortPlace Place(const json::Value* value) const;
  // The rank of a non-empty text.
  int64_t Rank(std::string_view text) const;
  // The collation key of the word of a value that is not a finite number.
  std::string Word(const json::Value* value) const;

 private:
  bool ranked_ = false;
  std::unordered_map<std::string, int64_t> ranks_;
  int64_t unlisted_ = 0;
  std::optional<WordTable> held_;
};

// -1, 0 or 1 in ascending order.
int ComparePlaces(const SortPlace& a, const SortPlace& b, bool ranked);

// The same order for any type with SortPlace's members (the view index keeps
// its places with a view of the word in its dictionary instead of a copy).
template <typename Place>
int ComparePlacesOf(const Place& a, const Place& b, bool ranked) {
  if (a.cls != b.cls) return a.cls < b.cls ? -1 : 1;
  if (a.cls == SortPlace::kNone) return 0;
  if (ranked) {
    if (a.cls == SortPlace::kFirst) return 0;
    return a.rank < b.rank ? -1 : (a.rank > b.rank ? 1 : 0);
  }
  if (a.cls == SortPlace::kFirst) {
    return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
  }
  int c = a.word.compare(b.word);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// -1, 0 or 1: a before b, equal, a after b, ascending, under the sort key of
// `field` (null: a key naming no field).
int CompareViewValues(const json::Value* a, const json::Value* b,
                      const Field* field);

// The value a record gives a sort or group key: its title for "title", its
// creation or last-change time for "createdAt" and "updatedAt", else its
// payload value (null when absent or JSON null). `scratch` holds a made value.
const json::Value* RecordKeyValue(const model::Document& doc,
                                  std::string_view key, json::Value& scratch);

// Sorts stably by the keys; `form` may be null.
void SortViewDocsIn(std::vector<model::Document>& docs,
                    const std::vector<SortKey>& keys, const Form* form);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_VIEW_SORT_H_
