// The stored form of a record table: the table's own arrays as they lie in
// memory, each behind its length, in a fixed order. The form belongs to this
// build's layout of the table (ColumnEntry included); its version is kept by
// the caller's file header, which drops a table of another version. Each
// column's sort words (collation keys of its values, which a first sort of a
// million records spent about a fifth of its time making for 36,525 dates)
// are kept too, behind the collation version they were made under.
#include <cstring>
#include <type_traits>

#include "design/collation.h"
#include "design/view_table.h"

namespace orvane::design {
namespace {

// Gives each refusal made by the reader's own checks the kind kInvalidArgument and a common
// prefix. Failures of the source are passed on by ORVANE_RETURN_IF_ERROR instead and don't come
// through here.
base::Error Bad(std::string_view what) {
  return base::Error(base::ErrorKind::kInvalidArgument,
                     "stored record table: " + std::string(what));
}

// Writes the three shapes the stored form is made of: a bare value, a counted array and a counted
// text. In reads the same shapes, so a change to one needs the same change in the other. Only a
// reference to the sink is held, so the sink must outlive this object.
class Out {
 public:
  explicit Out(const RecordTable::Sink& sink) : sink_(sink) {}

  template <typename T>
  base::Status Value(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    return sink_(std::string_view(reinterpret_cast<const char*>(&v), sizeof v));
  }
  // The length in front counts elements, not bytes: three uint32_t values go out as an 8-byte 3
  // followed by 12 bytes. An empty array still writes its length, which keeps the reader in step.
  template <typename V>
  base::Status Array(const V& v) {
    using T = typename V::value_type;
    static_assert(std::is_trivially_copyable_v<T>);
    ORVANE_RETURN_IF_ERROR(Value(static_cast<uint64_t>(v.size())));
    return sink_(std::string_view(reinterpret_cast<const char*>(v.data()),
                                  v.size() * sizeof(T)));
  }
  base::Status Text(std::string_view s) {
    ORVANE_RETURN_IF_ERROR(Value(static_cast<uint64_t>(s.size())));
    return sink_(s);
  }

 private:
  const RecordTable::Sink& sink_;
};

class In {
 public:
  In(const RecordTable::Source& source, uint64_t limit)
      : source_(source), limit_(limit) {}

  template <typename T>
  base::Status Value(T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    return source_(reinterpret_cast<char*>(&v), sizeof v);
  }
  template <typename V>
  base::Status Array(V& v) {
    using T = typename V::value_type;
    uint64_t n = 0;
    ORVANE_RETURN_IF_ERROR(Value(n));
    // Checked before the resize, so a damaged length can't ask for a huge allocation. Dividing the
    // limit avoids the overflow that n * sizeof(T) could have: with a limit of 1000 and 8-byte
    // elements, 125 pass and 126 fail.
    if (n > limit_ / sizeof(T)) return base::Fail(Bad("an array too long"));
    v.resize(n);
    return source_(reinterpret_cast<char*>(v.data()), n * sizeof(T));
  }
  base::Status Text(std::string& s) {
    uint64_t n = 0;
    ORVANE_RETURN_IF_ERROR(Value(n));
    if (n > limit_) return base::Fail(Bad("a text too long"));
    s.resize(n);
    return source_(s.data(), n);
  }

