/*
 * Keeps one table of column values per record type in memory, so that views are computed without
 * reading every record again. Project notes each committed write in the type's dirty set; the next
 * WithTableSorting takes the type's lock, lets Current patch, load or build the table, and hands
 * it to the caller's function. With a key, tables and the rows they were built from are also kept
 * in files, written by Build, the saver thread and Close. TypeState::mu guards a table, and mu_
 * guards the map, the dirty sets and the counters. Where both are held, the type's lock is taken
 * first; taking them the other way round can deadlock.
 */
#include "design/view_index.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>

#include "base/log.h"
#include "base/sha256.h"
#include "design/grouping.h"
#include "design/values.h"
#include "documents/head_rows.h"
#include "documents/rowid_reads.h"

namespace orvane::design {
namespace {

// Meta and authors are decoded only to learn whether the store could; the
// common stored forms need no parsing.
base::Status Decodable(std::string_view meta, std::string_view readers,
                       std::string_view authors) {
  if (!(meta.empty() || meta == "null" || meta == "{}")) {
    ORVANE_RETURN_IF_ERROR(documents::DecodeObjectColumn(meta), "decode meta");
  }
  for (auto [text, what] : {std::pair{readers, "decode readers"},
                            std::pair{authors, "decode authors"}}) {
    // An empty text is not skipped here, unlike an empty meta: it goes to the decoder.
    if (text == "[]" || text == "null") continue;
    ORVANE_RETURN_IF_ERROR(documents::DecodeIdentityList(text), what);
  }
  return base::Ok();
}

// The payload is decoded before meta, readers and authors, so its error is the one kept when
// several are bad. A record that fails is put in the table all the same, with its error, and so
// still has a slot.
void PutRow(RecordTable& table, const documents::HeadSlot& row) {
  SlotRecord r;
  r.rowid = row.rowid;
  r.updated_at = row.updated_at;
  r.created_at = row.created_at;
  r.title = row.title;
  r.readers_text = row.readers;
  auto payload = documents::DecodeObjectColumn(row.payload);
  base::Status ok =
      payload.has_value()
          ? Decodable(row.meta, row.readers, row.authors)
          : base::Status(base::Fail(payload.error().Wrap("decode payload")));
  if (!ok) {
    r.broken = ok.error().Wrap("scan document");
  } else if (*payload) {
    // This points into the local `payload`, so Put has to run before the function returns.
    r.payload = &**payload;
  }
  table.Put(r);
}

// Does for a record loaded on its own what PutRow does for a row of a full read. The readers text
// is kept for a broken record too.
void PutLoaded(RecordTable& table, const documents::LoadedHead& l) {
  if (l.doc) {
    SlotRecord r = SlotRecordOf(l.rowid, *l.doc, l.readers);
    r.readers_text = l.readers;
    table.Put(r);
  } else {
    SlotRecord r;
    r.rowid = l.rowid;
    r.readers_text = l.readers;
    r.broken = l.doc.error();
    table.Put(r);
  }
}

// Keeps the order in which names were first added and drops repeats.
void AddName(std::vector<std::string>& out, const std::string& name) {
  if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
}

}  // namespace

// Returns one flag per distinct readers text, indexed by the table's readers id. A list shared by
// a thousand records is decoded and checked once.
std::vector<uint8_t> ReadableReaders(const RecordTable& table,
                                     const security::Identity& identity) {
  std::vector<uint8_t> out(table.readers_count(), 1);
  if (security::SeesAll(identity.role)) return out;
  for (uint32_t id = 0; id < table.readers_count(); ++id) {
    const std::string& text = table.ReadersText(id);
    // A record without a reader list is open to everyone, so its flag stays 1.
    if (text.empty() || text == "[]" || text == "null") continue;
    auto readers = documents::DecodeIdentityList(text);
    model::SecurityMeta meta;
    if (readers) meta.readers = std::move(*readers);
    // An undecodable list marks its records broken; they fail the listing
    // before readability matters.
    out[id] = readers && identity.CanRead(meta) ? 1 : 0;
  }
  return out;
}

// Answers views for one identity. It shares ownership of the index, so the index lives at least as
// long as its sources. held_ is set only while the caller's function runs, and pages_ collects
// what that function asks for.
class ViewIndex::IndexSource : public ViewSource {
 public:
  IndexSource(std::shared_ptr<ViewIndex> index, security::Identity identity)
      : index_(std::move(index)), identity_(std::move(identity)) {}

  base::Status WithTable(
      std::string_view type, const std::vector<std::string>& columns,
      const std::function<base::Status(
          RecordTable&, const std::vector<uint8_t>&)>& fn) override {
    return WithTableSorting(type, columns, {}, fn);
  }

