// The distinct whole sort words of a sort column whose values past its prefix
// are few (a status such as "cancelled", a handful of long names), each
// worked out once and shared by every slot that holds it.
//
// A sort column keeps only the first bytes of each slot's sort word; two
// slots equal in them are told apart by their whole words, read from where
// the record lies (the rows file, or the database). Where a field has few
// distinct values, a quarter of a million records may share one word longer
// than the prefix, and each comparison among them would read a record. The
// dictionary, filled as the column's slots are set (when the value is at
// hand), gives such a slot its word's id instead: slots of one id tie with no
// read, and the word itself is collated once per id.
//
// Once the words past the prefix prove mostly distinct (notes, titles), the
// dictionary stops and forgets them: it would hold a copy of many texts for
// no tie it could settle.
#ifndef ORVANE_DESIGN_SORT_WORD_DICTIONARY_H_
#define ORVANE_DESIGN_SORT_WORD_DICTIONARY_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvane::design {

class SortWordDictionary {
 public:
  // How many distinct words, and how many bytes of their texts, a dictionary
  // holds at most.
  static constexpr size_t kMostWords = 1024;
  static constexpr size_t kMostBytes = size_t{256} << 10;
  // How many words may come, none of them twice, before the dictionary
  // takes them for words that never repeat. Of a field of 500 values, 64
  // draws hold one twice 98 times in 100.
  static constexpr size_t kMostBeforeRepeat = 64;

  // Gives `slot` (of `slots` in the column) the id of `text`, the value text
  // of a word longer than the prefix; or none (0) when `text` is none or the
  // dictionary has stopped.
  void Set(size_t slot, size_t slots, std::optional<std::string_view> text);
  // The id of a slot's word, 0 for none.
  uint16_t id(size_t slot) const { return slot < ids_.size() ? ids_[slot] : 0; }
  // The whole sort word (collation key) of an id other than 0; collated on
  // first use. The view stays valid while the dictionary lives.
  std::string_view Word(uint16_t id) const;

  bool stopped() const { return stopped_; }
  size_t MemoryBytes() const;

 private:
  struct Entry {
    std::string text;
    mutable std::string word;
    mutable bool collated = false;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const {
      return std::hash<std::string_view>{}(s);
    }
  };

  uint16_t IdOf(std::string_view text);

  void Stop();

  // Per slot, sized once a word comes twice: until then the few slots given
  // an id wait in `first_`, so that a column of words that never repeat
  // allocates nothing per slot.
  std::vector<uint16_t> ids_;
  std::vector<std::pair<size_t, uint16_t>> first_;
  std::deque<Entry> entries_;  // id - 1; entries never move
  std::unordered_map<std::string, uint16_t, Hash, std::equal_to<>> by_text_;
  size_t bytes_ = 0;
  size_t repeats_ = 0;  // ids given to a text already held
  bool stopped_ = false;
};

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_SORT_WORD_DICTIONARY_H_
