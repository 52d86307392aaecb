// The hosted server's answers that the desktop's workflow side reads: the
// app's members, its notifications and the runs of a hosted workflow. Each
// request is recorded so tests can check what the desktop asked for.
#include "fake_hosted.h"

namespace orvane::fakes {

using httpserver::Request;
using httpserver::ResponseWriter;

void FakeHosted::SetWorkflowAnswer(std::string_view kind, std::string body) {
  std::lock_guard lock(mu_);
  workflow_answers_[std::string(kind)] = std::move(body);
}

std::vector<std::string> FakeHosted::WorkflowRequests() const {
  std::lock_guard lock(mu_);
  return workflow_requests_;
}

base::Status FakeHosted::AddWorkflowRoutes() {
  FakeHosted* self = this;
  auto route = [self](std::string kind, std::string fallback) {
    return [self, kind, fallback](ResponseWriter& w, Request& r) {
      if (!self->Begin(kind, w, r)) return;
      std::string body;
      {
        std::lock_guard lock(self->mu_);
        self->workflow_requests_.emplace_back(r.path());
        auto it = self->workflow_answers_.find(kind);
        body = it != self->workflow_answers_.end() ? it->second : fallback;
      }
      w.headers().Set("Content-Type", "application/json");
      w.WriteHeader(200);
      (void)w.Write(body);
    };
  };
  ORVANE_RETURN_IF_ERROR(
      router_.Handle("GET /v1/apps/{app}/members", route("wf-members", "[]")));
  ORVANE_RETURN_IF_ERROR(
      router_.Handle("GET /v1/apps/{app}/notifications",
                     route("wf-notifications", R"({"notifications":[]})")));
  ORVANE_RETURN_IF_ERROR(
      router_.Handle("GET /api/apps/{app}/workflows/{uuid}/runs",
                     route("wf-runs", R"({"runs":[]})")));
  return base::Ok();
}

}  // namespace orvane::fakes