  // Brings the table up to date, runs `fn` on it and only then reads the records of the chosen
  // pages. `fn` runs with the type's lock held, so other computations on that type wait for it,
  // and calling back into this type's table from `fn` would block. The maps handed to HeldRecords
  // must live until this returns.
  base::Status WithTableSorting(
      std::string_view type, const std::vector<std::string>& columns,
      const std::vector<std::string>& sort_only,
      const std::function<base::Status(
          RecordTable&, const std::vector<uint8_t>&)>& fn) override {
    const std::string name(type);
    std::shared_ptr<TypeState> st = index_->State(name);
    base::Status done = base::Ok();
    {
      std::lock_guard lock(st->mu);
      ORVANE_RETURN_IF_ERROR(index_->Current(name, *st, columns, sort_only));
      held_ = st;
      held_type_ = name;
      done = fn(*st->table, ReadableReaders(*st->table, identity_));
      held_ = nullptr;
      // Measured after `fn`, since bringing the table up to date and running `fn` can both make it
      // grow. The size is stored under mu_ because State adds up the sizes of all types without
      // taking their locks.
      const size_t bytes = st->table->MemoryBytes();
      std::lock_guard index_lock(index_->mu_);
      st->bytes = bytes;
    }
    // The records of the pages fn chose are read with the lock let go.
    std::vector<std::pair<HeldPage, std::map<int64_t, model::Document>*>> pages;
    // Emptied before the result is looked at, so that pages from a failed `fn` are not read by the
    // next call.
    pages.swap(pages_);
    if (!done) return done;
    for (auto& [page, out] : pages) {
      ORVANE_RETURN_IF_ERROR(index_->ReadHeld(page, *out));
    }
    return base::Ok();
  }

  // Reads the records as they are in the database now. Those deleted or not readable by this
  // identity are left out, so the map can hold fewer than were asked for. One record that does not
  // decode fails the whole call.
  base::Result<std::map<int64_t, model::Document>> Records(
      const std::vector<int64_t>& rowids) override {
    std::map<int64_t, model::Document> out;
    ORVANE_RETURN_IF_ERROR(
        InReads(rowids, [&](std::span<const int64_t> part) -> base::Status {
          ORVANE_ASSIGN_OR_RETURN(
              std::vector<documents::LoadedHead> heads,
              documents::LoadHeadsByRowid(*index_->db_, part));
          for (documents::LoadedHead& l : heads) {
            if (!l.doc) return base::Fail(l.doc.error());
            if (l.doc->deleted_at || !security::CanReadDoc(identity_, *l.doc))
              continue;
            out.emplace(l.rowid, std::move(*l.doc));
          }
          return base::Ok();
        }));
    return out;
  }

  base::Status HeldRecords(const RecordTable& table,
                           std::span<const uint32_t> slots,
                           std::map<int64_t, model::Document>& out) override {
    // Only the table now held can be read this way. For another table, or outside `fn`, this
    // answers Ok and leaves `out` as it was.
    if (held_ == nullptr || held_->table.get() != &table) return base::Ok();
    HeldPage& page = pages_.emplace_back(HeldPage{}, &out).first;
    index_->HoldPage(held_type_, held_, slots, page);
    return base::Ok();
  }

 private:
  std::shared_ptr<ViewIndex> index_;
  security::Identity identity_;
  // The type whose table WithTableSorting's fn is given, its lock held.
  std::shared_ptr<TypeState> held_;
  // Means something only while held_ is set; it is not cleared afterwards.
  std::string held_type_;
  // The pages HeldRecords took from it, with where their records go, read
  // once the lock is let go.
  std::vector<std::pair<HeldPage, std::map<int64_t, model::Document>*>> pages_;
};

// The first text of a kept table's file, and the version of its form: a
// build that lays out a table differently (ColumnEntry) counts it up. The
// form before the columns' sort words were kept is still read.
constexpr std::string_view kKeptMagic = "orvane record table";
constexpr uint32_t kKeptVersion = 3;
constexpr uint32_t kKeptWithoutSortWords = 2;

ViewIndex::ViewIndex(std::shared_ptr<appdb::DB> db, BundleLoader bundle,
                     Options options)
    : db_(std::move(db)), bundle_(std::move(bundle)), options_(options) {
  // Without a key nothing is kept on disk: SaveKept, LoadKept, Build, Rows and NoteUnsaved all
  // check key_ first. An in-memory database has no path to put the files beside.
  if (options_.keep_on_disk && !db_->Path().empty() &&
      db_->Path() != ":memory:") {
    key_ = appdb::SealKeyFor(db_->KeyParams());
  }
}

// Stops the saver but starts no save of its own; Close is what writes the unsaved tables.
ViewIndex::~ViewIndex() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  saver_cv_.notify_all();
  if (saver_.joinable()) {
    if (saver_.get_id() == std::this_thread::get_id()) {
      saver_.detach();
    } else {
      saver_.join();
    }
  }
}

// The folder sits beside the database: "a.db" gives "a.db-tables".
std::string ViewIndex::FolderOf(const std::string& db_path) {
  return db_path + "-tables";
}

// Hashing the type gives a valid file name whatever characters the type has. LoadKept compares the
// type stored in the file as well.
std::string ViewIndex::FileOf(const std::string& type) const {
  return FolderOf(db_->Path()) + "/" + base::Sha256Hex(type).substr(0, 32) +
         ".table";
}

