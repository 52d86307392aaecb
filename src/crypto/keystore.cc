/*
 * Chooses the key store for a profile and builds the errors that stores report. The two keyring
 * errors share the kind kIo with ordinary file failures, so each carries an empty tag type as
 * payload, and the matching Is function looks for that tag instead of comparing kinds or texts.
 */
#include "crypto/keystore.h"

#include <cstdlib>
#include <string>

#include "base/quote.h"
#include "crypto/fallback_store.h"
#include "crypto/file_store.h"
#include "crypto/secret_service.h"

namespace orvane::crypto {
namespace {

// Payload tags: they identify the two keyring sentinels through any wrapping.
struct KeyringRequiredTag {};
struct SecretServiceUnavailableTag {};

constexpr std::string_view kKeyringRequiredText =
    "crypto: this profile's secrets are in the OS keyring, which is not "
    "available (unlock it "
    "and restart)";
constexpr std::string_view kSecretServiceUnavailableText =
    "crypto: secret service unavailable";

std::unique_ptr<KeyStore> PlatformDefaultKeyStore(const std::string& dir) {
  const char* mode = std::getenv("ORVANE_KEYSTORE");
  // The null check must come first, as a string_view cannot be built from a null pointer. The
  // comparison is exact: "FILE" or an empty setting selects the fallback store.
  if (mode != nullptr && std::string_view(mode) == "file") {
    return std::make_unique<FileStore>(dir);
  }
  return std::make_unique<FallbackStore>(std::make_shared<SecretServiceStore>(),
                                         dir);
}

}  // namespace

base::Error ErrSecretNotFound() {
  return base::Error(base::ErrorKind::kSecretNotFound);
}

base::Error ErrKeyringRequired(std::string_view name) {
  std::string message(kKeyringRequiredText);
  message += " (secret ";
  // The name is quoted so that its limits stay visible inside the sentence.
  base::AppendQuote(message, name);
  message += ")";
  return base::Error(base::ErrorKind::kIo, std::move(message))
      .WithPayload(KeyringRequiredTag{});
}

bool IsKeyringRequired(const base::Error& error) {
  // The payload pointer is null when the error carries no such tag.
  return error.Payload<KeyringRequiredTag>() != nullptr;
}

base::Error ErrSecretServiceUnavailable(std::string_view cause) {
  std::string message(kSecretServiceUnavailableText);
  message += ": ";
  message += cause;
  return base::Error(base::ErrorKind::kIo, std::move(message))
      .WithPayload(SecretServiceUnavailableTag{});
}

bool IsSecretServiceUnavailable(const base::Error& error) {
  return error.Payload<SecretServiceUnavailableTag>() != nullptr;
}

std::unique_ptr<KeyStore> NewDefaultKeyStore(const std::string& dir) {
  return PlatformDefaultKeyStore(dir);
}

}  // namespace orvane::crypto
