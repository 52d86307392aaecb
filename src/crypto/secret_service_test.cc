#include "crypto/secret_service.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/duration_text.h"
#include "crypto/test_support.h"

extern char** environ;

namespace orvane::crypto {
namespace {

using ::testing::ElementsAre;
using testing::Exists;
using ::testing::IsEmpty;
using testing::ReadFile;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::TempDir;

using namespace std::chrono_literals;

std::string Hex(std::string_view s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // unsigned char keeps the shift and the digit index from going negative for bytes above 127.
  // "v\0two" becomes "760074776f", so a zero byte can't cut the line short.
  for (unsigned char c : s) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// How the stand-in describes one stored item of this program.
std::string ItemLine(const std::string& label, const std::string& account,
                     const std::string& value, const std::string& type) {
  return "item\t" + label + "\taccount=" + account +
         "\tservice=com.orvaneforms.desktop\tvalue=" + Hex(value) +
         "\ttype=" + type;
}

std::string StoredItem(const std::string& account, const std::string& value) {
  return ItemLine("Orvane Forms: " + account, account, value,
                  "application/octet-stream");
}

// The scripted keyring on a private session bus of its own: dbus-run-session
// starts a bus daemon for it alone and ends that daemon when the stand-in
// exits, which it does when its standard input closes.
class FakeKeyring {
 public:
  // Any failure on the way leaves address_ empty, so ok() is false; a constructor can't use
  // ASSERT_TRUE itself.
  explicit FakeKeyring(const std::string& config) {
    const std::string config_path = dir_ / "config";
    state_path_ = dir_ / "state";
    testing::WriteFile(config_path, config + "\nstate " + state_path_ + "\n");
    int in[2];
    int out[2];
    // Close-on-exec keeps the child from inheriting the parent's pipe ends; holding the write end
    // of its own standard input would stop it from ever seeing that input close. adddup2 clears
    // the flag on the two ends it needs.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The bus daemon's and the stand-in's complaints, shown only when the
    // stand-in fails.
    log_path_ = dir_ / "stderr";
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string fake = ORVANE_FAKE_SECRET_SERVICE;
    // posix_spawnp() wants mutable pointers and a null at the end; "--" ends dbus-run-session's
    // own options, and what follows is the command it runs.
    std::vector<char*> argv = {const_cast<char*>("dbus-run-session"),
                               const_cast<char*>("--"), fake.data(),
                               const_cast<char*>(config_path.c_str()), nullptr};
    int rc = ::posix_spawnp(&pid_, "dbus-run-session", &actions, nullptr,
                            argv.data(), environ);
    // The parent drops the child's ends, so that read() below reports end of file if the child
    // dies, instead of the loop waiting out its deadline on a pipe the parent itself holds open.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    if (rc != 0) {
      pid_ = -1;
      ::close(out[0]);
      return;
    }
    // The stand-in prints the bus address once it holds the service's name.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (line.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      // Waking every 200 ms lets the loop check the 20 second deadline. The line may come in
      // pieces, so they are gathered until a newline appears.
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[512];
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    // Only a finished line counts: a cut-off address is dropped, and ok() stays false.
    if (size_t nl = line.find('\n'); nl != std::string::npos)
      address_ = line.substr(0, nl);
  }

  ~FakeKeyring() { Stop(); }

  void Stop() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    // kill() and waitpid() take -1 as "every process" and "any child", so it must not get past
    // here.
    if (pid_ <= 0) return;
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(25ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  bool ok() const { return !address_.empty(); }
  std::string Log() const { return ReadFile(log_path_); }

  SecretServiceOptions Options(
      std::chrono::nanoseconds prompt_timeout = 2min) const {
    return SecretServiceOptions{.bus_address = address_,
                                .prompt_timeout = prompt_timeout};
  }

  // The stand-in's item lines, in the order it holds them.
  std::vector<std::string> Items() const { return Lines("item\t"); }
  // std::stoi() throws on the empty string Value() gives when the state has no such line.
  int Prompts() const { return std::stoi(Value("prompts")); }
  bool Locked() const { return Value("locked") == "yes"; }

 private:
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::istringstream in(ReadFile(state_path_));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }
  std::string Value(const std::string& key) const {
    auto lines = Lines(key + " ");
    // The 1 skips the space: for key "prompts" and line "prompts 2", substr(8) gives "2".
    return lines.empty() ? "" : lines.front().substr(key.size() + 1);
  }

  TempDir dir_;
  std::string state_path_;
  std::string log_path_;
  std::string address_;
  pid_t pid_ = -1;
  int stdin_ = -1;
};

// A macro rather than a function, because ASSERT_TRUE returns from the function it stands in and
// must end the test itself, and because the variable must live in the test's scope.
#define START_FAKE(name, config)                                    \
  FakeKeyring name(config);                                         \
  ASSERT_TRUE(name.ok())                                            \
      << "the stand-in keyring did not start (is dbus-run-session " \
         "installed?): "                                            \
      << name.Log()

TEST(DurationTextTest, Forms) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* text;
  };
  // Zero units after the first are kept (2m0s), while spans under a second use the largest fitting
  // unit with a decimal part: 1500 ns is 1.5 microseconds.
  for (const Case& c :
       {Case{2min, "2m0s"}, Case{250ms, "250ms"}, Case{1500ms, "1.5s"},
        Case{1h + 2min + 3s, "1h2m3s"}, Case{0ns, "0s"},
        Case{1500ns, "1.5\u00b5s"}, Case{90s, "1m30s"}}) {
    EXPECT_EQ(DurationText(c.d), c.text);
  }
}

