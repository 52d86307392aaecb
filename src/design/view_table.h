// The records of one type as columns, for computing views over many records
// without decoding every record for every request.
//
// A table holds one slot per live record: its place in the store's listing
// order (update time, then row, both descending), its times, the text of its
// readers list (as an id) and, per loaded column, the id of its value in the
// column's dictionary of distinct values. A column is named like a filter
// field: "title", "createdAt" and "updatedAt" read the record itself, any
// other name the payload value under that key. JSON null and an absent key
// share entry 0 ("no value"); every entry keeps its value's canonical JSON and
// the readings the filter language and the view sort make of it (number, text
// form), so a condition is decided once per distinct value.
//
// Tables are built and changed by one owner at a time (view_index.h holds the
// lock); reads during a computation do not change them.
#ifndef ORVANE_DESIGN_VIEW_TABLE_H_
#define ORVANE_DESIGN_VIEW_TABLE_H_

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/large_array.h"
#include "design/sort_word_dictionary.h"
#include "model/document.h"

namespace orvane::design {

// One distinct value of a column.
struct ColumnEntry {
  uint32_t json_off = 0, json_len = 0;  // canonical JSON in the arena
  uint32_t text_off = 0, text_len = 0;  // the text form (ValueText)
  double number = 0;                    // when has_number
  json::Type type = json::Type::kNull;  // kNull: no value
  bool has_number = false;
  // A record time of 0: a value for sorting and grouping, but missing to
  // filters.
  bool filter_missing = false;
};

// Where one entry stands under one way of reading a sort key (see
// view_sort.h): its class, its number (or option rank) and its word, kept
// with the column so that a sort over a million records does not work out a
// million places again for each request.
struct EntryPlace {
  double value = 0;  // the number, or the option rank
  uint32_t word_off = 0, word_len = 0;
  uint8_t cls = 2;    // SortPlace::Class
  bool held = false;  // the word is in the cache's own words, not the
                      // column's sort words
};

struct PlaceCache {
  std::string key;                 // the way of reading
  std::vector<EntryPlace> places;  // per entry, extended as entries come
  std::string held_words;
};

class ValueColumn {
 public:
  ValueColumn();
  // A copy of the values; caches are not copied.
  ValueColumn(const ValueColumn& other);
  ValueColumn& operator=(const ValueColumn&) = delete;

  const std::string& name() const { return name_; }
  size_t entry_count() const { return entries_.size(); }
  const ColumnEntry& entry(uint32_t id) const { return entries_[id]; }
  std::string_view JsonOf(uint32_t id) const {
    const ColumnEntry& e = entries_[id];
    return std::string_view(arena_.data() + e.json_off, e.json_len);
  }
  std::string_view TextOf(uint32_t id) const {
    const ColumnEntry& e = entries_[id];
    return std::string_view(arena_.data() + e.text_off, e.text_len);
  }
  // The value itself (parsed from its JSON); null for entry 0.
  json::Value ValueOf(uint32_t id) const;
  // The sort word of the text form (its collation key, collation.h), worked
  // out once per entry on first use; as offset and length in WordTexts(), valid
  // while no entry is added.
  std::string_view WordOf(uint32_t id);
  std::pair<uint32_t, uint32_t> WordSpan(uint32_t id);
  std::string_view WordTexts() const { return word_arena_; }

  // The place cache of a way of reading (at most two are kept; the older
  // goes).
  PlaceCache& Places(const std::string& key);
  // The decisions of one condition per entry, extended as entries come (at
  // most eight conditions are kept; the oldest goes). `key` names the
  // condition.
  std::shared_ptr<std::vector<uint8_t>> Decisions(const std::string& key);

  uint32_t id(size_t slot) const { return ids_[slot]; }
  std::span<const uint32_t> ids() const { return ids_; }

  // From how many entries on a column of mostly distinct values stops
  // looking values up (tests lower it; the default is 50,000).
  static void SetDistinctFromForTesting(size_t entries);

  // Gives the slot another value (null: none). For columns made for one
  // computation from a copy of a table's column.
  void Assign(size_t slot, const json::Value* value) {
    ids_[slot] = Intern(value);
  }

 private:
  friend class RecordTable;
  uint32_t Intern(const json::Value* value, bool record_time_zero = false);
  uint32_t Lookup(std::string_view json) const;
  void Rehash(size_t capacity);

