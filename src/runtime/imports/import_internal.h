// Internal to the import endpoints: reading a type's records in steps, the
// state one import keeps across its parts, the checks of one table against the
// design the import makes, and the one transaction that writes it all.
#ifndef ORVANE_RUNTIME_IMPORTS_IMPORT_INTERNAL_H_
#define ORVANE_RUNTIME_IMPORTS_IMPORT_INTERNAL_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "appdb/sqlite.h"
#include "appdb/write_mark.h"
#include "base/error.h"
#include "base/json.h"
#include "base/uuid.h"
#include "csvload/links.h"
#include "csvload/matchkey.h"
#include "csvload/records.h"
#include "design/bundle.h"
#include "design/change.h"
#include "documents/store.h"
#include "runtime/imports/import_apply.h"
#include "security/identity.h"

namespace orvane::runtime::import {

// At most this many problems are gathered by each check.
inline constexpr size_t kProblemCap = 50;
// An existing type takes part in link detection with at most this many
// records.
inline constexpr int64_t kMaxLinkRecords = 100000;

// ---- Reading a type's records ----

struct StoredRecord {
  int64_t rowid = 0;
  std::string uuid;
  json::Object payload;
};

// Calls `fn` for each live record of `type` that `who` may read, in storage
// order, reading `step` rows per statement (other requests use the app
// between statements); `fn` gives false to stop.
base::Status ScanRecords(appdb::Querier& q, const security::Identity& who,
                         std::string_view type,
                         const std::function<bool(StoredRecord&)>& fn,
                         size_t step = 5000);

// What tells whether a type's records changed since: the highest rowid of
// all records (a new row, however old its times) and the type's latest change
// time (an update or a trashing). Both come from an index's end, whatever the
// number of records. Change times are milliseconds, so an update in the same
// millisecond as the last write leaves `latest` as it was: the database's
// write mark tells that something was written meanwhile.
struct Fingerprint {
  int64_t max_rowid = -1;
  int64_t latest = 0;
  appdb::WriteMark writes;
  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};
base::Result<Fingerprint> TypeFingerprint(appdb::Querier& q,
                                          std::string_view type);

// The records of an existing type as link detection reads them, or none when
// the type has more than kMaxLinkRecords readable records.
base::Result<std::optional<csvload::TargetCollection>> ReadCollection(
    appdb::Querier& q, const security::Identity& who, const design::Form& form);

// ---- Update by key ----

// The stored records of a type by the normalised key of one field, held as
// hashes of the keys (a record read for its update is checked against its
// key, so a collision or a change made meanwhile is found then).
class MatchIndex {
 public:
  static base::Result<MatchIndex> Build(appdb::Querier& q,
                                        const security::Identity& who,
                                        std::string_view type,
                                        std::string_view field);
  // The UUIDs of the records whose key hashes as `key` does.
  std::vector<std::string> Lookup(std::string_view key) const;
  // Records this import wrote: their keys replace what the index held for
  // them (an empty key takes a record out).
  void Put(const std::vector<std::pair<std::string, std::string>>& uuid_keys);
  // Reads again the records of the type added or changed since `since`.
  base::Status Refresh(appdb::Querier& q, const security::Identity& who,
                       const Fingerprint& since);
  const std::string& type() const { return type_; }
  const std::string& field() const { return field_; }

 private:
  struct Entry {
    uint64_t hash;
    std::array<uint8_t, 16> uuid;
  };
  void Sort();
  std::string type_;
  std::string field_;
  std::vector<Entry> entries_;  // sorted by hash
};

uint64_t KeyHash(std::string_view key);

// ---- One import across its parts ----

// The state an import keeps between its requests (the page sends them one
// after the other): the key index of update by key, the link decisions of its
// checking pass, the keys met so far and the collections it links to. Lost
// when the program ends; every part then works it out again.
struct Session {
  std::mutex mu;  // one request of the import at a time
  std::chrono::steady_clock::time_point used;
  // Update by key.
  std::optional<MatchIndex> index;
  Fingerprint index_print;
  // The normalised keys of the match field by the file row that holds them.
  std::unordered_map<uint64_t, int64_t> keys;
  // Link decisions: a record type and source column (joined by U+001F) to
  // the target type and its key header.
  std::map<std::string, std::pair<std::string, std::string>> links;
  // Record type and header (joined by U+001F) whose guessed type some
  // part's rows did not fit.
  std::set<std::string> widened;
  // Collections read for link detection, with what tells them current.
  std::map<std::string,
           std::pair<Fingerprint, std::optional<csvload::TargetCollection>>>
      targets;
};

// The session of an import of an app, made on first use; null for an empty
// id. Sessions idle for an hour are dropped, and at most a few are kept.
std::shared_ptr<Session> SessionFor(std::string_view app_uuid,
                                    std::string_view import_id);

// ---- Checking and writing ----

// One table made ready to write: its design operations and its records.
struct Part {
  std::string type;
  csvload::Result result;
  std::vector<design::ChangeOperation> ops;
  bool type_new = false;
  int64_t fields_created = 0;
  std::vector<json::Object> payloads;  // one per row
  std::vector<std::string> uuids;      // per row: the record created or updated
  std::vector<bool> update;            // per row: an update of a stored record
  std::vector<std::pair<std::string, std::string>> keys;  // uuid, match key
  int64_t first_row = 1;
  csvload::RowNumbers row_numbers;
  std::string match_field;
  std::vector<std::string> widened;  // headers turned to text
};

// What Prepare gives: a part, or the answer that refuses it.
struct Prepared {
  std::optional<ImportAnswer> refusal;
  Part part;
  design::Bundle after;  // the design once this part's operations are made
};

// How a part's rows link to records made by the same request (the items of
// row-per-item files to their parents).
struct ParentLink {
  std::string parent_type;
  std::string source_column;              // the item part's key column
  std::vector<std::string> parent_uuids;  // per item row, "" for none
};

// Checks one table against `before` and the design its operations make,
// without writing anything.
Prepared Prepare(App& app, const design::Bundle& before, ImportRequest& req,
                 Session* session, const ParentLink* parent);

// Writes the parts' design changes and records in one transaction.
base::Status Commit(DesignHost& host, App& app, std::vector<Part*> parts,
                    const design::BaseRevisions* base, Session* session);

// The design revisions read before the bundle a request checks against.
std::optional<design::BaseRevisions> ClaimDesign(App& app);

// Links existing records to the imported ones; adds links and notes to the
// result; never fails the import.
void ApplyBacklinks(DesignHost& host, App& app, const std::string& type,
                    csvload::Result& result);

// The refusal answer: 422 {"error": sentence, "details": result}.
ImportAnswer Refusal(std::string_view lead, const csvload::Result& result);

// The row-per-item apply: both parts checked, then written together.
ImportAnswer ApplyLineItems(DesignHost& host, App& app, ImportRequest req,
                            const base::CancelToken& cancel);

// The UUID a created record of an import gets: derived from the import and
// the row, in row order within one import of one type.
std::string RecordUUID(std::string_view app_uuid, std::string_view import_id,
                       std::string_view type, int64_t row);
// RecordUUID for every row of one import of one type, its name's digest
// taken once: At(row).
base::UUIDSequence RecordUUIDs(std::string_view app_uuid,
                               std::string_view import_id,
                               std::string_view type);

}  // namespace orvane::runtime::import

#endif  // ORVANE_RUNTIME_IMPORTS_IMPORT_INTERNAL_H_
