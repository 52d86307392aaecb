#include "runtime/program_handlers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "runtime/http/routes.h"
#include "runtime/server.h"
#include "runtime/test_util.h"

namespace orvane::runtime {
namespace {

using testing::SamplePath;
using testing::TempDir;

// An app and record no profile knows: app routes reach their handler, which
// answers 404, without the hosted server being asked and without touching
// any data.
constexpr char kApp[] = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
constexpr char kRecord[] = "0190a5e2-7b3c-7d4e-8f00-000000000001";

bool ServedByServer(HandlerId id) {
  return id == HandlerId::kFrontend || id == HandlerId::kNoSuchEndpoint;
}

std::string PathOf(std::string_view pattern) {
  return SamplePath(std::string(pattern.substr(pattern.find('/'))), kApp,
                    kRecord);
}

// Every key a route names is filled by the program's own registration, and
// every key the registration may fill is named by a route.
TEST(ProgramHandlersTest, RegistrationFillsEveryKeyOfTheTable) {
  HandlerTable handlers;
  RegisterProgramHandlers(handlers, {});
  std::set<HandlerId> on_routes;
  for (const RouteSpec& spec : RouteTable()) {
    on_routes.insert(spec.handler);
    if (ServedByServer(spec.handler)) continue;
    EXPECT_NE(handlers.Find(spec.handler), nullptr)
        << spec.pattern << " has no handler";
  }
  for (size_t i = 0; i < kHandlerCount; ++i) {
    EXPECT_TRUE(on_routes.contains(static_cast<HandlerId>(i)))
        << "handler key " << i << " is on no route";
  }
}

// Each route of the table, sent to the fully wired server with the token and
// an open sign-in gate, passes its checks and is answered by a handler of
// the program rather than by the stand-in for a missing one.
TEST(ProgramHandlersTest, EveryRouteReachesAHandlerOfTheProgram) {
  TempDir dir;
  auto rt =
      testing::NewTestRuntime({.dir = dir.path(), .skip_local_auth = true});
  ASSERT_NE(rt, nullptr);
  ServeOptions so;
  so.settings = ServerSettings{};
  // Without an updater the update check and install answer that this build
  // has no updates: their own answer, not that of a missing handler.
  RegisterProgramHandlers(
      so.handlers,
      {.open_browser = [](const std::string&) { return base::Ok(); },
       .updater = nullptr});
  auto server = Server::Serve(rt, "127.0.0.1:0", std::move(so));
  ASSERT_TRUE(server.has_value()) << server.error().message();
  Server& s = **server;

  for (const RouteSpec& spec : RouteTable()) {
    if (ServedByServer(spec.handler)) continue;
    SCOPED_TRACE(std::string(spec.pattern));
    size_t slash = spec.pattern.find('/');
    std::string method =
        slash == 0 ? "GET" : std::string(spec.pattern.substr(0, slash - 1));
    HeaderMap h;
    h.Set("Host", s.Address());
    h.Set("Authorization", "Bearer " + s.token());
    Request req(method, PathOf(spec.pattern), h);
    std::string matched;
    EXPECT_NE(s.router().Match(req, &matched), nullptr);
    EXPECT_EQ(matched, spec.pattern);
    ResponseRecorder w;
    s.ServeHTTP(w, req);
    // Checks that failed would hide a missing handler.
    EXPECT_NE(w.body(), "{\"error\":\"missing or invalid token\"}\n");
    EXPECT_EQ(w.body().find("local_auth_required"), std::string::npos)
        << w.body();
    EXPECT_FALSE(w.code() == 501 &&
                 w.body() == "{\"error\":\"not available yet\"}\n")
        << "answered as a route without a handler";
  }
  (void)s.Close();
  (void)rt->Close();
}

}  // namespace
}  // namespace orvane::runtime