// The caller must hold mu_. The first unsaved change starts the saver thread, which then waits for
// mu_ until the caller lets go. After closing no thread is started, so Close has none left to
// join.
void ViewIndex::NoteUnsaved(TypeState& st, size_t n) {
  st.unsaved += n;
  if (!key_ || closed_ || saver_.joinable()) return;
  saver_ = std::thread([this] { SaverLoop(); });
}

void ViewIndex::SaverLoop() {
  std::unique_lock lock(mu_);
  while (!closed_) {
    // The wait gives up mu_ while it sleeps. Waking early does no harm, as the counts are simply
    // checked sooner.
    saver_cv_.wait_for(lock, std::chrono::milliseconds(options_.save_check_ms));
    if (closed_) break;
    std::vector<std::pair<std::string, std::shared_ptr<TypeState>>> due;
    for (const auto& [type, st] : tables_) {
      if (st->unsaved >= options_.save_after_changes)
        due.emplace_back(type, st);
    }
    // SaveKept needs the type's lock, which must not be taken while mu_ is held. The copied
    // pointers keep each state alive even if State drops it from the map meanwhile.
    lock.unlock();
    for (const auto& [type, st] : due) {
      std::lock_guard st_lock(st->mu);
      // A failed save leaves the unsaved count as it was, so the type is due again at the next
      // check.
      if (auto saved = SaveKept(type, *st); !saved) {
        base::Logf("views", "keep the table of {} (continuing): {}", type,
                   saved.error().message());
      }
    }
    lock.lock();
  }
}

// Stops the saver first and then writes each table that still has unsaved changes. A second call
// does nothing. Saving may still rebuild a table, but with closed_ set that build does not save on
// its own.
void ViewIndex::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  saver_cv_.notify_all();
  if (saver_.joinable()) saver_.join();
  std::map<std::string, std::shared_ptr<TypeState>, std::less<>> copy;
  {
    std::lock_guard lock(mu_);
    copy = tables_;
  }
  for (const auto& [type, st] : copy) {
    std::lock_guard st_lock(st->mu);
    size_t unsaved = 0;
    {
      std::lock_guard lock(mu_);
      unsaved = st->unsaved;
    }
    if (unsaved == 0) continue;
    if (auto saved = SaveKept(type, *st); !saved) {
      base::Logf("views", "keep the table of {} (continuing): {}", type,
                 saved.error().message());
    }
  }
}

// Writes the table to its file; the caller must hold st.mu. The file has the magic, the version,
// the type, the revision's rowid and text, and then the table, and LoadKept reads them in that
// same order.
base::Status ViewIndex::SaveKept(const std::string& type, TypeState& st) {
  if (!key_ || st.table == nullptr) return base::Ok();
  // The newest revision first, the table brought up to date after: whatever
  // committed before that revision was noted before it was read and is in
  // the table; whatever commits later is read again from its revision.
  ORVANE_ASSIGN_OR_RETURN(std::optional<documents::RevisionMark> last,
                          documents::NewestRevision(*db_));
  ORVANE_RETURN_IF_ERROR(Current(type, st, {}));
  // Only changes counted up to here are taken off at the end. With 250 noted and 3 more arriving
  // during the write, 253 - 250 leaves 3 for the next save.
  size_t noted = 0;
  {
    std::lock_guard lock(mu_);
    noted = st.unsaved;
  }
  ORVANE_RETURN_IF_ERROR(MakeFolder());
  ORVANE_ASSIGN_OR_RETURN(appdb::SealedWriter w,
                          appdb::SealedWriter::Create(FileOf(type), *key_));
  auto sink = [&](std::string_view bytes) { return w.Append(bytes); };
  // A text is written as its length in 8 bytes, in the machine's byte order, followed by its
  // bytes.
  auto text = [&](std::string_view t) -> base::Status {
    const uint64_t n = t.size();
    ORVANE_RETURN_IF_ERROR(
        sink(std::string_view(reinterpret_cast<const char*>(&n), sizeof n)));
    return sink(t);
  };
  // Rowid 0 means that there was no revision yet. LoadKept then skips the comparison and asks for
  // every change after 0.
  const int64_t rowid = last ? last->rowid : 0;
  ORVANE_RETURN_IF_ERROR(text(kKeptMagic));
  ORVANE_RETURN_IF_ERROR(sink(std::string_view(
      reinterpret_cast<const char*>(&kKeptVersion), sizeof kKeptVersion)));
  ORVANE_RETURN_IF_ERROR(text(type));
  ORVANE_RETURN_IF_ERROR(sink(
      std::string_view(reinterpret_cast<const char*>(&rowid), sizeof rowid)));
  ORVANE_RETURN_IF_ERROR(text(last ? last->revision : std::string()));
  ORVANE_RETURN_IF_ERROR(st.table->WriteTo(sink));
  ORVANE_RETURN_IF_ERROR(w.Commit());
  // Rows of earlier builds (and parts of unfinished ones) are no table's now.
  RemoveOtherRows(type, st.table->rows_generation());
  std::lock_guard lock(mu_);
  // The smaller of the two is taken off so that the unsigned count cannot wrap below zero.
  st.unsaved -= std::min(noted, st.unsaved);
  return base::Ok();
}

