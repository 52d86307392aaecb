// What the assistant's adapter, its relay and its store of proposals ask of
// the runtime: the profile (the local user's name, the server signed in to)
// and that server's session, the installed assistant, the proposals waiting
// to be applied, the making of a proposed app, and the design change and
// upload mark an applied proposal goes through.
#ifndef ORVANE_RUNTIME_ASSISTANT_ASSISTANT_HOST_H_
#define ORVANE_RUNTIME_ASSISTANT_ASSISTANT_HOST_H_

#include <memory>
#include <string_view>

#include "base/error.h"
#include "profile/profile.h"
#include "runtime/account/upload_host.h"
#include "runtime/app/app.h"
#include "runtime/app/create_options.h"
#include "runtime/assistant/assistant.h"
#include "runtime/designchange/design_host.h"

namespace orvane::runtime {

class ProposalStore;

class AssistantHost {
 public:
  virtual profile::Profile& Profile() = 0;
  // The stored session of `origin`; kProfileNotFound when there is none.
  virtual base::Result<profile::Session> HostedSession(
      std::string_view origin) = 0;
  virtual std::shared_ptr<Assistant> CurrentAssistant() = 0;
  // The proposals waiting to be applied (assistant_store.h).
  virtual ProposalStore& Proposals() = 0;
  // Creates, registers and opens an app (a proposed new app).
  virtual base::Result<std::shared_ptr<App>> CreateApp(
      CreateOptions options) = 0;
  // What an applied design proposal and a new app's upload mark go through.
  virtual DesignHost& Design() = 0;
  virtual UploadHost& Uploads() = 0;

 protected:
  ~AssistantHost() = default;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_ASSISTANT_ASSISTANT_HOST_H_
