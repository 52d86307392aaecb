/*
 * Holds records in memory column by column, so that views can filter and sort without reading each
 * document. RecordTable gives every rowid a slot, and that slot indexes all its vectors: times,
 * readers, value ids and sort keys. A ValueColumn stores each slot as the id of an interned value;
 * a SortColumn stores an eight-byte key that compares as an integer, with longer words looked up
 * through WholeWord. Put writes a record into all columns, while Remove empties its slot but
 * leaves it in place. New columns must be filled by the caller, except for the record times.
 */
#include "design/view_table.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

#include "design/collation.h"
#include "design/values.h"
#include "design/view_sort.h"
#include "model/canonical.h"

namespace orvane::design {
namespace {

// Entry count above which a column may stop looking for repeats; shared by all columns, hence
// atomic.
std::atomic<size_t> distinct_from{50000};

size_t HashOf(std::string_view s) { return std::hash<std::string_view>{}(s); }

// These names are read from the record's own times, not from its payload.
bool IsRecordTime(std::string_view name) {
  return name == "createdAt" || name == "updatedAt";
}

}  // namespace

void ValueColumn::SetDistinctFromForTesting(size_t entries) {
  distinct_from.store(entries);
}

ValueColumn::ValueColumn() {
  entries_.emplace_back();  // 0: no value
  // The capacity must be a power of two, since size minus one serves as the mask; doubling keeps
  // it so.
  Rehash(16);
}

// Leaves out the collation words, place caches and decisions: the copy works them out again when
// asked.
ValueColumn::ValueColumn(const ValueColumn& other)
    : name_(other.name_),
      entries_(other.entries_),
      arena_(other.arena_),
      hash_(other.hash_),
      dedupe_(other.dedupe_),
      interned_(other.interned_),
      expected_slots_(other.expected_slots_),
      ids_(other.ids_) {}

json::Value ValueColumn::ValueOf(uint32_t id) const {
  if (id == 0) return json::Value();
  auto v = json::Parse(JsonOf(id));
  return v ? std::move(*v) : json::Value();
}

// The view points into word_arena_, which grows when words of newly interned values are added, so
// don't keep it across an Intern and a later call.
std::string_view ValueColumn::WordOf(uint32_t id) {
  auto [off, len] = WordSpan(id);
  return std::string_view(word_arena_).substr(off, len);
}

// Keeps two caches and drops the one created first, however recently it was used. A returned
// reference stays good until its cache is dropped: with A and B kept, asking for C ends A.
PlaceCache& ValueColumn::Places(const std::string& key) {
  for (auto& c : place_caches_)
    if (c->key == key) return *c;
  if (place_caches_.size() >= 2) place_caches_.erase(place_caches_.begin());
  place_caches_.push_back(std::make_unique<PlaceCache>());
  place_caches_.back()->key = key;
  return *place_caches_.back();
}

// Keeps eight lists and drops the oldest. Shared ownership lets a caller go on using a list after
// it is dropped.
std::shared_ptr<std::vector<uint8_t>> ValueColumn::Decisions(
    const std::string& key) {
  for (auto& [k, d] : decisions_)
    if (k == key) return d;
  if (decisions_.size() >= 8) decisions_.erase(decisions_.begin());
  decisions_.emplace_back(key, std::make_shared<std::vector<uint8_t>>());
  return decisions_.back().second;
}

std::pair<uint32_t, uint32_t> ValueColumn::WordSpan(uint32_t id) {
  // Words are made for all entries still lacking one, in id order, so that both vectors can be
  // indexed by id.
  while (word_off_.size() < entries_.size()) {
    std::string word =
        CollationKey(TextOf(static_cast<uint32_t>(word_off_.size())));
    word_off_.push_back(static_cast<uint32_t>(word_arena_.size()));
    word_len_.push_back(static_cast<uint32_t>(word.size()));
    word_arena_ += word;
  }
  return {word_off_[id], word_len_[id]};
}

void ValueColumn::Rehash(size_t capacity) {
  hash_.assign(capacity, 0);
  const size_t mask = capacity - 1;
  for (uint32_t id = 1; id < entries_.size(); ++id) {
    // Linear probing: a taken place sends the id to the next one, wrapping at the end. It ends
    // only because the capacity exceeds the number of entries.
    size_t h = HashOf(JsonOf(id)) & mask;
    while (hash_[h] != 0) h = (h + 1) & mask;
    // Stored as id + 1, since 0 marks an empty place.
    hash_[h] = id + 1;
  }
}

uint32_t ValueColumn::Lookup(std::string_view json) const {
  // Must come first: once repeats are no longer looked for, hash_ is empty and the mask below
  // would be meaningless. 0 means not found, as id 0 is never in the hash.
  if (!dedupe_) return 0;
  const size_t mask = hash_.size() - 1;
  size_t h = HashOf(json) & mask;
  while (hash_[h] != 0) {
    uint32_t id = hash_[h] - 1;
    if (JsonOf(id) == json) return id;
    h = (h + 1) & mask;
  }
  return 0;
}

// Returns the id of an equal value already stored, or appends a new entry. Values are matched by
// canonical JSON, and null or an absent value is id 0.
uint32_t ValueColumn::Intern(const json::Value* value, bool record_time_zero) {
  if (value == nullptr || value->is_null()) return 0;
  // One buffer per thread: building a table interns millions of values.
  thread_local std::string canonical;
  canonical.clear();
  // No JSON text begins with "~", so a zero record time gets its own entry, the one marked
  // filter_missing.
  if (record_time_zero) canonical += '~';  // apart from a real 0
  json::AppendCanonical(canonical, *value);
  ++interned_;
  if (uint32_t id = Lookup(canonical); id != 0) return id;
  // Gives up on repeats when more than half of the values seen were distinct. With 50,001 entries,
  // 90,000 values interned stop it (100,002 > 90,000) but 200,000 do not. Afterwards equal values
  // can have different ids, so differing ids don't prove differing values.
  if (dedupe_ && entries_.size() > distinct_from.load() &&
      entries_.size() * 2 > interned_) {
    dedupe_ = false;
    // Swapping with an empty vector releases the memory, which clear() would not.
    std::vector<uint32_t>().swap(hash_);
    // From here on about one entry per slot: make room once rather than
    // copying a million entries on every doubling.
    if (expected_slots_ > entries_.size()) {
      entries_.reserve(expected_slots_ + 1);
      // Average bytes per entry times the expected entries: 1,000,000 bytes in 50,001 entries
      // count as 19 each. The extra one is entry 0.
      arena_.reserve(arena_.size() / entries_.size() * (expected_slots_ + 1));
    }
  }
  ColumnEntry e;
  e.type = value->type();
  e.filter_missing = record_time_zero;
  e.json_off = static_cast<uint32_t>(arena_.size());
  e.json_len = static_cast<uint32_t>(canonical.size());
  arena_ += canonical;
  if (value->is_string()) {
    const std::string& text = value->as_string();
    if (canonical.size() == text.size() + 2) {
      // No escapes: the text is the JSON without its quotes.
      e.text_off = e.json_off + 1;
      e.text_len = static_cast<uint32_t>(text.size());
    } else {
      // With escapes the plain text is stored a second time: a"b has 3 bytes but its JSON has 6,
      // not 5.
      e.text_off = static_cast<uint32_t>(arena_.size());
      e.text_len = static_cast<uint32_t>(text.size());
      arena_ += text;
    }
  } else if (value->is_number() || value->is_bool()) {
    // The JSON itself is the text, less the "~" mark: "~0" reads as "0".
    e.text_off = e.json_off + (record_time_zero ? 1 : 0);
    e.text_len = e.json_len - (record_time_zero ? 1 : 0);
  } else {
    std::string text = ValueText(value);
    e.text_off = static_cast<uint32_t>(arena_.size());
    e.text_len = static_cast<uint32_t>(text.size());
    arena_ += text;
  }
  // Worked out once per entry; a string that reads as a number has one too.
  if (std::optional<double> n = ToNumber(*value)) {
    e.has_number = true;
    e.number = *n;
  }
  entries_.push_back(e);
  const uint32_t id = static_cast<uint32_t>(entries_.size() - 1);
  if (!dedupe_) return id;
  // Keeps the hash at most half full, so probing always meets an empty place: with 16 places the
  // ninth entry, counting entry 0, doubles it to 32. Rehash also enters the new value, which is
  // already in entries_.
  if (entries_.size() * 2 > hash_.size()) {
    Rehash(hash_.size() * 2);
  } else {
    const size_t mask = hash_.size() - 1;
    size_t h = HashOf(JsonOf(id)) & mask;
    while (hash_[h] != 0) h = (h + 1) & mask;
    hash_[h] = id + 1;
  }
  return id;
}

const base::Error* RecordTable::FindBroken(size_t slot) const {
  auto it = broken_.find(slot);
  return it == broken_.end() ? nullptr : &it->second;
}

ValueColumn* RecordTable::Find(std::string_view name) {
  for (auto& c : columns_)
    if (c->name_ == name) return c.get();
  return nullptr;
}

bool RecordTable::Has(std::string_view name) const {
  return std::any_of(columns_.begin(), columns_.end(),
                     [&](const auto& c) { return c->name_ == name; });
}

std::vector<std::string> RecordTable::ColumnNames() const {
  std::vector<std::string> out;
  for (const auto& c : columns_) out.push_back(c->name_);
  return out;
}

// A new column starts with no value in every slot. Record times are filled here; the title and
// payload fields wait for Fill or the next Put.
void RecordTable::AddColumns(const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    if (Has(n)) continue;
    Changed();
    auto c = std::make_unique<ValueColumn>();
    c->name_ = n;
    c->ids_.assign(size(), 0);
    const bool derived = IsRecordTime(n);
    columns_.push_back(std::move(c));
    if (!derived) continue;
    // Values the table already holds for every slot.
    ValueColumn& col = *columns_.back();
    for (size_t s = 0; s < size(); ++s) {
      if (!live(s)) continue;
      const int64_t t = n == "createdAt" ? created_at_[s] : updated_at_[s];
      json::Value v(t);
      // A time of 0 is marked as missing for filters.
      col.ids_[s] = col.Intern(&v, t == 0);
    }
  }
}