// Answers true only with a table in st that has been patched up to the changes found. In every
// other case st.table is empty and the caller builds it from the database. The caller must hold
// st.mu.
bool ViewIndex::LoadKept(const std::string& type, TypeState& st) {
  if (!key_) return false;
  auto reader = appdb::SealedReader::Open(FileOf(type), *key_);
  if (!reader) {
    // A type that was never kept has no file, which is not worth a log line.
    if (!reader.error().Is(base::ErrorKind::kNotFound)) {
      base::Logf("views", "kept table of {} not used: {}", type,
                 reader.error().message());
    }
    return false;
  }
  uint64_t pos = 0;
  // Reads the file from front to back; `pos` is shared by the header reads and
  // RecordTable::ReadFrom, so their order matters.
  const RecordTable::Source source = [&](char* out, size_t n) -> base::Status {
    ORVANE_RETURN_IF_ERROR(reader->Read(pos, n, out));
    pos += n;
    return base::Ok();
  };
  auto text = [&](std::string& out) -> base::Status {
    uint64_t n = 0;
    ORVANE_RETURN_IF_ERROR(source(reinterpret_cast<char*>(&n), sizeof n));
    // Checked before the resize, so that a damaged length cannot ask for a huge buffer.
    if (n > 4096) {
      return base::Fail(base::ErrorKind::kInvalidArgument, "header too long");
    }
    out.resize(n);
    return source(out.data(), n);
  };
  // False means that the file does not fit this database or type, or that patching it is not
  // worthwhile; an error means that reading failed. Both end in the same reset below, but only the
  // error is logged.
  auto load = [&]() -> base::Result<bool> {
    std::string magic, stored_type, revision;
    uint32_t version = 0;
    int64_t rowid = 0;
    ORVANE_RETURN_IF_ERROR(text(magic));
    ORVANE_RETURN_IF_ERROR(
        source(reinterpret_cast<char*>(&version), sizeof version));
    // The version has to be known before anything after it is read.
    if (magic != kKeptMagic ||
        (version != kKeptVersion && version != kKeptWithoutSortWords)) {
      return false;
    }
    ORVANE_RETURN_IF_ERROR(text(stored_type));
    if (stored_type != type) return false;
    ORVANE_RETURN_IF_ERROR(
        source(reinterpret_cast<char*>(&rowid), sizeof rowid));
    ORVANE_RETURN_IF_ERROR(text(revision));
    // The same revision in the same place: the file was written from this
    // database's history, and every later change has a revision row after
    // it.
    if (rowid != 0) {
      ORVANE_ASSIGN_OR_RETURN(std::optional<std::string> at,
                              documents::RevisionAtRowid(*db_, rowid));
      if (!at || *at != revision) return false;
    }
    ORVANE_ASSIGN_OR_RETURN(
        std::unique_ptr<RecordTable> table,
        RecordTable::ReadFrom(source, reader->size(), version == kKeptVersion));
    // A quarter of the live records, but at least 2000: 20000 records allow 5000 changes, and 4000
    // records allow 2000. One more than the limit is asked for, which is enough to see that it was
    // passed.
    const size_t limit = std::max<size_t>(2000, table->live_count() / 4);
    ORVANE_ASSIGN_OR_RETURN(
        std::vector<std::string> changed,
        documents::RecordsChangedAfter(*db_, rowid, type, limit + 1));
    // Many changes at once (an import) are cheaper read as a whole.
    if (changed.size() > limit) return false;
    // Refresh patches st.table, so the table is put in place before it is known to be usable. The
    // reset after load() takes it out again on failure.
    st.table = std::move(table);
    if (version != kKeptVersion) {
      // Kept again in this build's form at the latest when the app closes.
      std::lock_guard lock(mu_);
      NoteUnsaved(st, 1);
    }
    if (changed.empty()) return true;
    std::set<std::string> uuids(changed.begin(), changed.end());
    bool rebuild = false;
    ORVANE_RETURN_IF_ERROR(Refresh(type, st, uuids, rebuild));
    if (rebuild) return false;
    std::lock_guard lock(mu_);
    NoteUnsaved(st, uuids.size());
    return true;
  };
  auto loaded = load();
  if (loaded && *loaded) ++loaded_;
  if (!loaded || !*loaded) {
    if (!loaded) {
      base::Logf("views", "kept table of {} not used: {}", type,
                 loaded.error().message());
    }
    st.table.reset();
    return false;
  }
  return true;
}

std::shared_ptr<ViewIndex> ViewIndex::New(std::shared_ptr<appdb::DB> db,
                                          BundleLoader bundle) {
  return New(std::move(db), std::move(bundle), Options{});
}

// Project and Source call weak_from_this and shared_from_this, which need the index to be owned by
// a shared_ptr.
std::shared_ptr<ViewIndex> ViewIndex::New(std::shared_ptr<appdb::DB> db,
                                          BundleLoader bundle,
                                          Options options) {
  return std::shared_ptr<ViewIndex>(
      new ViewIndex(std::move(db), std::move(bundle), options));
}

