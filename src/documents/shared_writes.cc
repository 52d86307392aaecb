#include "documents/shared_writes.h"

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
  Job job{&write, std::string(origin), std::nullopt};
  std::unique_lock lock(mu_);
  queue_.push_back(&job);
  done_.wait(lock, [&] { return job.result.has_value() || !leading_; });
  if (job.result) return std::move(*job.result);
  // No group is under way: this thread writes the next, and goes on with the
  // groups after it until its own write is done (a queue longer than a group
  // may hold it back).
  leading_ = true;
  while (!job.result) {
    std::vector<Job*> group;
    TakeQueued(group, /*origin=*/nullptr);
    lock.unlock();
    WriteGroup(group);
    lock.lock();
    done_.notify_all();
  }
  leading_ = false;
  // The writes that came in meanwhile: one of them leads the next group.
  done_.notify_all();
  return std::move(*job.result);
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
          std::lock_guard lock(mu_);
          TakeQueued(jobs, &origin);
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
  }
}

}  // namespace orvane::documents
