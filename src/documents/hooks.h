// The hooks a record write runs. The runtime registers them on an app's Store
// before the store is shared between threads (see store.h).
//
// A write holds the app's only database connection from its first statement to
// its commit, so a hook must never send a statement to the database itself (it
// would fail at once with kInUse): a projector works only through the
// transaction it is handed, a stamper and a validator only on the record and on
// memory.
#ifndef ORVANE_DOCUMENTS_HOOKS_H_
#define ORVANE_DOCUMENTS_HOOKS_H_

#include <functional>

#include "appdb/sqlite.h"
#include "base/error.h"
#include "model/document.h"
#include "model/operation.h"

namespace orvane::documents {

// Fills derived fields of the record about to be written (for example its
// readers and authors). Runs after the permission check on the stored head and
// before validation; never for "system_repair". An error stops the write and
// keeps its kind: "<op> <uuid>: stamp: <error>".
class Stamper {
 public:
  virtual ~Stamper() = default;
  virtual base::Status Stamp(model::Document& doc,
                             const model::Operation& op) = 0;
};

// Decides whether the record may be written. `previous` is the stored head for
// an "update" and null for every other operation. A refusal becomes a
// validation failure whose text is "validation failed: " followed by the
// validator's message; the validator's own error kind is not kept.
class Validator {
 public:
  virtual ~Validator() = default;
  virtual base::Status Validate(const model::Document& doc,
                                const model::Document* previous,
                                const model::Operation& op) = 0;
};

// Keeps a derived table current inside the write's transaction. Runs after the
// revision and the head row are written. An error rolls the whole write back:
// "mutate: projector: <error>" (kind kept).
class Projector {
 public:
  virtual ~Projector() = default;
  virtual base::Status Project(appdb::Tx& tx, const model::Document& doc,
                               const model::Operation& op) = 0;
  // Project for a write over `previous`: the record's head as the write found
  // it in this transaction (null for a creation). A projector that derives
  // its row from the head may compare the two instead of reading its row.
  virtual base::Status ProjectOver(appdb::Tx& tx, const model::Document& doc,
                                   const model::Operation& op,
                                   const model::Document* /*previous*/) {
    return Project(tx, doc, op);
  }
  // True when the table derives only from a record's content (type, title,
  // parent, payload, meta, whether it is trashed), not from its access lists
  // or stamps. A write that changes nothing of that content (new readers and
  // authors after an access rule change) then skips the projector: what it
  // keeps is already current.
  virtual bool ContentOnly() const { return false; }
};

// Runs on the writing thread after a write (or a batch) has committed. It must
// return quickly (signal, do not work). An exception thrown by it is caught and
// logged; the write stays committed and the next listener runs.
using CommitListener = std::function<void()>;

}  // namespace orvane::documents

#endif  // ORVANE_DOCUMENTS_HOOKS_H_