// Equal reader lists share one id, the index of their text in readers_texts_, so a slot keeps a
// number instead of the list.
uint32_t RecordTable::ReadersId(std::string_view text) {
  auto it = readers_ids_.find(text);
  if (it != readers_ids_.end()) return it->second;
  const uint32_t id = static_cast<uint32_t>(readers_texts_.size());
  readers_texts_.emplace_back(text);
  readers_ids_.emplace(std::string(text), id);
  return id;
}

void RecordTable::SetColumn(ValueColumn& c, size_t slot, const SlotRecord& r) {
  if (c.name_ == "title") {
    json::Value v{std::string(r.title)};
    c.ids_[slot] = c.Intern(&v);
  } else if (IsRecordTime(c.name_)) {
    const int64_t t = c.name_ == "createdAt" ? r.created_at : r.updated_at;
    json::Value v(t);
    c.ids_[slot] = c.Intern(&v, t == 0);
  } else {
    // A broken record keeps its title and times but has no payload values.
    c.ids_[slot] = r.payload != nullptr && !r.broken
                       ? c.Intern(r.payload->Find(c.name_))
                       : 0;
  }
}

// Maps doubles to integers whose unsigned order is the numeric order. 1.0 becomes
// 0xBFF0000000000000, -1.0 becomes 0x400FFFFFFFFFFFFF and -2.0 becomes 0x3FFFFFFFFFFFFFFF, so -2 <
// -1 < 1.
uint64_t SortColumn::NumberKey(double d) {
  // Otherwise -0 would get the key just below that of 0 and the two would not tie.
  if (d == 0) d = 0;  // -0 places as 0
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  // Negative numbers reverse, positive ones move above them.
  return (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
}

// Undoes NumberKey: a set top bit means zero or above.
double SortColumn::NumberOf(uint64_t key) {
  const uint64_t bits = (key >> 63) != 0 ? key & ~(uint64_t{1} << 63) : ~key;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Packs the first eight bytes with the first one highest, so that integers compare as the bytes
// do; "ab" gives 0x6162000000000000. The length tells "ab" from "ab" followed by a zero byte,
// which pack alike.
uint64_t SortColumn::WordKey(std::string_view word, uint8_t* len) {
  uint64_t k = 0;
  for (size_t i = 0; i < 8; ++i) {
    k <<= 8;
    if (i < word.size()) k |= static_cast<unsigned char>(word[i]);
  }
  *len = word.size() > 8 ? kLonger : static_cast<uint8_t>(word.size());
  return k;
}

void SortColumn::Set(size_t slot, const json::Value* value) {
  if (value == nullptr || value->is_null()) {
    SetPlace(slot, SortPlace::kNone, 0, 0, "");
  } else if (std::optional<double> n = ToNumber(*value)) {
    SetPlace(slot, SortPlace::kFirst, NumberKey(*n), 0, "");
  } else {
    std::string text = ValueText(value);
    uint8_t len = 0;
    // Only the first bytes of the key are kept; a ninth tells a key longer
    // than them.
    const uint64_t key = WordKey(CollationKeyPrefix(text, 9), &len);
    SetPlace(slot, SortPlace::kSecond, key, len, text);
  }
}

// Gives the place Set would give a JSON string, without building one. The two must stay in step,
// or titles would sort unlike other text.
void SortColumn::SetText(size_t slot, std::string_view text) {
  // As ToNumber and ValueText read a JSON string.
  if (std::optional<double> n = ParseNumberText(text)) {
    SetPlace(slot, SortPlace::kFirst, NumberKey(*n), 0, "");
    return;
  }
  uint8_t len = 0;
  const uint64_t key = WordKey(CollationKeyPrefix(text, 9), &len);
  SetPlace(slot, SortPlace::kSecond, key, len, text);
}

void SortColumn::SetPlace(size_t slot, uint8_t cls, uint64_t key, uint8_t len,
                          std::string_view text) {
  key_[slot] = key;
  // The class takes the high four bits and the length the low four: a three-byte word gives 0x13,
  // no value 0x20.
  meta_[slot] = static_cast<uint8_t>(cls << 4 | len);
  words_.Set(
      slot, key_.size(),
      len == kLonger ? std::optional<std::string_view>(text) : std::nullopt);
  // A held word belongs to the value just replaced; left there, WholeWord would return it for the
  // new one.
  if (HeldAt(slot) != nullptr) DropHeld(slot);
}

// The slot must hold a word. Its bytes stay in their block and are only counted as gone.
void SortColumn::DropHeld(size_t slot) {
  const size_t size = HeldWord(slot)->size();
  if (!held_at_.empty()) {
    held_at_[slot] = nullptr;
  } else {
    held_few_.erase(slot);
  }
  held_live_ -= size;
  held_gone_ += size;
  // Once gone bytes outweigh both the live ones and one block, everything is released, live words
  // included; WholeWord fetches those again.
  if (held_gone_ > held_live_ && held_gone_ > kHeldBlock) {
    std::unordered_map<size_t, const char*>().swap(held_few_);
    std::vector<const char*>().swap(held_at_);
    std::vector<std::unique_ptr<char[]>>().swap(held_blocks_);
    // Marks the block as full, so the next HoldWord allocates one before writing.
    held_used_ = kHeldBlock;
    held_live_ = held_gone_ = 0;
  }
}

void SortColumn::HoldWord(size_t slot, std::string_view word) const {
  const size_t need = sizeof(uint16_t) + word.size();
  // Such a word is just not held; WholeWord still returns it and fetches it anew each time.
  if (word.size() > UINT16_MAX || need > kHeldBlock || slot >= key_.size()) {
    return;
  }
  // Also true when the column has outgrown held_at_, which must reach every slot. With 3,200 slots
  // the switch comes once 100 words are held.
  if (held_at_.size() < key_.size() &&
      (!held_at_.empty() || held_few_.size() >= key_.size() / 32)) {
    // Many words held: a place per slot takes less than the map's entries.
    held_at_.resize(key_.size(), nullptr);
    for (const auto& [s, at] : held_few_) held_at_[s] = at;
    std::unordered_map<size_t, const char*>().swap(held_few_);
  }
  // A word is never split: if it does not fit, the rest of the block stays unused. Blocks don't
  // move, so stored pointers remain valid.
  if (held_used_ + need > kHeldBlock) {
    held_blocks_.push_back(std::make_unique_for_overwrite<char[]>(kHeldBlock));
    held_used_ = 0;
  }
  char* at = held_blocks_.back().get() + held_used_;
  const auto n = static_cast<uint16_t>(word.size());
  // Copied bytewise because the length may lie at an odd address: a three-byte word takes five
  // bytes.
  std::memcpy(at, &n, sizeof n);
  std::memcpy(at + sizeof n, word.data(), word.size());
  held_used_ += need;
  held_live_ += word.size();
  if (!held_at_.empty()) {
    held_at_[slot] = at;
  } else {
    held_few_[slot] = at;
  }
}

SortColumn* RecordTable::FindSort(std::string_view name) {
  for (auto& c : sorts_)
    if (c->name_ == name) return c.get();
  return nullptr;
}

// Returns the existing column if there is one. A new one has no value in any slot; only the record
// times are filled here.
SortColumn& RecordTable::AddSort(const std::string& name) {
  if (SortColumn* c = FindSort(name)) return *c;
  Changed();
  auto c = std::make_unique<SortColumn>();
  c->name_ = name;
  c->key_.assign(size(), 0);
  c->meta_.assign(size(), static_cast<uint8_t>(SortPlace::kNone << 4));
  if (IsRecordTime(name)) {
    for (size_t s = 0; s < size(); ++s) {
      if (!live(s)) continue;
      json::Value v(name == "createdAt" ? created_at_[s] : updated_at_[s]);
      c->Set(s, &v);
    }
  }
  sorts_.push_back(std::move(c));
  return *sorts_.back();
}

// Tries the column's dictionary, then the held words, then the word source, whose text is collated
// and held for the next call. Gives "" when no source is set or it has no text.
std::string RecordTable::WholeWord(const SortColumn& column,
                                   size_t slot) const {
  if (const uint16_t id = column.word_id(slot); id != 0) {
    return std::string(column.DictionaryWord(id));
  }
  if (std::optional<std::string_view> held = column.HeldWord(slot)) {
    return std::string(*held);
  }
  if (!word_source_) return "";
  std::optional<std::string> text = word_source_(column.name_, slot);
  if (!text) return "";
  std::string word = CollationKey(*text);
  column.HoldWord(slot, word);
  return word;
}

// Starts tracking afresh for the given generation: Put marks the slots it rewrites from here on.
void RecordTable::SetRows(uint64_t generation, size_t count) {
  rows_generation_ = generation;
  rows_stale_.assign(count, 0);
}

void RecordTable::Put(const SlotRecord& r) {
  Changed();
  int64_t slot = SlotOf(r.rowid);
  if (slot < 0) {
    // SlotOf relies on rising rowids; one lower than the last, such as 5 after 9, makes it fall
    // back to a full search.
    if (!rowid_.empty() && r.rowid < rowid_.back()) out_of_order_ = true;
    slot = static_cast<int64_t>(rowid_.size());
    rowid_.push_back(r.rowid);
    updated_at_.push_back(0);
    created_at_.push_back(0);
    readers_.push_back(0);
    live_.push_back(0);
    for (auto& c : columns_) c->ids_.push_back(0);
  }
  const size_t s = static_cast<size_t>(slot);
  // A removed record put again takes its old slot and counts as live once more.
  if (!live_[s]) ++live_count_;
  live_[s] = 1;
  updated_at_[s] = r.updated_at;
  created_at_[s] = r.created_at;
  readers_[s] = ReadersId(r.readers_text);
  if (r.broken) {
    broken_.insert_or_assign(s, *r.broken);
  } else {
    broken_.erase(s);
  }
  for (auto& c : columns_) SetColumn(*c, s, r);
  // Slots added since SetRows lie past the end and are not marked.
  if (s < rows_stale_.size()) rows_stale_[s] = 1;
  for (auto& c : sorts_) {
    // Sort columns were not grown with the others above, and setting a place writes by index, so
    // this must come first.
    if (c->key_.size() <= s) {
      c->key_.resize(s + 1, 0);
      c->meta_.resize(s + 1, static_cast<uint8_t>(SortPlace::kNone << 4));
    }
    if (c->name_ == "title") {
      c->SetText(s, r.title);
      continue;
    }
    json::Value scratch;
    const json::Value* v = nullptr;
    if (IsRecordTime(c->name_)) {
      scratch =
          json::Value(c->name_ == "createdAt" ? r.created_at : r.updated_at);
      v = &scratch;
    } else if (r.payload != nullptr && !r.broken) {
      v = r.payload->Find(c->name_);
    }
    c->Set(s, v);
  }
}

// Fills chosen columns of an existing slot. Record times don't belong here: they would be looked
// up in the payload.
void RecordTable::Fill(size_t slot, const std::vector<ValueColumn*>& columns,
                       std::string_view title, const json::Object* payload) {
  Changed();
  for (ValueColumn* c : columns) {
    if (c->name_ == "title") {
      json::Value v{std::string(title)};
      c->ids_[slot] = c->Intern(&v);
    } else {
      c->ids_[slot] =
          payload != nullptr ? c->Intern(payload->Find(c->name_)) : 0;
    }
  }
}

void RecordTable::Remove(int64_t rowid) {
  Changed();
  int64_t slot = SlotOf(rowid);
  if (slot < 0) return;
  const size_t s = static_cast<size_t>(slot);
  // Removing the same rowid twice lowers the count only once.
  if (live_[s]) --live_count_;
  live_[s] = 0;
  broken_.erase(s);
  for (auto& c : columns_) c->ids_[s] = 0;
  for (auto& c : sorts_) c->Set(s, nullptr);
}

int64_t RecordTable::SlotOf(int64_t rowid) const {
  auto it = std::lower_bound(rowid_.begin(), rowid_.end(), rowid);
  // A removed record's slot is found too; live_ tells the difference.
  if (it != rowid_.end() && *it == rowid) return it - rowid_.begin();
  // A table out of order is searched in full.
  if (out_of_order_) {
    auto found = std::find(rowid_.begin(), rowid_.end(), rowid);
    if (found != rowid_.end()) return found - rowid_.begin();
  }
  return -1;
}

void RecordTable::Reserve(size_t n) {
  rowid_.reserve(n);
  updated_at_.reserve(n);
  created_at_.reserve(n);
  readers_.reserve(n);
  live_.reserve(n);
  for (auto& c : columns_) {
    c->ids_.reserve(n);
    // Intern uses this to make room when it stops looking for repeats. It reaches only columns
    // already added.
    c->expected_slots_ = n;
  }
}

std::shared_ptr<KeptRows> RecordTable::FindKept(const std::string& key) {
  for (size_t i = 0; i < kept_.size(); ++i) {
    if (kept_[i].key != key) continue;
    // Moves the hit to the back, so the front is the one unused for longest: a, b, c becomes b, c,
    // a.
    std::rotate(kept_.begin() + static_cast<std::ptrdiff_t>(i),
                kept_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                kept_.end());
    return kept_.back().rows;
  }
  return nullptr;
}

void RecordTable::Keep(const std::string& key, std::shared_ptr<KeptRows> rows,
                       size_t bytes) {
  // A view's filter, sort and viewer make a key: a few cover the views one
  // person pages through at a time.
  constexpr size_t kMostKept = 4;
  std::erase_if(kept_, [&](const Kept& k) { return k.key == key; });
  // Drops the least recently used rows; callers still holding them keep them alive.
  if (kept_.size() >= kMostKept) kept_.erase(kept_.begin());
  kept_.push_back(Kept{key, std::move(rows), bytes});
}

// An estimate from sizes, not capacities; reader texts, place caches and decisions are not
// counted.
size_t RecordTable::MemoryBytes() const {
  // Per slot: rowid and two times at 8 bytes, the readers id at 4 and the live mark at 1.
  size_t n = size() * (8 * 3 + 4 + 1) + rows_stale_.size();
  for (const auto& c : sorts_) {
    n += c->key_.size() * 9 + c->held_at_.size() * 8 +
         c->held_few_.size() * 32 + c->HeldBytes() + c->words_.MemoryBytes();
  }
  for (const Kept& k : kept_) n += k.key.size() + k.bytes;
  for (const auto& c : columns_) {
    n += c->ids_.size() * 4 + c->entries_.size() * sizeof(ColumnEntry) +
         c->arena_.size() + c->hash_.size() * 4 + c->word_arena_.size() +
         c->word_off_.size() * 8;
  }
  return n;
}

std::string ReadersTextOf(const model::Document& doc) {
  // No list gives "null" and an empty list "[]", so the two get different ids.
  if (!doc.security.readers) return "null";
  json::Array list;
  for (const std::string& r : *doc.security.readers) list.emplace_back(r);
  return json::WriteCanonical(json::Value(std::move(list)));
}

SlotRecord SlotRecordOf(int64_t rowid, const model::Document& doc,
                        const std::string& readers_text) {
  SlotRecord r;
  r.rowid = rowid;
  r.updated_at = doc.updated_at;
  r.created_at = doc.created_at;
  r.title = doc.title;
  r.readers_text = readers_text;
  // Points into doc, which must outlive the record's use.
  r.payload = doc.payload ? &*doc.payload : nullptr;
  return r;
}

}  // namespace orvane::design
