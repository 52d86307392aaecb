// The local runner over a real app database: draining, retries, crashes left
// behind, app events, schedules, counters, the outbox, manual runs and the
// run log.
#include "workflows/local.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "appdb/test_support.h"
#include "base/uuid.h"
#include "documents/store.h"
#include "security/identity.h"
#include "workflows/test_support.h"

namespace orvane::workflows {
namespace {

using testing_util::O;

// Each test saves workflow definitions and records through one store, lets a Runner take the rows
// those writes leave in `workflow_queue`, and then reads the outcome back from the tables and the
// records. Definitions are themselves records of type `design:workflow`, so saving one leaves a
// queue row too. That is why many tests drain once before they write the record they are about, so
// that later counts cover that record alone. The runners of a test share its database and differ
// at most in their epoch, which lets two of them stand for an ended program and its successor.
constexpr char kApp[] = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
constexpr char kUser[] = "11111111-1111-4111-8111-111111111111";

// Refuses writes of records of type "fragile" while told to.
class FragileValidator : public documents::Validator {
 public:
  base::Status Validate(const model::Document& doc, const model::Document*,
                        const model::Operation&) override {
    // Only the type is checked, so a workflow's earlier steps of other types still commit while
    // its "fragile" step fails. That gives a test a run that breaks partway and can succeed later.
    if (doc.type == "fragile" && refuse.load())
      return base::Fail(base::ErrorKind::kValidation, "fragile refused");
    return base::Ok();
  }
  // Tests flip this between drains. Being atomic, it can also be read by a validation on another
  // thread without a data race.
  std::atomic<bool> refuse{false};
};

// Every test gets its own temporary directory and database, so queue rows, counters and run logs
// never carry over from one test to the next.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = appdb::testing_util::NewPlainApp(tmp_.Sub("app.db"), kApp);
    // A fatal failure here keeps the test body from running, but TearDown still runs, which is why
    // that one checks `db_` before closing it.
    ASSERT_NE(db_, nullptr);
    security::Identity id = security::NewIdentity(kUser, "dev", {}, {});
    id.role = "owner";
    store_ = std::make_shared<documents::Store>(db_, id);
    fragile_ = std::make_shared<FragileValidator>();
    store_->RegisterValidator(fragile_);
  }
  void TearDown() override {
    // The store shares the database handle, so the fixture drops its reference before the database
    // is closed.
    store_.reset();
    if (db_) (void)db_->Close();
  }

  // The epoch is the name under which a runner claims rows. Runners with the same epoch respect
  // each other's claims, while one with another epoch takes such rows as left behind.
  std::unique_ptr<Runner> NewRunner(std::string epoch = "epoch-1") {
    auto store = store_;
    // The loader holds its own reference to the store and reads the definitions when called, so a
    // runner made before AddWorkflow still sees workflows added afterwards.
    auto r = std::make_unique<Runner>(
        db_, store, [store] { return LoadLocalDefinitions(*store); });
    r->epoch = std::move(epoch);
    return r;
  }

  // Stores a workflow definition; gives its record's UUID.
  std::string AddWorkflow(std::string_view json) {
    model::Document d;
    d.app_uuid = kApp;
    d.type = "design:workflow";
    d.payload = O(json);
    auto rev = store_->Create(d);
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions need a function returning
    // void. The message is built only on failure, so `error()` is not touched on a good result.
    EXPECT_TRUE(rev.has_value()) << rev.error().message();
    return d.uuid;
  }

  // Gives back the record as Create left it, with its UUID and revision id filled in. Tests pass
  // that revision id on as the base of the next Update or Delete.
  model::Document Write(std::string type, std::string title,
                        std::string_view payload = "{}") {
    model::Document d;
    d.app_uuid = kApp;
    d.type = std::move(type);
    d.title = std::move(title);
    d.payload = O(payload);
    auto rev = store_->Create(d);
    EXPECT_TRUE(rev.has_value()) << rev.error().message();
    return d;
  }

