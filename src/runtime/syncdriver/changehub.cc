/*
 * Keeps each app's subscribers, last published cursor and local write sequence in one state behind
 * a shared mutex, and turns an accepted publication into a stored number and a signal for the
 * subscribers concerned. The number is stored before the signal, so a woken stream reads at least
 * the value it was woken for. Once Close has set the flag, both kinds of publication do nothing
 * and Subscribe hands out subscribers that are already closed.
 */
#include "runtime/syncdriver/changehub.h"

#include <utility>

namespace orvane::runtime {

ChangeHub::ChangeHub() : state_(std::make_shared<State>()) {}

ChangeSubscription ChangeHub::Subscribe(std::string_view app_uuid,
                                        std::string_view tab) {
  auto sub = std::make_shared<ChangeSubscriber>();
  sub->tab_ = std::string(tab);
  std::unique_lock lock(state_->mu);
  if (auto local = state_->locals.find(app_uuid);
      local != state_->locals.end()) {
    // Only the local sequence is handed over at the start; cursor_ stays 0 even when a cursor is
    // already remembered for the app.
    sub->local_.store(local->second, std::memory_order_release);
  }
  if (state_->closed) {
    lock.unlock();
    sub->signal_.Close();
    return {std::move(sub), [] {}};
  }
  uint64_t id = state_->next_id++;
  state_->subscribers[std::string(app_uuid)][id] = sub;
  // Held weakly, so that a subscription kept for long does not keep the hub's state alive.
  std::weak_ptr<State> weak = state_;
  std::string app(app_uuid);
  // Acts on its first call only; the app's last cursor is forgotten with its
  // last subscriber, so a later stream is woken by any positive cursor.
  auto once = std::make_shared<std::once_flag>();
  auto release = [weak, app = std::move(app), id, once] {
    std::call_once(*once, [&] {
      std::shared_ptr<State> state = weak.lock();
      if (state == nullptr) return;
      std::unique_lock lock(state->mu);
      auto it = state->subscribers.find(app);
      if (it == state->subscribers.end()) return;
      it->second.erase(id);
      if (it->second.empty()) {
        state->subscribers.erase(it);
        state->cursors.erase(app);
      }
    });
  };
  return {std::move(sub), std::move(release)};
}

void ChangeHub::Publish(std::string_view app_uuid, int64_t cursor) {
  auto stale = [&] {
    if (state_->closed) return true;
    auto last = state_->cursors.find(app_uuid);
    return cursor <= (last == state_->cursors.end() ? 0 : last->second);
  };
  {
    // Most publications of a busy app change nothing: test under the shared
    // lock first.
    std::shared_lock lock(state_->mu);
    if (stale()) return;
  }
  std::unique_lock lock(state_->mu);
  // Tested again because another publisher may have come in between the two locks. With 4
  // remembered, 5 and 6 can both pass the first test; if 6 takes this lock first, 5 is dropped
  // here.
  if (stale()) return;
  state_->cursors[std::string(app_uuid)] = cursor;
  auto subs = state_->subscribers.find(app_uuid);
  if (subs == state_->subscribers.end()) return;
  for (const auto& [id, sub] : subs->second) {
    // Stored under the hub's lock, so each subscriber's cursor only grows.
    // Signalling never waits for the subscriber.
    sub->cursor_.store(cursor, std::memory_order_release);
    sub->signal_.Signal();
  }
}

void ChangeHub::PublishLocal(std::string_view app_uuid,
                             std::string_view origin_tab) {
  std::unique_lock lock(state_->mu);
  if (state_->closed) return;
  const int64_t seq = ++state_->locals[std::string(app_uuid)];
  auto subs = state_->subscribers.find(app_uuid);
  if (subs == state_->subscribers.end()) return;
  for (const auto& [id, sub] : subs->second) {
    // The writing tab keeps its old number: after write 1 from tab-1 its streams still read 0, and
    // write 2 from tab-2 takes them straight to 2.
    if (!origin_tab.empty() && sub->tab_ == origin_tab) continue;
    sub->local_.store(seq, std::memory_order_release);
    sub->signal_.Signal();
  }
}

void ChangeHub::Close() {
  std::map<std::string, std::map<uint64_t, std::shared_ptr<ChangeSubscriber>>,
           std::less<>>
      subscribers;
  {
    std::unique_lock lock(state_->mu);
    state_->closed = true;
    // Taken out under the lock and closed after it, so no signal is closed while the hub is
    // locked. A second Close finds an empty map.
    subscribers.swap(state_->subscribers);
    state_->cursors.clear();
  }
  for (const auto& [app, subs] : subscribers) {
    for (const auto& [id, sub] : subs) sub->signal_.Close();
  }
}

size_t ChangeHub::SubscriberCount(std::string_view app_uuid) const {
  std::shared_lock lock(state_->mu);
  auto it = state_->subscribers.find(app_uuid);
  return it == state_->subscribers.end() ? 0 : it->second.size();
}

}  // namespace orvane::runtime
