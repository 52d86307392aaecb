/*
 * Holds the expected routes as a handwritten list and checks the server against it, first as data
 * and then by behaviour. The fixture starts a server over a fresh profile with one app that has no
 * local copy, and the requests go straight into ServeHTTP instead of through a socket. Each row is
 * called without a token, with a lapsed sign-in and with a valid one, so the answer shows which
 * check stopped it. The remaining tests look at the sign-in gate alone: its exact bodies, and how
 * it follows changes to the profile and the clock. That clock is now_, which both the runtime and
 * the session expiries are based on.
 */
#include "runtime/http/routes.h"

#include <gtest/gtest.h>

#include "appdb/sqlite.h"
#include "base/json.h"
#include "runtime/server.h"
#include "runtime/test_util.h"

namespace orvane::runtime {
namespace {

using testing::MemoryKeyStore;
using testing::SamplePath;
using testing::TempDir;

// The fixture registers the app under this id and Call puts the same id into the paths; if they
// differed, the mode checks would meet an unknown app.
constexpr char kApp[] = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
// The .invalid domain is reserved and never resolves, so a request sent there by mistake reaches
// no real host.
constexpr char kOrigin[] = "https://hosted.invalid";

// The route table as the product defines it: number, method, path, chain, mode.
struct Row {
  // Used only to name the row in failure messages; the position in the array is what the
  // comparison goes by.
  int n;
  // "any" stands for a pattern without a method, and Call sends GET for it.
  const char* method;
  const char* path;
  // T is the token, S the sign-in state and M the mode of the app in the path, checked from left
  // to right.
  const char* chain;
  // The number of the RouteMode value, or "-" for a route without an app mode. Renumbering that
  // enum breaks these rows.
  const char* mode;
};
// The order counts, since TableIsComplete compares entry by entry: a new route needs its row at
// the same position as in RouteTable(). Rows 10 and 107 share a path. POST goes to row 10, and any
// other method to row 107, which keeps it from falling through to "/api/" in row 2, where the
// token alone is enough.
const Row kExpected[] = {
    {1, "any", "/", "none", "-"},
    {2, "any", "/api/", "T", "-"},
    {3, "GET", "/api/me", "T", "-"},
    {4, "POST", "/api/me", "T+S", "-"},
    {5, "POST", "/api/open-external", "T", "-"},
    {6, "GET", "/api/update", "T", "-"},
    {7, "POST", "/api/update/check", "T", "-"},
    {8, "POST", "/api/update/install", "T", "-"},
    {9, "GET", "/api/account", "T", "-"},
    {10, "POST", "/api/geocode/batch", "T+S", "-"},
    {11, "POST", "/api/account/register", "T", "-"},
    {12, "POST", "/api/account/login", "T", "-"},
    {13, "POST", "/api/account/switch", "T", "-"},
    {14, "POST", "/api/account/oauth/start", "T", "-"},
    {15, "POST", "/api/account/oauth/await", "T", "-"},
    {16, "POST", "/api/account/logout", "T", "-"},
    {17, "POST", "/api/account/adopt", "T+S", "-"},
    {18, "POST", "/api/account/resend-verification", "T+S", "-"},
    {19, "POST", "/api/account/delete", "T+S", "-"},
    {20, "GET", "/api/account/devices", "T+S", "-"},
    {21, "POST", "/api/account/devices/{uuid}/approve", "T+S", "-"},
    {22, "POST", "/api/account/devices/{uuid}/rename", "T+S", "-"},
    {23, "DELETE", "/api/account/devices/{uuid}", "T+S", "-"},
    {24, "GET", "/api/templates", "T+S", "-"},
    {25, "GET", "/api/apps", "T+S", "-"},
    {26, "POST", "/api/apps", "T+S", "-"},
    {27, "POST", "/api/apps/join", "T+S", "-"},
    {28, "GET", "/api/apps/{app}", "T+S+M", "3"},
    {29, "DELETE", "/api/apps/{app}", "T+S+M", "1"},
    {30, "DELETE", "/api/apps/{app}/local", "T+S+M", "1"},
    {31, "POST", "/api/apps/{app}/local", "T+S+M", "1"},
    {32, "GET", "/api/apps/{app}/design", "T+S+M", "0"},
    {33, "POST", "/api/apps/{app}/design/change", "T+S+M", "0"},
    {34, "POST", "/api/apps/{app}/import/analyze", "T+S+M", "0"},
    {35, "POST", "/api/apps/{app}/assistant/document-text", "T+S+M", "0"},
    {36, "POST", "/api/apps/{app}/import/apply", "T+S+M", "0"},
    {37, "POST", "/api/apps/{app}/import/to-csv", "T+S+M", "0"},
    {38, "POST", "/api/apps/{app}/import/sheet/analyze", "T+S+M", "0"},
    {39, "POST", "/api/apps/{app}/import/sheet/apply", "T+S+M", "0"},
    {40, "POST", "/api/apps/{app}/import/sheet/plan", "T+S+M", "0"},
    {41, "GET", "/api/apps/{app}/dashboards/{name}/data", "T+S+M", "0"},
    {42, "POST", "/api/apps/{app}/share", "T+S+M", "0"},
    {43, "POST", "/api/apps/{app}/backup", "T+S+M", "2"},
    {44, "GET", "/api/apps/{app}/members", "T+S+M", "0"},
    {45, "POST", "/api/apps/{app}/members", "T+S+M", "0"},
    {46, "DELETE", "/api/apps/{app}/members/{principal}", "T+S+M", "0"},
    {47, "GET", "/api/groups", "T+S", "-"},
    {48, "POST", "/api/groups", "T+S", "-"},
    {49, "GET", "/api/groups/{groupID}", "T+S", "-"},
    {50, "DELETE", "/api/groups/{groupID}", "T+S", "-"},
    {51, "POST", "/api/groups/{groupID}/members", "T+S", "-"},
    {52, "DELETE", "/api/groups/{groupID}/members/{userID}", "T+S", "-"},
    {53, "GET", "/api/apps/{app}/notifications", "T+S+M", "0"},
    {54, "GET", "/api/apps/{app}/notifications/history", "T+S+M", "0"},
    {55, "POST", "/api/apps/{app}/workflows/{uuid}/run", "T+S+M", "0"},
    {56, "GET", "/api/apps/{app}/workflows/{uuid}/runs", "T+S+M", "0"},
    {57, "POST", "/api/apps/{app}/workflows/describe", "T+S+M", "0"},
    {58, "POST", "/api/apps/{app}/workflows/dry-run", "T+S+M", "0"},
    {59, "POST", "/api/apps/{app}/workflows/compile", "T+S+M", "0"},
    {60, "GET", "/api/apps/{app}/doctype/{type}/docs", "T+S+M", "0"},
    {61, "GET", "/api/apps/{app}/views/{view}", "T+S+M", "0"},
    {62, "GET", "/api/apps/{app}/views/{view}/pdf", "T+S+M", "0"},
    {63, "GET", "/api/apps/{app}/lens/{view}", "T+S+M", "0"},
    {64, "PUT", "/api/apps/{app}/lens/{view}", "T+S+M", "0"},
    {65, "POST", "/api/apps/{app}/docs", "T+S+M", "0"},
    {66, "GET", "/api/apps/{app}/docs/{uuid}", "T+S+M", "0"},
    {67, "PUT", "/api/apps/{app}/docs/{uuid}", "T+S+M", "0"},
    {68, "DELETE", "/api/apps/{app}/docs/{uuid}", "T+S+M", "0"},
    {69, "POST", "/api/apps/{app}/docs/{uuid}/restore", "T+S+M", "0"},
    {70, "GET", "/api/apps/{app}/docs/{uuid}/children", "T+S+M", "0"},
    {71, "GET", "/api/apps/{app}/docs/{uuid}/history", "T+S+M", "0"},
    {72, "GET", "/api/apps/{app}/docs/{uuid}/pdf", "T+S+M", "0"},
    {73, "GET", "/api/apps/{app}/docs/{uuid}/revisions/{rev}", "T+S+M", "0"},
    {74, "POST", "/api/apps/{app}/docs/{uuid}/restore-revision", "T+S+M", "0"},
    {75, "GET", "/api/apps/{app}/search", "T+S+M", "0"},
    {76, "GET", "/api/apps/{app}/trash", "T+S+M", "0"},
    {77, "GET", "/api/apps/{app}/conflicts", "T+S+M", "0"},
    {78, "GET", "/api/apps/{app}/conflicts/{uuid}", "T+S+M", "2"},
    {79, "POST", "/api/apps/{app}/conflicts/{uuid}/resolve", "T+S+M", "2"},
    {80, "POST", "/api/apps/{app}/sync", "T+S+M", "0"},
    {81, "GET", "/api/apps/{app}/sync/status", "T+S+M", "0"},
    {82, "GET", "/api/apps/{app}/events", "T+S+M", "0"},
    {83, "POST", "/api/apps/{app}/snapshot", "T+S+M", "2"},
    {84, "GET", "/api/apps/{app}/snapshots", "T+S+M", "2"},
    {85, "POST", "/api/apps/{app}/snapshots/{name}/restore", "T+S+M", "2"},
    {86, "POST", "/api/apps/{app}/export", "T+S+M", "2"},
    {87, "GET", "/api/apps/{app}/diagnostics", "T+S+M", "2"},
    {88, "POST", "/api/apps/{app}/support-bundle", "T+S+M", "2"},
    {89, "POST", "/api/apps/{app}/rebuild-search", "T+S+M", "2"},
    {90, "GET", "/api/apps/{app}/verify", "T+S+M", "2"},
    {91, "POST", "/api/apps/{app}/assistant", "T+S+M", "0"},
    {92, "POST", "/api/apps/{app}/assistant/apply", "T+S+M", "0"},
    {93, "POST", "/api/import/name", "T+S", "-"},
    {94, "POST", "/api/assistant/new-app", "T+S", "-"},
    {95, "POST", "/api/assistant/new-app/apply", "T+S", "-"},
    {96, "POST", "/api/apps/{app}/docs/{uuid}/attachments", "T+S+M", "0"},
    {97, "POST", "/api/apps/{app}/attachments/{att}/versions", "T+S+M", "0"},
    {98, "POST", "/shell/attachments/upload", "T+S", "-"},
    {99, "POST", "/shell/attachments/version", "T+S", "-"},
    {100, "POST", "/shell/attachments/save", "T+S", "-"},
    {101, "POST", "/shell/import/pick", "T+S", "-"},
    {102, "POST", "/shell/save", "T+S", "-"},
    {103, "POST", "/shell/event", "T+S", "-"},
    {104, "GET", "/api/apps/{app}/attachments/{att}", "T+S+M", "0"},
    {105, "DELETE", "/api/apps/{app}/attachments/{att}", "T+S+M", "0"},
    {106, "POST", "/api/apps/{app}/sync/discard-rejected", "T+S+M", "2"},
    {107, "any", "/api/geocode/batch", "T+S", "-"},
};

// GoogleTest builds a new fixture object for each test, so accounts, sessions and clock changes
// made in one test do not reach the next.
class RouteTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = testing::NewTestRuntime({.dir = dir_.path()});
    ASSERT_NE(rt_, nullptr);
    // The lambda reads now_ at each call, so a test moves the runtime's time just by assigning to
    // it. It captures this, so the clock must not be asked once the fixture is gone.
    rt_->SetClockForTesting([this] { return now_; });
    // Registered, no local copy, no server origin: forwarding answers 409
    // "no_local_copy" without any network.
    profile::AppReg reg;
    reg.app_uuid = kApp;
    reg.name = "Stock";
    reg.local = false;
    reg.encryption_mode = "none";
    ASSERT_TRUE(rt_->Profile().RegisterApp(reg).has_value());
    ASSERT_TRUE(rt_->Profile().SetAppLocal(reg.app_uuid, false).has_value());
    ServeOptions so;
    so.settings = ServerSettings{};
    // Port 0 lets the system choose a free port, so parallel runs do not collide; Address() then
    // tells which one it was.
    auto s = Server::Serve(rt_, "127.0.0.1:0", so);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    server_ = std::move(*s);
  }