TEST(SecretServiceTest, NoSessionBus) {
  SecretServiceStore store(
      {.bus_address = "unix:path=/nonexistent/orvane-test-bus"});
  EXPECT_FALSE(store.Available());
  auto got = store.Get("x");
  ASSERT_FALSE(got);
  EXPECT_TRUE(IsSecretServiceUnavailable(got.error()));
  EXPECT_THAT(
      got.error().message(),
      StartsWith("crypto: secret service unavailable: no session bus: "));

  // The user's own session bus, when the environment names none that exists.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS",
                "unix:path=/nonexistent/orvane-test-bus");
  // An empty bus_address takes the sd_bus_open_user() branch, which reads the variable set above.
  SecretServiceStore user_bus;
  EXPECT_FALSE(user_bus.Available());
  EXPECT_TRUE(IsSecretServiceUnavailable(user_bus.Set("x", "v").error()));
}

TEST(SecretServiceTest, StoresReplacesReadsAndDeletes) {
  START_FAKE(fake, "");
  SecretServiceStore store(fake.Options());
  EXPECT_TRUE(store.Available());
  // The length 5 is needed, as the constructor would otherwise stop at the zero byte.
  const std::string binary("v\0two", 5);
  ASSERT_TRUE(store.Set("dbkey-a", "one"));
  ASSERT_TRUE(store.Set("dbkey-a", binary));  // replaces, never a second item
  ASSERT_TRUE(store.Set("device-uuid", "u"));
  EXPECT_THAT(fake.Items(), ElementsAre(StoredItem("dbkey-a", binary),
                                        StoredItem("device-uuid", "u")));

  EXPECT_EQ(store.Get("dbkey-a").value_or("?"), binary);
  auto missing = store.Get("dbkey-b");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(base::ErrorKind::kSecretNotFound));

  ASSERT_TRUE(store.Delete("dbkey-a"));
  EXPECT_THAT(fake.Items(), ElementsAre(StoredItem("device-uuid", "u")));
  ASSERT_TRUE(store.Delete("dbkey-a"));  // no item: no error and no prompt
  EXPECT_EQ(fake.Prompts(), 0);
  EXPECT_TRUE(
      store.Get("dbkey-a").error().Is(base::ErrorKind::kSecretNotFound));
}