  // Drains until a round finishes nothing, like the runtime does.
  int Drain(Runner& r) {
    int total = 0;
    // A round leaves the rows its own runs queue for the next one, so every link of a chain takes
    // another round. The bound covers the deepest chain allowed and still ends the loop if rows
    // kept coming.
    for (int i = 0; i < kMaxChainDepth + 2; ++i) {
      auto n = r.RunPending(base::CancelToken());
      EXPECT_TRUE(n.has_value()) << n.error().message();
      // A round in which rows only fail also counts 0 and ends the drain. A failing row may
      // therefore still be queued afterwards, and tests that want it used up drain repeatedly.
      if (!n || *n == 0) break;
      total += *n;
    }
    return total;
  }

  // Gives -1 when the query fails or has no row, which no count can equal, so the caller's
  // comparison fails as well.
  int64_t Count(const std::string& sql) {
    auto row = db_->QueryRow(sql);
    EXPECT_TRUE(row && *row) << sql;
    return row && *row ? (*row)->Int64(0) : -1;
  }
  std::string Text(const std::string& sql) {
    auto row = db_->QueryRow(sql);
    return row && *row ? (*row)->Text(0) : "<none>";
  }
  // A listing that fails counts as 0 here.
  size_t Live(std::string_view type) {
    auto docs = store_->List(type, {});
    return docs ? docs->size() : 0;
  }

  // Members are destroyed in reverse order, so the directory, declared first, outlives the handles
  // to the database file inside it.
  appdb::testing_util::TempDir tmp_;
  std::shared_ptr<appdb::DB> db_;
  std::shared_ptr<documents::Store> store_;
  std::shared_ptr<FragileValidator> fragile_;
};

TEST_F(RunnerTest, AWorkflowNeverFiresOnItsOwnWriteButOthersDo) {
  const std::string stamp = AddWorkflow(R"({"name":"stamp","trigger":{"kind":
      "document_updated","documentType":"order"},"steps":[{"op":"update_document",
      "params":{"append":{"log":"seen"}}}]})");
  AddWorkflow(R"({"name":"count","trigger":{"kind":"document_updated",
      "documentType":"order"},"steps":[{"op":"create_document","params":
      {"type":"audit","title":"{{doc.title}} {{doc.payload.log}}"}}]})");
  model::Document order = Write("order", "O1");
  auto runner = NewRunner();
  Drain(*runner);  // the creation fires nothing
  order.title = "O1 edited";
  // The revision id from the creation serves as the base. This is the one edit made by hand; the
  // other update in this test comes from "stamp".
  ASSERT_TRUE(store_->Update(order, order.revision_id).has_value());
  Drain(*runner);
  // "stamp" ran once (its own write did not fire it again); "count" ran for
  // the edit and for stamp's write.
  auto got = store_->Get(order.uuid);
  // Appending to a field the record did not have yet gives the bare text. A second run of "stamp"
  // would have added to it.
  EXPECT_EQ(got->payload->Find("log")->as_string(), "seen");
  EXPECT_EQ(Live("audit"), 2u);
  EXPECT_EQ(Count("SELECT count(*) FROM workflow_runs WHERE workflow_uuid = '" +
                  stamp + "'"),
            1);
  // The three journaled writes are the one update by "stamp" and the two audit records by "count".
  EXPECT_EQ(Count("SELECT count(*) FROM workflow_writes"), 3);
  EXPECT_EQ(Count("SELECT count(*) FROM workflow_queue WHERE state != 'done'"),
            0);
}