  // Binds the account and saves its session. Only the refresh expiry is left to the caller,
  // because that is what the gate's verdict turns on in these tests. It may be called repeatedly
  // within a test, and the latest expiry then counts. A failed ASSERT leaves this helper only; the
  // calling test carries on.
  void SignIn(int64_t refresh_expires_at) {
    ASSERT_TRUE(rt_->Profile().BindAccount("acct-1", kOrigin).has_value());
    ASSERT_TRUE(
        rt_->Profile()
            .SaveSession(kOrigin, "acct-1", now_ + 1000, refresh_expires_at)
            .has_value());
  }

  // Turns a row into a request, checks that the router picks exactly that row's pattern, then runs
  // the request through the whole server and returns the recorded answer. The checks are EXPECTs
  // because ASSERT cannot be used in a function that returns a value.
  ResponseRecorder Call(const Row& row, bool with_token) {
    std::string path = SamplePath(row.path, kApp, "u1");
    // The pattern "/api/" takes whatever no longer pattern claims, so an unknown path below it is
    // the more telling sample.
    if (path == "/api/") path = "/api/unknown";
    std::string method = std::string(row.method) == "any" ? "GET" : row.method;
    HeaderMap h;
    h.Set("Host", server_->Address());
    if (with_token) h.Set("Authorization", "Bearer " + server_->token());
    Request req(method, path, h);
    std::string matched;
    // Without this check, a request caught by a neighbouring pattern with the same chain could
    // give the expected status and hide the mix-up.
    EXPECT_NE(server_->router().Match(req, &matched), nullptr);
    std::string want = std::string(row.method) == "any"
                           ? row.path
                           : std::string(row.method) + " " + row.path;
    EXPECT_EQ(matched, want) << "row " << row.n;
    ResponseRecorder w;
    server_->ServeHTTP(w, req);
    return w;
  }

