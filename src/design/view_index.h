// The record tables of one open app's record types (view_table.h), built on
// first use and kept current by the write pipeline, so that a view of a large
// type is computed without reading every record for every request.
//
// The index is a projector of the app's store: a write of a record whose type
// has a table notes the record once its transaction commits (a rolled-back
// write notes nothing), and the next computation over that type reads the
// noted records again before it runs. A table is built by reading the type's
// live records in steps of a few thousand rows, so the app's other requests
// wait at most one step for the connection. Columns a request needs that the
// table lacks are read the same way.
//
// Every writer of record heads must run the store's projectors (as the full
// text index needs them too); a record whose row disappears without a write
// is noticed when its table is next brought up to date, and the table is then
// built again.
//
// Kept on disk (Options::keep_on_disk), each table is also written, sealed
// with a key of the database's own (appdb/sealed_file.h), to a file beside
// the database ("<database>-tables/"), with the newest revision row it had
// seen: after a built table, once enough changes were noted since, and at
// Close. The first use of a type after a start reads that file instead of
// every record, checks that the database still holds that revision in the
// same place (another file, or one put back from a snapshot, does not), and
// reads again the records of the type that any later revision row names:
// every write of a head stores its revision in the same transaction, so the
// revision rows are the log of what changed. A file that cannot be read or
// checked is ignored and the table built from the records.
#ifndef ORVANE_DESIGN_VIEW_INDEX_H_
#define ORVANE_DESIGN_VIEW_INDEX_H_

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "appdb/sealed_file.h"
#include "appdb/sqlite.h"
#include "base/error.h"
#include "design/bundle.h"
#include "design/cache.h"
#include "design/record_rows.h"
#include "design/view_compute.h"
#include "documents/hooks.h"
#include "security/identity.h"

