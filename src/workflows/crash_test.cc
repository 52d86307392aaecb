// Crash safety of the workflow runner. A queue of record-triggered workflows
// (each creates a record, appends to its trigger record, draws a counter value
// and queues a notification) is drained by a child process that is killed at
// a random moment, several times over; a last child finishes the drain. Every
// workflow must then have run exactly once in effect: one record per order and
// workflow, the text appended once, every counter value used once, one
// notification per run, and no row left behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "appdb/appdb.h"
#include "appdb/test_support.h"
#include "documents/store.h"
#include "security/identity.h"

extern char** environ;

namespace orvane::workflows {
namespace {

constexpr char kApp[] = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
constexpr int kOrders = 30;

security::Identity Owner() {
  security::Identity id = security::NewIdentity(
      "11111111-1111-4111-8111-111111111111", "dev", {}, {});
  id.role = "owner";
  return id;
}

json::Object Obj(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v && v->is_object()) << text;
  return v && v->is_object() ? v->as_object() : json::Object();
}

// Runs the child; with `kill_after` set, kills it `delay_ms` after it reported
// that many notifications. Gives the number of lines it reported.
size_t RunChild(const std::string& db, std::optional<size_t> kill_after,
                int delay_ms, int* status) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::string prog = ORVANE_CRASH_CHILD;
  char* argv[] = {prog.data(), const_cast<char*>(db.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    ADD_FAILURE() << "spawn: " << rc;
    close(fds[0]);
    return 0;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(50);
  std::optional<Clock::time_point> kill_at;
  bool killed = false;
  size_t lines = 0;
  char buf[4096];
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (!killed && (now >= give_up || (kill_at && now >= *kill_at))) {
      kill(pid, SIGKILL);
      killed = true;
    }
    pollfd pfd = {fds[0], POLLIN, 0};
    int ready = poll(&pfd, 1, kill_at && !killed ? 1 : 100);
    if (ready <= 0) continue;
    ssize_t n = read(fds[0], buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lines += static_cast<size_t>(std::count(buf, buf + n, '\n'));
    if (kill_after && !kill_at && lines >= *kill_after)
      kill_at = Clock::now() + std::chrono::milliseconds(delay_ms);
  }
  close(fds[0]);
  waitpid(pid, status, 0);
  return lines;
}

TEST(WorkflowCrashTest, EveryWorkflowRunsExactlyOnceInEffect) {
  appdb::testing_util::TempDir tmp("workflows-crash");
  const std::string path = tmp.Sub("app.db");
  std::vector<std::string> orders;
  {
    auto db = appdb::testing_util::NewPlainApp(path, kApp);
    ASSERT_NE(db, nullptr);
    documents::Store store(db, Owner());
    auto add = [&](std::string_view type, std::string title,
                   std::string_view payload) {
      model::Document d;
      d.app_uuid = kApp;
      d.type = std::string(type);
      d.title = std::move(title);
      d.payload = Obj(payload);
      auto rev = store.Create(d);
      EXPECT_TRUE(rev.has_value()) << rev.error().message();
      return d.uuid;
    };
    add("design:workflow", "", R"({"name":"invoice","trigger":{"kind":
        "document_created","documentType":"order"},"steps":[
        {"op":"create_document","params":{"type":"invoice","title":"Invoice {{seq.inv}}",
         "payload":{"order":"{{doc.uuid}}","number":"{{seq.inv}}"}}},
        {"op":"update_document","params":{"append":{"notes":"invoiced"}}},
        {"op":"notify_user","params":{"message":"invoiced {{doc.title}}"}}]})");
    add("design:workflow", "", R"({"name":"ship","trigger":{"kind":
        "document_created","documentType":"order"},"steps":[
        {"op":"create_document","params":{"type":"shipment","payload":{"order":"{{doc.uuid}}"}}},
        {"op":"notify_user","params":{"message":"shipping {{doc.title}}"}}]})");
    for (int i = 0; i < kOrders; ++i)
      orders.push_back(add("order", "O" + std::to_string(i), "{}"));
    ASSERT_TRUE(db->Close().has_value());
  }

  std::mt19937_64 rng(std::random_device{}());
  const uint64_t seed = rng();
  SCOPED_TRACE("seed " + std::to_string(seed));
  rng.seed(seed);
  // Four kills at most: each may leave one row half-run, and a row is given up
  // after five interrupted or failed attempts.
  size_t reported = 0;
  int kills = 0;
  for (int round = 0; round < 4; ++round) {
    const size_t after = static_cast<size_t>(rng() % 12 + 1);
    const int delay = static_cast<int>(rng() % 25);
    int status = 0;
    reported += RunChild(path, after, delay, &status);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++kills;
  }
  int status = 0;
  reported += RunChild(path, std::nullopt, 0, &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_GE(kills, 1);
  EXPECT_GE(reported, static_cast<size_t>(2 * kOrders));

  auto db = appdb::Open(path, "");
  ASSERT_TRUE(db.has_value());
  documents::Store store(*db, Owner());
  auto per_order = [&](std::string_view type) {
    std::map<std::string, int> n;
    auto docs = store.List(type, {});
    EXPECT_TRUE(docs.has_value());
    for (const model::Document& d : *docs)
      ++n[d.payload->Find("order")->as_string()];
    return n;
  };
  std::map<std::string, int> invoices = per_order("invoice");
  std::map<std::string, int> shipments = per_order("shipment");
  for (const std::string& o : orders) {
    EXPECT_EQ(invoices[o], 1) << o;
    EXPECT_EQ(shipments[o], 1) << o;
    auto order = store.Get(o);
    ASSERT_TRUE(order.has_value());
    const json::Value* notes = order->payload->Find("notes");
    ASSERT_NE(notes, nullptr) << o;
    EXPECT_EQ(notes->as_string(), "invoiced") << o;
  }
  // Every counter value went to exactly one invoice, none was skipped.
  std::set<std::string> numbers;
  auto inv = store.List("invoice", {});
  for (const model::Document& d : *inv) {
    const json::Value* n = d.payload->Find("number");
    numbers.insert(n->is_string() ? n->as_string() : n->number_text());
    EXPECT_EQ(d.title, "Invoice " + (n->is_string() ? n->as_string()
                                                    : n->number_text()));
  }
  EXPECT_EQ(numbers.size(), static_cast<size_t>(kOrders));
  auto counter = (*db)->QueryRow(
      "SELECT value FROM local_settings WHERE key = 'workflows:seq:inv'");
  ASSERT_TRUE(counter && *counter);
  EXPECT_EQ((*counter)->Text(0), std::to_string(kOrders));
  auto count = [&](const std::string& sql) {
    auto row = (*db)->QueryRow(sql);
    return row && *row ? (*row)->Int64(0) : -1;
  };
  EXPECT_EQ(count("SELECT count(*) FROM workflow_queue WHERE trigger_type = "
                  "'outbox'"),
            2 * kOrders);
  EXPECT_EQ(count("SELECT count(*) FROM workflow_queue WHERE trigger_type != "
                  "'outbox' AND state != 'done'"),
            0);
  // A run logged as succeeded was also marked done: it never ran again.
  EXPECT_EQ(count("SELECT count(*) FROM (SELECT workflow_uuid, doc_uuid FROM "
                  "workflow_runs WHERE status = 'succeeded' GROUP BY "
                  "workflow_uuid, doc_uuid HAVING count(*) > 1)"),
            0);
  auto integrity = (*db)->QueryRow("PRAGMA integrity_check");
  ASSERT_TRUE(integrity && *integrity);
  EXPECT_EQ((*integrity)->Text(0), "ok");
  ASSERT_TRUE((*db)->Close().has_value());
}

}  // namespace
}  // namespace orvane::workflows