// A step that trashes or restores a record writes its other changes too,
// whether it runs from the queue (journaled) or by hand.
TEST_F(RunnerTest, TrashingOrRestoringKeepsTheStepsOtherChanges) {
  // `trigger` and `params` are raw JSON that goes into the definition unchanged. The two flags
  // give the record's trash state before the run and the one expected after it.
  struct Case {
    const char* name;
    const char* trigger;  // "manual" runs by hand on the record
    const char* params;
    bool trashed_before;
    bool trashed_after;
  };
  // Both directions are tried both ways. The manual restore also names its record explicitly and
  // uses `set_field` instead of `set`, so that form is covered as well.
  const Case cases[] = {
      {"queued trash", R"({"kind":"document_created","documentType":"order"})",
       R"({"title":"Closed order","set":{"state":"closed"},"delete":true})",
       false, true},
      {"queued restore",
       R"({"kind":"document_deleted","documentType":"order"})",
       R"({"title":"Closed order","set":{"state":"closed"},"restore":true})",
       true, false},
      {"manual trash", R"({"kind":"manual"})",
       R"({"title":"Closed order","set":{"state":"closed"},"delete":true})",
       false, true},
      {"manual restore", R"({"kind":"manual"})",
       R"({"doc":"{{doc.uuid}}","title":"Closed order",)"
       R"("set_field":{"field":"state","value":"closed"},"restore":true})",
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Doubled braces in the format string come out as single ones. The arguments are not scanned
    // for braces, so the `{{doc.uuid}}` inside a case's params reaches the definition intact.
    const std::string wf =
        AddWorkflow(fmt::format(R"({{"name":"{}","trigger":{},"steps":[{{"op":)"
                                R"("update_document","params":{}}}]}})",
                                c.name, c.trigger, c.params));
    auto runner = NewRunner();
    model::Document order = Write("order", "Open order", R"({"state":"open"})");
    // For the queued restore this deletion is also the event that fires the workflow; for the
    // manual one it only prepares a trashed record.
    if (c.trashed_before) {
      ASSERT_TRUE(store_->Delete(order.uuid, order.revision_id).has_value());
    }
    // The trigger is JSON text, so the way to run is chosen by looking for the word "manual" in
    // it.
    if (std::string_view(c.trigger).find("manual") != std::string_view::npos) {
      RunOutcome out = runner->RunManual(wf, order.uuid);
      ASSERT_TRUE(out.status.has_value()) << out.status.error().message();
      EXPECT_EQ(out.execution->status, "succeeded");
    } else {
      Drain(*runner);
      EXPECT_EQ(
          Text("SELECT status FROM workflow_runs WHERE workflow_uuid = '" + wf +
               "'"),
          "succeeded");
    }
    // Get finds the record in the trash as well, so the same checks serve all four cases.
    auto got = store_->Get(order.uuid);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->deleted_at.has_value(), c.trashed_after);
    EXPECT_EQ(got->title, "Closed order");
    EXPECT_EQ(got->payload->Find("state")->as_string(), "closed");
    // Each definition fires once; the next case starts without it.
    ASSERT_TRUE(store_->Delete(wf, store_->Get(wf)->revision_id).has_value());
  }
}

TEST_F(RunnerTest, FinishedTriggerRowsLeaveTheQueueOutboxAndErrorRowsStay) {
  AddWorkflow(R"({"name":"tell","trigger":{"kind":"document_created",
      "documentType":"order"},"steps":[{"op":"notify_user","params":
      {"message":"new order"}}]})");
  AddWorkflow(R"({"name":"broken","trigger":{"kind":"document_created",
      "documentType":"invoice"},"steps":[{"op":"create_document","params":{}}]})");
  auto runner = NewRunner();
  Write("note", "quiet");  // no workflow listens: finished without a run
  Write("order", "O1");    // runs "tell", which queues a notification
  Write("invoice", "I1");  // fails every time
  // The invoice's row must fail kMaxAttempts times before it turns into an error. A drain gives it
  // at least one attempt, so this many drains are enough.
  for (int i = 0; i < kMaxAttempts; ++i) Drain(*runner);
  EXPECT_EQ(Count("SELECT count(*) FROM workflow_runs WHERE status = "
                  "'succeeded'"),
            1);
  // The inner query fixes the order for group_concat. The invoice's row comes first because it was
  // queued when the invoice was written, before any run added the notification.
  EXPECT_EQ(Text("SELECT group_concat(trigger_type || ':' || state, ' ') "
                 "FROM (SELECT * FROM workflow_queue ORDER BY queue_id)"),
            "document_created:error outbox:queued");
}

