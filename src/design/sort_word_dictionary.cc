/*
 * Gives each slot of a sort column a small id for its word, so that slots with equal texts share
 * one. Set asks IdOf for the id, then records it in first_ while no word has repeated, or in ids_
 * afterwards. IdOf may call Stop, which drops everything for good. Word collates an entry's text
 * only when first asked.
 */
#include "design/sort_word_dictionary.h"

#include <algorithm>

#include "design/collation.h"

namespace orvane::design {

void SortWordDictionary::Set(size_t slot, size_t slots,
                             std::optional<std::string_view> text) {
  const uint16_t id = text && !stopped_ ? IdOf(*text) : 0;
  // Tested after IdOf, which may just have counted the first repeat or stopped the dictionary.
  if (ids_.empty() && (repeats_ == 0 || stopped_)) {
    std::erase_if(first_, [&](const auto& f) { return f.first == slot; });
    if (id != 0) first_.emplace_back(slot, id);
    return;
  }
  if (ids_.empty()) {
    // The first word to come twice: from here on ids are kept per slot.
    ids_.resize(slots, 0);
    for (const auto& [s, first] : first_)
      if (s < ids_.size()) ids_[s] = first;
    std::vector<std::pair<size_t, uint16_t>>().swap(first_);
  }
  // Clearing a slot past the end needs no growth, since id() already reads it as 0.
  if (id == 0 && slot >= ids_.size()) return;
  if (ids_.size() < slots) ids_.resize(slots, 0);
  if (slot < ids_.size()) ids_[slot] = id;
}

void SortWordDictionary::Stop() {
  stopped_ = true;
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<uint16_t>().swap(ids_);
  std::vector<std::pair<size_t, uint16_t>>().swap(first_);
  std::deque<Entry>().swap(entries_);
  by_text_.clear();
  bytes_ = 0;
}

uint16_t SortWordDictionary::IdOf(std::string_view text) {
  if (auto it = by_text_.find(text); it != by_text_.end()) {
    ++repeats_;
    return it->second;
  }
  if (repeats_ == 0 && entries_.size() >= kMostBeforeRepeat) {
    Stop();
    return 0;
  }
  if (entries_.size() >= kMostWords || bytes_ + text.size() > kMostBytes) {
    // Full. Words that came mostly once each will keep coming: forget them
    // all. Otherwise the words held keep their ids, and new ones get none.
    if (repeats_ < entries_.size()) Stop();
    return 0;
  }
  entries_.push_back(Entry{std::string(text), "", false});
  bytes_ += text.size();
  // Taken after the push, so ids start at 1 and 0 stays free for none.
  const auto id = static_cast<uint16_t>(entries_.size());
  by_text_.emplace(std::string(text), id);
  return id;
}

std::string_view SortWordDictionary::Word(uint16_t id) const {
  const Entry& e = entries_[id - 1];
  if (!e.collated) {
    e.word = CollationKey(e.text);
    e.collated = true;
  }
  return e.word;
}

size_t SortWordDictionary::MemoryBytes() const {
  size_t n = ids_.capacity() * sizeof(uint16_t) +
             first_.capacity() * sizeof(first_[0]);
  for (const Entry& e : entries_) {
    // An estimate, doubled because by_text_ holds its own copy of each text.
    n += 2 * (sizeof e + e.text.size() + e.word.size()) + 16;
  }
  return n;
}

}  // namespace orvane::design
