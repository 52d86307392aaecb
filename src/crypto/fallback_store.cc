/*
 * Keeps named secrets in the OS keyring while it answers, and otherwise in files under the profile
 * directory. A marker file, written after a successful keyring write, tells a profile that never
 * used the keyring from one whose secrets may be locked away. Reads and writes consult it only
 * when the keyring is down.
 */
#include "crypto/fallback_store.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "crypto/owner_files.h"

namespace orvane::crypto {
namespace {

constexpr std::string_view kMarkerText =
    "This profile stores its database keys in the OS keyring (Secret "
    "Service).\n"
    "Do not delete this file: it stops Orvane Forms from generating "
    "replacement\n"
    "keys \u2014 and orphaning your databases \u2014 when the keyring is "
    "merely locked.\n";

std::string Q(std::string_view name) { return base::Quote(name); }

}  // namespace

// The order matters: file_ copies dir before dir_ moves from it, and marker_ is built from dir_
// because dir is moved-from by then.
FallbackStore::FallbackStore(std::shared_ptr<Keyring> svc, std::string dir)
    : svc_(std::move(svc)),
      file_(dir),
      dir_(std::move(dir)),
      marker_(dir_ + "/secret-service.used") {}

std::string_view FallbackStore::MarkerText() { return kMarkerText; }

bool FallbackStore::KeyringUp() { return svc_ != nullptr && svc_->Available(); }

bool FallbackStore::KeyringUsed() const {
  return internal::FileExists(marker_);
}

void FallbackStore::RecordServiceUse() {
  if (KeyringUsed()) return;
  if (!internal::MakeOwnerDir(dir_)) return;
  // Best effort: the marker only guards against a locked keyring later on.
  (void)internal::ReplaceFile(marker_, kMarkerText);
}

base::Result<std::string> FallbackStore::Get(std::string_view name) {
  if (KeyringUp()) {
    auto value = svc_->Get(name);
    if (value) return value;
    // Only a definite not-found leads to the files. Any other failure stays an error, since
    // callers that create keys on absence would otherwise replace an existing one.
    if (value.error().Is(base::ErrorKind::kSecretNotFound))
      return GetFromFileAndPromote(name);
    return std::unexpected(std::move(value).error().Wrap(
        fmt::format("read secret {} from the OS keyring", Q(name))));
  }
  // Checked before the marker, so a secret not yet promoted stays readable while the keyring is
  // away.
  if (file_.HasSecretFile(name)) return file_.Get(name);
  if (!KeyringUsed()) return std::unexpected(ErrSecretNotFound());
  return std::unexpected(ErrKeyringRequired(name));
}

base::Result<std::string> FallbackStore::GetFromFileAndPromote(
    std::string_view name) {
  if (!file_.HasSecretFile(name)) return std::unexpected(ErrSecretNotFound());
  ORVANE_ASSIGN_OR_RETURN(std::string value, file_.Get(name));
  // The file is deleted only once the keyring has accepted the value; if that write fails, the
  // caller still gets the value.
  if (svc_->Set(name, value)) {
    RecordServiceUse();
    (void)file_.Delete(
        name);  // the keyring holds it now; a leftover copy is harmless
  }
  return value;
}

base::Status FallbackStore::Set(std::string_view name, std::string_view value) {
  if (KeyringUp()) {
    ORVANE_RETURN_IF_ERROR(
        svc_->Set(name, value),
        fmt::format("store secret {} in the OS keyring", Q(name)));
    RecordServiceUse();
    (void)file_.Delete(name);
    return base::Ok();
  }
  if (!KeyringUsed()) return file_.Set(name, value);
  return std::unexpected(ErrKeyringRequired(name));
}

base::Status FallbackStore::Delete(std::string_view name) {
  // Held back so that the file copy is deleted even when the keyring fails; it then outranks the
  // file status.
  std::optional<base::Error> keyring_error;
  if (KeyringUp()) {
    auto st = svc_->Delete(name);
    if (!st && !st.error().Is(base::ErrorKind::kSecretNotFound)) {
      keyring_error = std::move(st).error().Wrap(
          fmt::format("delete secret {} from the OS keyring", Q(name)));
    }
  }
  auto file_status = file_.Delete(name);
  if (keyring_error) return std::unexpected(std::move(*keyring_error));
  return file_status;
}

}  // namespace orvane::crypto