namespace orvane::design {

class ViewIndex : public documents::Projector,
                  public std::enable_shared_from_this<ViewIndex> {
 public:
  struct Options {
    size_t max_tables = 8;  // types held at once; the least used goes first
    // Memory of the tables held, as measured after each use; past it the
    // least used go first (the one in use always stays).
    size_t max_bytes = size_t{1} << 30;
    size_t step_rows = 5000;  // rows read per statement when building
    // Keep the tables in files beside the database (see above).
    bool keep_on_disk = false;
    // Changes noted after which a kept table is written again; looked at
    // every `save_check_ms` by a thread of the index's own.
    size_t save_after_changes = 1000;
    int save_check_ms = 2000;
  };

  // `bundle` gives the columns a new table starts with: the title and every
  // field the type's designed views filter, sort or group by.
  static std::shared_ptr<ViewIndex> New(std::shared_ptr<appdb::DB> db,
                                        BundleLoader bundle);
  static std::shared_ptr<ViewIndex> New(std::shared_ptr<appdb::DB> db,
                                        BundleLoader bundle, Options options);

  base::Status Project(appdb::Tx& tx, const model::Document& doc,
                       const model::Operation& op) override;

  // The records as `identity` may read them.
  std::unique_ptr<ViewSource> Source(security::Identity identity);

  ~ViewIndex() override;

  // Drops every table (tests, and the app's files being replaced).
  void Clear();
  // Before the database closes: stops the thread that writes kept tables
  // and writes those with changes not written yet. Later uses still work
  // but nothing more is written.
  void Close();
  // The folder of the kept tables of the database at `db_path`; removing
  // it is always safe.
  static std::string FolderOf(const std::string& db_path);
  // The tables held, with their memory in bytes (diagnostics, benchmarks).
  std::map<std::string, size_t> Tables();
  // How many tables were built from the records and how many read from
  // their kept files, since the index was made (tests, benchmarks).
  struct Counts {
    size_t built = 0;
    size_t loaded = 0;
  };
  Counts counts() const { return {built_.load(), loaded_.load()}; }

 private:
  // Heads are read this many at a time: each key is a bound parameter.
  static constexpr size_t kHeadsPerRead = 500;
  // Calls read(part) on each run of at most kHeadsPerRead of `keys`, in
  // order, stopping at the first error.
  template <typename Key, typename Read>
  static base::Status InReads(const std::vector<Key>& keys, const Read& read) {
    for (size_t start = 0; start < keys.size(); start += kHeadsPerRead) {
      ORVANE_RETURN_IF_ERROR(read(std::span(keys).subspan(
          start, std::min(kHeadsPerRead, keys.size() - start))));
    }
    return base::Ok();
  }

  struct TypeState {
    std::mutex mu;  // held while the table is built, brought up to date or read
    std::unique_ptr<RecordTable> table;
    // Guarded by ViewIndex::mu_.
    std::set<std::string> dirty;
    uint64_t noted = 0;  // changes noted since the state was made
    bool rebuild = false;
    uint64_t used = 0;
    size_t bytes = 0;    // the table's memory after its last use
    size_t unsaved = 0;  // changes noted since the kept file was written
    // Guarded by the state's own mu.
    bool file_tried = false;         // the kept file was looked for
    bool saving = false;             // a build is writing its kept file
    std::optional<RowsReader> rows;  // of rows_generation
    uint64_t rows_generation = 0;
  };
  class IndexSource;

  ViewIndex(std::shared_ptr<appdb::DB> db, BundleLoader bundle,
            Options options);

  std::shared_ptr<TypeState> State(const std::string& type);
  void MarkDirty(const std::string& type, const std::string& uuid);
  // With st->mu held.
  base::Status Current(const std::string& type, TypeState& st,
                       const std::vector<std::string>& columns,
                       const std::vector<std::string>& sorts = {});
  base::Status CurrentColumns(const std::string& type, TypeState& st,
                              const std::vector<std::string>& columns);
  base::Status Build(const std::string& type, TypeState& st,
                     std::vector<std::string> columns);
  base::Status Refresh(const std::string& type, TypeState& st,
                       const std::set<std::string>& uuids, bool& rebuild);
  base::Status LoadColumns(const std::string& type, TypeState& st,
                           const std::vector<std::string>& names);
  base::Status LoadSorts(const std::string& type, TypeState& st,
                         const std::vector<std::string>& names);
  // Every live, decodable record of the table: its slot, title and content
  // text, from the rows file where it holds the record as it stands, from
  // the database otherwise.
  using RecordFn = std::function<void(size_t slot, std::string_view title,
                                      std::string_view payload)>;
  base::Status EachRecord(const std::string& type, TypeState& st,
                          const RecordFn& fn);
  // A slot's value of `name` as text, for whole sort words.
  std::optional<std::string> WordOf(const std::string& type, TypeState& st,
                                    const std::string& name, size_t slot);
  // The open rows file of the table, or null.
  RowsReader* Rows(const std::string& type, TypeState& st);
  // The records of a page that the table's rows file holds (see
  // ViewSource::HeldRecords): their content is read from the file with the
  // type's lock held (HoldPage), their heads' rows after it was let go
  // (ReadHeld), so that pages of one type asked at once (a board's lanes)
  // wait for each other's choice of rows but not for each other's reads.
  struct HeldPage {
    struct Row {
      int64_t rowid = 0;
      int64_t updated_at = 0;
      std::string readers;  // the slot's readers text
      std::string title;
      std::string payload;  // the content's text, as the file holds it
    };
    std::string type;
    std::shared_ptr<TypeState> st;
    std::vector<Row> rows;
    // Noted changes of the type not in the table when the rows were read,
    // and the state's count of noted changes then.
    std::set<std::string> dirty;
    uint64_t noted = 0;
  };
  // With st->mu held: the rows of those of `slots` whose record the rows
  // file holds as the table stands.
  void HoldPage(const std::string& type, const std::shared_ptr<TypeState>& st,
                std::span<const uint32_t> slots, HeldPage& page);
  // Without it: of the page's rows, those whose head is still as the table
  // read it, their head's columns from its row (no revision is read).
  base::Status ReadHeld(HeldPage& page,
                        std::map<int64_t, model::Document>& out);
  std::string RowsFileOf(const std::string& type, uint64_t generation) const;
  base::Status MakeFolder() const;
  void RemoveOtherRows(const std::string& type, uint64_t generation) const;
  std::vector<std::string> StartColumns(const std::string& type) const;
  // With st->mu held. Reads the kept table of `type` and brings it up to
  // date from the revision rows after it; false when there is none to use.
  bool LoadKept(const std::string& type, TypeState& st);
  base::Status SaveKept(const std::string& type, TypeState& st);
  std::string FileOf(const std::string& type) const;
  void NoteUnsaved(TypeState& st, size_t n);  // with mu_ held
  void SaverLoop();

  std::shared_ptr<appdb::DB> db_;
  BundleLoader bundle_;
  Options options_;
  std::mutex mu_;  // guards tables_, each state's dirty set and flag, clock_
  std::map<std::string, std::shared_ptr<TypeState>, std::less<>> tables_;
  uint64_t clock_ = 0;
  // The writer of kept tables (guarded by mu_).
  std::optional<appdb::SealKey> key_;
  std::thread saver_;
  std::condition_variable saver_cv_;
  bool closed_ = false;
  std::atomic<size_t> built_{0}, loaded_{0};
};

// Whether each readers text of the table admits the identity (the store's
// read rule).
std::vector<uint8_t> ReadableReaders(const RecordTable& table,
                                     const security::Identity& identity);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_VIEW_INDEX_H_