  std::string name_;
  base::LargeArray<ColumnEntry> entries_;
  std::string arena_;
  // Open addressing: entry id + 1, 0 empty. A column whose values are mostly
  // distinct (titles, amounts) stops looking values up: every value gets an
  // entry of its own, and the table is dropped.
  std::vector<uint32_t> hash_;
  bool dedupe_ = true;
  size_t interned_ = 0;
  size_t expected_slots_ = 0;       // a hint of the table being built
  base::LargeArray<uint32_t> ids_;  // per slot
  std::vector<uint32_t> word_off_, word_len_;
  std::string word_arena_;
  std::vector<std::unique_ptr<PlaceCache>> place_caches_;
  std::vector<std::pair<std::string, std::shared_ptr<std::vector<uint8_t>>>>
      decisions_;
};

// A sort key over every slot, for a field read plainly (no option ranks, no
// retired option words) that the table holds no column of: sorting a million
// records by a long text then holds a few bytes per record instead of every
// distinct text. Per slot: the class of its place, an 8-byte prefix that
// orders like the place (a finite number's bits, or the first bytes of the
// sort word (the text's collation key, collation.h), big-endian) and the
// word's length up to 8 (kLonger beyond). Two words longer than their equal
// prefixes are told apart by their whole words: those of a field with few of
// them from the column's dictionary, the others read through the table's word
// source.
class SortColumn {
 public:
  static constexpr uint8_t kLonger = 9;

  const std::string& name() const { return name_; }
  uint8_t cls(size_t slot) const { return meta_[slot] >> 4; }
  uint8_t len(size_t slot) const { return meta_[slot] & 0x0f; }
  uint64_t key(size_t slot) const { return key_[slot]; }
  // A slot's place from its value (null: no value).
  void Set(size_t slot, const json::Value* value);
  // The same as Set with a JSON string of that text.
  void SetText(size_t slot, std::string_view text);
  // The prefix and length of a sort word, and of a number.
  static uint64_t WordKey(std::string_view word, uint8_t* len);
  static uint64_t NumberKey(double d);
  static double NumberOf(uint64_t key);
  // The id of a slot's whole word in the column's dictionary of the few
  // words longer than the prefix (0: none); slots of one id hold one word.
  uint16_t word_id(size_t slot) const { return words_.id(slot); }
  // The whole word of an id other than 0.
  std::string_view DictionaryWord(uint16_t id) const { return words_.Word(id); }
  // The whole word of a slot read before (RecordTable::WholeWord) and kept
  // since, while the slot's value stays; nullopt otherwise. The view stays
  // valid until a value is set.
  std::optional<std::string_view> HeldWord(size_t slot) const {
    const char* at = HeldAt(slot);
    if (at == nullptr) return std::nullopt;
    uint16_t n = 0;
    std::memcpy(&n, at, sizeof n);
    return std::string_view(at + sizeof n, n);
  }

 private:
  friend class RecordTable;
  // Sets a slot's place; `text` is the value's text when it has a word.
  void SetPlace(size_t slot, uint8_t cls, uint64_t key, uint8_t len,
                std::string_view text);
  // Keeps a slot's whole word, unless it is too long to.
  void HoldWord(size_t slot, std::string_view word) const;
  // Where a slot's held word lies, or null.
  const char* HeldAt(size_t slot) const {
    if (!held_at_.empty()) {
      return slot < held_at_.size() ? held_at_[slot] : nullptr;
    }
    if (held_few_.empty()) return nullptr;
    auto it = held_few_.find(slot);
    return it == held_few_.end() ? nullptr : it->second;
  }
  // Forgets a slot's held word.
  void DropHeld(size_t slot);
  size_t HeldBytes() const { return held_blocks_.size() * kHeldBlock; }

  static constexpr size_t kHeldBlock = size_t{256} << 10;

