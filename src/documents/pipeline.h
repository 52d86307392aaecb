// Internal to the store: the steps of one record write inside a transaction
// that the caller (Store for a single write, Batch for a batch) begins and
// ends.
#ifndef ORVANE_DOCUMENTS_PIPELINE_H_
#define ORVANE_DOCUMENTS_PIPELINE_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appdb/sqlite.h"
#include "base/error.h"
#include "documents/store.h"
#include "model/document.h"
#include "model/revision.h"
#include "security/identity.h"

namespace orvane::documents {

// What a successful write leaves: the new revision and the record as stored.
// The caller copies the record back to its owner once the write is committed.
struct Written {
  model::Revision revision;
  model::Document doc;
};

class Pipeline {
 public:
  Pipeline(const Store& store, const security::Identity& identity,
           appdb::Tx& tx)
      : store_(store), identity_(identity), tx_(tx) {}

  // With `known_new`, the caller vouches that no head row holds doc.uuid (see
  // Batch::CreateKnownNew).
  base::Result<Written> Create(model::Document doc, bool known_new = false);
  // With `head`, the record's head as this transaction read it (and has not
  // written since): it is not read and decoded again.
  base::Result<Written> UpdateAs(
      model::Document doc, std::string_view base_revision,
      const model::Operation& op,
      std::optional<model::Document> head = std::nullopt);
  base::Result<Written> Delete(std::string_view uuid,
                               std::string_view base_revision);
  base::Result<Written> Restore(std::string_view uuid);
  base::Result<Written> ResolveConflict(
      model::Document doc, const std::vector<std::string>& parents);
  // A "security_change" of `head`, the stored head as this transaction read
  // it: the head with `security` in place of its lists. See
  // Batch::SecurityChangeOf.
  base::Result<Written> SecurityChangeOf(const model::Document& head,
                                         model::SecurityMeta security,
                                         const PackedChange* packed = nullptr,
                                         HeadCheck check = HeadCheck::kCompare);

  // Called once per write with the record about to be stored, after every
  // check and before the first row is written; an error stops the write
  // there.
  void BeforeWrite(std::function<base::Status(const model::Document&)> fn) {
    before_write_ = std::move(fn);
  }

 private:
  // The record to write, with its operation, parent revisions and base.
  struct Prepared {
    model::Document doc;
    model::Operation op;
    std::vector<std::string> parents;
    std::string base_revision;
  };
  using Prepare = std::function<base::Result<Prepared>(
      const std::optional<model::Document>& head)>;

  // How Mutate finds the stored head: read it (kRead), read it for a
  // creation whose uuid is in the stored form (kCreating), or know there is
  // none (kNone: the uuid was just made).
  enum class Head { kRead, kCreating, kNone };
  // With `known` (a head of `uuid` read in this transaction), kRead takes it
  // instead of reading the head.
  base::Result<Written> Mutate(std::string_view uuid, const Prepare& prepare,
                               Head find = Head::kRead,
                               std::optional<model::Document> known = {});
  // Steps of a write from the stampers on, for the prepared record and the
  // stored head (null for a creation). With `head_known` the head was read
  // by the caller and only its access lists may differ: when the stampers
  // leave its content as the head's, the head row is updated in place and
  // the projectors of content are skipped.
  // `packed`, when given, was worked out ahead for this write (see
  // PackedChange).
  base::Result<Written> Finish(Prepared p, const model::Document* head,
                               bool head_known,
                               const PackedChange* packed = nullptr);
  base::Status Validate(const model::Document& doc,
                        const model::Document* previous,
                        const model::Operation& op);
  base::Status CheckWritableHead(const model::Operation& op,
                                 const model::Document* head,
                                 std::string_view uuid);
  // Takes appUuid and type from the head when the record's are empty, and
  // refuses a record that names another app or type.
  base::Status KeepAppAndType(std::string_view context, model::Document& doc,
                              const model::Document& head);
  void StampUpdated(model::Document& doc, int64_t now) const;

  const Store& store_;
  const security::Identity& identity_;
  appdb::Tx& tx_;
  std::function<base::Status(const model::Document&)> before_write_;
};

}  // namespace orvane::documents

#endif  // ORVANE_DOCUMENTS_PIPELINE_H_