// Runs inside the write's transaction and only registers a callback, so a write does not wait for
// a table to be patched. A type nobody has asked for costs just the lookup.
base::Status ViewIndex::Project(appdb::Tx& tx, const model::Document& doc,
                                const model::Operation&) {
  {
    std::lock_guard lock(mu_);
    if (!tables_.contains(doc.type)) return base::Ok();
  }
  // A weak pointer, so that a transaction still open does not keep the index alive.
  std::weak_ptr<ViewIndex> weak = weak_from_this();
  tx.OnEnd([weak, type = doc.type, uuid = doc.uuid](bool committed) {
    // Noted only after the commit. Marked earlier, the uuid could be taken and the old row read,
    // with no mark left for the new one. A write rolled back changed nothing.
    if (!committed) return;
    if (auto self = weak.lock()) self->MarkDirty(type, uuid);
  });
  return base::Ok();
}

// Several writes to one record leave one uuid in the dirty set, but each counts as an unsaved
// change. A type dropped from the map needs no mark, because its next table starts afresh.
void ViewIndex::MarkDirty(const std::string& type, const std::string& uuid) {
  std::lock_guard lock(mu_);
  auto it = tables_.find(type);
  if (it == tables_.end()) return;
  it->second->dirty.insert(uuid);
  ++it->second->noted;
  NoteUnsaved(*it->second, 1);
}

std::unique_ptr<ViewSource> ViewIndex::Source(security::Identity identity) {
  return std::make_unique<IndexSource>(shared_from_this(), std::move(identity));
}

void ViewIndex::Clear() {
  std::lock_guard lock(mu_);
  tables_.clear();
}

// Each type's lock is taken after mu_ is let go, so this can wait for a build but does not stop
// writes from being noted meanwhile. A type without a table yet counts as 0 bytes.
std::map<std::string, size_t> ViewIndex::Tables() {
  std::map<std::string, std::shared_ptr<TypeState>, std::less<>> copy;
  {
    std::lock_guard lock(mu_);
    copy = tables_;
  }
  std::map<std::string, size_t> out;
  for (auto& [type, st] : copy) {
    std::lock_guard lock(st->mu);
    out[type] = st->table ? st->table->MemoryBytes() : 0;
  }
  return out;
}

// Finds or creates the type's state, marks it as the latest used and drops the least recently used
// others until both limits hold. With max_tables 2 and tables last used at 5 and 7, asking for a
// third drops the one at 5.
std::shared_ptr<ViewIndex::TypeState> ViewIndex::State(
    const std::string& type) {
  std::lock_guard lock(mu_);
  auto it = tables_.find(type);
  if (it == tables_.end()) {
    // Noted before anything is read, so that a write committing while the
    // table is built is read again afterwards.
    it = tables_.emplace(type, std::make_shared<TypeState>()).first;
  }
  it->second->used = ++clock_;
  auto total = [&] {
    size_t bytes = 0;
    for (const auto& [t, st] : tables_) bytes += st->bytes;
    return bytes;
  };
  while (tables_.size() > options_.max_tables || total() > options_.max_bytes) {
    auto oldest = tables_.end();
    for (auto t = tables_.begin(); t != tables_.end(); ++t) {
      // The state being asked for is never dropped, so a single table larger than max_bytes stays.
      if (t == it) continue;
      if (oldest == tables_.end() || t->second->used < oldest->second->used)
        oldest = t;
    }
    if (oldest == tables_.end()) break;
    tables_.erase(oldest);  // a computation holding it keeps its copy
  }
  // Erasing other entries of a std::map leaves `it` valid.
  return it->second;
}

// Gathers the columns used by all views of the type, so that the first build reads them in one
// pass. The derived lane is filled in first, so that a board without a grouping also gets its
// lane's column.
std::vector<std::string> ViewIndex::StartColumns(
    const std::string& type) const {
  std::vector<std::string> out;
  BundlePtr bundle = bundle_ ? bundle_() : nullptr;
  if (bundle == nullptr) return out;
  for (const auto& [name, view] : bundle->views) {
    if (view.document_type != type) continue;
    View effective = WithDerivedBoardLane(view, bundle.get());
    for (const std::string& c : ViewQueryColumns(effective, effective.filter))
      AddName(out, c);
  }
  return out;
}

// Makes the table hold the latest noted writes and the named columns; the caller must hold st.mu.
base::Status ViewIndex::Current(const std::string& type, TypeState& st,
                                const std::vector<std::string>& columns,
                                const std::vector<std::string>& sorts) {
  ORVANE_RETURN_IF_ERROR(CurrentColumns(type, st, columns));
  // Set on every call because loading or building puts a new table in place. The callback refers
  // to `st`, which owns the table, and to the index, so it must not be used after either is gone.
  st.table->SetWordSource(
      [this, &st, type](const std::string& name,
                        size_t slot) -> std::optional<std::string> {
        return WordOf(type, st, name, slot);
      });
  if (sorts.empty()) return base::Ok();
  return LoadSorts(type, st, sorts);
}

