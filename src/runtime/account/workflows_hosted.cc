/*
 * Reads lists from the hosted server with the current session's token. The three readers share one
 * path: each escapes its ids, HostedGet checks the session and makes the timed call, and the
 * reader then checks the shape of the answer. No session, a failed call or an unexpected shape
 * gives the caller an empty result instead of an error. For notifications and runs that result is
 * nullopt, distinct from an empty list; for members both are an empty vector.
 */
#include "runtime/account/workflows_hosted.h"

#include <chrono>

#include "base/log.h"
#include "profile/profile.h"
#include "runtime/account/hosted_call.h"
#include "runtime/account/hosted_read_host.h"

namespace orvane::runtime {
namespace {

// Nullopt stands both for no session and for a failed call; only the second can be logged here.
std::optional<json::Value> HostedGet(HostedReadHost& host,
                                     const base::CancelToken& cancel,
                                     std::chrono::milliseconds limit,
                                     const std::string& path) {
  auto session = CurrentHostedSession(host);
  if (!session) return std::nullopt;
  // Ends at the limit or when `cancel` fires, whichever comes first. The failure branch asks
  // `cancel` and not this source, so a timeout is still logged.
  base::CancelSource timed = base::CancelSource::WithTimeout(cancel, limit);
  json::Value answer;
  auto st = HostedDo(host.HostedClient(), timed.token(), "GET", session->origin,
                     path, session->token, nullptr, &answer);
  if (!st) {
    // A call cut short because the app is closing is no failure anyone must
    // hear about; one that ran out of time or was refused is.
    if (!cancel.Cancelled()) {
      base::Logf("workflows", "hosted {} failed (continuing): {}", path,
                 st.error().message());
    }
    return std::nullopt;
  }
  return answer;
}

}  // namespace

// Works on bytes, not characters: `a b/c` becomes `a%20b%2Fc`, and an é in UTF-8 (C3 A9) becomes
// `%C3%A9`.
std::string PathSegment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative char would index outside kHex below.
  for (unsigned char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                      c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<HostedSessionInfo> CurrentHostedSession(HostedReadHost& host) {
  auto origin = host.Profile().Setting(profile::kSettingServerOrigin);
  if (!origin || origin->empty()) return std::nullopt;
  // Checked before the session is asked for, so with another syncer installed no token is looked
  // up.
  if (!host.CurrentSyncer()->TalksToHostedServer()) return std::nullopt;
  auto session = host.HostedSession(*origin);
  if (!session || session->token.empty()) return std::nullopt;
  return HostedSessionInfo{*origin, session->token};
}

std::vector<Person> HostedMembers(HostedReadHost& host,
                                  std::string_view app_uuid) {
  std::vector<Person> out;
  // No caller can cancel this call; the time limit alone cuts it short.
  auto answer = HostedGet(host, base::CancelToken(), std::chrono::seconds(10),
                          "/v1/apps/" + PathSegment(app_uuid) + "/members");
  if (!answer || !answer->is_array()) return out;
  for (const json::Value& row : answer->as_array()) {
    if (!row.is_object()) continue;
    const json::Value* id = row.Find("principalUuid");
    if (id == nullptr || !id->is_string() || id->as_string().empty()) continue;
    const json::Value* type = row.Find("principalType");
    // A missing or unknown type counts as a user. The prefix keeps a group and a user apart even
    // if their ids are equal.
    const bool group =
        type != nullptr && type->is_string() && type->as_string() == "group";
    Person p;
    p.id = (group ? "group:" : "user:") + id->as_string();
    if (const json::Value* n = row.Find("name"); n != nullptr && n->is_string())
      p.name = n->as_string();
    if (const json::Value* e = row.Find("email");
        e != nullptr && e->is_string()) {
      p.email = e->as_string();
      for (char& c : p.email) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<json::Array> HostedNotifications(HostedReadHost& host,
                                               const base::CancelToken& cancel,
                                               std::string_view app_uuid) {
  auto answer =
      HostedGet(host, cancel, std::chrono::seconds(5),
                "/v1/apps/" + PathSegment(app_uuid) + "/notifications");
  if (!answer || !answer->is_object()) return std::nullopt;
  const json::Value* list = answer->Find("notifications");
  // An absent or null list means there are no notifications, while a value of another type, such
  // as an object, gives nullopt.
  if (list == nullptr || list->is_null()) return json::Array{};
  if (!list->is_array()) return std::nullopt;
  return list->as_array();
}

std::optional<json::Array> HostedWorkflowRuns(HostedReadHost& host,
                                              const base::CancelToken& cancel,
                                              std::string_view app_uuid,
                                              std::string_view workflow_uuid) {
  // Each id is escaped on its own, so the slashes between the parts stay separators.
  auto answer = HostedGet(host, cancel, std::chrono::seconds(5),
                          "/api/apps/" + PathSegment(app_uuid) + "/workflows/" +
                              PathSegment(workflow_uuid) + "/runs");
  if (!answer || !answer->is_object()) return std::nullopt;
  const json::Value* runs = answer->Find("runs");
  if (runs == nullptr || runs->is_null()) return json::Array{};
  if (!runs->is_array()) return std::nullopt;
  return runs->as_array();
}

}  // namespace orvane::runtime
