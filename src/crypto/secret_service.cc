/*
 * Keeps named secrets in the desktop keyring by calling the Secret Service over one sd-bus
 * connection. Each public operation takes mu_, has EnsureLocked() reuse or rebuild the connection
 * and session, then finds the items or the default collection and makes its calls through
 * CallMethod(). Where the service answers with a prompt path, AwaitPromptLocked() shows the prompt
 * and runs the bus loop until the Completed signal or the deadline. Failures to reach the bus,
 * session or default collection become "unavailable" errors; calls that fail later are named in
 * the error.
 */
#include "crypto/secret_service.h"

#include <fmt/format.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "crypto/duration_text.h"
#include "crypto/sd_bus_util.h"
#include "crypto/secret_service_names.h"

namespace orvane::crypto {
namespace {

using internal::BusError;
using internal::BusMessagePtr;
using internal::BusSlotPtr;
using internal::ErrnoText;

using secret_service_names::kBusName;
using secret_service_names::kCollectionIface;
using secret_service_names::kDefaultAliasPath;
using secret_service_names::kItemIface;
using secret_service_names::kPromptIface;
using secret_service_names::kServiceIface;
using secret_service_names::kServicePath;
constexpr char kPropertiesIface[] = "org.freedesktop.DBus.Properties";
constexpr char kAppService[] = "com.orvaneforms.desktop";
constexpr char kContentType[] = "application/octet-stream";

// sd-bus counts in microseconds: 10 * 1000 * 1000 is 10 seconds. Unlock, CreateItem and Delete get
// the longer 120 seconds.
constexpr uint64_t kShortCallUsec = 10ull * 1000 * 1000;
constexpr uint64_t kLongCallUsec = 120ull * 1000 * 1000;

base::Error Failure(std::string text) {
  return base::Error(base::ErrorKind::kIo, std::move(text));
}

std::string Label(std::string_view name) {
  return "Orvane Forms: " + std::string(name);
}

// A method call on the secret service, answered within `timeout_usec`. The
// arguments are appended by `append`; the answer is returned, or the bus
// error's text.
template <typename Append>
base::Result<BusMessagePtr> CallMethod(sd_bus* bus, const char* path,
                                       const char* iface, const char* member,
                                       uint64_t timeout_usec, Append&& append,
                                       bool sensitive = false) {
  sd_bus_message* raw = nullptr;
  int r =
      sd_bus_message_new_method_call(bus, &raw, kBusName, path, iface, member);
  if (r < 0) return std::unexpected(Failure(ErrnoText(r)));
  BusMessagePtr call(raw);
  // Marked before the arguments go in, so that sd-bus erases the message's memory when it is
  // freed; the reply is marked likewise below.
  if (sensitive) sd_bus_message_sensitive(call.get());
  r = append(call.get());
  if (r < 0) return std::unexpected(Failure(ErrnoText(r)));
  BusError error;
  sd_bus_message* reply = nullptr;
  r = sd_bus_call(bus, call.get(), timeout_usec, error.get(), &reply);
  if (r < 0) return std::unexpected(Failure(error.Text(r)));
  BusMessagePtr answer(reply);
  if (sensitive) sd_bus_message_sensitive(answer.get());
  return answer;
}

int NoArgs(sd_bus_message*) { return 0; }

// The 2 counts dictionary entries, each a key and a value. Set() must write the same two
// attributes, or the items it stores are not found again.
int AppendAttributes(sd_bus_message* m, const std::string& name) {
  return sd_bus_message_append(m, "a{ss}", 2, "service", kAppService, "account",
                               name.c_str());
}

// State of one prompt wait, filled in by the signal handler.
struct PromptWait {
  std::string path;
  bool completed = false;
  bool dismissed = false;
};

// Runs inside sd_bus_process(); userdata is the PromptWait on AwaitPromptLocked()'s stack.
// Returning 0 leaves the message to other handlers and reports no error.
int OnPromptCompleted(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* wait = static_cast<PromptWait*>(userdata);
  const char* path = sd_bus_message_get_path(m);
  if (path == nullptr || wait->path != path ||
      !sd_bus_message_is_signal(m, kPromptIface, "Completed")) {
    return 0;
  }
  wait->completed = true;
  char type = 0;
  if (sd_bus_message_peek_type(m, &type, nullptr) > 0 && type == 'b') {
    int dismissed = 0;
    if (sd_bus_message_read(m, "b", &dismissed) >= 0)
      wait->dismissed = dismissed != 0;
  }
  return 0;
}

}  // namespace

SecretServiceStore::SecretServiceStore()
    : SecretServiceStore(SecretServiceOptions{}) {}

SecretServiceStore::SecretServiceStore(SecretServiceOptions options)
    : options_(std::move(options)) {}

SecretServiceStore::~SecretServiceStore() {
  std::lock_guard lock(mu_);
  CloseLocked();
}

// May be called when already closed. The session path goes too, since a session belongs to the
// connection that opened it.
void SecretServiceStore::CloseLocked() {
  if (conn_ != nullptr) sd_bus_flush_close_unref(conn_);
  conn_ = nullptr;
  session_.clear();
}

// Must succeed before any other method here uses the bus: conn_ is then open and session_ is set.
// A connection found closed is replaced, so an operation after a bus restart starts afresh.
base::Status SecretServiceStore::EnsureLocked() {
  if (conn_ != nullptr && sd_bus_is_open(conn_) > 0 && !session_.empty())
    return base::Ok();
  CloseLocked();
  sd_bus* bus = nullptr;
  int r;
  if (options_.bus_address.empty()) {
    r = sd_bus_open_user(&bus);
  } else {
    // The long form of opening a bus: the address and the bus-client flag must be set before
    // sd_bus_start(), and the flag makes sd-bus register with the daemon. Once r is negative, the
    // remaining steps are skipped.
    r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, options_.bus_address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
  }
  if (r < 0) {
    if (bus != nullptr) sd_bus_flush_close_unref(bus);
    return std::unexpected(
        ErrSecretServiceUnavailable("no session bus: " + ErrnoText(r)));
  }
  conn_ = bus;
  auto reply =
      CallMethod(conn_, kServicePath, kServiceIface, "OpenSession",
                 kShortCallUsec, [](sd_bus_message* m) {
                   return sd_bus_message_append(m, "sv", "plain", "s", "");
                 });
  const char* session = nullptr;
  if (reply) {
    // The reply is a variant, then the session's object path; only the path is needed with
    // "plain".
    r = sd_bus_message_skip(reply->get(), "v");
    if (r >= 0) r = sd_bus_message_read(reply->get(), "o", &session);
    // A malformed answer is turned into a failed call, so that one branch below reports both.
    if (r < 0) reply = std::unexpected(Failure(ErrnoText(r)));
  }
  if (!reply) {
    CloseLocked();
    return std::unexpected(
        ErrSecretServiceUnavailable("OpenSession: " + reply.error().message()));
  }
  session_ = session;
  return base::Ok();
}

// Probes by reading the collection's Label property: any variant in the answer counts as an object
// being there, and the label itself is not looked at.
bool SecretServiceStore::CollectionExistsLocked(const std::string& path) {
  auto reply = CallMethod(conn_, path.c_str(), kPropertiesIface, "Get",
                          kShortCallUsec, [](sd_bus_message* m) {
                            return sd_bus_message_append(
                                m, "ss", kCollectionIface, "Label");
                          });
  if (!reply) return false;
  char type = 0;
  return sd_bus_message_peek_type(reply->get(), &type, nullptr) > 0 &&
         type == 'v';
}

base::Result<std::string> SecretServiceStore::DefaultCollectionLocked() {
  auto reply = CallMethod(conn_, kServicePath, kServiceIface, "ReadAlias",
                          kShortCallUsec, [](sd_bus_message* m) {
                            return sd_bus_message_append(m, "s", "default");
                          });
  const char* path = nullptr;
  if (reply) {
    int r = sd_bus_message_read(reply->get(), "o", &path);
    if (r < 0) reply = std::unexpected(Failure(ErrnoText(r)));
  }
  if (reply && path != nullptr && path[0] != '\0' &&
      std::string_view(path) != "/") {
    return std::string(path);
  }
  // Some keyrings answer "/" for the alias yet serve the collection at the
  // alias path itself.
  if (CollectionExistsLocked(kDefaultAliasPath))
    return std::string(kDefaultAliasPath);
  // A ReadAlias that was answered means no default is set; one that failed is reported with its
  // own cause.
  if (reply)
    return std::unexpected(
        ErrSecretServiceUnavailable("no default keyring collection"));
  return std::unexpected(
      ErrSecretServiceUnavailable("ReadAlias: " + reply.error().message()));
}

base::Result<std::vector<std::string>> SecretServiceStore::SearchLocked(
    std::string_view name) {
  std::string account(name);
  auto reply = CallMethod(
      conn_, kServicePath, kServiceIface, "SearchItems", kShortCallUsec,
      [&](sd_bus_message* m) { return AppendAttributes(m, account); });
  std::vector<std::string> items;
  if (reply) {
    std::vector<std::string> locked;
    int r = internal::ReadObjectPaths(reply->get(), &items);
    if (r >= 0) r = internal::ReadObjectPaths(reply->get(), &locked);
    if (r < 0) reply = std::unexpected(Failure(ErrnoText(r)));
    // The reply holds unlocked items first, then locked ones. Keeping that order lets Get() take
    // an unlocked item when there is one.
    items.insert(items.end(), locked.begin(), locked.end());
  }
  if (!reply)
    return std::unexpected(
        std::move(reply).error().Wrap("secret service: SearchItems"));
  return items;
}

base::Status SecretServiceStore::UnlockLocked(
    const std::vector<std::string>& paths) {
  if (paths.empty()) return base::Ok();
  auto reply = CallMethod(
      conn_, kServicePath, kServiceIface, "Unlock", kLongCallUsec,
      [&](sd_bus_message* m) { return internal::AppendObjectPaths(m, paths); });
  const char* prompt = nullptr;
  if (reply) {
    // The list skipped here holds the paths unlocked without a prompt; the prompt path after it is
    // "/" when none is needed.
    int r = sd_bus_message_skip(reply->get(), "ao");
    if (r >= 0) r = sd_bus_message_read(reply->get(), "o", &prompt);
    if (r < 0) reply = std::unexpected(Failure(ErrnoText(r)));
  }
  if (!reply)
    return std::unexpected(
        std::move(reply).error().Wrap("secret service: Unlock"));
  ORVANE_ASSIGN_OR_RETURN(bool dismissed, AwaitPromptLocked(prompt));
  if (dismissed) {
    return std::unexpected(
        Failure("secret service: the keyring unlock prompt was dismissed"));
  }
  return base::Ok();
}

base::Result<bool> SecretServiceStore::AwaitPromptLocked(
    const std::string& prompt) {
  if (prompt.empty() || prompt == "/") return false;
  PromptWait wait;
  wait.path = prompt;
  // The match rule goes away with the slot, however the wait ends. It is in
  // place before the prompt is shown, so an answer that comes at once is not
  // missed.
  sd_bus_slot* raw_slot = nullptr;
  int r =
      sd_bus_match_signal(conn_, &raw_slot, nullptr, prompt.c_str(),
                          kPromptIface, "Completed", OnPromptCompleted, &wait);
  if (r < 0)
    return std::unexpected(
        Failure("secret service: watch prompt: " + ErrnoText(r)));
  // Declared after wait, so destroyed before it: the handler can't run on a dead PromptWait.
  BusSlotPtr slot(raw_slot);

  const auto timeout = options_.prompt_timeout;
  // One deadline covers showing the prompt and waiting for it; the steady clock ignores changes of
  // the wall clock.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto remaining_usec = [&]() -> uint64_t {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<uint64_t>(left.count()) : 0;
  };
  auto timed_out = [&]() {
    return Failure("secret service: prompt timed out after " +
                   DurationText(timeout));
  };

