/*
 * Makes the sync errors that callers act on, and recognises them again. Each maker joins the
 * context and a fixed text into the message and attaches an empty struct as the payload; the
 * matching check looks only for that payload type, so a message can be reworded without breaking a
 * check.
 */
#include "sync/errors.h"

namespace orvane::sync {
namespace {

// An empty context gives the bare text, with no leading ": ".
std::string WithContext(std::string_view context, std::string_view text) {
  if (context.empty()) return std::string(text);
  std::string out(context);
  out += ": ";
  out += text;
  return out;
}

}  // namespace

base::Error UnreachableError(std::string_view context) {
  return base::Error(base::ErrorKind::kIo,
                     WithContext(context, kServerUnreachableText))
      .WithPayload(ServerUnreachable{});
}

base::Error AccessRevokedError(std::string_view context) {
  return base::Error(base::ErrorKind::kForbidden,
                     WithContext(context, kAccessRevokedText))
      .WithPayload(AccessRevoked{});
}

base::Error ReadOnlyRoleError(std::string_view context) {
  return base::Error(base::ErrorKind::kForbidden,
                     WithContext(context, kReadOnlyRoleText))
      .WithPayload(ReadOnlyRole{});
}

bool IsServerUnreachable(const base::Error& err) {
  return err.Payload<ServerUnreachable>() != nullptr;
}

bool IsAccessRevoked(const base::Error& err) {
  return err.Payload<AccessRevoked>() != nullptr;
}

// The kind cannot tell this from a revoked account, as both are kForbidden.
bool IsReadOnlyRole(const base::Error& err) {
  return err.Payload<ReadOnlyRole>() != nullptr;
}

}  // namespace orvane::sync
