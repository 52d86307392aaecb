/*
 * Runs the fallback store against an in-memory keyring and a temporary directory, checking both
 * the results and where each secret and the marker end up. The tests steer the shared keyring
 * through its failure and availability flags after the store is built, and seed files directly to
 * imitate older profiles. The last test goes through NewDefaultKeyStore instead, to see which
 * store the environment selects.
 */
#include "crypto/fallback_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "crypto/dbkey.h"
#include "crypto/device.h"
#include "crypto/test_support.h"

namespace orvane::crypto {
namespace {

using testing::Exists;
using ::testing::HasSubstr;
using testing::MemoryKeyring;
using testing::Mode;
using testing::ReadFile;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::TempDir;
using testing::WriteFile;

class FallbackStoreTest : public ::testing::Test {
 protected:
  std::string SecretFile(const std::string& name) {
    return tmp_ / FileStore::SecretFileName(name);
  }
  std::string Marker() { return tmp_ / "secret-service.used"; }
  // Writes a secret the way a file-only profile did.
  void SeedFile(const std::string& name, const std::string& value) {
    // Goes through a separate FileStore on the same directory, so neither the keyring nor the
    // marker is touched. ASSERT_TRUE needs the helper to return void.
    ASSERT_TRUE(FileStore(tmp_.path()).Set(name, value));
  }

  TempDir tmp_;
  std::shared_ptr<MemoryKeyring> keyring_ = std::make_shared<MemoryKeyring>();
  // Must stay the last member: its initializer uses tmp_ and keyring_, and members are initialized
  // in declaration order. Sharing keyring_ lets a test change its flags while the store is using
  // it.
  FallbackStore store_{keyring_, tmp_.path()};
};

TEST_F(FallbackStoreTest, MarkerTextIsFixed) {
  // The size counts bytes, not characters: the text has 222 characters, but each of its two em
  // dashes takes three bytes in UTF-8, giving 226.
  EXPECT_EQ(FallbackStore::MarkerText().size(), 226u);
  EXPECT_THAT(
      std::string(FallbackStore::MarkerText()),
      HasSubstr("keys \u2014 and orphaning your databases \u2014 when"));
}

TEST_F(FallbackStoreTest, KeyringUpSetGoesToTheKeyringOnly) {
  // The seeded file gives dbkey-a a stale copy that Set has to remove, while dbkey-b never had a
  // file.
  SeedFile("dbkey-a", "old");
  ASSERT_TRUE(store_.Set("dbkey-a", "new"));
  ASSERT_TRUE(store_.Set("dbkey-b", "other"));
  EXPECT_EQ(keyring_->values["dbkey-a"], "new");
  EXPECT_EQ(keyring_->values["dbkey-b"], "other");
  EXPECT_FALSE(Exists(SecretFile("dbkey-a")));
  EXPECT_FALSE(Exists(SecretFile("dbkey-b")));
  EXPECT_EQ(ReadFile(Marker()), FallbackStore::MarkerText());
  EXPECT_EQ(Mode(Marker()), 0600u);
  EXPECT_EQ(store_.Get("dbkey-a").value_or("?"), "new");
}

TEST_F(FallbackStoreTest, KeyringUpReadPromotesAFileCopy) {
  SeedFile("device-uuid", "u-1");
  auto got = store_.Get("device-uuid");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "u-1");
  EXPECT_EQ(keyring_->values["device-uuid"], "u-1");
  EXPECT_FALSE(Exists(SecretFile("device-uuid")));
  EXPECT_TRUE(Exists(Marker()));
}

TEST_F(FallbackStoreTest, FailedPromotionKeepsTheFileAndStillAnswers) {
  SeedFile("device-uuid", "u-1");
  // Reading still works, but the promotion's keyring write fails, so the file remains the only
  // copy and no marker may appear.
  keyring_->fail_set = true;
  EXPECT_EQ(store_.Get("device-uuid").value_or("?"), "u-1");
  EXPECT_TRUE(Exists(SecretFile("device-uuid")));
  EXPECT_FALSE(Exists(Marker()));
}

TEST_F(FallbackStoreTest, KeyringUpNeitherPlaceHasIt) {
  auto got = store_.Get("missing");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(base::ErrorKind::kSecretNotFound));
  // A lookup that finds nothing is not use of the keyring; a marker here would make later file
  // writes fail whenever the keyring is down.
  EXPECT_FALSE(Exists(Marker()));
}

TEST_F(FallbackStoreTest, KeyringErrorsAreWrappedAndNeverLookLikeAbsence) {
  keyring_->fail_get = true;
  auto got = store_.Get("dbkey-a");
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().Is(base::ErrorKind::kSecretNotFound));
  // Wrap puts the context before the cause, separated by a colon, and Quote supplies the quotation
  // marks around the name.
  EXPECT_EQ(got.error().message(),
            "read secret \"dbkey-a\" from the OS keyring: keyring read broke");

  keyring_->fail_set = true;
  auto set = store_.Set("dbkey-a", "v");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(),
            "store secret \"dbkey-a\" in the OS keyring: keyring write broke");
  // A failed keyring write leaves no trace: Set returns before RecordServiceUse and does not fall
  // back to a file.
  EXPECT_FALSE(Exists(Marker()));
  EXPECT_FALSE(Exists(SecretFile("dbkey-a")));
}

TEST_F(FallbackStoreTest, DeleteRemovesBothCopiesAndReportsTheKeyringFailure) {
  SeedFile("x", "file copy");
  keyring_->values["x"] = "keyring copy";
  ASSERT_TRUE(store_.Delete("x"));
  EXPECT_FALSE(keyring_->values.contains("x"));
  EXPECT_FALSE(Exists(SecretFile("x")));
  EXPECT_TRUE(store_.Delete("x"));  // absent everywhere: no error

  SeedFile("y", "file copy");
  keyring_->fail_delete = true;
  // The keyring error is kept while the file is deleted, so the call fails although the file copy
  // is gone.
  auto st = store_.Delete("y");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "delete secret \"y\" from the OS keyring: keyring delete broke");
  EXPECT_FALSE(Exists(SecretFile("y")));  // the file copy goes regardless
}