// A change to every record of a large type queues a row per record: one drain
// takes them all, page by page, and runs what fires among them; rows its own
// runs queue wait for the next drain.
TEST_F(RunnerTest, ADrainWorksThroughAQueueLongerThanAPage) {
  AddWorkflow(R"({"name":"follow","trigger":{"kind":"document_created",
      "documentType":"order"},"steps":[{"op":"create_document","params":
      {"type":"followup","title":"after {{doc.title}}"}}]})");
  auto runner = NewRunner();
  // Clears the row left by saving the definition, which would otherwise add one to the count of
  // 2,501 below.
  Drain(*runner);
  // The rows go straight into the table, numbered 1 to 2500 by the recursive query, and name
  // records that do not exist. No workflow listens for `document_updated`, so each finishes
  // without a run.
  ASSERT_TRUE(
      db_->Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                "FROM n WHERE i < 2500) INSERT INTO workflow_queue "
                "(trigger_type, doc_uuid, queued_at) SELECT "
                "'document_updated', 'quiet-' || i, 0 FROM n")
          .has_value());
  Write("order", "O1");  // queued after the 2,500 quiet rows
  auto n = runner->RunPending(base::CancelToken());
  ASSERT_TRUE(n.has_value()) << n.error().message();
  // 2,500 quiet rows and the order's own, all finished in a single call.
  EXPECT_EQ(*n, 2501);
  EXPECT_EQ(Live("followup"), 1u);
  // Left: the row of the follow-up the run wrote, for the next drain.
  EXPECT_EQ(Text("SELECT group_concat(trigger_type || ':' || state, ' ') "
                 "FROM workflow_queue"),
            "document_created:queued");
  // The follow-up's row finishes without a run, since "follow" listens for orders only. Nothing
  // new is queued, and the table ends up empty.
  EXPECT_EQ(*runner->RunPending(base::CancelToken()), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM workflow_queue"), 0);
}

TEST_F(RunnerTest, FailuresAreRetriedFiveTimesThenKeptAsErrors) {
  AddWorkflow(R"({"name":"broken","trigger":{"kind":"document_created",
      "documentType":"order"},"steps":[{"op":"create_document","params":{}}]})");
  auto runner = NewRunner();
  Drain(*runner);
  Write("order", "O1");
  // The subquery narrows this to the order's row. The column is filled in at run time, hence
  // `fmt::runtime` below, as the format string is no compile-time constant.
  const std::string row =
      "SELECT {} FROM workflow_queue WHERE trigger_type = 'document_created' "
      "AND doc_uuid IN (SELECT doc_uuid FROM docs WHERE type = 'order')";
  auto col = [&](std::string c) {
    return Text(fmt::format(fmt::runtime(row), c));
  };
  // RunPending counts finished rows, so a round that only fails gives 0 although it did try the
  // row.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(*runner->RunPending({}), 0);
  EXPECT_EQ(col("state"), "queued");
  EXPECT_EQ(col("attempts"), "3");
  // Rounds four and five use up the attempts. Round six finds the row in state "error" and leaves
  // it alone, so `attempts` stays at 5 and no sixth run is logged.
  for (int i = 4; i <= 6; ++i) EXPECT_EQ(*runner->RunPending({}), 0);
  EXPECT_EQ(col("state"), "error");
  EXPECT_EQ(col("attempts"), "5");
  EXPECT_NE(col("last_error").find("create_document: params.type is required"),
            std::string::npos);
  EXPECT_EQ(Count("SELECT count(*) FROM workflow_runs WHERE status = 'failed'"),
            5);
}