  // Gives "" if the body is not a JSON object or has no text under "code", so a comparison with an
  // expected code fails cleanly instead of reading a missing value.
  static std::string Code(const ResponseRecorder& w) {
    auto v = json::Parse(w.body());
    if (!v || !v->is_object()) return "";
    auto c = v->Find("code");
    return c && c->is_string() ? c->as_string() : "";
  }

  // Members are destroyed in reverse order: the server goes first, then the fixture's hold on the
  // runtime, and the directory with the profile last.
  TempDir dir_;
  // Milliseconds. A fixed start keeps the expiry comparisons independent of the machine's clock.
  int64_t now_ = 1'700'000'000'000;
  std::shared_ptr<Runtime> rt_;
  std::unique_ptr<Server> server_;
};

TEST_F(RouteTableTest, TableIsComplete) {
  auto table = RouteTable();
  // Must be an ASSERT: the loop indexes kExpected by the table's size and would run past its end
  // if the table were longer.
  ASSERT_EQ(table.size(), std::size(kExpected));
  for (size_t i = 0; i < table.size(); ++i) {
    const Row& row = kExpected[i];
    std::string want = std::string(row.method) == "any"
                           ? row.path
                           : std::string(row.method) + " " + row.path;
    EXPECT_EQ(table[i].pattern, want) << "row " << row.n;
    std::string mode = row.mode;
    // Rows with "-" have no mode to compare; RouteModeOf would answer kProxy for a pattern it does
    // not list, which says nothing about them. The chain column is not compared here but shows in
    // the answers of the next test.
    if (mode != "-") {
      EXPECT_EQ(static_cast<int>(RouteModeOf(table[i].pattern)),
                std::stoi(mode))
          << "row " << row.n;
    }
  }
}