  // At least 1, because sd_bus_call() reads a time-out of 0 as its default. A Completed signal
  // that arrives before this reply is queued and handled by the loop below.
  auto shown = CallMethod(
      conn_, prompt.c_str(), kPromptIface, "Prompt",
      std::max<uint64_t>(remaining_usec(), 1),
      [](sd_bus_message* m) { return sd_bus_message_append(m, "s", ""); });
  if (!shown)
    return std::unexpected(
        std::move(shown).error().Wrap("secret service: Prompt"));

  // sd_bus_process() handles at most one message a turn: above 0 means try again, 0 means the
  // queue is empty and the loop may sleep. Waking up does not extend the deadline: if 100 of 300
  // ms have passed, the next wait is at most 200 ms.
  while (!wait.completed) {
    r = sd_bus_process(conn_, nullptr);
    if (r < 0) {
      return std::unexpected(
          Failure("secret service: wait for prompt: " + ErrnoText(r)));
    }
    if (r > 0) continue;  // more may be queued
    uint64_t left = remaining_usec();
    if (left == 0) return std::unexpected(timed_out());
    r = sd_bus_wait(conn_, left);
    if (r < 0) {
      return std::unexpected(
          Failure("secret service: wait for prompt: " + ErrnoText(r)));
    }
  }
  return wait.dismissed;
}