// In the first round "steady" draws 1 and finishes, then "shaky" draws 2, commits its first two
// steps and fails at the third. The retry passes over "steady" and the two committed steps, and
// writes only the "fragile" record.
TEST_F(RunnerTest, ARetryRunsNeitherFinishedWorkflowsNorFinishedWrites) {
  // Definitions run most recently saved first: "steady" before "shaky".
  const std::string shaky = AddWorkflow(R"({"name":"shaky","trigger":{"kind":
      "document_created","documentType":"order"},"steps":[
      {"op":"update_document","params":{"append":{"notes":"noted {{seq.n}}"}}},
      {"op":"create_document","params":{"type":"log","title":"shaky {{seq.n}}"}},
      {"op":"create_document","params":{"type":"fragile","title":"last"}}]})");
  const std::string steady = AddWorkflow(R"({"name":"steady","trigger":{"kind":
      "document_created","documentType":"order"},"steps":[{"op":"create_document",
      "params":{"type":"log","title":"steady {{seq.n}}"}}]})");
  auto runner = NewRunner();
  Drain(*runner);
  model::Document order = Write("order", "O1");
  fragile_->refuse = true;
  // The row counts as unfinished as long as one of its workflows failed, even though "steady"
  // succeeded.
  EXPECT_EQ(*runner->RunPending({}), 0);
  fragile_->refuse = false;
  Drain(*runner);
  // Every write happened once, "steady" ran once, and the retry used the
  // counter value its failed attempt had drawn.
  EXPECT_EQ(Live("log"), 2u);
  EXPECT_EQ(Live("fragile"), 1u);
  EXPECT_EQ(store_->Get(order.uuid)->payload->Find("notes")->as_string(),
            "noted 2");
  std::set<std::string> titles;
  auto logs = store_->List("log", {});
  ASSERT_TRUE(logs.has_value());
  for (const model::Document& d : *logs) titles.insert(d.title);
  // Both steps of "shaky" show 2, as its note does: a run draws a counter once and uses that value
  // throughout.
  EXPECT_EQ(titles, (std::set<std::string>{"steady 1", "shaky 2"}));
  auto runs = [&](const std::string& wf) {
    return Count("SELECT count(*) FROM workflow_runs WHERE workflow_uuid = '" +
                 wf + "'");
  };
  EXPECT_EQ(runs(steady), 1);
  // The failed attempt and the retry are logged as separate runs.
  EXPECT_EQ(runs(shaky), 2);
  // Had the retry drawn again, the counter would stand at 3.
  EXPECT_EQ(
      Text("SELECT value FROM local_settings WHERE key = 'workflows:seq:n'"),
      "2");
  EXPECT_EQ(Count("SELECT count(*) FROM workflow_queue WHERE state != 'done'"),
            0);
}

TEST_F(RunnerTest, RowsLeftProcessingByAnEndedRunAreTakenUpAgain) {
  AddWorkflow(
      R"({"name":"w","trigger":{"kind":"document_created","documentType":
      "order"},"steps":[{"op":"create_document","params":{"type":"log"}}]})");
  // The UPDATE below strands every row still queued, so the definition's row has to be gone before
  // the order is written.
  Drain(*NewRunner());
  Write("order", "O1");
  // As a program that ended mid-run leaves it: claimed under its epoch.
  const std::string strand =
      "UPDATE workflow_queue SET state = 'processing', attempts = {}, payload "
      "= '{{\"claim\":\"gone\"}}' WHERE state = 'queued'";
  ASSERT_TRUE(db_->Exec(fmt::format(fmt::runtime(strand), 0)).has_value());
  // A drain of the epoch that holds it leaves it alone.
  EXPECT_EQ(*NewRunner("gone")->RunPending({}), 0);
  EXPECT_EQ(Live("log"), 0u);
  // A different epoch from the one in the claim marks the row as left behind, and this runner
  // takes it over.
  auto later = NewRunner("later");
  Drain(*later);
  EXPECT_EQ(Live("log"), 1u);
  // Finished, so gone: only rows that failed for good stay in the queue.
  EXPECT_EQ(Count("SELECT count(*) FROM workflow_queue WHERE doc_uuid IN "
                  "(SELECT doc_uuid FROM docs WHERE type = 'order')"),
            0);
  EXPECT_EQ(Count("SELECT count(*) FROM workflow_queue WHERE state != 'done'"),
            0);
  // One that has already failed four times gives up when taken up.
  Write("order", "O2");
  // With four failures on the row, the interrupted attempt makes the fifth and last. The row
  // becomes an error without another run, so there is still one log record.
  ASSERT_TRUE(db_->Exec(fmt::format(fmt::runtime(strand), 4)).has_value());
  EXPECT_EQ(*later->RunPending({}), 0);
  // The row of "O2" has the highest id, because no run followed that could have queued a later
  // one.
  EXPECT_EQ(
      Text("SELECT state FROM workflow_queue ORDER BY queue_id DESC LIMIT 1"),
      "error");
  EXPECT_EQ(Live("log"), 1u);
}

