// The length in tokens of every full-text entry, held in memory per
// connection, for ranking a word that most of a large app's records hold.
//
// BM25 weighs each hit by its entry's length, which FTS5 reads from the
// index's own table with a lookup per row: a second for a million hits. Here
// the lengths are read once in one sequential pass and kept with the
// connection. The connection's own writes forget the lengths of the rows they
// touch as they happen (an update hook on the table of lengths), so a length
// held is always the committed one or none: a forgotten row is looked up again
// until enough are forgotten to read them all afresh. A commit of another
// connection to the same file (PRAGMA data_version) drops them all.
//
// The connection's update hook is this class's: nothing else of the program
// sets one. Used only while holding the connection (the DB's lock), as every
// use of a connection is.
#ifndef ORVANE_SEARCH_ENTRY_LENGTHS_H_
#define ORVANE_SEARCH_ENTRY_LENGTHS_H_

#include <cstdint>
#include <vector>

#include "appdb/sqlite.h"
#include "base/error.h"

struct sqlite3;

namespace orvane::search {

class EntryLengths {
 public:
  // How many lengths a walk over the hits of an index of `entries` rows looks
  // up one by one before every length is read for it: a rare word never pays
  // for the pass over them all. Indexes whose rowids stay below 20,000 look
  // every length up.
  static int64_t LookupsBeforeFill(int64_t entries);
  // Tests have indexes of any size hold their lengths from the first lookup.
  static void HoldSmallIndexesForTesting(bool on);

  // The lengths held for the connection of `tx`, current for its snapshot;
  // with `fill`, read first when none are (or too many were forgotten since).
  // Null when none are held and `fill` is false, and when the index is small,
  // inside a transaction that writes (what it read could be rolled back
  // unseen) or too sparse in rowids to hold cheaply. `db` is the
  // transaction's connection. May run while a statement of `tx` is stepping.
  static base::Result<const EntryLengths*> For(appdb::Tx& tx, sqlite3* db,
                                               bool fill);

  // The entry's length, or -1 when it is not held.
  int Get(int64_t rowid) const {
    if (rowid < 0 || static_cast<uint64_t>(rowid) >= lengths_.size()) {
      return -1;
    }
    uint16_t n = lengths_[static_cast<size_t>(rowid)];
    return n == kUnknown ? -1 : n;
  }

 private:
  // Not held: forgotten, no entry, or too long for 16 bits.
  static constexpr uint16_t kUnknown = 0xffff;

  // The update hook (sqlite3_update_hook's callback).
  static void Forget(void* self, int op, const char* db, const char* table,
                     long long rowid);
  // Reads every length, the rowids being at most `last`.
  base::Status Fill(appdb::Tx& tx, int64_t last);
  bool Stale() const;

  std::vector<uint16_t> lengths_;  // by rowid
  bool filled_ = false;
  bool sparse_ = false;   // filled, but not held: too sparse
  size_t held_ = 0;       // rows read by the last fill
  size_t forgotten_ = 0;  // writes since
  int64_t data_version_ = -1;
};

}  // namespace orvane::search

#endif  // ORVANE_SEARCH_ENTRY_LENGTHS_H_
