#include "documents/shared_writes.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace orvane::documents {

SharedWrites::SharedWrites(Store& store, OriginScope scope)
    : store_(store), scope_(std::move(scope)) {}

size_t SharedWrites::Queued() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

base::Result<model::Revision> SharedWrites::Run(std::string_view origin,
                                                const Write& write) {
  Job job{&write, std::string(origin), std::nullopt, {}};
  std::unique_lock lock(mu_);
  NoteReturn(Clock::now());
  queue_.push_back(&job);
  if (gathering_) arrived_.notify_one();
  job.woken.wait(lock, [&] { return job.result.has_value() || !leading_; });
  if (!job.result) {
    // No group is under way: this thread writes the next, and goes on with
    // the groups after it until its own write is done (a queue longer than a
    // group may hold it back).
    leading_ = true;
    while (!job.result) {
      std::vector<Job*> group;
      TakeQueued(group, /*origin=*/nullptr);
      lock.unlock();
      WriteGroup(group);
      lock.lock();
    }
    leading_ = false;
    // The writes that came in meanwhile: the first of them leads the next
    // group. Only it is woken; the others wait for their results.
    if (!queue_.empty()) queue_.front()->woken.notify_one();
  }
  const Clock::time_point now = Clock::now();
  // Writers of long ago are not waited for: drop them as they expire.
  std::erase_if(away_, [&](const auto& entry) {
    return now - entry.second > kMaxReturnWait;
  });
  away_[std::this_thread::get_id()] = now;
  return std::move(*job.result);
}

void SharedWrites::NoteReturn(Clock::time_point now) {
  auto it = away_.find(std::this_thread::get_id());
  if (it == away_.end()) return;
  // A writer back within the longest wait counts towards the usual time;
  // one back later was busy with something else.
  const Clock::duration took = now - it->second;
  if (took <= kMaxReturnWait) usual_return_ += (took - usual_return_) / 8;
  away_.erase(it);
}

void SharedWrites::AwaitReturning(std::unique_lock<std::mutex>& lock) {
  const Clock::duration patience =
      std::min<Clock::duration>(2 * usual_return_, kMaxReturnWait);
  gathering_ = true;
  // A thread waiting for the connection (a reader, or a writer that reads
  // before it hands in its write) cannot come back while the group holds
  // it: the group commits instead of keeping it waiting.
  while (queue_.empty() && store_.db()->Waiting() == 0) {
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> until;
    for (auto it = away_.begin(); it != away_.end();) {
      if (now - it->second >= patience) {
        // Not back in time: not waited for again until it writes again.
        it = away_.erase(it);
        continue;
      }
      until = std::max(until.value_or(now), it->second + patience);
      ++it;
    }
    if (!until) break;
    // In slices, to look at the connection's queue between them.
    arrived_.wait_until(lock, std::min(*until, now + kReturnSlice));
  }
  gathering_ = false;
}

void SharedWrites::TakeQueued(std::vector<Job*>& group,
                              const std::string* origin) {
  while (!queue_.empty() && group.size() < kMaxGroup &&
         (origin == nullptr || origin->empty() ||
          queue_.front()->origin == *origin)) {
    group.push_back(queue_.front());
    queue_.pop_front();
  }
}

void SharedWrites::WriteGroup(std::vector<Job*>& jobs) {
  std::vector<std::optional<base::Result<model::Revision>>> results;
  std::string origin = jobs.front()->origin;
  for (const Job* j : jobs) {
    if (j->origin != origin) origin.clear();
  }
  auto body = [&] {
    base::Status st = store_.RunBatch([&](Batch& batch) -> base::Status {
      // A write refused before it wrote anything leaves the batch as it was,
      // and the next write goes on. Writes handed in while the group is
      // written join it up to its commit: under writers that keep coming, a
      // group that took only what was queued when it began was about half
      // of them (those answered by the last commit came back while it ran),
      // and each commit costs the full-text index's flush and merges and the
      // log's padding and flush whatever it holds. A write of another origin
      // waits for the next group, whose listeners may then skip its tab.
      for (size_t i = 0; i < jobs.size(); ++i) {
        results.push_back((*jobs[i]->write)(batch));
        if (i + 1 == jobs.size() && !batch.broken()) {
          std::unique_lock lock(mu_);
          TakeQueued(jobs, &origin);
          if (i + 1 == jobs.size() && jobs.size() < kMaxGroup) {
            // Before waiting for writers to come back, the revision rows the
            // commit owes are written (and the snapshots the side thread has
            // not begun packed): this thread would only wait meanwhile, and
            // the commit, which every writer of the group waits for, is
            // shorter by them. A row that fails fails the group, as it would
            // at the commit.
            lock.unlock();
            ORVANE_RETURN_IF_ERROR(batch.Settle());
            lock.lock();
            TakeQueued(jobs, &origin);
            if (i + 1 == jobs.size()) AwaitReturning(lock);
            TakeQueued(jobs, &origin);
          }
        }
      }
      return base::Ok();
    });
    if (!st) {
      // Nothing of the batch was kept: the writes it had taken fail with it,
      // and so do those it never reached (its transaction could not begin),
      // with the batch's own error rather than none.
      for (auto& r : results) {
        if (r && r->has_value())
          r = base::Result<model::Revision>(base::Fail(st.error()));
      }
      results.resize(jobs.size(),
                     base::Result<model::Revision>(base::Fail(st.error())));
    }
  };
  try {
    if (scope_) {
      scope_(origin, body);
    } else {
      body();
    }
  } catch (const std::exception& e) {
    for (auto& r : results) {
      r = base::Result<model::Revision>(
          base::Fail(base::ErrorKind::kInternal,
                     std::string("shared write: ") + e.what()));
    }
  } catch (...) {
    for (auto& r : results) {
      r = base::Result<model::Revision>(
          base::Fail(base::ErrorKind::kInternal, "shared write: failed"));
    }
  }
  std::lock_guard lock(mu_);
  // A group that ended early (it threw) leaves the writes after it unrun.
  results.resize(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    jobs[i]->result =
        results[i] ? std::move(*results[i])
                   : base::Result<model::Revision>(base::Fail(
                         base::ErrorKind::kInternal, "shared write: not run"));
    // Under mu_: the job's thread cannot go (and take the job with it)
    // before this returns.
    jobs[i]->woken.notify_one();
  }
}

}  // namespace orvane::documents