// Waits for mu_, so it blocks while another thread sits in a prompt. The reason for a failure is
// dropped.
bool SecretServiceStore::Available() {
  std::lock_guard lock(mu_);
  return EnsureLocked().has_value() && DefaultCollectionLocked().has_value();
}

base::Result<std::string> SecretServiceStore::Get(std::string_view name) {
  std::lock_guard lock(mu_);
  ORVANE_RETURN_IF_ERROR(EnsureLocked());
  ORVANE_ASSIGN_OR_RETURN(std::vector<std::string> items, SearchLocked(name));
  if (items.empty()) return std::unexpected(ErrSecretNotFound());
  // All matches are unlocked in one request, though only the first is read.
  ORVANE_RETURN_IF_ERROR(UnlockLocked(items));
  const std::string& session = session_;
  auto reply = CallMethod(
      conn_, items.front().c_str(), kItemIface, "GetSecret", kShortCallUsec,
      [&](sd_bus_message* m) {
        return sd_bus_message_append(m, "o", session.c_str());
      },
      /*sensitive=*/true);
  std::string value;
  if (reply) {
    sd_bus_message* m = reply->get();
    const void* params = nullptr;
    const void* bytes = nullptr;
    size_t params_size = 0;
    size_t size = 0;
    // A secret is a struct of session path, parameters, value and content type. The fields must be
    // taken in this order; the content type is left unread.
    int r = sd_bus_message_enter_container(m, 'r', "oayays");
    if (r >= 0) r = sd_bus_message_skip(m, "o");
    if (r >= 0) r = sd_bus_message_read_array(m, 'y', &params, &params_size);
    if (r >= 0) r = sd_bus_message_read_array(m, 'y', &bytes, &size);
    if (r < 0) {
      reply = std::unexpected(Failure(ErrnoText(r)));
    } else if (size > 0) {
      // Copied by length, so zero bytes survive, and before the reply that owns the bytes is
      // freed. An empty secret gives an empty string, unlike a missing item, which gives
      // ErrSecretNotFound().
      value.assign(static_cast<const char*>(bytes), size);
    }
  }
  if (!reply)
    return std::unexpected(
        std::move(reply).error().Wrap("secret service: GetSecret"));
  return value;
}