 private:
  const RecordTable::Source& source_;
  uint64_t limit_;
};

}  // namespace

// ReadFrom takes the parts in exactly this order, and nothing in the stream names them, so both
// must change together. The first error from the sink ends the writing, with the earlier pieces
// already handed over. The hash tables of the columns are left out because ReadFrom rebuilds them
// from the entries.
base::Status RecordTable::WriteTo(const Sink& sink, bool sort_words) const {
  Out out(sink);
  ORVANE_RETURN_IF_ERROR(out.Value(static_cast<uint8_t>(positional_)));
  ORVANE_RETURN_IF_ERROR(out.Value(static_cast<uint8_t>(out_of_order_)));
  ORVANE_RETURN_IF_ERROR(out.Value(static_cast<uint64_t>(live_count_)));
  ORVANE_RETURN_IF_ERROR(out.Array(rowid_));
  ORVANE_RETURN_IF_ERROR(out.Array(updated_at_));
  ORVANE_RETURN_IF_ERROR(out.Array(created_at_));
  ORVANE_RETURN_IF_ERROR(out.Array(readers_));
  ORVANE_RETURN_IF_ERROR(out.Array(live_));
  ORVANE_RETURN_IF_ERROR(out.Value(rows_generation_));
  ORVANE_RETURN_IF_ERROR(out.Array(rows_stale_));
  ORVANE_RETURN_IF_ERROR(
      out.Value(static_cast<uint64_t>(readers_texts_.size())));
  // Written in id order without the ids: a text's position is the id that readers_ refers to.
  for (const std::string& t : readers_texts_)
    ORVANE_RETURN_IF_ERROR(out.Text(t));
  ORVANE_RETURN_IF_ERROR(out.Value(static_cast<uint64_t>(broken_.size())));
  for (const auto& [slot, err] : broken_) {
    ORVANE_RETURN_IF_ERROR(out.Value(static_cast<uint64_t>(slot)));
    ORVANE_RETURN_IF_ERROR(out.Value(static_cast<int32_t>(err.kind())));
    ORVANE_RETURN_IF_ERROR(out.Text(err.message()));
  }
  if (sort_words) ORVANE_RETURN_IF_ERROR(out.Text(CollationVersion()));
  ORVANE_RETURN_IF_ERROR(out.Value(static_cast<uint64_t>(columns_.size())));
  for (const auto& c : columns_) {
    ORVANE_RETURN_IF_ERROR(out.Text(c->name_));
    ORVANE_RETURN_IF_ERROR(out.Value(static_cast<uint8_t>(c->dedupe_)));
    ORVANE_RETURN_IF_ERROR(out.Value(static_cast<uint64_t>(c->interned_)));
    ORVANE_RETURN_IF_ERROR(out.Array(c->entries_));
    ORVANE_RETURN_IF_ERROR(out.Text(c->arena_));
    ORVANE_RETURN_IF_ERROR(out.Array(c->ids_));
    // Must match the flag given to ReadFrom, since nothing in the stream says whether the words
    // follow.
    if (!sort_words) continue;
    // These two may be shorter than entries_, as words are worked out on first use; ReadFrom
    // accepts that.
    ORVANE_RETURN_IF_ERROR(out.Array(c->word_off_));
    ORVANE_RETURN_IF_ERROR(out.Array(c->word_len_));
    ORVANE_RETURN_IF_ERROR(out.Text(c->word_arena_));
  }
  return base::Ok();
}

// Fills a fresh table and hands it over only once every check has passed, so a failure part way
// drops what was read. The word source isn't stored, so the owner has to set it again.
base::Result<std::unique_ptr<RecordTable>> RecordTable::ReadFrom(
    const Source& source, uint64_t limit, bool sort_words) {
  In in(source, limit);
  auto t = std::make_unique<RecordTable>();
  uint8_t positional = 0, out_of_order = 0;
  uint64_t live_count = 0;
  ORVANE_RETURN_IF_ERROR(in.Value(positional));
  ORVANE_RETURN_IF_ERROR(in.Value(out_of_order));
  ORVANE_RETURN_IF_ERROR(in.Value(live_count));
  t->positional_ = positional != 0;
  t->out_of_order_ = out_of_order != 0;
  ORVANE_RETURN_IF_ERROR(in.Array(t->rowid_));
  ORVANE_RETURN_IF_ERROR(in.Array(t->updated_at_));
  ORVANE_RETURN_IF_ERROR(in.Array(t->created_at_));
  ORVANE_RETURN_IF_ERROR(in.Array(t->readers_));
  ORVANE_RETURN_IF_ERROR(in.Array(t->live_));
  ORVANE_RETURN_IF_ERROR(in.Value(t->rows_generation_));
  ORVANE_RETURN_IF_ERROR(in.Array(t->rows_stale_));
  const size_t slots = t->rowid_.size();
  // Fewer is fine: RowFresh takes a slot beyond the end of rows_stale_ as not held by the rows
  // file.
  if (t->rows_stale_.size() > slots) {
    return base::Fail(Bad("more rows than slots"));
  }
  if (t->updated_at_.size() != slots || t->created_at_.size() != slots ||
      t->readers_.size() != slots || t->live_.size() != slots) {
    return base::Fail(Bad("slot arrays of different lengths"));
  }
  size_t live = 0;
  // Counted again rather than taken on trust; flags of 1, 0, 1 need a stored count of 2.
  for (uint8_t l : t->live_) live += l != 0;
  if (live != live_count) return base::Fail(Bad("live slots miscounted"));
  t->live_count_ = live;
  uint64_t n = 0;
  ORVANE_RETURN_IF_ERROR(in.Value(n));
  if (n > slots + 1) return base::Fail(Bad("too many readers lists"));
  for (uint64_t i = 0; i < n; ++i) {
    std::string text;
    ORVANE_RETURN_IF_ERROR(in.Text(text));
    t->ReadersId(text);
  }
  // A repeated text would leave fewer texts than were read, and the ids in readers_ would no
  // longer match their positions.
  if (t->readers_texts_.size() != n) {
    return base::Fail(Bad("a readers list twice"));
  }
  for (uint32_t r : t->readers_)
    if (r >= n) return base::Fail(Bad("a slot's readers out of range"));
  ORVANE_RETURN_IF_ERROR(in.Value(n));
  if (n > slots) return base::Fail(Bad("too many broken records"));
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t slot = 0;
    int32_t kind = 0;
    std::string message;
    ORVANE_RETURN_IF_ERROR(in.Value(slot));
    ORVANE_RETURN_IF_ERROR(in.Value(kind));
    ORVANE_RETURN_IF_ERROR(in.Text(message));
    // The kind is checked before the cast to ErrorKind. kUnavailable serves as the upper bound, so
    // a kind numbered above it would be refused here until the bound is moved.
    if (slot >= slots || kind < 0 ||
        kind > static_cast<int32_t>(base::ErrorKind::kUnavailable)) {
      return base::Fail(Bad("a broken record out of range"));
    }
    t->broken_.insert_or_assign(
        static_cast<size_t>(slot),
        base::Error(static_cast<base::ErrorKind>(kind), std::move(message)));
  }
  std::string collation;
  if (sort_words) ORVANE_RETURN_IF_ERROR(in.Text(collation));
  // Keys made under different collation versions can't be compared with each other, so the stored
  // words count only when the version matches exactly.
  const bool words_usable = sort_words && collation == CollationVersion();
  ORVANE_RETURN_IF_ERROR(in.Value(n));
  if (n > 4096) return base::Fail(Bad("too many columns"));
  for (uint64_t i = 0; i < n; ++i) {
    auto c = std::make_unique<ValueColumn>();
    uint8_t dedupe = 0;
    uint64_t interned = 0;
    ORVANE_RETURN_IF_ERROR(in.Text(c->name_));
    ORVANE_RETURN_IF_ERROR(in.Value(dedupe));
    ORVANE_RETURN_IF_ERROR(in.Value(interned));
    ORVANE_RETURN_IF_ERROR(in.Array(c->entries_));
    ORVANE_RETURN_IF_ERROR(in.Text(c->arena_));
    ORVANE_RETURN_IF_ERROR(in.Array(c->ids_));
    // Entry 0 stands for "no value", so even a column without values has one entry.
    if (c->entries_.empty() || c->ids_.size() != slots) {
      return base::Fail(Bad("a column of the wrong size"));
    }
    // The words are read even when they will be dropped, because the source only moves forward and
    // the next column lies behind them.
    if (sort_words) {
      ORVANE_RETURN_IF_ERROR(in.Array(c->word_off_));
      ORVANE_RETURN_IF_ERROR(in.Array(c->word_len_));
      ORVANE_RETURN_IF_ERROR(in.Text(c->word_arena_));
      const uint64_t words = c->word_arena_.size();
      if (c->word_off_.size() != c->word_len_.size() ||
          c->word_off_.size() > c->entries_.size()) {
        return base::Fail(Bad("sort words of the wrong size"));
      }
      for (size_t id = 0; id < c->word_off_.size(); ++id) {
        // The first test makes the subtraction in the second one sound, and no sum of two 32-bit
        // numbers is formed that could wrap. With 100 bytes of words, offset 90 and length 10
        // pass, while length 11 fails.
        if (c->word_off_[id] > words ||
            c->word_len_[id] > words - c->word_off_[id]) {
          return base::Fail(Bad("a sort word outside its column"));
        }
      }
      if (!words_usable) {
        c->word_off_.clear();
        c->word_len_.clear();
        c->word_arena_.clear();
      }
    }
    const uint64_t arena = c->arena_.size();
    for (const ColumnEntry& e : c->entries_) {
      if (e.json_off > arena || e.json_len > arena - e.json_off ||
          e.text_off > arena || e.text_len > arena - e.text_off) {
        return base::Fail(Bad("a value outside its column"));
      }
    }
    // entry() and JsonOf() index entries_ without a check, so an id out of range has to be refused
    // here.
    for (uint32_t id : c->ids_)
      if (id >= c->entries_.size()) return base::Fail(Bad("a value unknown"));
    if (t->Has(c->name_)) return base::Fail(Bad("a column twice"));
    c->dedupe_ = dedupe != 0;
    c->interned_ = static_cast<size_t>(interned);
    if (c->dedupe_) {
      // A power of two at least twice the entry count, which keeps open addressing at most half
      // full: 8 entries get 16 places, 20 entries get 64.
      size_t cap = 16;
      while (cap < c->entries_.size() * 2) cap *= 2;
      c->Rehash(cap);
    } else {
      // A column that stopped looking values up gives each new value its own entry and needs no
      // table.
      c->hash_.clear();
    }
    t->columns_.push_back(std::move(c));
  }
  return t;
}

}  // namespace orvane::design
