// The drainer of the workflow crash test: opens the app database, drains its
// workflow queue with a runner of its own (a new epoch, like a new program)
// and prints one line for each notification a run queues, so the parent can
// kill it in the middle of a drain. Exits 0 once nothing is left to run.
//
//   workflows_crash_child <db path>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "appdb/appdb.h"
#include "base/uuid.h"
#include "documents/store.h"
#include "security/identity.h"
#include "workflows/local.h"

namespace {

using namespace orvane;

// Queues into the outbox, then says so.
class TellingOutbox : public workflows::ActionSink {
 public:
  explicit TellingOutbox(std::shared_ptr<appdb::DB> db)
      : inner_(std::move(db)) {}
  base::Status Enqueue(const workflows::ExternalAction& a) override {
    ORVANE_RETURN_IF_ERROR(inner_.Enqueue(a));
    std::fputs("n\n", stdout);
    std::fflush(stdout);
    return base::Ok();
  }

 private:
  workflows::LocalOutbox inner_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s db\n", argv[0]);
    return 2;
  }
  alarm(60);  // never outlive a stuck parent
  auto db = appdb::Open(argv[1], "");
  if (!db) {
    std::fprintf(stderr, "open: %s\n", db.error().message().c_str());
    return 2;
  }
  security::Identity id = security::NewIdentity(
      "11111111-1111-4111-8111-111111111111", "dev", {}, {});
  id.role = "owner";
  auto store = std::make_shared<documents::Store>(*db, id);
  workflows::Runner runner(
      *db, store, [store] { return workflows::LoadLocalDefinitions(*store); },
      std::make_shared<TellingOutbox>(*db));
  runner.epoch = base::NewUUID();
  for (int round = 0; round < 1000; ++round) {
    auto n = runner.RunPending(base::CancelToken());
    if (!n) {
      std::fprintf(stderr, "drain: %s\n", n.error().message().c_str());
      return 3;
    }
    if (*n == 0) return 0;
  }
  return 4;
}