base::Status SecretServiceStore::Set(std::string_view name,
                                     std::string_view value) {
  std::lock_guard lock(mu_);
  ORVANE_RETURN_IF_ERROR(EnsureLocked());
  ORVANE_ASSIGN_OR_RETURN(std::string collection, DefaultCollectionLocked());
  // A locked collection is opened first; a dismissed prompt ends here, before the secret is sent.
  ORVANE_RETURN_IF_ERROR(UnlockLocked({collection}));
  const std::string account(name);
  const std::string label = Label(name);
  const std::string& session = session_;
  auto reply = CallMethod(
      conn_, collection.c_str(), kCollectionIface, "CreateItem", kLongCallUsec,
      [&](sd_bus_message* m) {
        // Two properties, each a name with a variant; the second variant holds a dictionary, so it
        // has its own signature and count.
        int r = sd_bus_message_append(
            m, "a{sv}", 2, "org.freedesktop.Secret.Item.Label", "s",
            label.c_str(), "org.freedesktop.Secret.Item.Attributes", "a{ss}", 2,
            "service", kAppService, "account", account.c_str());
        if (r >= 0) r = sd_bus_message_open_container(m, 'r', "oayays");
        if (r >= 0) r = sd_bus_message_append(m, "o", session.c_str());
        // The "plain" session has no encryption parameters, so this array is empty.
        if (r >= 0) r = sd_bus_message_append_array(m, 'y', "", 0);
        if (r >= 0)
          r = sd_bus_message_append_array(m, 'y', value.data(), value.size());
        if (r >= 0) r = sd_bus_message_append(m, "s", kContentType);
        if (r >= 0) r = sd_bus_message_close_container(m);
        // Replace: an item with the same attributes is overwritten, so a second Set() of a name
        // leaves one item.
        if (r >= 0) r = sd_bus_message_append(m, "b", 1);
        return r;
      },
      /*sensitive=*/true);
  const char* prompt = nullptr;
  if (reply) {
    int r = sd_bus_message_skip(reply->get(), "o");
    if (r >= 0) r = sd_bus_message_read(reply->get(), "o", &prompt);
    if (r < 0) reply = std::unexpected(Failure(ErrnoText(r)));
  }
  if (!reply)
    return std::unexpected(
        std::move(reply).error().Wrap("secret service: CreateItem"));
  ORVANE_ASSIGN_OR_RETURN(bool dismissed, AwaitPromptLocked(prompt));
  if (dismissed) {
    return std::unexpected(
        Failure("secret service: the keyring prompt to store the secret was "
                "dismissed"));
  }
  return base::Ok();
}

base::Status SecretServiceStore::Delete(std::string_view name) {
  std::lock_guard lock(mu_);
  ORVANE_RETURN_IF_ERROR(EnsureLocked());
  ORVANE_ASSIGN_OR_RETURN(std::vector<std::string> items, SearchLocked(name));
  // Every match goes, each with its own prompt if the service asks for one. The first failure ends
  // the loop, with earlier items already deleted; no match is success.
  for (const std::string& item : items) {
    auto reply = CallMethod(conn_, item.c_str(), kItemIface, "Delete",
                            kLongCallUsec, NoArgs);
    const char* prompt = nullptr;
    if (reply) {
      int r = sd_bus_message_read(reply->get(), "o", &prompt);
      if (r < 0) reply = std::unexpected(Failure(ErrnoText(r)));
    }
    if (!reply)
      return std::unexpected(
          std::move(reply).error().Wrap("secret service: Delete"));
    ORVANE_ASSIGN_OR_RETURN(bool dismissed, AwaitPromptLocked(prompt));
    if (dismissed) {
      return std::unexpected(
          Failure("secret service: the keyring prompt to delete the secret was "
                  "dismissed"));
    }
  }
  return base::Ok();
}

}  // namespace orvane::crypto