TEST_F(RunnerTest, ConcurrentDrainsRunEachRowOnce) {
  AddWorkflow(
      R"({"name":"w","trigger":{"kind":"document_created","documentType":
      "order"},"steps":[{"op":"create_document","params":{"type":"log"}}]})");
  for (int i = 0; i < 40; ++i) Write("order", "O" + std::to_string(i));
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  // Each thread has its own runner, but all use the default epoch, so none takes another's claimed
  // row for an abandoned one.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      auto r = NewRunner();
      auto n = r->RunPending({});
      if (n) finished += *n;
    });
  }
  for (auto& t : threads) t.join();
  // Takes what the threads left, such as the rows queued by the log records their runs wrote.
  Drain(*NewRunner());
  EXPECT_EQ(Live("log"), 40u);
  // The run count is needed beside the log count: a row run twice could skip its second write as
  // already done, and only the run log would show it.
  EXPECT_EQ(Count("SELECT count(*) FROM workflow_runs"), 40);
}

TEST_F(RunnerTest, AChainOfWorkflowsAcrossTypesEnds) {
  // Each feeds the other: an "a" makes a "b", a "b" makes an "a".
  AddWorkflow(
      R"({"name":"ab","trigger":{"kind":"document_created","documentType":
      "a"},"steps":[{"op":"create_document","params":{"type":"b"}}]})");
  AddWorkflow(
      R"({"name":"ba","trigger":{"kind":"document_created","documentType":
      "b"},"steps":[{"op":"create_document","params":{"type":"a"}}]})");
  auto runner = NewRunner();
  Drain(*runner);
  Write("a", "start");
  for (int i = 0; i < 3; ++i) Drain(*runner);
  // The first "a" plus one record for each link allowed. The row of the last record is stopped
  // instead of run.
  EXPECT_EQ(Live("a") + Live("b"), static_cast<size_t>(kMaxChainDepth + 1));
  // The stopped row is kept as an error whose text begins with "stopped:". With nothing left
  // queued, the chain cannot go on.
  EXPECT_EQ(Count("SELECT count(*) FROM workflow_queue WHERE state = 'error' "
                  "AND last_error LIKE 'stopped:%'"),
            1);
  EXPECT_EQ(Count("SELECT count(*) FROM workflow_queue WHERE state = 'queued'"),
            0);
}

TEST_F(RunnerTest, AppEventsQueueOneRowForAllListeners) {
  auto runner = NewRunner();
  // With no listener, no row is queued.
  EXPECT_EQ(*runner->EnqueueEvent("app_opened"), 0);
  AddWorkflow(R"({"name":"one","trigger":{"kind":"app_opened"},"steps":[
      {"op":"create_document","params":{"type":"log"}}]})");
  AddWorkflow(R"({"name":"two","trigger":{"kind":"app_opened"},"steps":[
      {"op":"create_document","params":{"type":"log"}}]})");
  Drain(*runner);
  // The result counts rows, not listeners: one row serves both workflows, and draining it writes
  // two log records.
  EXPECT_EQ(*runner->EnqueueEvent("app_opened"), 1);
  Drain(*runner);
  EXPECT_EQ(Live("log"), 2u);
}

