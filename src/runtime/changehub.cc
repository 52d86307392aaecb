#include "runtime/changehub.h"

#include <utility>

namespace orvane::runtime {

ChangeHub::ChangeHub() : state_(std::make_shared<State>()) {}

ChangeSubscription ChangeHub::Subscribe(std::string_view app_uuid) {
  auto sub = std::make_shared<ChangeSubscriber>();
  std::unique_lock lock(state_->mu);
  if (state_->closed) {
    lock.unlock();
    sub->signal_.Close();
    return {std::move(sub), [] {}};
  }
  uint64_t id = state_->next_id++;
  state_->subscribers[std::string(app_uuid)][id] = sub;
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

void ChangeHub::Close() {
  std::map<std::string, std::map<uint64_t, std::shared_ptr<ChangeSubscriber>>,
           std::less<>>
      subscribers;
  {
    std::unique_lock lock(state_->mu);
    state_->closed = true;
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