base::Status ViewIndex::CurrentColumns(
    const std::string& type, TypeState& st,
    const std::vector<std::string>& columns) {
  std::set<std::string> dirty;
  bool rebuild = false;
  {
    std::lock_guard lock(mu_);
    // Taken before anything is read: a write that commits during the reading marks its record
    // again for the next call.
    dirty.swap(st.dirty);
    rebuild = st.rebuild;
    st.rebuild = false;
  }
  if (st.table == nullptr && !st.file_tried) {
    // The file is tried once per state, so a file that cannot be used is not opened again on every
    // view.
    st.file_tried = true;
    LoadKept(type, st);
  }
  if (st.table != nullptr && !rebuild && !dirty.empty()) {
    // Many changes at once (an import) are cheaper read as a whole.
    if (dirty.size() > std::max<size_t>(2000, st.table->live_count() / 4)) {
      rebuild = true;
    } else {
      ORVANE_RETURN_IF_ERROR(Refresh(type, st, dirty, rebuild));
    }
  }
  if (st.table == nullptr || rebuild) {
    std::vector<std::string> names = StartColumns(type);
    if (st.table != nullptr) {
      // Keep what the table had learnt to hold.
      for (const std::string& c : st.table->ColumnNames()) AddName(names, c);
    }
    for (const std::string& c : columns) AddName(names, c);
    return Build(type, st, std::move(names));
  }
  // A new column alone does not need a rebuild: it is added to the table and filled.
  std::vector<std::string> missing;
  for (const std::string& c : columns)
    if (!st.table->Has(c)) AddName(missing, c);
  if (!missing.empty()) return LoadColumns(type, st, missing);
  return base::Ok();
}

// Reads every live record of the type into a new table. That table replaces the old one only when
// complete, so a failed read leaves st.table as it was. Trouble with the rows file is logged and
// does not fail the build.
base::Status ViewIndex::Build(const std::string& type, TypeState& st,
                              std::vector<std::string> columns) {
  auto table = std::make_unique<RecordTable>();
  table->AddColumns(columns);
  // The count reads only the type's index (trashed records included).
  ORVANE_ASSIGN_OR_RETURN(int64_t count,
                          documents::CountHeadsOfType(*db_, type));
  table->Reserve(static_cast<size_t>(count));
  // Each record's title and content go to a rows file as they are read, so
  // columns asked for later are read from it instead of from every record.
  std::optional<RowsWriter> rows;
  uint64_t generation = 0;
  if (key_) {
    // Two 32-bit draws make the upper and lower halves. The last bit is set so that the number is
    // never 0, which Rows takes to mean that there is no rows file.
    generation =
        std::random_device()() | uint64_t{std::random_device()()} << 32 | 1;
    base::Result<RowsWriter> made = base::Fail(base::ErrorKind::kIo, "");
    if (auto folder = MakeFolder(); !folder) {
      made = base::Fail(folder.error());
    } else {
      made = RowsWriter::Create(RowsFileOf(type, generation), *key_, type,
                                generation);
    }
    if (made) {
      rows.emplace(std::move(*made));
    } else {
      base::Logf("views", "keep the rows of {} (continuing): {}", type,
                 made.error().message());
    }
  }
  int64_t last = 0;
  for (;;) {
    // Each step starts after the last rowid read. With steps of 1000, 2500 records come as 1000,
    // 1000 and 500, and the short batch ends the loop; with exactly 2000, a third, empty batch
    // does.
    ORVANE_ASSIGN_OR_RETURN(
        std::vector<documents::HeadSlot> batch,
        documents::LiveHeadSlotsAfter(*db_, type, last, options_.step_rows));
    for (const documents::HeadSlot& row : batch) {
      PutRow(*table, row);
      if (!rows) continue;
      // Rows are added in the order of Put, so that a row's position in the file is its slot in
      // the table.
      if (auto added = rows->Add(row.title, row.payload); !added) {
        base::Logf("views", "keep the rows of {} (continuing): {}", type,
                   added.error().message());
        rows.reset();
      }
    }
    if (batch.size() < options_.step_rows) break;
    last = batch.back().rowid;
  }
  if (rows) {
    // If the counts differ, positions would not match slots, so the table is not tied to the file.
    if (auto done = rows->Commit(); done && rows->count() == table->size()) {
      table->SetRows(generation, table->size());
    } else if (!done) {
      base::Logf("views", "keep the rows of {} (continuing): {}", type,
                 done.error().message());
    }
  }
  st.table = std::move(table);
  // A reader still open belongs to the replaced table's file.
  st.rows.reset();
  ++built_;
  {
    std::lock_guard lock(mu_);
    // Enough to make the table due at the saver's next check, should the save below fail.
    NoteUnsaved(st, options_.save_after_changes);
    if (closed_) return base::Ok();
  }
  // Kept before the answer that needed it, so that a program stopped at any
  // moment after (killed included) reads the table back at its next start
  // instead of building it again. A failure leaves it to the saver.
  if (key_ && !st.saving) {
    st.saving = true;
    base::Status saved = SaveKept(type, st);
    st.saving = false;
    if (!saved) {
      base::Logf("views", "keep the table of {} (continuing): {}", type,
                 saved.error().message());
    }
  }
  return base::Ok();
}

