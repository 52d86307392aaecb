// What the workflow side reads from the hosted server: the app's members (for
// the people directory), its notifications and the runs of a hosted workflow.
// Each call is made only while the device is signed in to a server origin and
// the hosted sync client is installed; any failure gives nothing, and the
// caller answers from what this device holds.
#ifndef ORVANE_RUNTIME_ACCOUNT_WORKFLOWS_HOSTED_H_
#define ORVANE_RUNTIME_ACCOUNT_WORKFLOWS_HOSTED_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/json.h"
#include "runtime/account/people.h"

namespace orvane::runtime {

class HostedReadHost;

// The server origin and bearer token of the current session, when there is
// one and the hosted sync client is installed.
struct HostedSessionInfo {
  std::string origin;
  std::string token;
};
std::optional<HostedSessionInfo> CurrentHostedSession(HostedReadHost& host);

// GET /v1/apps/{app}/members with a 10-second limit; rows without a
// principal are dropped, e-mail addresses lower-cased.
std::vector<Person> HostedMembers(HostedReadHost& host,
                                  std::string_view app_uuid);

// GET /v1/apps/{app}/notifications with a 5-second limit on top of `cancel`.
std::optional<json::Array> HostedNotifications(HostedReadHost& host,
                                               const base::CancelToken& cancel,
                                               std::string_view app_uuid);

// GET /api/apps/{app}/workflows/{uuid}/runs with a 5-second limit on top of
// `cancel`; a null list counts as empty.
std::optional<json::Array> HostedWorkflowRuns(HostedReadHost& host,
                                              const base::CancelToken& cancel,
                                              std::string_view app_uuid,
                                              std::string_view workflow_uuid);

// A text escaped as one path segment.
std::string PathSegment(std::string_view text);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_ACCOUNT_WORKFLOWS_HOSTED_H_
