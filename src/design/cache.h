// The design of an open app as every reader sees it, reloaded inside the write
// transaction of each design record.
//
// A reload inside a write is pending until that transaction ends: the writing
// thread (its stampers, validators and the search projector that run later in
// the same transaction) reads the pending bundle, so that a design change
// written as several records validates each record against the ones before
// it; every other thread keeps reading the published bundle. The pending
// bundle is published when the transaction commits, before the transaction
// lets go of the app's connection, and dropped when it rolls back (or when a
// batch write rolls back to its savepoint). So no reader ever sees a design
// that is not in the database, every write transaction starts with the
// published design equal to the stored one, and designs are published in the
// order their transactions committed.
#ifndef ORVANE_DESIGN_CACHE_H_
#define ORVANE_DESIGN_CACHE_H_

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "appdb/sqlite.h"
#include "base/error.h"
#include "design/bundle.h"
#include "documents/hooks.h"

namespace orvane::design {

using BundlePtr = std::shared_ptr<const Bundle>;
// Gives the current bundle; never fails.
using BundleLoader = std::function<BundlePtr()>;

class Cache : public documents::Projector,
              public std::enable_shared_from_this<Cache> {
 public:
  // Loads the bundle through `db`; a load failure is returned and no cache is
  // made.
  static base::Result<std::shared_ptr<Cache>> New(appdb::Querier& db);
  // A cache over a bundle built elsewhere (tests, previews).
  static std::shared_ptr<Cache> Holding(BundlePtr bundle);

  // The calling thread's view of the design: the pending bundle of the
  // transaction it is writing, else the published one.
  BundlePtr Bundle() const;
  // The published bundle, whatever the calling thread is doing.
  BundlePtr Published() const;
  BundleLoader Loader();

  // Loads in a transaction of its own and publishes before that transaction
  // ends, so a design write committed meanwhile is never overtaken by an
  // older load: after sync applied pulled changes.
  base::Status Refresh(appdb::DB& db);
  // Loads through the write transaction; the result is pending until `tx`
  // ends.
  base::Status Refresh(appdb::Tx& tx);

  // The store's projector hook: reloads for every "design:" record, whatever
  // the operation. A live form, view or dashboard record whose record type or
  // name another live record holds is refused (kStaleBase carrying a
  // StaleDesignError that names the holder).
  base::Status Project(appdb::Tx& tx, const model::Document& doc,
                       const model::Operation& op) override;

 private:
  explicit Cache(BundlePtr bundle) : bundle_(std::move(bundle)) {}

  struct Pending {
    uint64_t id;
    std::thread::id thread;
    BundlePtr bundle;
  };
  void EndPending(uint64_t id, bool committed);
  base::Status CheckKeyFree(const model::Document& doc) const;

  mutable std::shared_mutex mu_;
  BundlePtr bundle_;
  // Reloads of the running write transaction, oldest first; the last one is
  // what that transaction sees. Transaction end callbacks run while the
  // connection is held, so these never belong to two transactions at once.
  std::vector<Pending> pending_;
  uint64_t next_id_ = 1;
};

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_CACHE_H_