// Reads the given records again and patches them into st.table. A record that is trashed or now
// has another type is removed, but still counts as found. `rebuild` is only ever set to true here,
// never cleared.
base::Status ViewIndex::Refresh(const std::string& type, TypeState& st,
                                const std::set<std::string>& uuids,
                                bool& rebuild) {
  std::vector<std::string> list(uuids.begin(), uuids.end());
  std::set<std::string> found;
  ORVANE_RETURN_IF_ERROR(
      InReads(list, [&](std::span<const std::string> part) -> base::Status {
        ORVANE_ASSIGN_OR_RETURN(std::vector<documents::LoadedHead> heads,
                                documents::LoadHeadsByUuid(*db_, part));
        for (const documents::LoadedHead& h : heads) {
          found.insert(h.uuid);
          if (h.type != type || h.trashed) {
            st.table->Remove(h.rowid);
            continue;
          }
          PutLoaded(*st.table, h);
        }
        return base::Ok();
      }));
  // A row gone without a write through the store, or a new row placed
  // before rows already held, cannot be patched in.
  if (found.size() != uuids.size() || st.table->out_of_order()) {
    rebuild = true;
  }
  return base::Ok();
}

// Calls `fn` with the title and content of each live record that is not broken, from the rows file
// where that is still current and otherwise from the database. `fn` may be called again for the
// same slot, so it has to overwrite what it stored before.
base::Status ViewIndex::EachRecord(const std::string& type, TypeState& st,
                                   const RecordFn& fn) {
  RecordTable& t = *st.table;
  std::vector<uint8_t> done(t.size(), 0);
  if (RowsReader* rows = Rows(type, st)) {
    auto scanned = rows->Scan(
        [&](size_t slot, std::string_view title, std::string_view payload) {
          // A record changed since the file was written is no longer fresh; its content has to
          // come from the database.
          if (slot >= t.size() || !t.RowFresh(slot) || !t.live(slot) ||
              t.Broken(slot)) {
            return;
          }
          fn(slot, title, payload);
          done[slot] = 1;
        });
    if (!scanned) {
      // What was read stands (the records as they are); the rest is read
      // from the database.
      base::Logf("views", "rows of {} not used: {}", type,
                 scanned.error().message());
      st.rows.reset();
      // Clearing the generation keeps later calls from opening the same file again.
      t.SetRows(0, 0);
    }
  }
  std::vector<int64_t> rest;
  for (size_t s = 0; s < t.size(); ++s) {
    if (t.live(s) && !t.Broken(s) && !done[s]) rest.push_back(t.rowid(s));
  }
  if (rest.empty()) return base::Ok();
  auto take = [&](const std::vector<documents::HeadContent>& rows) {
    for (const documents::HeadContent& row : rows) {
      const int64_t slot = t.SlotOf(row.rowid);
      // A negative slot is a record that the table does not hold, such as one added since it was
      // brought up to date.
      if (slot < 0 || t.Broken(static_cast<size_t>(slot))) continue;
      fn(static_cast<size_t>(slot), row.title, row.payload);
    }
  };
  // Above an eighth of the slots, reading the whole type in steps is chosen over reading by rowid:
  // with 8000 slots, from 1001 records on.
  if (rest.size() > t.size() / 8) {
    // Most records: the type's rows in steps.
    int64_t last = 0;
    for (;;) {
      ORVANE_ASSIGN_OR_RETURN(std::vector<documents::HeadContent> rows,
                              documents::LiveHeadContentsAfter(
                                  *db_, type, last, options_.step_rows));
      take(rows);
      if (rows.size() < options_.step_rows) break;
      last = rows.back().rowid;
    }
    return base::Ok();
  }
  return InReads(rest, [&](std::span<const int64_t> part) -> base::Status {
    ORVANE_ASSIGN_OR_RETURN(std::vector<documents::HeadContent> rows,
                            documents::HeadContentsOf(*db_, part));
    take(rows);
    return base::Ok();
  });
}

// Adds the columns and fills them for the records already in the table. The two times need no
// filling from content, since the table gets them with every record.
base::Status ViewIndex::LoadColumns(const std::string& type, TypeState& st,
                                    const std::vector<std::string>& names) {
  st.table->AddColumns(names);
  std::vector<ValueColumn*> added;
  for (const std::string& n : names) {
    if (n == "createdAt" || n == "updatedAt") continue;
    added.push_back(st.table->Find(n));
  }
  if (added.empty()) return base::Ok();
  return EachRecord(
      type, st,
      [&](size_t slot, std::string_view title, std::string_view payload) {
        for (ValueColumn* c : added) {
          // "title" means the record's own title, not a member of its content.
          if (c->name() == "title") {
            json::Value v{std::string(title)};
            st.table->FillValue(slot, *c, &v);
            continue;
          }
          auto v = MemberValue(payload, c->name());
          // Content that does not decode marks its slot broken when read.
          if (!v) continue;
          // A null pointer tells the table that the record has no such member.
          st.table->FillValue(slot, *c, *v ? &**v : nullptr);
        }
      });
}