// Every row, in three states: no token; a token but a lapsed sign-in; signed
// in, for an app registered without a local copy or server.
TEST_F(RouteTableTest, EveryRowRunsItsChainAndMode) {
  for (const Row& row : kExpected) {
    std::string chain = row.chain;
    std::string mode = row.mode;
    SCOPED_TRACE(std::string("row ") + std::to_string(row.n) + " " +
                 row.method + " " + row.path);

    // The token is checked before sign-in and mode, so all rows but the first give the same 401,
    // whatever the rest of their chain.
    ResponseRecorder anon = Call(row, false);
    if (chain == "none") {
      EXPECT_EQ(anon.code(), 200);
    } else {
      EXPECT_EQ(anon.code(), 401);
      EXPECT_EQ(anon.body(), "{\"error\":\"missing or invalid token\"}\n");
    }
  }

  SignIn(now_);  // refresh expiry equal to now: lapsed
  // The token now passes, so rows with an S stop at the sign-in check, before their mode is looked
  // at. Row 1 enters no branch here, as its answer was already checked in the first pass.
  for (const Row& row : kExpected) {
    std::string chain = row.chain;
    SCOPED_TRACE(std::string("row ") + std::to_string(row.n) + " " +
                 row.method + " " + row.path);
    ResponseRecorder w = Call(row, true);
    if (chain == "T+S" || chain == "T+S+M") {
      EXPECT_EQ(w.code(), 401);
      EXPECT_EQ(Code(w), "local_auth_required");
    } else if (std::string(row.path) == "/api/") {
      // Row 2 also has chain "T", so it must be picked out before the general branch below, which
      // expects 501.
      EXPECT_EQ(w.code(), 404);
      EXPECT_EQ(w.body(), "{\"error\":\"no such endpoint\"}\n");
    } else if (chain == "T") {
      EXPECT_EQ(w.code(), 501);
      EXPECT_EQ(w.body(), "{\"error\":\"not available yet\"}\n");
    }
  }

  SignIn(now_ + 1);  // one millisecond ahead: ok
  // Rows without an S are left out, since signing in changes nothing for them. For the others the
  // mode decides: row 29 (mode 1) reaches its handler with 501, row 43 (mode 2) is refused with
  // "needs_local_copy", and rows 28 and 32 (modes 3 and 0) are forwarded and end in
  // "no_local_copy".
  for (const Row& row : kExpected) {
    std::string chain = row.chain;
    std::string mode = row.mode;
    SCOPED_TRACE(std::string("row ") + std::to_string(row.n) + " " +
                 row.method + " " + row.path);
    ResponseRecorder w = Call(row, true);
    if (chain == "T+S" || (chain == "T+S+M" && mode == "1")) {
      EXPECT_EQ(w.code(), 501);  // reaches the handler
    } else if (chain == "T+S+M" && mode == "2") {
      // Both refusals are 409, so only the code tells a route that needs the local copy from one
      // that tried to forward.
      EXPECT_EQ(w.code(), 409);
      EXPECT_EQ(Code(w), "needs_local_copy");
    } else if (chain == "T+S+M") {
      EXPECT_EQ(w.code(),
                409);  // forwarded, but there is no server to forward to
      EXPECT_EQ(Code(w), "no_local_copy");
    }
  }
}

