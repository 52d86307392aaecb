// Record writes of many threads that share one transaction and one commit.
// Each write that comes in while another group is being written waits; the
// first of them to find no group under way leads the next one: it writes
// every write queued by then, and those that come in before it commits, in
// one batch of the store (each atomic on its own, as a batch's writes are)
// and commits them together, so that they cost
// one commit's log pages and one flush of the log instead of one each. Every
// caller is answered only after that commit is on disk, with its own write's
// result: a write that is refused (stale base, forbidden, invalid) fails alone
// and the others of its group are kept. Only a failure of the group itself (a
// failing disk, a commit or flush that fails) fails every write in it.
//
//   documents::SharedWrites writes(*store, nullptr);
//   auto rev = writes.Run(tab, [&](documents::Batch& b) {
//     return b.CreateTaking(doc);
//   });
//
// A group also waits, before it commits, for writers whose last write was
// answered just now and who have not handed in their next one yet: under a
// few writers that keep writing, those answered by a commit came back while
// the next group was written, a little too late to join it, so that the
// writers split into two halves taking turns, and every commit (the
// full-text index's flush and merges, the log's frames and flush) was shared
// by half of them. The wait lasts about twice as long as such a writer has
// lately taken to come back, at most kMaxReturnWait, and ends as soon as
// another thread waits for the database's connection; a writer that does not
// come back in time is not waited for again until it writes again. A lone
// writer never waits.
//
// A group's leader keeps the lead until its commit is on disk: the next group
// does not run its statements while the last one's log is flushed. Handing
// the lead on once the commit was written, and flushing beside the next group
// without the connection, split eight writers that keep writing into groups
// of four or five (those waiting on the flush cannot join the next group),
// and since most of a commit's work is the same whatever it holds, creates
// per second fell by 11-27% (encrypted, two cores, medians of three
// alternating pairs at 10k and 100k records, through the record endpoint and
// without it). Writers that each wait for their answer have at most one
// write in any flush, under any scheme: eight of them on a disk whose flush
// takes 0.7 ms stay under about 11,000 creates a second.
//
// Threads: any number may call Run at once. A caller must not be inside a
// DB::LaterFlush of the store's database (its commit would return before the
// flush, and so would the other writers' answers), nor hold a transaction.
#ifndef ORVANE_DOCUMENTS_SHARED_WRITES_H_
#define ORVANE_DOCUMENTS_SHARED_WRITES_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "documents/store.h"
#include "model/revision.h"

namespace orvane::documents {

class SharedWrites {
 public:
  // One record write on the group's batch.
  using Write = std::function<base::Result<model::Revision>(Batch&)>;
  // Runs `body` (the group's batch, its commit and the store's listeners) on
  // behalf of `origin`: the writers' common origin when they all gave the
  // same one, else the empty one. Null: `body` is run as it is.
  using OriginScope = std::function<void(std::string_view origin,
                                         const std::function<void()>& body)>;

  // `store` outlives this.
  SharedWrites(Store& store, OriginScope scope);
  SharedWrites(const SharedWrites&) = delete;
  SharedWrites& operator=(const SharedWrites&) = delete;

  // Runs `write` in a group with the writes other threads hand in meanwhile
  // and returns its result once the group's commit is on disk. `origin`
  // names who asked for the write (see OriginScope). `write` runs on the
  // thread that leads the group, while the caller waits.
  base::Result<model::Revision> Run(std::string_view origin,
                                    const Write& write);

  // Writes waiting for a group to take them (for tests).
  size_t Queued() const;

  // The most writes one group takes: a long group would make its first
  // writers wait for the last.
  static constexpr size_t kMaxGroup = 64;
  // The longest a group waits for a writer just answered to come back.
  static constexpr std::chrono::microseconds kMaxReturnWait{1000};
  // How often a waiting group looks whether others wait for the connection.
  static constexpr std::chrono::microseconds kReturnSlice{250};

 private:
  using Clock = std::chrono::steady_clock;
  struct Job {
    const Write* write;
    std::string origin;
    std::optional<base::Result<model::Revision>> result;
    // Woken once `result` is set, or when this job's thread may lead.
    std::condition_variable woken;
  };

  // Moves queued jobs to `group`, up to kMaxGroup, from the front for as
  // long as they come from `origin` (any origin when null or empty). Under
  // mu_.
  void TakeQueued(std::vector<Job*>& group, const std::string* origin);
  // Writes `jobs` in one batch, with the jobs of the same origin queued
  // meanwhile (added to `jobs`), and sets each one's result.
  void WriteGroup(std::vector<Job*>& jobs);
  // Waits until a write is queued or no writer answered lately is still
  // expected back. Under mu_ (held by `lock`).
  void AwaitReturning(std::unique_lock<std::mutex>& lock);
  // This thread hands in a write: it is no longer away. Under mu_.
  void NoteReturn(Clock::time_point now);

  Store& store_;
  OriginScope scope_;
  mutable std::mutex mu_;
  std::deque<Job*> queue_;  // under mu_
  bool leading_ = false;    // under mu_: a group is being written
  // Under mu_: a group waits for writers to come back (AwaitReturning).
  bool gathering_ = false;
  std::condition_variable arrived_;
  // Under mu_: when each writer's last write was answered, while it is away.
  std::unordered_map<std::thread::id, Clock::time_point> away_;
  // Under mu_: how long writers have lately taken to come back (a moving
  // average).
  Clock::duration usual_return_{};
};

}  // namespace orvane::documents

#endif  // ORVANE_DOCUMENTS_SHARED_WRITES_H_
