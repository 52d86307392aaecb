/*
 * Checks database keys, the device identity and per-origin credentials against an in-memory key
 * store. The tests look straight into its values for names and bytes, count writes through sets,
 * and use FailOn to make one operation on one name fail. The rule running through them is that a
 * failed read or damaged data is reported and leads to no write, while a plain absence leads to a
 * new key or an empty result.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "base/base64.h"
#include "base/uuid.h"
#include "crypto/credentials.h"
#include "crypto/dbkey.h"
#include "crypto/device.h"
#include "crypto/test_support.h"

namespace orvane::crypto {
namespace {

using ::testing::MatchesRegex;
using testing::MemoryKeyStore;

// The public key OpenSSL derives from the first 32 bytes (the seed) of a stored
// private key.
std::string PublicFromSeed(const std::string& priv) {
  // Only 32 bytes are passed although the stored key has 64: OpenSSL takes the seed alone as the
  // raw Ed25519 private key.
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr,
      reinterpret_cast<const unsigned char*>(priv.data()), 32);
  std::string pub(32, '\0');
  size_t len = pub.size();
  // The null check comes first, so a failed import does not reach the export. Either failure
  // returns an empty string, which cannot equal a 32-byte public key.
  if (key == nullptr ||
      EVP_PKEY_get_raw_public_key(
          key, reinterpret_cast<unsigned char*>(pub.data()), &len) != 1) {
    pub.clear();
  }
  EVP_PKEY_free(key);
  return pub;
}

TEST(DBKeyTest, NewKeysAreHexAndFresh) {
  auto a = NewDBKey();
  auto b = NewDBKey();
  ASSERT_TRUE(a && b);
  // 64 digits stand for 32 bytes of key.
  EXPECT_THAT(*a, MatchesRegex("[0-9a-f]{64}"));
  EXPECT_NE(*a, *b);
}

TEST(DBKeyTest, LoadOrCreateStoresOnceAndReturnsTheSameKey) {
  MemoryKeyStore store;
  const std::string app = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
  auto first = LoadOrCreateDBKey(store, app);
  ASSERT_TRUE(first);
  EXPECT_EQ(store.values.at("dbkey-" + app), *first);
  auto second = LoadOrCreateDBKey(store, app);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  // One write over two calls: the second call found the stored key and did not save it again.
  EXPECT_EQ(store.sets, 1);
}

// A keyring that holds the keys but is locked must never lead to a replacement
// key, and a key that could not be kept is never handed out.
TEST(DBKeyTest, FailuresMakeNoKey) {
  const std::string app = "app-1";
  {
    MemoryKeyStore store;
    // The error has to stay recognisable after the "load db key" text is put in front, because
    // callers tell a locked keyring from an absent key by it.
    store.FailOn("get", "dbkey-app-1", ErrKeyringRequired("dbkey-app-1"));
    auto key = LoadOrCreateDBKey(store, app);
    ASSERT_FALSE(key);
    EXPECT_TRUE(IsKeyringRequired(key.error()));
    EXPECT_THAT(key.error().message(),
                ::testing::StartsWith("load db key for app app-1: "));
    EXPECT_EQ(store.sets, 0);
  }
  {
    // Reading finds nothing, so a key is made, but saving it fails. The caller must get the error:
    // data encrypted under an unsaved key would be lost with the process.
    MemoryKeyStore store;
    store.FailOn("set", "dbkey-app-1",
                 base::Error(base::ErrorKind::kIo, "disk full"));
    auto key = LoadOrCreateDBKey(store, app);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message(), "store db key for app app-1: disk full");
  }
}

TEST(DeviceTest, LoadOrCreateMakesAValidIdentityOnceAndKeepsIt) {
  MemoryKeyStore store;
  auto made = LoadOrCreateDevice(store);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(base::ValidUUID(made->uuid));
  // Eight digits, a dash, four digits and another dash come before index 14, which makes it the
  // first digit of the third group, where a UUID keeps its version.
  EXPECT_EQ(made->uuid[14], '7');  // version 7
  ASSERT_EQ(made->priv.size(), 64u);
  // The private key is the 32-byte seed followed by the 32-byte public key, so the public half can
  // be cut from the stored value.
  EXPECT_EQ(made->pub, made->priv.substr(32));
  EXPECT_EQ(PublicFromSeed(made->priv), made->pub);  // a real Ed25519 pair
  EXPECT_EQ(store.values.at("device-uuid"), made->uuid);
  EXPECT_EQ(store.values.at("device-private-key"), made->priv);

  auto loaded = LoadOrCreateDevice(store);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->uuid, made->uuid);
  EXPECT_EQ(loaded->priv, made->priv);
  EXPECT_EQ(loaded->pub, made->pub);
  // Both writes belong to the first call, one for the UUID and one for the private key; loading
  // adds none.
  EXPECT_EQ(store.sets, 2);

  std::string b64 = loaded->PublicKeyBase64();
  // 32 bytes are ten groups of three and one of two: 11 groups of four characters make 44, and the
  // short group ends in one '='.
  EXPECT_EQ(b64.size(), 44u);
  EXPECT_EQ(b64.back(), '=');
  EXPECT_EQ(base::Base64Decode(b64).value_or(""), loaded->pub);
}

// A UUID without its key is not completed with a new key. Both halves are replaced, so the old
// UUID does not end up paired with a key it was not made with.
TEST(DeviceTest, OneHalfAloneGivesAWholeNewIdentity) {
  MemoryKeyStore store;
  store.values["device-uuid"] = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
  auto d = LoadOrCreateDevice(store);
  ASSERT_TRUE(d);
  EXPECT_NE(d->uuid, "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f");
  EXPECT_EQ(store.values.at("device-uuid"), d->uuid);
  EXPECT_EQ(store.values.at("device-private-key"), d->priv);
}

TEST(DeviceTest, DamagedStoredIdentity) {
  struct Case {
    std::string uuid;
    std::string priv;
    std::string error;
  };
  const std::string good_uuid = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
  // 32 bytes would be a seed without its public half, and 65 is one too many. The last case has a
  // key of the right length, so the UUID check is what refuses it.
  const std::vector<Case> cases = {
      {good_uuid, std::string(32, 'k'),
       "stored device key: got 32 bytes, want 64"},
      {good_uuid, std::string(65, 'k'),
       "stored device key: got 65 bytes, want 64"},
      {"not-a-uuid", std::string(64, 'k'),
       "stored device uuid \"not-a-uuid\" is invalid"},
  };
  for (const Case& c : cases) {
    MemoryKeyStore store;
    store.values["device-uuid"] = c.uuid;
    store.values["device-private-key"] = c.priv;
    auto d = LoadOrCreateDevice(store);
    ASSERT_FALSE(d) << c.error;
    EXPECT_EQ(d.error().message(), c.error);
    EXPECT_EQ(store.sets, 0)
        << c.error;  // a damaged identity is reported, not replaced
  }
}

TEST(DeviceTest, StoreFailuresAreReportedInOrder) {
  {
    // Both reads fail here, and the message must be about the UUID: its failure is the one
    // reported.
    MemoryKeyStore store;
    store.FailOn("get", "device-uuid", ErrKeyringRequired("device-uuid"));
    store.FailOn("get", "device-private-key",
                 ErrKeyringRequired("device-private-key"));
    auto d = LoadOrCreateDevice(store);
    ASSERT_FALSE(d);
    EXPECT_TRUE(IsKeyringRequired(d.error()));
    EXPECT_THAT(d.error().message(),
                ::testing::StartsWith("load device uuid: "));
    EXPECT_EQ(store.sets, 0);
  }
  {
    // The UUID is merely absent, yet the broken key read still counts. Treating the missing UUID
    // as reason enough for a new identity would overwrite a key that may be there.
    MemoryKeyStore store;
    store.FailOn("get", "device-private-key",
                 base::Error(base::ErrorKind::kIo, "broken"));
    auto d = LoadOrCreateDevice(store);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message(), "load device key: broken");
    EXPECT_EQ(store.sets, 0);
  }
  {
    // Nothing is stored and reads succeed, so a new identity is made. It is not returned when its
    // key cannot be saved.
    MemoryKeyStore store;
    store.FailOn("set", "device-private-key",
                 base::Error(base::ErrorKind::kIo, "full"));
    auto d = LoadOrCreateDevice(store);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message(), "store device key: full");
  }
}

TEST(DeviceTest, StoreDeviceRefusesIncompleteIdentities) {
  auto fresh = NewDeviceIdentity();
  ASSERT_TRUE(fresh);
  Device no_uuid = *fresh;
  no_uuid.uuid.clear();
  Device bad_uuid = *fresh;
  bad_uuid.uuid = "nope";
  Device short_key = *fresh;
  // Leaves 63 bytes, one short of a whole key.
  short_key.priv.pop_back();
  for (const Device& d : {no_uuid, bad_uuid, short_key}) {
    MemoryKeyStore store;
    auto st = StoreDevice(store, d);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "store device: incomplete identity");
    // The refusal comes before the first write, so no half identity is left in the store.
    EXPECT_TRUE(store.values.empty());
  }
  MemoryKeyStore store;
  ASSERT_TRUE(StoreDevice(store, *fresh));
  auto loaded = LoadOrCreateDevice(store);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->uuid, fresh->uuid);
  EXPECT_EQ(loaded->priv, fresh->priv);
}

TEST(CredentialsTest, NamesHashTheOriginByteForByte) {
  // SHA-256("https://example.com") begins 100680ad546ce6a577f42f52df33b4cf.
  EXPECT_EQ(TokenName("https://example.com"),
            "100680ad546ce6a577f42f52df33b4cf");
  // The origin is hashed as given, so a trailing slash makes another name. Callers have to use the
  // same spelling for saving and loading.
  EXPECT_NE(TokenName("https://example.com"),
            TokenName("https://example.com/"));

  MemoryKeyStore store;
  ASSERT_TRUE(SaveAccessToken(store, "https://example.com", "tok"));
  ASSERT_TRUE(SaveDeviceCredential(store, "https://example.com", "cred"));
  EXPECT_EQ(store.values.at("session-100680ad546ce6a577f42f52df33b4cf"), "tok");
  EXPECT_EQ(store.values.at("devicecred-100680ad546ce6a577f42f52df33b4cf"),
            "cred");
  // "?" would mean an error, so the empty string shows that an absent token is a successful, empty
  // result.
  EXPECT_EQ(AccessToken(store, "https://example.com/").value_or("?"), "");
}

TEST(CredentialsTest, AbsentMeansEmptyAndDeleteClearsBoth) {
  MemoryKeyStore store;
  const std::string origin = "https://hosted.example";
  EXPECT_EQ(AccessToken(store, origin).value_or("?"), "");
  EXPECT_EQ(DeviceCredential(store, origin).value_or("?"), "");
  ASSERT_TRUE(SaveAccessToken(store, origin, "tok"));
  ASSERT_TRUE(SaveDeviceCredential(store, origin, "cred"));
  EXPECT_EQ(AccessToken(store, origin).value_or("?"), "tok");
  EXPECT_EQ(DeviceCredential(store, origin).value_or("?"), "cred");
  ASSERT_TRUE(DeleteCredentials(store, origin));
  EXPECT_EQ(AccessToken(store, origin).value_or("?"), "");
  EXPECT_EQ(DeviceCredential(store, origin).value_or("?"), "");
  // A second deletion succeeds, so signing out can be repeated.
  EXPECT_TRUE(DeleteCredentials(store, origin));  // nothing left: still fine
}

TEST(CredentialsTest, StoreFailuresAreWrapped) {
  const std::string origin = "https://hosted.example";
  const std::string hash = TokenName(origin);
  const base::Error broken(base::ErrorKind::kIo, "broken");
  MemoryKeyStore store;
  store.FailOn("get", "session-" + hash, broken);
  store.FailOn("get", "devicecred-" + hash, broken);
  store.FailOn("set", "session-" + hash, broken);
  store.FailOn("set", "devicecred-" + hash, broken);
  // Deleting the session entry is left working for now, so that the error of the other deletion
  // becomes visible.
  store.FailOn("delete", "devicecred-" + hash, broken);
  EXPECT_EQ(AccessToken(store, origin).error().message(),
            "load access token: broken");
  EXPECT_EQ(DeviceCredential(store, origin).error().message(),
            "load device credential: broken");
  EXPECT_EQ(SaveAccessToken(store, origin, "t").error().message(),
            "store access token: broken");
  EXPECT_EQ(SaveDeviceCredential(store, origin, "c").error().message(),
            "store device credential: broken");
  EXPECT_EQ(DeleteCredentials(store, origin).error().message(),
            "delete device credential: broken");
  // With both deletions failing, the access token's error is the one returned.
  store.FailOn("delete", "session-" + hash, broken);
  EXPECT_EQ(DeleteCredentials(store, origin).error().message(),
            "delete access token: broken");
}

}  // namespace
}  // namespace orvane::crypto