TEST_F(RunnerTest, ScheduledWorkflowsFallDue) {
  const std::string repeat =
      AddWorkflow(R"({"name":"r","trigger":{"kind":"scheduled",
      "repeat":{"every":"day","at":"09:00","tz":"UTC"}},"steps":[{"op":"create_document",
      "params":{"type":"log","title":"r"}}]})");
  const std::string hourly =
      AddWorkflow(R"({"name":"h","trigger":{"kind":"scheduled",
      "schedule":"1h"},"steps":[{"op":"create_document","params":{"type":"log","title":"h"}}]})");
  AddWorkflow(R"({"name":"z","trigger":{"kind":"scheduled","schedule":"0"},
      "steps":[{"op":"create_document","params":{"type":"log","title":"z"}}]})");
  AddWorkflow(R"({"name":"off","enabled":false,"trigger":{"kind":"scheduled",
      "schedule":"1h"},"steps":[{"op":"create_document","params":{"type":"log"}}]})");
  auto runner = NewRunner();
  Drain(*runner);
  // The caller keeps this map from call to call. It holds, by workflow UUID, the time from which
  // the next due time is reckoned.
  std::map<std::string, int64_t, std::less<>> last;
  const int64_t t0 = 1'715'000'000'000;  // 2024-05-06 12:53 UTC
  auto s = runner->RunScheduled(t0, last);
  ASSERT_TRUE(s.has_value());
  // The repeat's first sighting only starts its clock; the interval is due.
  EXPECT_EQ(s->queued, 1);
  EXPECT_TRUE(s->changed);
  EXPECT_EQ(last[repeat], t0);
  EXPECT_EQ(last[hourly], t0);
  // Neither the turned-off workflow nor the one with schedule "0" gets an entry, so neither ever
  // falls due.
  EXPECT_EQ(last.size(), 2u);
  Drain(*runner);
  EXPECT_EQ(Live("log"), 1u);
  auto again = runner->RunScheduled(t0 + 60'000, last);
  // One minute on, the hour is not up and no 09:00 has passed.
  EXPECT_EQ(again->queued, 0);
  EXPECT_FALSE(again->changed);
  // The next day's 9:00 is past for the repeat; an hour is up for the other.
  auto next = runner->RunScheduled(t0 + 86'400'000, last);
  EXPECT_EQ(next->queued, 2);
  Drain(*runner);
  EXPECT_EQ(Live("log"), 3u);
  // A scheduled row runs its own workflow only.
  EXPECT_EQ(Count("SELECT count(*) FROM workflow_runs"), 3);
}

TEST_F(RunnerTest, CountersAndTheOutbox) {
  auto runner = NewRunner();
  // Peeking shows the next value without drawing it, so the draw that follows gives the same 1.
  // The setting stores the last value drawn, not the next.
  EXPECT_EQ(runner->PeekSequence("inv"), 1);
  EXPECT_EQ(*runner->LocalSequence("inv"), 1);
  EXPECT_EQ(
      Text("SELECT value FROM local_settings WHERE key = 'workflows:seq:inv'"),
      "1");
  EXPECT_EQ(runner->PeekSequence("inv"), 2);
  EXPECT_EQ(*runner->LocalSequence("inv"), 2);

  LocalOutbox outbox(db_);
  ExternalAction a;
  a.kind = "notify_user";
  a.idempotency_key = "k:1";
  ASSERT_TRUE(outbox.Enqueue(a).has_value());
  // Marks the first action's row as handed out. Enqueuing the same key again must still add
  // nothing.
  ASSERT_TRUE(
      db_->Exec("UPDATE workflow_queue SET state = 'done'").has_value());
  ASSERT_TRUE(outbox.Enqueue(a).has_value());  // even when handed out
  // An empty key turns off the check for duplicates, so both calls add a row: one keyed and two
  // unkeyed make three.
  a.idempotency_key = "";
  ASSERT_TRUE(outbox.Enqueue(a).has_value());
  ASSERT_TRUE(outbox.Enqueue(a).has_value());
  EXPECT_EQ(
      Count(
          "SELECT count(*) FROM workflow_queue WHERE trigger_type = 'outbox'"),
      3);
  auto payload =
      json::Parse(Text("SELECT payload FROM workflow_queue WHERE "
                       "trigger_type = 'outbox' ORDER BY queue_id LIMIT 1"));
  ASSERT_TRUE(payload.has_value());
  // The test set no UUID on the action, yet the stored payload carries a valid one.
  EXPECT_TRUE(base::ValidUUID(payload->Find("uuid")->as_string()));
  // Outbox rows are never run.
  EXPECT_EQ(*runner->RunPending({}), 0);
}

