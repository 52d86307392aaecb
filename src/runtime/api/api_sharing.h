// The endpoints that move apps between this device and the account and let
// other people in: adopting the account's apps, backing an app up to the
// account, sharing it by invitation, joining a shared app, an app's members
// and the account's groups (api_sharing.cc); removing and restoring an app's
// local copy (api_local_copy.cc).
#ifndef ORVANE_RUNTIME_API_API_SHARING_H_
#define ORVANE_RUNTIME_API_API_SHARING_H_

#include <map>
#include <string>

#include "runtime/api/handler_table.h"

namespace orvane::runtime {

void RegisterSharingHandlers(HandlerTable& handlers);
void RegisterLocalCopyHandlers(HandlerTable& handlers);

// DELETE /api/apps/{app} of an app this device holds a copy of and that
// lives on a server: the copy goes once nothing on it would be lost (as
// removing the local copy), and the registry keeps the app as one of the
// server without a copy here, so that the account's apps are not copied back
// onto the device. True when it answered; false for any other app, which the
// caller deletes.
bool DeleteHostedCopy(ApiHost& s, ResponseWriter& w, Request& r);

// What keeps a local copy from being removed: one sync of the app, then its
// changes still waiting, refused or in conflict, then its files the server
// could not be sent. Empty when nothing on this device would be lost.
std::string FlushBeforeRemoval(ApiHost& s, const base::CancelToken& cancel,
                               App& app, std::string_view name);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_API_API_SHARING_H_