  std::string name_;
  std::vector<uint64_t> key_;
  std::vector<uint8_t> meta_;
  SortWordDictionary words_;
  // Whole words read so far, kept for later requests: values such as
  // "Record 12" share every byte of the prefix, and a sort asked again would
  // read and collate the same hundreds of thousands of words again. Per slot,
  // where its word lies (a 2-byte length, then the word) in blocks that never
  // move; written while the table's single user computes a view (hence
  // mutable). A slot's word goes when its value is set, and all of them once
  // the words gone outweigh the words held. The places of the first few
  // words are kept by slot in `held_few_`: a sort whose prefixes rarely tie
  // reads a few dozen words, and a place for every slot would take 8 bytes
  // per record; past a share of the slots they move to `held_at_`, one per
  // slot.
  mutable std::unordered_map<size_t, const char*> held_few_;
  mutable std::vector<const char*> held_at_;
  mutable std::vector<std::unique_ptr<char[]>> held_blocks_;
  mutable size_t held_used_ = kHeldBlock;  // bytes used of the last block
  mutable size_t held_live_ = 0, held_gone_ = 0;  // bytes of words
};

// The rows a query admitted, as view_query.cc keeps them for the query's
// next page.
struct KeptRows;

// What a slot is made from. `rowid` orders slots: the docs rowid for tables of
// the store, a growing number for tables built from a list.
struct SlotRecord {
  int64_t rowid = 0;
  int64_t updated_at = 0;
  int64_t created_at = 0;
  std::string_view title;
  std::string_view readers_text;
  const json::Object* payload = nullptr;  // null: no payload
  // The store cannot decode the record (its fields then read as missing).
  std::optional<base::Error> broken;
};

class RecordTable {
 public:
  RecordTable() = default;
  RecordTable(const RecordTable&) = delete;
  RecordTable& operator=(const RecordTable&) = delete;

  size_t size() const { return rowid_.size(); }
  int64_t rowid(size_t slot) const { return rowid_[slot]; }
  int64_t updated_at(size_t slot) const { return updated_at_[slot]; }
  int64_t created_at(size_t slot) const { return created_at_[slot]; }
  bool live(size_t slot) const { return live_[slot] != 0; }
  uint32_t readers(size_t slot) const { return readers_[slot]; }
  const std::string& ReadersText(uint32_t id) const {
    return readers_texts_[id];
  }
  size_t readers_count() const { return readers_texts_.size(); }
  // The decoding failure of a slot's stored record, or null.
  const base::Error* Broken(size_t slot) const {
    return broken_.empty() ? nullptr : FindBroken(slot);
  }
  size_t live_count() const { return live_count_; }

  // The column of that name, or null when it is not loaded.
  ValueColumn* Find(std::string_view name);
  bool Has(std::string_view name) const;
  std::vector<std::string> ColumnNames() const;

  // ---- Building. ----

  // The names of the columns every record of this table gives a value for
  // from now on; columns already there are kept. Title and payload columns
  // of records already held read as missing until Fill sets them;
  // record-time columns are filled at once.
  void AddColumns(const std::vector<std::string>& names);
  // Appends (or, when the rowid is already there, replaces) a slot. A rowid
  // below the last one held makes the table out of order.
  void Put(const SlotRecord& record);
  // Sets one column's value of an existing slot (null: none).
  void FillValue(size_t slot, ValueColumn& column, const json::Value* value) {
    Changed();
    column.ids_[slot] = column.Intern(value);
  }
  // Fills the given (newly added, title or payload) columns of an existing
  // slot.
  void Fill(size_t slot, const std::vector<ValueColumn*>& columns,
            std::string_view title, const json::Object* payload);
  // Marks the slot of the rowid as gone; nothing when it is not held.
  void Remove(int64_t rowid);
  // The slot of a rowid, or -1.
  int64_t SlotOf(int64_t rowid) const;
  // True once rowids stopped growing (a new record took a smaller rowid than
  // one already held): the table must then be built again.
  bool out_of_order() const { return out_of_order_; }

  // How records equal under every sort key are ordered: by the store's
  // listing order (update time, then rowid, both descending), or, for a table
  // built from a list, by rowid ascending (the list's own order).
  bool positional() const { return positional_; }
  void set_positional(bool p) { positional_ = p; }

  // Room for `n` slots (building a table of a known size).
  void Reserve(size_t n);

  // Memory held, roughly, in bytes.
  size_t MemoryBytes() const;

  // ---- Sort keys per slot (see SortColumn). ----

