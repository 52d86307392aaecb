// An open app: its database, record store, design cache and view tables,
// its name and registry row as they stand, the identity it acts as and its
// people directory. Every room reaches an app's parts through it; the runtime
// opens, hands out and closes apps (lifecycle.cc).
#ifndef ORVANE_RUNTIME_APP_APP_H_
#define ORVANE_RUNTIME_APP_APP_H_

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "appdb/manifest.h"
#include "appdb/sqlite.h"
#include "base/cancel.h"
#include "base/uuid.h"
#include "design/bundle.h"
#include "design/cache.h"
#include "design/view_index.h"
#include "documents/shared_writes.h"
#include "documents/store.h"
#include "profile/profile.h"
#include "security/identity.h"

namespace orvane::runtime {

class People;

// An open app. Shared-owned: a handler that still holds one after the app was
// closed gets errors from its closed database, never a crash.
struct App {
  std::string uuid;
  bool standalone = false;
  std::shared_ptr<appdb::DB> db;
  std::shared_ptr<documents::Store> store;
  // The record endpoints' writes: those that arrive together share one
  // commit of `store`.
  std::unique_ptr<documents::SharedWrites> record_writes;
  std::shared_ptr<design::Cache> design_cache;
  // The record tables views are computed from (a projector of `store`).
  std::shared_ptr<design::ViewIndex> view_index;
  // name, manifest and reg follow design changes of the app's name,
  // description and icon: once the app is shared, read and write them under
  // meta_mu (or through the copies below).
  mutable std::mutex meta_mu;
  std::string name;
  appdb::Manifest manifest;
  profile::AppReg reg;

  std::string Name() const;
  appdb::Manifest ManifestCopy() const;
  profile::AppReg Reg() const;

  // The current design bundle (an empty one when the app has no cache).
  design::BundlePtr Bundle() const;
  security::Identity CurrentIdentity() const;
  void SetIdentity(security::Identity identity);

  // Names and addresses of the people the app's workflows and labels refer
  // to; set when the app is built.
  std::shared_ptr<People> people;
  // Marks the workflow queue rows this open app's drains hold; rows held
  // under another mark were left by a run that ended with the program.
  const std::string workflow_epoch = base::NewUUID();

  // The background walks of design changes' follow-up work running for this
  // app (followups.h).
  std::mutex followup_mu;
  std::condition_variable followup_idle;
  int followup_walks = 0;

  // Queues an app event (such as "app_opened") for the app's workflows and
  // runs the pending ones before returning. Failures are the runner's to
  // record; nothing is returned.
  void FireEventWorkflows(const base::CancelToken& cancel,
                          std::string_view event);
  // Runs every pending row of the app's workflow queue to its end, in the
  // caller's task. Every write handler calls it after a successful write.
  void RunWorkflows(const base::CancelToken& cancel);
  // RunWorkflows after a record write, unless no record write has queued a
  // trigger since the last drain began: in an app without workflows (where
  // writes queue none) the drain would only wait for the connection, behind
  // every other writer, to find the queue empty.
  void RunWorkflowsAfterWrite(const base::CancelToken& cancel);
  // Set by the store's trigger gate when a write queues a trigger row,
  // cleared as a drain begins.
  std::atomic<bool> triggers_queued{true};

 private:
  mutable std::mutex identity_mu_;
  security::Identity identity_;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_APP_APP_H_