// Where the default collection is found, and what an absent one looks like.
TEST(SecretServiceTest, DefaultCollection) {
  struct Case {
    const char* alias;
    const char* alias_object;
    const char*
        error;  // prefix of Set's error, or null when the keyring is usable
  };
  // The two settings are ReadAlias's answer and whether the alias path has an object. Only when
  // both fail is the store unavailable, and the error tells a missing default from a failed call.
  const std::vector<Case> cases = {
      {"collection", "no", nullptr},
      {"slash", "yes",
       nullptr},  // "/" for the alias, but the alias path answers
      {"error", "yes", nullptr},
      {"slash", "no",
       "crypto: secret service unavailable: no default keyring collection"},
      {"error", "no", "crypto: secret service unavailable: ReadAlias: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.alias) + "/" + c.alias_object);
    START_FAKE(fake, std::string("alias ") + c.alias + "\nalias-object " +
                         c.alias_object);
    SecretServiceStore store(fake.Options());
    EXPECT_EQ(store.Available(), c.error == nullptr);
    auto st = store.Set("k", "v");
    if (c.error == nullptr) {
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_THAT(fake.Items(), ElementsAre(StoredItem("k", "v")));
    } else {
      ASSERT_FALSE(st);
      EXPECT_TRUE(IsSecretServiceUnavailable(st.error()));
      EXPECT_THAT(st.error().message(), StartsWith(c.error));
      EXPECT_THAT(fake.Items(), IsEmpty());
    }
  }
}

// A read from a locked collection goes through the unlock prompt, however it
// ends.
TEST(SecretServiceTest, LockedCollectionPrompt) {
  struct Case {
    const char* config;
    const char* error;  // null: the value is read
  };
  // A completed prompt must give the value under either signal-first setting, since the client
  // subscribes before it shows the prompt.
  const std::vector<Case> cases = {
      {"prompt complete\nsignal-first yes", nullptr},
      {"prompt complete\nsignal-first no", nullptr},
      {"prompt dismiss",
       "secret service: the keyring unlock prompt was dismissed"},
      {"prompt never", "secret service: prompt timed out after 300ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    START_FAKE(fake,
               std::string("locked yes\nitem dbkey-a seeded\n") + c.config);
    SecretServiceStore store(fake.Options(300ms));
    EXPECT_TRUE(store.Available());  // never prompts
    EXPECT_EQ(fake.Prompts(), 0);
    auto got = store.Get("dbkey-a");
    // The count is exactly 1 however the prompt ends: Get() doesn't ask again on failure.
    EXPECT_EQ(fake.Prompts(), 1);
    if (c.error == nullptr) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, "seeded");
      EXPECT_FALSE(fake.Locked());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
      EXPECT_TRUE(fake.Locked());
      // The store stays usable after a failed prompt.
      EXPECT_TRUE(
          store.Get("dbkey-b").error().Is(base::ErrorKind::kSecretNotFound));
    }
  }
}

// Writing into a locked collection unlocks it first; a dismissed prompt stores
// nothing.
TEST(SecretServiceTest, LockedCollectionWrite) {
  {
    START_FAKE(fake, "locked yes\nprompt complete");
    SecretServiceStore store(fake.Options());
    ASSERT_TRUE(store.Set("k", "v"));
    EXPECT_THAT(fake.Items(), ElementsAre(StoredItem("k", "v")));
  }
  {
    START_FAKE(fake, "locked yes\nprompt dismiss");
    SecretServiceStore store(fake.Options());
    // The item's creation isn't reached: the error comes from UnlockLocked(), so its text speaks
    // of unlocking, not of storing.
    auto st = store.Set("k", "v");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              "secret service: the keyring unlock prompt was dismissed");
    EXPECT_THAT(fake.Items(), IsEmpty());
  }
}

