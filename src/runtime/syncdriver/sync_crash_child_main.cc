// The processes of the sync crash test: the local account server, and a
// program on its own profile that signs in, makes or downloads the shared
// app, edits its own records without end (noting each edit once it is
// stored), or settles and reports what it holds. The test kills them at
// random moments and starts them again.
//
//   sync_crash_child server DIR PORT PORTFILE
//   sync_crash_child program PROFILE ORIGIN STEP [ARGS...] OUTFILE
//
// STEP is one of: register, login, approve DEVICE, create APP,
// adopt APP, edit APP PREFIX RECORDS, settle APP.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "account_server.h"
#include "crypto/file_store.h"
#include "runtime/account/hosted_call.h"
#include "runtime/runtime.h"
#include "runtime/syncdriver/client_syncer.h"

namespace {

using namespace orvane;
using runtime::Runtime;

// Every program process uses this one account: the register step creates it on the server and then
// signs in, while login expects it to exist already. Register must therefore finish on one profile
// before login runs on another.
constexpr char kEmail[] = "crash@example.org";
constexpr char kPassword[] = "correct horse battery";

// Ends with _exit, so no destructor or atexit handler runs while the runtime's threads may still
// be working. Nothing is closed on the way out, and the exit status is 1.
[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "sync_crash_child: %s\n", why.c_str());
  std::fflush(stderr);
  _exit(1);
}

// Appends one line and syncs it before going on: a line in the file is an
// edit the program had stored.
void AppendSynced(const std::string& path, const std::string& line) {
  // O_APPEND keeps the lines of earlier runs, so the edit log of a program that was killed and
  // started again grows on as one history.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) Die("open " + path);
  std::string text = line + "\n";
  // A short write counts as a failure too, because the reader of the file needs whole lines.
  if (::write(fd, text.data(), text.size()) !=
      static_cast<ssize_t>(text.size())) {
    Die("write " + path);
  }
  ::fsync(fd);
  ::close(fd);
}

