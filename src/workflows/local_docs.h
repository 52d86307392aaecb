// Record access of local runs over the record store: plain (manual runs and
// rehearsals read through it) and journaled (runs of a queue row, whose every
// write commits with its journal entry).
#ifndef ORVANE_WORKFLOWS_LOCAL_DOCS_H_
#define ORVANE_WORKFLOWS_LOCAL_DOCS_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "documents/store.h"
#include "workflows/env.h"

namespace orvane::workflows {

class LocalDocs : public DocAPI {
 public:
  explicit LocalDocs(std::shared_ptr<documents::Store> store)
      : store_(std::move(store)) {}

  base::Status Create(model::Document& doc, std::string_view key) override;
  base::Result<model::Document> Get(std::string_view uuid) override;
  base::Result<std::vector<model::Document>> Query(
      std::string_view type, const json::Object* filter,
      const design::FilterPtr& where, const std::vector<design::SortKey>& sort,
      int64_t limit) override;
  base::Status Update(model::Document& doc, std::string_view base_revision,
                      std::string_view key) override;

 protected:
  std::shared_ptr<documents::Store> store_;
};

// What a journaled write must record with the record itself, inside the
// write's transaction.
struct WriteJournal {
  // True when the step's write already committed in an earlier attempt.
  std::function<bool(std::string_view key)> done;
  // Records the write (every revision it made, in order); runs inside the
  // transaction (`q` is the batch's).
  std::function<base::Status(appdb::Querier& q, std::string_view key,
                             const std::vector<std::string>& revision_uuids)>
      record;
  // Called after the transaction rolled back.
  std::function<void(std::string_view key)> forget;
};

class JournaledDocs : public LocalDocs {
 public:
  JournaledDocs(std::shared_ptr<documents::Store> store, WriteJournal journal)
      : LocalDocs(std::move(store)), journal_(std::move(journal)) {}

  base::Status Create(model::Document& doc, std::string_view key) override;
  base::Status Update(model::Document& doc, std::string_view base_revision,
                      std::string_view key) override;

 private:
  WriteJournal journal_;
};

// Writes a step's changed record `doc`, read at `base_revision`, in the
// batch: a newly set deletion time moves it to the trash and a cleared one
// restores it, and whatever else the step changed (title, parent, values) is
// written too. Gives the revisions written, in order; `doc` then holds the
// head's revision id.
base::Result<std::vector<std::string>> WriteChanged(
    documents::Batch& b, model::Document& doc, std::string_view base_revision);

// Sorts records stably by the keys: title, createdAt, updatedAt or a payload
// field; records without a value come last.
void SortRecords(std::vector<model::Document>& docs,
                 const std::vector<design::SortKey>& keys);

}  // namespace orvane::workflows

#endif  // ORVANE_WORKFLOWS_LOCAL_DOCS_H_