  SortColumn* FindSort(std::string_view name);
  // Adds the sort key of a name (title, a record time or a content field);
  // record times are set at once, the others are none until FillSort.
  SortColumn& AddSort(const std::string& name);
  void FillSort(size_t slot, SortColumn& column, const json::Value* value) {
    Changed();
    column.Set(slot, value);
  }
  // FillSort with a JSON string of that text, made for no value.
  void FillSortText(size_t slot, SortColumn& column, std::string_view text) {
    Changed();
    column.SetText(slot, text);
  }
  // The whole sort word (collation key) of a slot under a sort key, when its
  // prefix does not tell it apart (see SetWordSource). "" when it cannot be
  // read.
  std::string WholeWord(const SortColumn& column, size_t slot) const;
  using WordSource = std::function<std::optional<std::string>(
      const std::string& name, size_t slot)>;
  // How whole words are read: the value of a content field or the title of
  // a slot, as text (nullopt: none). Set by the table's owner.
  void SetWordSource(WordSource source) { word_source_ = std::move(source); }

  // ---- Rows kept between the pages of a query (view_query.cc). ----

  // The rows kept under a query's key, or null. Every change of the table's
  // slots or values drops them all; a few are kept at a time, the least
  // recently used going first.
  std::shared_ptr<KeptRows> FindKept(const std::string& key);
  void Keep(const std::string& key, std::shared_ptr<KeptRows> rows,
            size_t bytes);

  // ---- The rows file of a kept table (record_rows.h). ----

  // The table's slots [0, count) were written to the rows of `generation`;
  // none has changed since.
  void SetRows(uint64_t generation, size_t count);
  uint64_t rows_generation() const { return rows_generation_; }
  // Whether the rows file holds the slot's record as it stands.
  bool RowFresh(size_t slot) const {
    return slot < rows_stale_.size() && rows_stale_[slot] == 0;
  }

  // ---- Keeping a table between runs (view_table_io.cc). ----

  // Writes what the table holds (slots, readers, broken records and every
  // column's values and the sort words made so far; no other caches) to
  // `sink` in pieces; without `sort_words`, in the earlier form that held
  // none (tests of reading it).
  using Sink = std::function<base::Status(std::string_view)>;
  base::Status WriteTo(const Sink& sink, bool sort_words = true) const;
  // A table as WriteTo wrote it, read through `source` (which fills exactly
  // the bytes asked for). `limit` bounds what any one part may claim to
  // hold. Without `sort_words`, the earlier form, which did not keep the
  // columns' sort words. Sort words kept under another collation version
  // are dropped (made again when asked for). Errors: kInvalidArgument for
  // what WriteTo cannot have written.
  using Source = std::function<base::Status(char* out, size_t n)>;
  static base::Result<std::unique_ptr<RecordTable>> ReadFrom(
      const Source& source, uint64_t limit, bool sort_words = true);

 private:
  const base::Error* FindBroken(size_t slot) const;
  void Changed() {
    if (!kept_.empty()) kept_.clear();
  }
  uint32_t ReadersId(std::string_view text);
  void SetColumn(ValueColumn& c, size_t slot, const SlotRecord& record);

  // Per slot, as are each column's ids: a million records' worth each.
  base::LargeArray<int64_t> rowid_;
  base::LargeArray<int64_t> updated_at_;
  base::LargeArray<int64_t> created_at_;
  base::LargeArray<uint32_t> readers_;
  base::LargeArray<uint8_t> live_;
  std::map<size_t, base::Error> broken_;
  std::vector<std::string> readers_texts_;
  std::map<std::string, uint32_t, std::less<>> readers_ids_;
  std::vector<std::unique_ptr<ValueColumn>> columns_;
  std::vector<std::unique_ptr<SortColumn>> sorts_;
  WordSource word_source_;
  uint64_t rows_generation_ = 0;
  base::LargeArray<uint8_t> rows_stale_;  // per slot the rows file holds
  size_t live_count_ = 0;
  struct Kept {
    std::string key;
    std::shared_ptr<KeptRows> rows;
    size_t bytes = 0;
  };
  std::vector<Kept> kept_;  // the most recently used last
  bool out_of_order_ = false;
  bool positional_ = false;
};

// The readers list of a record as the store keeps it ("null" when absent).
std::string ReadersTextOf(const model::Document& doc);
// A slot record of a decoded record.
SlotRecord SlotRecordOf(int64_t rowid, const model::Document& doc,
                        const std::string& readers_text);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_VIEW_TABLE_H_