// Reports the port the server really got, which matters when PORT is 0, and only after Start has
// succeeded. A reader that finds the port file filled can therefore connect. It then sleeps until
// the process is killed.
int Server(const std::string& dir, int port, const std::string& port_file) {
  hosted::ServerOptions o;
  o.dir = dir;
  o.port = static_cast<uint16_t>(port);
  auto s = hosted::HostedServer::Start(o);
  if (!s) Die(s.error().message());
  AppendSynced(port_file, std::to_string((*s)->port()));
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Opens the profile the same way for each step, with its keys in a file store inside the profile
// directory, so a restarted process finds the same device and keys again.
std::shared_ptr<Runtime> OpenRuntime(const std::string& profile) {
  runtime::RuntimeOptions o;
  o.dir = profile;
  o.keystore = std::make_shared<crypto::FileStore>(profile);
  o.skip_local_auth = true;
  auto rt = Runtime::New(o);
  if (!rt) Die(rt.error().message());
  runtime::LoopTimings t;
  // A one second interval lets background rounds happen often during an edit run, so a kill has
  // many chances to land inside one.
  t.sync_interval = std::chrono::seconds(1);
  t.sync_wake_spacing = std::chrono::milliseconds(100);
  t.sync_round_limit = std::chrono::seconds(10);
  t.shutdown_wait = std::chrono::seconds(2);
  (*rt)->SetLoopTimingsForTesting(t);
  return *rt;
}

// The reference comes from a temporary shared_ptr, so it is good only while the runtime itself
// keeps the syncer. Use it while rt is open and its syncer is unchanged.
runtime::ClientSyncer& SyncerOf(Runtime& rt) {
  return *std::dynamic_pointer_cast<runtime::ClientSyncer>(rt.CurrentSyncer());
}

profile::Session SessionOf(Runtime& rt, const std::string& origin) {
  auto s = rt.EnsureFreshSession(base::CancelToken(), origin);
  if (!s) Die("session: " + s.error().message());
  return *s;
}

std::shared_ptr<runtime::App> OpenApp(Runtime& rt, const std::string& app) {
  auto a = rt.OpenApp(app);
  if (!a) Die("open app: " + a.error().message());
  return *a;
}

// The number a record holds.
int64_t CountOf(const model::Document& doc) {
  // A missing payload, a missing "n" or an "n" that is no integer all read as 0, so the next edit
  // of such a record writes 1.
  if (!doc.payload) return 0;
  const json::Value* n = doc.payload->Find("n");
  return n ? n->GetInt64().value_or(0) : 0;
}

// Never returns: it runs until the process is killed or a store call fails. RECORDS must be at
// least 1, since the record to edit is picked modulo that number. Each edit goes to the store
// first and to the log second, so a kill between the two leaves the store ahead of the log, never
// behind it.
int Edit(Runtime& rt, const std::string& app_uuid, const std::string& prefix,
         int records, const std::string& log) {
  auto app = OpenApp(rt, app_uuid);
  // This program's records, found again by title after a restart.
  std::vector<std::string> mine(records);
  auto listed = app->store->List("task", {});
  if (!listed) Die("list: " + listed.error().message());
  for (const model::Document& d : *listed) {
    for (int i = 0; i < records; ++i) {
      // With prefix "a-" and 6 records the titles are "a-0" to "a-5". Slots still empty after this
      // scan are records that an earlier run did not get to create.
      if (d.title == prefix + std::to_string(i)) mine[i] = d.uuid;
    }
  }
  for (int i = 0; i < records; ++i) {
    if (!mine[i].empty()) continue;
    model::Document d;
    d.app_uuid = app_uuid;
    d.type = "task";
    d.title = prefix + std::to_string(i);
    d.payload = json::Object{{"n", json::Value(0)}};
    if (auto r = app->store->Create(d); !r)
      Die("create: " + r.error().message());
    // The uuid is read from d after Create, which fills it in; the log line starts the record at
    // 0.
    mine[i] = d.uuid;
    AppendSynced(log, d.uuid + " 0");
  }
  std::mt19937 rng(std::random_device{}());
  while (true) {
    const std::string& uuid = mine[rng() % mine.size()];
    auto head = app->store->Get(uuid);
    if (!head) Die("get: " + head.error().message());
    // Counts on from the stored number, not from the log. If a kill came after 7 was stored but
    // before it was logged, the next run reads 7 and logs 8, so the numbers of a record only rise.
    const int64_t next = CountOf(*head) + 1;
    // Update is given the revision this edit was read from, taken before the payload is replaced.
    const std::string base = head->revision_id;
    head->payload = json::Object{{"n", json::Value(next)}};
    if (auto r = app->store->Update(*head, base); !r) {
      Die("update: " + r.error().message());
    }
    AppendSynced(log, uuid + " " + std::to_string(next));
    // Pauses 10 to 39 milliseconds between edits.
    std::this_thread::sleep_for(std::chrono::milliseconds(10 + rng() % 30));
  }
}

// Repeats rounds until one leaves nothing open and the copy matches the server's, for up to 60
// seconds. The report is written only after that, so an existing OUTFILE is not touched by a run
// that fails to settle.
int Settle(Runtime& rt, const std::string& app_uuid, const std::string& out) {
  auto app = OpenApp(rt, app_uuid);
  runtime::ClientSyncer& syncer = SyncerOf(rt);
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Stays empty until a check has matched, which is how the code after the loop tells success from
  // running out of time.
  std::string digest;
  while (std::chrono::steady_clock::now() < until) {
    auto st = syncer.Sync(base::CancelToken(), *app);
    // A failed round is not fatal here; the loop tries again after 200 milliseconds. Refused
    // changes and conflicts count as unsettled, even when nothing is pending.
    if (st && st->pending == 0 && st->rejected == 0 && st->conflicts == 0 &&
        st->error.empty() && st->state == "up_to_date") {
      // The comparison with the server makes sense only after a clean round, since edits not yet
      // sent would make the two differ.
      auto check = syncer.VerifyReplica(base::CancelToken(), *app);
      if (check && check->match) {
        digest = check->local_digest;
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (digest.empty()) Die("settle: did not reach the server's state");
  std::string lines = "digest " + digest + "\n";
  auto listed = app->store->List("task", {});
  if (!listed) Die("list: " + listed.error().message());
  for (const model::Document& d : *listed) {
    // Each line is a key and a value, like the digest line, so the test can read the whole report
    // into one map.
    lines += d.uuid + " " + std::to_string(CountOf(d)) + "\n";
  }
  std::ofstream(out) << lines;
  return 0;
}

int Program(const std::vector<std::string>& args) {
  // PROFILE ORIGIN STEP [ARGS...] OUTFILE
  const std::string& profile = args[0];
  const std::string& origin = args[1];
  const std::string& step = args[2];
  // The last argument is the output file for any step; the step's own arguments start at args[3].
  const std::string& out = args.back();
  auto rt = OpenRuntime(profile);
  base::CancelToken none;
  if (step == "register" || step == "login") {
    if (step == "register") {
      json::Value body(json::Object{{"email", json::Value(kEmail)},
                                    {"name", json::Value("Crash")},
                                    {"password", json::Value(kPassword)}});
      if (auto st = runtime::HostedDo(rt->HostedClient(), none, "POST", origin,
                                      "/v1/accounts", "", &body, nullptr);
          !st) {
        Die("register: " + st.error().message());
      }
    }
    auto in = rt->Accounts().Login(none, origin, kEmail, kPassword);
    if (!in) Die("sign in: " + in.error().message());
    // The device's uuid is what another, already approved device passes to the approve step.
    std::ofstream(out) << rt->Device()->uuid << "\n";
  } else if (step == "approve") {
    auto session = SessionOf(*rt, origin);
    json::Value body(json::Object{});
    if (auto st = runtime::HostedDo(rt->HostedClient(), none, "POST", origin,
                                    "/v1/devices/" + args[3] + "/approve",
                                    session.token, &body, nullptr);
        !st) {
      Die("approve: " + st.error().message());
    }
  } else if (step == "create") {
    auto session = SessionOf(*rt, origin);
    // The app is made on the server first and then locally under the same uuid, so both sides mean
    // one app. The round that follows sends the seeded content before the runtime closes; its
    // outcome does not decide the step's result.
    json::Value body(json::Object{{"uuid", json::Value(args[3])},
                                  {"name", json::Value("Crash")},
                                  {"description", json::Value("")},
                                  {"icon", json::Value("")}});
    if (auto st = runtime::HostedDo(rt->HostedClient(), none, "POST", origin,
                                    "/v1/apps", session.token, &body, nullptr);
        !st) {
      Die("create on the server: " + st.error().message());
    }
    runtime::CreateOptions o;
    o.uuid = args[3];
    o.name = "Crash";
    o.seed_application = true;
    o.server_origin = origin;
    o.hosted_user_uuid = session.user_uuid;
    auto app = rt->CreateApp(o);
    if (!app) Die("create: " + app.error().message());
    (void)SyncerOf(*rt).Sync(none, **app);
  } else if (step == "adopt") {
    auto session = SessionOf(*rt, origin);
    auto app =
        SyncerOf(*rt).AdoptOne(none, origin, session, args[3], "Crash", "", "");
    if (!app) Die("adopt: " + app.error().message());
  } else if (step == "edit") {
    return Edit(*rt, args[3], args[4], std::stoi(args[5]), out);
  } else if (step == "settle") {
    // The report is complete before the runtime closes. A settle that fails leaves through Die and
    // does not reach the Close.
    int rc = Settle(*rt, args[3], out);
    (void)rt->Close();
    return rc;
  } else {
    Die("unknown step " + step);
  }
  (void)rt->Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "server") {
    return Server(args[1], std::stoi(args[2]), args[3]);
  }
  // Five is the least a step can have: "program", PROFILE, ORIGIN, STEP and OUTFILE. The first
  // word is dropped, so PROFILE becomes args[0] in Program.
  if (args.size() >= 5 && args[0] == "program") {
    return Program(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  std::fprintf(stderr, "usage: see sync_crash_child_main.cc\n");
  // Status 2 marks a wrong command line, apart from the 1 of a step that failed.
  return 2;
}
