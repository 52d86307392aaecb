#include "search/entry_lengths.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace orvane::search {
namespace {

// The connection's client data key.
constexpr char kKey[] = "orvane_entry_lengths";
// FTS5's table of entry lengths: per rowid, one varint per column.
constexpr char kTable[] = "docs_fts_docsize";

bool hold_small = false;

// One of SQLite's variable-length integers at `p` (at most `n` bytes):
// big-endian groups of seven bits, a set high bit meaning more follow. Sets
// `used` to the bytes read, 0 when they ran out.
uint64_t ReadVarint(const unsigned char* p, size_t n, size_t& used) {
  uint64_t v = 0;
  for (size_t i = 0; i < n && i < 9; ++i) {
    if (i == 8) {
      used = 9;
      return (v << 8) | p[i];
    }
    v = (v << 7) | (p[i] & 0x7f);
    if ((p[i] & 0x80) == 0) {
      used = i + 1;
      return v;
    }
  }
  used = 0;
  return 0;
}

}  // namespace

void EntryLengths::HoldSmallIndexesForTesting(bool on) { hold_small = on; }

int64_t EntryLengths::LookupsBeforeFill(int64_t entries) {
  return hold_small ? 1 : std::max<int64_t>(4096, entries / 16);
}

void EntryLengths::Forget(void* self, int, const char* db, const char* table,
                          long long rowid) {
  if (std::strcmp(table, kTable) != 0 || std::strcmp(db, "main") != 0) return;
  auto* lengths = static_cast<EntryLengths*>(self);
  if (rowid >= 0 && static_cast<uint64_t>(rowid) < lengths->lengths_.size()) {
    lengths->lengths_[static_cast<size_t>(rowid)] = kUnknown;
  }
  ++lengths->forgotten_;
}

bool EntryLengths::Stale() const {
  return !filled_ || forgotten_ > std::max<size_t>(1024, held_ / 16);
}

base::Result<const EntryLengths*> EntryLengths::For(appdb::Tx& tx, sqlite3* db,
                                                    bool fill) {
  auto* self = static_cast<EntryLengths*>(sqlite3_get_clientdata(db, kKey));
  if (self == nullptr) {
    auto* made = new EntryLengths();
    void* before = sqlite3_update_hook(db, &EntryLengths::Forget, made);
    if (before != nullptr) {
      // Someone else's hook: put it back and look lengths up.
      sqlite3_update_hook(db, nullptr, nullptr);
      delete made;
      return nullptr;
    }
    sqlite3_set_clientdata(
        db, kKey, made, [](void* p) { delete static_cast<EntryLengths*>(p); });
    self = made;
  }
  ORVANE_ASSIGN_OR_RETURN(std::optional<appdb::Row> version,
                          tx.QueryRow("PRAGMA data_version"));
  int64_t data_version = version ? version->Int64(0) : -1;
  if (data_version != self->data_version_) {
    // Another connection committed: any length may have changed.
    self->filled_ = false;
    self->data_version_ = data_version;
  }
  if (!self->Stale()) return self->sparse_ ? nullptr : self;
  // What a writing transaction reads may yet be rolled back, and a rollback
  // calls no hook.
  if (!fill || sqlite3_txn_state(db, "main") == SQLITE_TXN_WRITE) {
    return nullptr;
  }
  ORVANE_ASSIGN_OR_RETURN(std::optional<appdb::Row> last,
                          tx.QueryRow("SELECT max(id) FROM docs_fts_docsize"));
  if (!last || last->Int64(0) < (hold_small ? 1 : 20'000)) return nullptr;
  ORVANE_RETURN_IF_ERROR(self->Fill(tx, last->Int64(0)));
  return self->sparse_ ? nullptr : self;
}

base::Status EntryLengths::Fill(appdb::Tx& tx, int64_t last) {
  lengths_ = {};
  held_ = 0;
  forgotten_ = 0;
  filled_ = true;
  // Rowids far beyond the entries there are (records removed in bulk) would
  // cost more memory than the lookups they save.
  sparse_ = last >= (int64_t{1} << 26);
  if (sparse_) return base::Ok();
  lengths_.assign(static_cast<size_t>(last) + 1, kUnknown);
  ORVANE_ASSIGN_OR_RETURN(
      appdb::Stmt rows,
      tx.Prepare("SELECT id, sz FROM docs_fts_docsize WHERE id >= 0"));
  while (true) {
    ORVANE_ASSIGN_OR_RETURN(bool has_row, rows.Step());
    if (!has_row) break;
    int64_t id = sqlite3_column_int64(rows.get(), 0);
    const auto* sz =
        static_cast<const unsigned char*>(sqlite3_column_blob(rows.get(), 1));
    size_t n = static_cast<size_t>(sqlite3_column_bytes(rows.get(), 1));
    if (static_cast<uint64_t>(id) >= lengths_.size()) continue;
    uint64_t total = 0;
    for (size_t at = 0, used = 0; at < n; at += used) {
      total += ReadVarint(sz + at, n - at, used);
      if (used == 0) break;
    }
    lengths_[static_cast<size_t>(id)] =
        total < kUnknown ? static_cast<uint16_t>(total) : kUnknown;
    ++held_;
  }
  if (lengths_.size() > 4 * held_ + (size_t{1} << 20)) {
    lengths_ = {};
    sparse_ = true;
  }
  return base::Ok();
}

}  // namespace orvane::search
