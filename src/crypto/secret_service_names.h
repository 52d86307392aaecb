// The D-Bus names of the freedesktop Secret Service, shared by our client and
// the stand-in service the tests run.
#ifndef ORVANE_CRYPTO_SECRET_SERVICE_NAMES_H_
#define ORVANE_CRYPTO_SECRET_SERVICE_NAMES_H_

namespace orvane::crypto::secret_service_names {

inline constexpr char kBusName[] = "org.freedesktop.secrets";
inline constexpr char kServicePath[] = "/org/freedesktop/secrets";
inline constexpr char kDefaultAliasPath[] =
    "/org/freedesktop/secrets/aliases/default";
inline constexpr char kServiceIface[] = "org.freedesktop.Secret.Service";
inline constexpr char kCollectionIface[] = "org.freedesktop.Secret.Collection";
inline constexpr char kItemIface[] = "org.freedesktop.Secret.Item";
inline constexpr char kPromptIface[] = "org.freedesktop.Secret.Prompt";

}  // namespace orvane::crypto::secret_service_names

#endif  // ORVANE_CRYPTO_SECRET_SERVICE_NAMES_H_