// Once the profile has used the keyring, a keyring that does not answer must
// never lead to new secrets: reads of secrets without a file and every write
// fail with ErrKeyringRequired.
TEST_F(FallbackStoreTest, KeyringDownAfterUseRequiresTheKeyring) {
  // This write has to come while the keyring is up, since it creates the marker that the rest of
  // the test depends on.
  ASSERT_TRUE(store_.Set("dbkey-a", "in keyring"));
  SeedFile("dbkey-old", "still a file");
  keyring_->available = false;

  // The file is found before the marker is consulted, so this read succeeds; dbkey-a below has no
  // file and is refused.
  EXPECT_EQ(store_.Get("dbkey-old").value_or("?"), "still a file");

  auto got = store_.Get("dbkey-a");
  ASSERT_FALSE(got);
  EXPECT_TRUE(IsKeyringRequired(got.error()));
  EXPECT_FALSE(got.error().Is(base::ErrorKind::kSecretNotFound));
  EXPECT_EQ(got.error().message(),
            "crypto: this profile's secrets are in the OS keyring, which is "
            "not available "
            "(unlock it and restart) (secret \"dbkey-a\")");
  // Wrapping must not hide the kind of error, because callers add context before anyone tests for
  // it.
  EXPECT_TRUE(IsKeyringRequired(got.error().Wrap("open app")));

  auto set = store_.Set("dbkey-new", "v");
  ASSERT_FALSE(set);
  EXPECT_TRUE(IsKeyringRequired(set.error()));
  EXPECT_FALSE(Exists(SecretFile("dbkey-new")));
}

// The callers that make keys on absence never make one while a used keyring is
// away.
TEST_F(FallbackStoreTest, NoReplacementKeysWhileTheKeyringIsAway) {
  // Leaves device-uuid in the keyring alone and writes the marker, so the later lookups meet a
  // used keyring rather than an absent secret.
  ASSERT_TRUE(
      store_.Set("device-uuid", "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f"));
  keyring_->available = false;
  auto key = LoadOrCreateDBKey(store_, "app-1");
  ASSERT_FALSE(key);
  EXPECT_TRUE(IsKeyringRequired(key.error()));
  auto device = LoadOrCreateDevice(store_);
  ASSERT_FALSE(device);
  EXPECT_TRUE(IsKeyringRequired(device.error()));
  EXPECT_FALSE(Exists(SecretFile("dbkey-app-1")));
  EXPECT_FALSE(Exists(SecretFile("device-private-key")));
  EXPECT_FALSE(Exists(tmp_ / "master.key"));
}

TEST_F(FallbackStoreTest, KeyringNeverUsedWorksFromFiles) {
  // A null keyring and one that is present but unavailable must behave alike, as KeyringUp is
  // false for both.
  for (bool no_service : {false, true}) {
    // Each round gets its own directory and store, so files from the first round cannot affect the
    // second.
    TempDir tmp;
    keyring_->available = false;
    FallbackStore store(no_service ? nullptr : keyring_, tmp.path());
    ASSERT_TRUE(store.Set("a", "v"));
    EXPECT_TRUE(Exists(tmp / FileStore::SecretFileName("a")));
    EXPECT_EQ(store.Get("a").value_or("?"), "v");
    EXPECT_TRUE(store.Get("b").error().Is(base::ErrorKind::kSecretNotFound));
    ASSERT_TRUE(store.Delete("a"));
    // Without a marker, a deleted secret is simply not found. With one, the same read would report
    // that the keyring is required.
    EXPECT_TRUE(store.Get("a").error().Is(base::ErrorKind::kSecretNotFound));
    EXPECT_FALSE(Exists(tmp / "secret-service.used"));
  }
}

// ORVANE_KEYSTORE=file (exactly) selects the files alone, which ignore the
// keyring marker; anything else selects the keyring with fallback, here with no
// bus to reach.
TEST(DefaultKeyStoreTest, EnvironmentChoosesTheStore) {
  // Declared outside the loop so that it covers every case and keeps the test away from the
  // session bus of the machine running it.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS",
                "unix:path=/nonexistent/orvane-test-bus");
  struct Case {
    const char* mode;
    bool file_only;
  };
  // The uppercase case shows that the comparison is case-sensitive, and the null mode stands for
  // an unset variable.
  for (const Case& c : {Case{"file", true}, Case{"FILE", false},
                        Case{"", false}, Case{nullptr, false}}) {
    ScopedEnv env("ORVANE_KEYSTORE", c.mode);
    TempDir tmp;
    // Only the marker's existence counts, so any content will do. It makes the write reveal the
    // choice: the file store accepts it, while the fallback store refuses it with no keyring in
    // reach.
    WriteFile(tmp / "secret-service.used", "x");
    auto store = NewDefaultKeyStore(tmp.path());
    auto st = store->Set("k", "v");
    const std::string label = c.mode ? c.mode : "(unset)";
    if (c.file_only) {
      EXPECT_TRUE(st) << label;
      EXPECT_EQ(store->Get("k").value_or("?"), "v") << label;
    } else {
      // An assertion rather than an expectation, because the next line reads st.error(), which
      // requires a failed status.
      ASSERT_FALSE(st) << label;
      EXPECT_TRUE(IsKeyringRequired(st.error())) << label;
    }
  }
}

}  // namespace
}  // namespace orvane::crypto
