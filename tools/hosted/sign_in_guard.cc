/*
 * Slows down repeated wrong passwords and limits how many hashes run at once. Begin refuses while
 * the account is busy or either key still has a wait, and otherwise hands out an Attempt; settling
 * it updates the tables and then frees the account. One mutex covers both tables and the busy set.
 * HashQueue is separate, with its own mutex and counters, and its Turn gives the place back on
 * destruction. Both objects must outlive what they hand out, since an Attempt and a Turn keep a
 * plain pointer back.
 */
#include "sign_in_guard.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace orvane::hosted {
namespace {

// Beyond this many keys a table drops its oldest ones: a flood of made-up
// addresses cannot grow the server's memory without end.
constexpr size_t kMaxKeys = 10'000;

}  // namespace

AttemptLimiter::AttemptLimiter(AttemptPolicy per_account,
                               AttemptPolicy per_client)
    : account_policy_(per_account), client_policy_(per_client) {}

int64_t AttemptLimiter::WaitIn(const Table& t, std::string_view key,
                               int64_t now, const AttemptPolicy& p) {
  if (key.empty()) return 0;
  auto it = t.find(key);
  if (it == t.end() || now - it->second.last_failure >= p.forget_after_ms)
    return 0;
  return std::max<int64_t>(0, it->second.next_allowed - now);
}

void AttemptLimiter::Fail(Table& t, std::string_view key, int64_t now,
                          const AttemptPolicy& p) {
  if (key.empty()) return;
  auto it = t.find(key);
  if (it == t.end()) it = t.emplace(std::string(key), Entry{}).first;
  Entry& e = it->second;
  if (e.failures > 0 && now - e.last_failure >= p.forget_after_ms) e = Entry{};
  ++e.failures;
  e.last_failure = now;
  const int over = e.failures - p.free_failures;
  if (over <= 0) return;
  // With the default policy the sixth failure gives over = 1 and a delay of 1000 ms, the seventh
  // 2000. The sixteenth doubles up to 1024000 and is cut to 900000. Stopping at the maximum keeps
  // a long run of failures from overflowing `delay`.
  int64_t delay = p.first_delay_ms;
  for (int i = 1; i < over && delay < p.max_delay_ms; ++i) delay *= 2;
  e.next_allowed = now + std::min(delay, p.max_delay_ms);
}

std::optional<AttemptLimiter::Attempt> AttemptLimiter::Begin(
    std::string_view account, std::string_view client, int64_t now,
    int64_t* wait_ms) {
  std::lock_guard lock(mu_);
  if (!account.empty() && busy_.contains(account)) {
    *wait_ms = 1000;
    return std::nullopt;
  }
  *wait_ms = std::max(WaitIn(accounts_, account, now, account_policy_),
                      WaitIn(clients_, client, now, client_policy_));
  if (*wait_ms > 0) return std::nullopt;
  // Only the account is marked busy; one client may have attempts on several accounts at once.
  if (!account.empty()) busy_.emplace(account);
  return Attempt(this, std::string(account), std::string(client));
}

void AttemptLimiter::Attempt::Failed(int64_t now) {
  if (limiter_ == nullptr) return;
  {
    // This scope closes before End, which takes the same non-recursive mutex. The account stays
    // busy in between, so the next Begin already sees the new wait.
    std::lock_guard lock(limiter_->mu_);
    Fail(limiter_->accounts_, account_, now, limiter_->account_policy_);
    Fail(limiter_->clients_, client_, now, limiter_->client_policy_);
    limiter_->Prune(now);
  }
  End();
}

void AttemptLimiter::Attempt::Succeeded() {
  if (limiter_ == nullptr) return;
  {
    std::lock_guard lock(limiter_->mu_);
    if (auto it = limiter_->accounts_.find(account_);
        it != limiter_->accounts_.end())
      limiter_->accounts_.erase(it);
  }
  End();
}

void AttemptLimiter::Attempt::End() {
  // Clearing the pointer first makes a second End, as from the destructor after Failed, do
  // nothing.
  AttemptLimiter* limiter = std::exchange(limiter_, nullptr);
  if (limiter == nullptr || account_.empty()) return;
  std::lock_guard lock(limiter->mu_);
  limiter->busy_.erase(account_);
}

void AttemptLimiter::Prune(int64_t now) {
  auto prune = [now](Table& t, const AttemptPolicy& p) {
    if (t.size() <= kMaxKeys) return;
    std::erase_if(t, [&](const auto& kv) {
      return now - kv.second.last_failure >= p.forget_after_ms;
    });
    if (t.size() <= kMaxKeys) return;
    std::vector<std::pair<int64_t, std::string>> by_age;
    by_age.reserve(t.size());
    for (const auto& [k, e] : t) by_age.emplace_back(e.last_failure, k);
    std::sort(by_age.begin(), by_age.end());
    // Cuts to half the bound, so that the sort is not repeated at every new key: 10001 entries
    // lose 5001 and keep 5000.
    const size_t drop = t.size() - kMaxKeys / 2;
    for (size_t i = 0; i < drop; ++i) t.erase(by_age[i].second);
  };
  prune(accounts_, account_policy_);
  prune(clients_, client_policy_);
}

HashQueue::HashQueue(size_t concurrent, size_t waiting)
    : concurrent_(std::max<size_t>(concurrent, 1)), max_waiting_(waiting) {}

HashQueue::Turn::~Turn() {
  if (q_ != nullptr) q_->Leave();
}

std::optional<HashQueue::Turn> HashQueue::Enter(
    const base::CancelToken& cancel) {
  std::unique_lock lock(mu_);
  if (running_ < concurrent_ && waiting_ == 0) {
    ++running_;
    return Turn(this);
  }
  if (waiting_ >= max_waiting_) return std::nullopt;
  ++waiting_;
  // The wait wakes now and then to notice a client that went away.
  while (running_ >= concurrent_ && !cancel.Cancelled()) {
    cv_.wait_for(lock, std::chrono::milliseconds(50));
  }
  --waiting_;
  // The loop also ends on cancellation; a place that is free by then is still taken.
  if (running_ >= concurrent_) return std::nullopt;
  ++running_;
  return Turn(this);
}

void HashQueue::Leave() {
  {
    std::lock_guard lock(mu_);
    --running_;
  }
  cv_.notify_all();
}

size_t HashQueue::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

size_t HashQueue::waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

}  // namespace orvane::hosted
