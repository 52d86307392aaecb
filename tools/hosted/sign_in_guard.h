// What keeps password checks from being guessed through or from taking the
// server down: a count of failed attempts per account and per client that
// makes each one wait longer before the next, and a queue in front of
// password hashing so that only a few hashes (19 MiB each) run at once.
#ifndef ORVANE_TOOLS_HOSTED_SIGN_IN_GUARD_H_
#define ORVANE_TOOLS_HOSTED_SIGN_IN_GUARD_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/cancel.h"

namespace orvane::hosted {

// How failures of one key (an account, a client) slow it down: the first
// `free_failures` cost nothing; each one after makes the key wait
// `first_delay_ms`, doubled at every further failure up to `max_delay_ms`.
// A key with no failure for `forget_after_ms` starts afresh.
struct AttemptPolicy {
  int free_failures = 5;
  int64_t first_delay_ms = 1000;
  int64_t max_delay_ms = 15 * 60 * 1000;
  int64_t forget_after_ms = 24LL * 3600 * 1000;
};

// One account has at most one attempt under way: the wait is read before a
// password is hashed and a failure counted after, so guesses sent together
// would otherwise all read the same wait and all be checked. Held to one at
// a time, a burst gets no more checks than a steady stream.
class AttemptLimiter {
 public:
  AttemptLimiter(AttemptPolicy per_account, AttemptPolicy per_client);

  // An attempt under way; its account takes no other until it ends. It ends
  // with Failed or Succeeded, or as it is (nothing counted) when it goes out
  // of scope before either.
  class Attempt {
   public:
    Attempt(AttemptLimiter* limiter, std::string account, std::string client)
        : limiter_(limiter),
          account_(std::move(account)),
          client_(std::move(client)) {}
    Attempt(Attempt&& o) noexcept
        : limiter_(std::exchange(o.limiter_, nullptr)),
          account_(std::move(o.account_)),
          client_(std::move(o.client_)) {}
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    Attempt& operator=(Attempt&&) = delete;
    ~Attempt() { End(); }

    void Failed(int64_t now);
    // A right password: the account's failures are forgotten (the client's
    // stay, so that one account of its own cannot clear its guesses at
    // others).
    void Succeeded();

   private:
    void End();
    AttemptLimiter* limiter_;
    std::string account_;
    std::string client_;
  };

  // Begins the attempt for `account` from `client` (either key may be
  // empty). nullopt when it must not be tried now, with how long to wait in
  // `wait_ms` (a second while another attempt of the account is under way).
  std::optional<Attempt> Begin(std::string_view account,
                               std::string_view client, int64_t now,
                               int64_t* wait_ms);

 private:
  struct Entry {
    int failures = 0;
    int64_t last_failure = 0;
    int64_t next_allowed = 0;
  };
  using Table = std::map<std::string, Entry, std::less<>>;
  static int64_t WaitIn(const Table& t, std::string_view key, int64_t now,
                        const AttemptPolicy& p);
  static void Fail(Table& t, std::string_view key, int64_t now,
                   const AttemptPolicy& p);
  // Drops the entries past their policy's forgetting time, and the oldest
  // ones while a table is over its bound.
  void Prune(int64_t now);

  const AttemptPolicy account_policy_;
  const AttemptPolicy client_policy_;
  mutable std::mutex mu_;
  Table accounts_;
  Table clients_;
  // Accounts with an attempt under way.
  std::set<std::string, std::less<>> busy_;
};

// At most `concurrent` holders at once and at most `waiting` in line; a
// request finding the line full is turned away instead of piling up.
class HashQueue {
 public:
  HashQueue(size_t concurrent, size_t waiting);

  // A place held until it goes out of scope.
  class Turn {
   public:
    explicit Turn(HashQueue* q) : q_(q) {}
    Turn(Turn&& o) noexcept : q_(o.q_) { o.q_ = nullptr; }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn();

   private:
    HashQueue* q_;
  };

  // Waits for a turn. nullopt when the line is full or `cancel` fires first.
  std::optional<Turn> Enter(const base::CancelToken& cancel);

  size_t running() const;
  size_t waiting() const;

 private:
  void Leave();

  const size_t concurrent_;
  const size_t max_waiting_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  size_t running_ = 0;
  size_t waiting_ = 0;
};

}  // namespace orvane::hosted

#endif  // ORVANE_TOOLS_HOSTED_SIGN_IN_GUARD_H_
