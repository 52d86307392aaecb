// The desktop keyring through the freedesktop Secret Service on the D-Bus
// session bus. Each secret is one item of the default collection, found by its
// attributes "service" = "com.orvaneforms.desktop" and "account" = the secret's
// name, and carried over a "plain" session. Locked items and collections are
// unlocked through the service's prompt, which the store waits for (bounded by
// a time-out).
#ifndef ORVANE_CRYPTO_SECRET_SERVICE_H_
#define ORVANE_CRYPTO_SECRET_SERVICE_H_

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/fallback_store.h"

struct sd_bus;

namespace orvane::crypto {

struct SecretServiceOptions {
  // The bus to use, as a D-Bus address; empty means the user's session bus.
  std::string bus_address;
  // How long a prompt (unlock, create, delete) may stay unanswered.
  std::chrono::nanoseconds prompt_timeout = std::chrono::minutes(2);
};

class SecretServiceStore final : public Keyring {
 public:
  SecretServiceStore();
  explicit SecretServiceStore(SecretServiceOptions options);
  ~SecretServiceStore() override;
  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;

  // True when the bus, a session and a default collection can be reached. Never
  // unlocks and never prompts.
  bool Available() override;
  base::Status Delete(std::string_view name) override;
  base::Result<std::string> Get(std::string_view name) override;
  base::Status Set(std::string_view name, std::string_view value) override;

 private:
  // Each of these is called with mu_ held.
  base::Status EnsureLocked();
  base::Result<std::string> DefaultCollectionLocked();
  bool CollectionExistsLocked(const std::string& path);
  base::Result<std::vector<std::string>> SearchLocked(std::string_view name);
  base::Status UnlockLocked(const std::vector<std::string>& paths);
  // Whether the prompt was dismissed.
  base::Result<bool> AwaitPromptLocked(const std::string& prompt);
  void CloseLocked();

  const SecretServiceOptions options_;
  // Held for the whole of every public operation, prompt waits included: one
  // keyring conversation at a time, and sd-bus connections are not to be shared
  // between threads.
  std::mutex mu_;
  sd_bus* conn_ = nullptr;
  std::string session_;
};

}  // namespace orvane::crypto

#endif  // ORVANE_CRYPTO_SECRET_SERVICE_H_
