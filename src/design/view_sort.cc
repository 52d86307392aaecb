/*
 * Reduces values to places that compare cheaply and orders documents by them. A SortField is set
 * up once per key, Place turns a value into a class with a number, rank or word, and ComparePlaces
 * orders two such places. SortViewDocsIn does this for whole lists, CompareViewValues for a single
 * pair, so both follow the same order.
 */
#include "design/view_sort.h"

#include <algorithm>

#include "design/collation.h"
#include "design/values.h"

namespace orvane::design {

SortField::SortField(const Field* field) {
  if (field != nullptr && field->type == "select" && !field->options.empty()) {
    ranked_ = true;
    // One past the last position: three options rank 0 to 2 and any unlisted text ranks 3.
    unlisted_ = static_cast<int64_t>(field->options.size());
    // emplace keeps an existing entry, so with options a, b, a the value a ranks 0, not 2.
    for (size_t i = 0; i < field->options.size(); ++i)
      ranks_.emplace(field->options[i].value, static_cast<int64_t>(i));
    return;
  }
  held_ = HeldChoiceWords(field);
}

int64_t SortField::Rank(std::string_view text) const {
  auto it = ranks_.find(std::string(text));
  return it == ranks_.end() ? unlisted_ : it->second;
}

std::string SortField::Word(const json::Value* value) const {
  return CollationKey(HeldWord(held(), value));
}

SortPlace SortField::Place(const json::Value* value) const {
  SortPlace p;
  if (value == nullptr || value->is_null()) return p;
  // Ranks come before the number test, so an option such as "10" stands by its position and not by
  // its value.
  if (ranked_) {
    std::string text = ValueText(value);
    if (text.empty()) {
      p.cls = SortPlace::kFirst;
    } else {
      p.cls = SortPlace::kSecond;
      p.rank = Rank(text);
    }
    return p;
  }
  if (std::optional<double> n = ToNumber(*value)) {
    p.cls = SortPlace::kFirst;
    p.number = *n;
    return p;
  }
  p.cls = SortPlace::kSecond;
  p.word = Word(value);
  return p;
}

int ComparePlaces(const SortPlace& a, const SortPlace& b, bool ranked) {
  return ComparePlacesOf(a, b, ranked);
}

int CompareViewValues(const json::Value* a, const json::Value* b,
                      const Field* field) {
  SortField sf(field);
  return ComparePlaces(sf.Place(a), sf.Place(b), sf.ranked());
}

// The result points into scratch or into doc: use it before scratch is reused or doc changes. A
// payload entry named like one of the record's own keys is not reached.
const json::Value* RecordKeyValue(const model::Document& doc,
                                  std::string_view key, json::Value& scratch) {
  if (key == "title") {
    scratch = json::Value(doc.title);
    return &scratch;
  }
  if (key == "createdAt" || key == "updatedAt") {
    scratch = json::Value(key == "createdAt" ? doc.created_at : doc.updated_at);
    return &scratch;
  }
  if (!doc.payload) return nullptr;
  const json::Value* v = doc.payload->Find(key);
  if (v == nullptr || v->is_null()) return nullptr;
  return v;
}

void SortViewDocsIn(std::vector<model::Document>& docs,
                    const std::vector<SortKey>& keys, const Form* form) {
  if (keys.empty() || docs.size() < 2) return;
  std::vector<SortField> fields;
  fields.reserve(keys.size());
  for (const SortKey& k : keys)
    fields.emplace_back(form ? form->FieldByName(k.field) : nullptr);
  // Places are worked out once per record and key, then compared.
  struct Item {
    size_t index;
    std::vector<SortPlace> places;
  };
  std::vector<Item> items(docs.size());
  json::Value scratch;
  for (size_t i = 0; i < docs.size(); ++i) {
    items[i].index = i;
    items[i].places.reserve(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) {
      items[i].places.push_back(
          fields[k].Place(RecordKeyValue(docs[i], keys[k].field, scratch)));
    }
  }
  // Sorts the light items rather than the documents. The first key that differs decides, and
  // flipping the sign for a descending key also flips the classes.
  std::stable_sort(
      items.begin(), items.end(), [&](const Item& a, const Item& b) {
        for (size_t k = 0; k < keys.size(); ++k) {
          int c = ComparePlaces(a.places[k], b.places[k], fields[k].ranked());
          if (c != 0) return keys[k].desc ? c > 0 : c < 0;
        }
        return false;
      });
  std::vector<model::Document> sorted;
  sorted.reserve(docs.size());
  // Each index occurs once, so no document is read after it was moved from.
  for (Item& it : items) sorted.push_back(std::move(docs[it.index]));
  docs = std::move(sorted);
}

}  // namespace orvane::design