TEST_F(RouteTableTest, GateBodies) {
  // Row 4 needs the token and the sign-in but names no app, so the gate alone decides its answer.
  const Row post_me{4, "POST", "/api/me", "T+S", "-"};
  // The cases run in order on one profile, each setup adding to what the earlier ones left. A
  // refresh expiry of 0 means lapsed, not unlimited.
  struct Case {
    std::string name;
    std::function<void()> setup;
    int status;
    std::string body;
  } cases[] = {
      {"unbound", [] {}, 401,
       "{\"authState\":\"unbound\",\"code\":\"local_auth_required\",\"error\":"
       "\"sign in to open your apps on "
       "this device\"}\n"},
      {"bound without session",
       [this] {
         // Binding an account without saving a session still leaves the state "unbound"; "lapsed"
         // needs a session whose time has run out.
         ASSERT_TRUE(rt_->Profile().BindAccount("acct-1", kOrigin).has_value());
       },
       401,
       "{\"authState\":\"unbound\",\"code\":\"local_auth_required\",\"error\":"
       "\"sign in to open your apps on "
       "this device\"}\n"},
      {"refresh expiry 0", [this] { SignIn(0); }, 401,
       "{\"authState\":\"lapsed\",\"code\":\"local_auth_required\",\"error\":"
       "\"this device has been offline "
       "too long — sign in again to keep using it\"}\n"},
      {"ok", [this] { SignIn(now_ + 60'000); }, 501,
       "{\"error\":\"not available yet\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    ResponseRecorder w = Call(post_me, true);
    EXPECT_EQ(w.code(), c.status);
    EXPECT_EQ(w.body(), c.body);
  }
}

// The gate keeps what it read from the profile between requests: each change
// must still count from the next request on, whoever commits it, and the
// session's end from the moment the clock passes it.
TEST_F(RouteTableTest, GateFollowsEveryProfileChangeOnTheNextRequest) {
  const Row post_me{4, "POST", "/api/me", "T+S", "-"};
  // A second connection to the same file, so its commits bypass the runtime's own profile object.
  // It waits up to five seconds for a lock, and with create off a wrong path fails instead of
  // producing an empty database.
  auto other = appdb::OpenDatabase(rt_->Profile().Dir() + "/profile.db",
                                   {{"_pragma", {"busy_timeout(5000)"}}},
                                   /*create=*/false);
  ASSERT_TRUE(other.has_value()) << other.error().message();
  // The ASSERT returns from the lambda only, so after a failed statement the step's status checks
  // still run.
  auto exec = [&](std::string_view sql) {
    ASSERT_TRUE((*other)->Exec(sql).has_value()) << sql;
  };
  // The steps build on each other and cannot be reordered. The first session ends at the start
  // time plus 60'000, and the clock step moves now_ to exactly that value, which already counts as
  // lapsed.
  struct Step {
    std::string name;
    std::function<void()> change;
    int status;
    std::string auth_state;  // of a refused request
  } steps[] = {
      {"signed in", [this] { SignIn(now_ + 60'000); }, 501, ""},
      {"unchanged", [] {}, 501, ""},
      {"clock passes the session's end", [this] { now_ += 60'000; }, 401,
       "lapsed"},
      {"renewed", [this] { SignIn(now_ + 60'000); }, 501, ""},
      {"another connection ends it",
       [&] { exec("UPDATE sessions SET refresh_expires_at = 0"); }, 401,
       "lapsed"},
      {"another connection renews it",
       [&] {
         // Computed when the step runs, not when the table is built: now_ has moved on by 60'000
         // by then, so the new expiry is 120'000 after the start.
         exec("UPDATE sessions SET refresh_expires_at = " +
              std::to_string(now_ + 60'000));
       },
       501, ""},
      {"signed out",
       [this] { ASSERT_TRUE(rt_->Profile().DeleteSession(kOrigin)); }, 401,
       "unbound"},
      {"signed in again", [this] { SignIn(now_ + 60'000); }, 501, ""},
      {"another connection removes it", [&] { exec("DELETE FROM sessions"); },
       401, "unbound"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    // The first request must notice the change; the second shows that what the gate kept from it
    // gives the same answer.
    for (int twice = 0; twice < 2; ++twice) {
      ResponseRecorder w = Call(post_me, true);
      EXPECT_EQ(w.code(), step.status);
      if (!step.auth_state.empty()) {
        auto body = json::Parse(w.body());
        ASSERT_TRUE(body.has_value()) << w.body();
        EXPECT_EQ(body->Find("authState")->as_string(), step.auth_state);
      }
    }
  }
  (void)(*other)->Close();
}

TEST_F(RouteTableTest, SkipLocalAuthOpensTheGate) {
  // Needs a runtime of its own, because the option is given at creation and the fixture's runtime
  // was made without it. No account is bound here, yet the state is "ok", the one the sign-in
  // check asks for.
  TempDir other;
  auto rt =
      testing::NewTestRuntime({.dir = other.path(), .skip_local_auth = true});
  ASSERT_NE(rt, nullptr);
  EXPECT_EQ(rt->LocalAuth().state, "ok");
}

}  // namespace
}  // namespace orvane::runtime
