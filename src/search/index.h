// The full-text index of an app: one row of docs_fts per live record that is
// not internal (UUID, title, body from the searchable fields), under the
// rowid of the record's head row in docs. It is kept current inside every
// record write by the search Projector, follows the design when a type's
// index rules change, and can be rebuilt from the records.
//
//   auto search = std::make_shared<search::Projector>(cache->Loader());
//   store.RegisterProjector(search);  // after the design cache's projector
//   search::EnsureCurrent(*db, cache->Loader());  // when the app opens
#ifndef ORVANE_SEARCH_INDEX_H_
#define ORVANE_SEARCH_INDEX_H_

#include <cstddef>
#include <string_view>

#include "appdb/sqlite.h"
#include "base/error.h"
#include "design/cache.h"
#include "documents/hooks.h"
#include "model/document.h"
#include "model/operation.h"

namespace orvane::search {

// The manifest key and value that say the index was built by the current
// rules; any other value (or none) makes EnsureCurrent rebuild.
inline constexpr std::string_view kGenerationKey = "search_index_generation";
inline constexpr std::string_view kGeneration = "4";
// local_settings key prefix of the last signature used for a type.
inline constexpr std::string_view kSignaturePrefix = "search_sig:";
// local_settings key prefix of a type whose records still wait to be indexed
// under its current rules; the value is the last record UUID done.
inline constexpr std::string_view kReindexPrefix = "search_reindex:";
// Records re-indexed per transaction (the first batch inside the design write
// that changed the rules).
inline constexpr size_t kReindexBatch = 1000;

// The last projector of the write pipeline. `load` gives the design the
// writing transaction sees: the design cache's loader, whose bundle already
// holds a design record written earlier in the same write.
class Projector : public documents::Projector {
 public:
  explicit Projector(design::BundleLoader load) : load_(std::move(load)) {}

  // Replaces the record's entry (none for a "system:" type or a deleted
  // record). A design record's write also re-indexes every type with a form
  // whose rules changed since they were last stored: the first
  // kReindexBatch records in key order here, the rest marked for
  // ReindexStep.
  base::Status Project(appdb::Tx& tx, const model::Document& doc,
                       const model::Operation& op) override;
  // As Project, for a write over `previous`: the entry of a live head was
  // written from its title and text, so the record's new ones are compared
  // with the head's instead of with the entry read back (which also makes
  // the full-text index read and tokenize the old text once more). While the
  // type waits for a re-index, its entries may hold text of older rules, and
  // unchanged text is compared with the entry as Project does.
  base::Status ProjectOver(appdb::Tx& tx, const model::Document& doc,
                           const model::Operation& op,
                           const model::Document* previous) override;
  // An entry holds the record's title and text only; who may read it is
  // looked up at query time.
  bool ContentOnly() const override { return true; }

 private:
  base::Status Write(appdb::Tx& tx, const model::Document& doc,
                     const model::Operation& op,
                     const model::Document* previous);

  design::BundleLoader load_;
};

// One batch of the pending re-index of the first marked type, in `tx` (a
// short transaction of its own): the entries of up to kReindexBatch records
// after the marked position are brought in line with `bundle`, only those
// whose text changed are rewritten, and the mark moves on or, at the type's
// end, goes. False when no type was marked.
base::Result<bool> ReindexStep(appdb::Tx& tx, const design::Bundle& bundle);

// Removes the record's entry; success when it has none.
base::Status DeleteEntry(appdb::Tx& tx, std::string_view doc_uuid);

// Wipes and rebuilds the whole index in one transaction of its own, with the
// design of `load` or, when it is empty, the design read from the database.
// Must not be called by a thread that holds a transaction on `db`. On failure
// the previous index stays.
base::Status Rebuild(appdb::DB& db, const design::BundleLoader& load);

// Rebuilds when the manifest's index generation is not the current one, then
// records it; stores the index's merge settings when it does not hold them
// (a file made before they were chosen).
base::Status EnsureCurrent(appdb::DB& db, const design::BundleLoader& load);

}  // namespace orvane::search

#endif  // ORVANE_SEARCH_INDEX_H_
