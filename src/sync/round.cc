// One sync round: push, then pull, then the hooks and the mark of a
// completed round. An unreachable server is not a failure of the round but
// the state "offline".
#include <fmt/format.h>

#include "sync/errors.h"
#include "sync/session.h"

namespace orvane::sync {

// Push and pull failures are folded into a RoundOutcome that carries a status whenever one can be
// read. Sync passes hard failures here, where an unreachable server yields a status without an
// error, and a revoked access gets its own fixed error. If the status cannot be read either, that
// failure is reported, joined to the original error for other kinds.
RoundOutcome Session::FinishErr(base::Error err) {
  const bool unreachable = IsServerUnreachable(err);
  const bool revoked = IsAccessRevoked(err);
  auto status = ReadStatus(unreachable ? "offline" : "attention");
  RoundOutcome out;
  if (!status) {
    if (unreachable || revoked) {
      out.error = std::move(status).error();
    } else {
      out.error =
          base::Error(err.kind(), fmt::format("{} (status: {})", err.message(),
                                              status.error().message()));
    }
    return out;
  }
  out.status = std::move(*status);
  if (unreachable) return out;
  out.error = revoked ? AccessRevokedError() : std::move(err);
  return out;
}

RoundOutcome Session::Sync(const base::CancelToken& cancel) {
  bundle_memo_.reset();
  auto pushed = PushPending(cancel);
  // A read-only role stops the push, not the round: the pull still runs and the error is added at
  // the end.
  const bool read_only = !pushed && IsReadOnlyRole(pushed.error());
  if (!pushed && !read_only) return FinishErr(std::move(pushed).error());

  Applied applied;
  auto pulled = PullAll(cancel, applied);
  // The hooks come before the check of the pull, so changes applied before it failed are still
  // announced.
  if (applied.design && on_design_change) on_design_change();
  if (attachment_hook) {
    for (const std::string& doc : applied.docs) {
      (void)attachment_hook(cancel, doc);
    }
  }
  if (!pulled) return FinishErr(std::move(pulled).error());

  RoundOutcome out;
  if (auto st = MarkSynced(); !st) {
    out.error = std::move(st).error();
    return out;
  }
  auto status = ReadStatus(read_only ? "attention" : "");
  if (!status) {
    out.error = std::move(status).error();
    return out;
  }
  out.status = std::move(*status);
  out.status.foreign = applied.foreign;
  if (read_only) out.error = ReadOnlyRoleError();
  return out;
}

}  // namespace orvane::sync