TEST_F(RunnerTest, ManualRunsAndTheirRefusals) {
  const std::string manual =
      AddWorkflow(R"({"name":"m","trigger":{"kind":"manual"},
      "steps":[{"op":"notify_user","params":{"message":"hi {{doc.title}}"}}]})");
  const std::string updated = AddWorkflow(R"({"name":"u","trigger":{"kind":
      "document_updated"},"steps":[{"op":"notify_user"}]})");
  const std::string off =
      AddWorkflow(R"({"name":"off","enabled":false,"trigger":
      {"kind":"manual"},"steps":[{"op":"notify_user"}]})");
  auto runner = NewRunner();
  // An empty record UUID means a run without a record, which a workflow with a manual trigger
  // accepts.
  RunOutcome ok = runner->RunManual(manual, "");
  ASSERT_TRUE(ok.status.has_value()) << ok.status.error().message();
  EXPECT_EQ(ok.execution->status, "succeeded");
  auto missing = runner->RunManual(base::NewUUID(), "");
  EXPECT_TRUE(missing.status.error().Is(base::ErrorKind::kNotFound));
  auto turned_off = runner->RunManual(off, "");
  EXPECT_EQ(turned_off.status.error().message(),
            "run manual: workflow \"off\" is turned off");
  // Refusals carry a ManualRefusal with a status: 409 for a workflow that is turned off, 422 for
  // one that needs a record. An unknown workflow or record is a plain kNotFound.
  EXPECT_EQ(turned_off.status.error().Payload<ManualRefusal>()->status, 409);
  auto needs = runner->RunManual(updated, "");
  EXPECT_EQ(needs.status.error().message(),
            "run manual: \"u\" runs automatically when records change and "
            "can't be run without a record");
  EXPECT_EQ(needs.status.error().Payload<ManualRefusal>()->status, 422);
  auto no_doc = runner->RunManual(manual, base::NewUUID());
  EXPECT_TRUE(no_doc.status.error().Is(base::ErrorKind::kNotFound));
  model::Document blank = Write("order", "  ");
  ASSERT_TRUE(runner->RunManual(updated, blank.uuid).status.has_value());
  auto runs = runner->ListRuns(updated);
  // Only the run on the blank record is listed; the refused one above left no entry.
  ASSERT_EQ(runs->size(), 1u);
  // A title of nothing but spaces is shown as "(untitled)". The run's kind is "manual" even though
  // the workflow's own trigger is `document_updated`.
  EXPECT_EQ((*runs)[0].trigger.doc_title, "(untitled)");
  EXPECT_EQ((*runs)[0].trigger.kind, "manual");
  EXPECT_EQ(
      json::WriteCompact(
          (*runs)[0].ToJSON().as_object().Find("steps")->as_array()[0]),
      R"({"index":0,"op":"notify_user","status":"ok","note":"notification queued"})");
  // A manual run's writes are not marked as the workflow's own.
  EXPECT_EQ(Count("SELECT count(*) FROM workflow_writes"), 0);
}

TEST_F(RunnerTest, TheRunListHoldsTheFiftyNewest) {
  const std::string wf = AddWorkflow(R"({"name":"m","trigger":{"kind":"manual"},
      "steps":[{"op":"notify_user"}]})");
  auto runner = NewRunner();
  int64_t clock = 1000;
  // The runner reads the test's clock by reference, so the loop gives each run its own start time,
  // 10 ms after the one before, and the order never hangs on real time.
  runner->now = [&] { return clock; };
  for (int i = 0; i < 60; ++i, clock += 10)
    ASSERT_TRUE(runner->RunManual(wf, "").status.has_value());
  auto runs = runner->ListRuns(wf);
  ASSERT_EQ(runs->size(), 50u);
  EXPECT_EQ(runs->front().started_at, 1000 + 59 * 10);
  // Runs 0 to 59 start at 1000 to 1590. The newest fifty are 59 down to 10, so the list ends at
  // 1100.
  EXPECT_EQ(runs->back().started_at, 1000 + 10 * 10);
}

}  // namespace
}  // namespace orvane::workflows
