/*
 * Saves, loads and deletes two secrets per server origin in a KeyStore. Each operation builds the
 * entry name from the hashed origin, so saving, loading and deleting must be given the same origin
 * text. Loading goes through GetOrEmpty, which turns an absent entry into empty text.
 */
#include "crypto/credentials.h"

#include "base/sha256.h"

namespace orvane::crypto {
namespace {

std::string SessionName(std::string_view origin) {
  return "session-" + TokenName(origin);
}
std::string CredentialName(std::string_view origin) {
  return "devicecred-" + TokenName(origin);
}

// Only kSecretNotFound becomes an empty string; other errors are passed on with `context` added. A
// caller cannot tell an absent entry from one that was stored empty.
base::Result<std::string> GetOrEmpty(KeyStore& store, const std::string& name,
                                     std::string_view context) {
  auto value = store.Get(name);
  if (value) return value;
  if (value.error().Is(base::ErrorKind::kSecretNotFound)) return std::string();
  return std::unexpected(std::move(value).error().Wrap(context));
}

}  // namespace

std::string TokenName(std::string_view origin) {
  return base::Sha256Hex(origin).substr(0, 32);
}

base::Status SaveAccessToken(KeyStore& store, std::string_view origin,
                             std::string_view token) {
  ORVANE_RETURN_IF_ERROR(store.Set(SessionName(origin), token),
                         "store access token");
  return base::Ok();
}

base::Result<std::string> AccessToken(KeyStore& store,
                                      std::string_view origin) {
  return GetOrEmpty(store, SessionName(origin), "load access token");
}

base::Status SaveDeviceCredential(KeyStore& store, std::string_view origin,
                                  std::string_view credential) {
  ORVANE_RETURN_IF_ERROR(store.Set(CredentialName(origin), credential),
                         "store device credential");
  return base::Ok();
}

base::Result<std::string> DeviceCredential(KeyStore& store,
                                           std::string_view origin) {
  return GetOrEmpty(store, CredentialName(origin), "load device credential");
}

base::Status DeleteCredentials(KeyStore& store, std::string_view origin) {
  ORVANE_RETURN_IF_ERROR(store.Delete(SessionName(origin)),
                         "delete access token");
  // Reached only when the first deletion succeeded, so a failure here concerns the device
  // credential alone.
  ORVANE_RETURN_IF_ERROR(store.Delete(CredentialName(origin)),
                         "delete device credential");
  return base::Ok();
}

}  // namespace orvane::crypto