// Loads what is needed to sort by fields of which the table holds no full column. A field already
// held as a column or as a sort column is skipped.
base::Status ViewIndex::LoadSorts(const std::string& type, TypeState& st,
                                  const std::vector<std::string>& names) {
  std::vector<SortColumn*> added;
  for (const std::string& n : names) {
    if (st.table->Has(n) || st.table->FindSort(n) != nullptr) continue;
    SortColumn& c = st.table->AddSort(n);
    // Pointers from earlier rounds are kept while AddSort runs again, so adding a sort column must
    // not move those already there.
    if (n != "createdAt" && n != "updatedAt") added.push_back(&c);
  }
  if (added.empty()) return base::Ok();
  return EachRecord(
      type, st,
      [&](size_t slot, std::string_view title, std::string_view payload) {
        // Content without escapes holds a string member's text as it is
        // between its quotes: no value is made for it.
        const bool plain = payload.find('\\') == std::string_view::npos;
        for (SortColumn* c : added) {
          if (c->name() == "title") {
            st.table->FillSortText(slot, *c, title);
            continue;
          }
          if (plain) {
            std::optional<std::string_view> text =
                MemberText(payload, c->name());
            // The member text "Oslo" is 6 characters with its quotes, and the 4 between them are
            // passed on. Numbers, lists and other values do not start with a quote and are decoded
            // below.
            if (text && text->size() >= 2 && text->front() == '"' &&
                text->back() == '"') {
              st.table->FillSortText(slot, *c,
                                     text->substr(1, text->size() - 2));
              continue;
            }
          }
          auto v = MemberValue(payload, c->name());
          if (!v) continue;
          st.table->FillSort(slot, *c, *v ? &**v : nullptr);
        }
      });
}

// Gives the full text of one record's sort field when the table asks for it through SetWordSource.
// Answers nothing when the row is gone, the content does not decode, or the member is absent or
// null.
std::optional<std::string> ViewIndex::WordOf(const std::string& type,
                                             TypeState& st,
                                             const std::string& name,
                                             size_t slot) {
  RecordTable& t = *st.table;
  std::string title, payload;
  bool read = false;
  if (RowsReader* rows = Rows(type, st); rows != nullptr && t.RowFresh(slot)) {
    // If the rows file cannot give the row, the database is asked instead.
    read = rows->Read(slot, title, payload).has_value();
  }
  if (!read) {
    auto row = documents::HeadContentAt(*db_, t.rowid(slot));
    if (!row || !*row) return std::nullopt;
    title = std::move((*row)->title);
    payload = std::move((*row)->payload);
  }
  if (name == "title") return title;
  auto v = MemberValue(payload, name);
  if (!v || !*v || (*v)->is_null()) return std::nullopt;
  return ValueText(&**v);
}

// Opens the table's rows file when first needed and keeps the reader for as long as the generation
// stays the same. The pointer is valid until st.rows is reset, so callers must not hold it past
// the type's lock.
RowsReader* ViewIndex::Rows(const std::string& type, TypeState& st) {
  const uint64_t generation = st.table->rows_generation();
  if (!key_ || generation == 0) return nullptr;
  if (st.rows && st.rows_generation == generation) return &*st.rows;
  st.rows.reset();
  auto opened =
      RowsReader::Open(RowsFileOf(type, generation), *key_, type, generation);
  if (!opened) {
    base::Logf("views", "rows of {} not used: {}", type,
               opened.error().message());
    // Without a generation the next call returns at once instead of failing and logging again.
    st.table->SetRows(0, 0);
    return nullptr;
  }
  st.rows.emplace(std::move(*opened));
  st.rows_generation = generation;
  return &*st.rows;
}

// The generation is written as 16 hex digits: 255 ends the name with "-00000000000000ff.rows".
std::string ViewIndex::RowsFileOf(const std::string& type,
                                  uint64_t generation) const {
  return FolderOf(db_->Path()) + "/" + base::Sha256Hex(type).substr(0, 32) +
         fmt::format("-{:016x}.rows", generation);
}

base::Status ViewIndex::MakeFolder() const {
  const std::string folder = FolderOf(db_->Path());
  // A folder that already exists counts as success, so this can be called before every write. Mode
  // 0700 gives access to the owner alone.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::Fail(base::ErrorKind::kIo,
                      "create " + folder + ": " + std::strerror(errno));
  }
  return base::Ok();
}

// Deletes the type's rows files except that of the given generation. With generation 0 the kept
// name matches no file that Build makes, so all of them go.
void ViewIndex::RemoveOtherRows(const std::string& type,
                                uint64_t generation) const {
  const std::string prefix = base::Sha256Hex(type).substr(0, 32) + "-";
  const std::string keep = fmt::format("{}{:016x}.rows", prefix, generation);
  std::error_code ec;
  // If the folder cannot be opened, the error goes to `ec` and the loop does not run.
  for (const auto& e :
       std::filesystem::directory_iterator(FolderOf(db_->Path()), ec)) {
    const std::string name = e.path().filename().string();
    // The prefix ends in "-", which leaves the type's ".table" file and the files of other types
    // alone.
    if (name.starts_with(prefix) && name != keep) {
      std::filesystem::remove(e.path(), ec);
    }
  }
}

}  // namespace orvane::design
