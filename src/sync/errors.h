// The three ways a sync call can fail that callers act on: the server could
// not be reached (the app is offline, not in trouble), the server says this
// account no longer has the app (its local copy is wiped), and the server
// refuses changes from a reader (the push stops, the pull goes on). Each is a
// payload on the error, found again however often the error was wrapped.
#ifndef ORVANE_SYNC_ERRORS_H_
#define ORVANE_SYNC_ERRORS_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::sync {

inline constexpr std::string_view kServerUnreachableText = "server unreachable";
inline constexpr std::string_view kAccessRevokedText =
    "application access has been revoked";
inline constexpr std::string_view kReadOnlyRoleText =
    "You can read this app but not change it. Your changes on this device "
    "have not been sent.";
// What the server says in its 403 to a reader's push.
inline constexpr std::string_view kRoleRefusedText =
    "your role does not permit this action";

struct ServerUnreachable {};
struct AccessRevoked {};
struct ReadOnlyRole {};

// "<context>: server unreachable" (kIo).
base::Error UnreachableError(std::string_view context);
// "<context>: application access has been revoked" (kForbidden); an empty
// context gives the bare text.
base::Error AccessRevokedError(std::string_view context = {});
// "<context>: You can read this app ..." (kForbidden); an empty context gives
// the bare text.
base::Error ReadOnlyRoleError(std::string_view context = {});

bool IsServerUnreachable(const base::Error& err);
bool IsAccessRevoked(const base::Error& err);
bool IsReadOnlyRole(const base::Error& err);

}  // namespace orvane::sync

#endif  // ORVANE_SYNC_ERRORS_H_
