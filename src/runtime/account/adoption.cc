/*
 * Guards the claims, the arriving list, the task state and the hosting count with one mutex, so
 * both fields of a snapshot belong to the same moment. A task runs from BeginTask to EndTask,
 * which wakes StopTask; a hosting mark lasts from BeginHosting to EndHosting, which wakes
 * WaitForHosting.
 */
#include "runtime/account/adoption.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace orvane::runtime {

void AdoptionTracker::Claim(std::string_view uuid) {
  std::lock_guard lock(mu_);
  auto it = claims_.find(uuid);
  if (it == claims_.end()) {
    claims_.emplace(std::string(uuid), 1);
  } else {
    ++it->second;
  }
}

void AdoptionTracker::Release(std::string_view uuid) {
  std::lock_guard lock(mu_);
  auto it = claims_.find(uuid);
  if (it == claims_.end()) return;
  // Claimed tests only whether the key exists, so a count that reaches zero must be erased: after
  // two claims, the first release leaves 1 and the second removes the entry.
  if (--it->second <= 0) claims_.erase(it);
}

bool AdoptionTracker::Claimed(std::string_view uuid) const {
  std::lock_guard lock(mu_);
  return claims_.contains(uuid);
}

AdoptionSnapshot AdoptionTracker::Snapshot() const {
  std::lock_guard lock(mu_);
  return {running_, arriving_};
}

void AdoptionTracker::SetRunning(bool running) {
  std::lock_guard lock(mu_);
  running_ = running;
}

void AdoptionTracker::Announce(ArrivingApp app) {
  std::lock_guard lock(mu_);
  auto it =
      std::find_if(arriving_.begin(), arriving_.end(),
                   [&](const ArrivingApp& a) { return a.uuid == app.uuid; });
  if (it != arriving_.end()) {
    *it = std::move(app);
  } else {
    arriving_.push_back(std::move(app));
  }
}

void AdoptionTracker::Landed(std::string_view uuid) {
  std::lock_guard lock(mu_);
  std::erase_if(arriving_,
                [&](const ArrivingApp& a) { return a.uuid == uuid; });
}

void AdoptionTracker::Failed(std::string_view uuid, std::string error) {
  std::lock_guard lock(mu_);
  for (ArrivingApp& a : arriving_) {
    // Announce keeps one entry per uuid, so `error` is moved from at most once.
    if (a.uuid == uuid) a.error = std::move(error);
  }
}

std::optional<base::CancelToken> AdoptionTracker::BeginTask() {
  std::lock_guard lock(mu_);
  if (running_) return std::nullopt;
  running_ = true;
  cancel_.emplace();
  return cancel_->token();
}

void AdoptionTracker::EndTask() {
  {
    std::lock_guard lock(mu_);
    running_ = false;
    cancel_.reset();
  }
  ended_.notify_all();
}

void AdoptionTracker::StopTask() {
  std::unique_lock lock(mu_);
  if (cancel_) cancel_->Cancel();
  // Waiting gives up the mutex, which EndTask needs to reset cancel_. The task itself must not
  // call StopTask, as it would wait for its own EndTask.
  ended_.wait(lock, [&] { return !cancel_.has_value(); });
  arriving_.clear();
}

void AdoptionTracker::BeginHosting() {
  std::lock_guard lock(mu_);
  ++hosting_;
}

void AdoptionTracker::EndHosting() {
  {
    std::lock_guard lock(mu_);
    // Stopping at zero keeps an unmatched EndHosting from cancelling out a later mark.
    if (hosting_ > 0) --hosting_;
  }
  hosted_.notify_all();
}

void AdoptionTracker::WaitForHosting(const base::CancelToken& cancel) {
  std::unique_lock lock(mu_);
  // The token has no hook to wake this wait, so it is looked at often; a
  // mark is held for one request to the server.
  while (hosting_ > 0 && !cancel.Cancelled()) {
    hosted_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

void AdoptionTracker::ClearArriving() {
  std::lock_guard lock(mu_);
  arriving_.clear();
}

}  // namespace orvane::runtime