// A keyring that asks before creating or deleting an item: only a completed
// prompt counts.
TEST(SecretServiceTest, CreateAndDeletePrompts) {
  for (const char* mode : {"complete", "dismiss"}) {
    SCOPED_TRACE(mode);
    bool complete = std::string_view(mode) == "complete";
    START_FAKE(
        fake, std::string(
                  "create-prompt yes\ndelete-prompt yes\nitem old x\nprompt ") +
                  mode);
    SecretServiceStore store(fake.Options());
    auto set = store.Set("k", "v");
    auto del = store.Delete("old");
    // One for Set() and one for Delete(), so a dismissed first prompt does not block the second
    // operation.
    EXPECT_EQ(fake.Prompts(), 2);
    if (complete) {
      EXPECT_TRUE(set);
      EXPECT_TRUE(del);
      EXPECT_THAT(fake.Items(), ElementsAre(StoredItem("k", "v")));
    } else {
      ASSERT_FALSE(set);
      EXPECT_EQ(set.error().message(),
                "secret service: the keyring prompt to store the secret was "
                "dismissed");
      ASSERT_FALSE(del);
      EXPECT_EQ(del.error().message(),
                "secret service: the keyring prompt to delete the secret was "
                "dismissed");
      EXPECT_THAT(fake.Items(), ElementsAre(ItemLine("seeded old", "old", "x",
                                                     "text/plain")));
    }
  }
}

// The key store over the real keyring client: file copies move into the
// keyring, a dismissed write leaves the file copy alone, and a keyring that
// goes away binds the profile to it.
TEST(SecretServiceTest, FallbackStoreOverTheKeyring) {
  TempDir profile;
  const std::string uuid_file =
      profile / FileStore::SecretFileName("device-uuid");
  ASSERT_TRUE(FileStore(profile.path()).Set("device-uuid", "u-1"));
  ASSERT_TRUE(FileStore(profile.path()).Set("dbkey-a", "file key"));
  {
    START_FAKE(fake, "create-prompt yes\nprompt dismiss");
    FallbackStore store(std::make_shared<SecretServiceStore>(fake.Options()),
                        profile.path());
    auto st = store.Set("dbkey-a", "replacement");
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().message(),
                StartsWith("store secret \"dbkey-a\" in the OS keyring: "));
    EXPECT_EQ(FileStore(profile.path()).Get("dbkey-a").value_or("?"),
              "file key");
    // No secret reached the keyring, so the profile must not be marked as depending on it.
    EXPECT_FALSE(Exists(profile / "secret-service.used"));
  }
  auto keyring = std::make_unique<FakeKeyring>("");
  ASSERT_TRUE(keyring->ok()) << keyring->Log();
  FallbackStore store(std::make_shared<SecretServiceStore>(keyring->Options()),
                      profile.path());
  // Reading through the store moves just this secret: the value comes from the file, then sits in
  // the keyring, and the file is gone. dbkey-a isn't read here and keeps its file, which the end
  // of the test relies on.
  EXPECT_EQ(store.Get("device-uuid").value_or("?"), "u-1");
  EXPECT_THAT(keyring->Items(), ElementsAre(StoredItem("device-uuid", "u-1")));
  EXPECT_FALSE(Exists(uuid_file));
  EXPECT_TRUE(Exists(profile / "secret-service.used"));

  keyring->Stop();  // the keyring and its bus go away
  // The moved secret now exists only in the keyring, so the answer must be "keyring required", not
  // "not found", which a caller could take as leave to make a new one.
  auto got = store.Get("device-uuid");
  ASSERT_FALSE(got);
  EXPECT_TRUE(IsKeyringRequired(got.error()));
  EXPECT_EQ(store.Get("dbkey-a").value_or("?"),
            "file key");  // files still answer
  EXPECT_TRUE(IsKeyringRequired(store.Set("dbkey-new", "v").error()));
}

}  // namespace
}  // namespace orvane::crypto
