// The workflow side of the runtime: the validator on every store, draining
// after writes, the schedule task's pieces and the six workflow endpoints,
// with the hosted-server stand-in for what they read from a server.
#include "runtime/api/api_workflows.h"

#include <gtest/gtest.h>

#include "base/cancel.h"
#include "base/log.h"
#include "base/uuid.h"
#include "crypto/credentials.h"
#include "fake_hosted.h"
#include "runtime/account/workflows_hosted.h"
#include "runtime/http/respond.h"
#include "runtime/test_util.h"
#include "runtime/workflowrun/workflow_runner.h"

namespace orvane::runtime {
namespace {

using testing::Answer;

// Text that is not a JSON object marks the test as failed but still returns an empty object, so
// the helper can be used inside expressions where an ASSERT could not return.
json::Object Obj(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v && v->is_object()) << text;
  return v && v->is_object() ? v->as_object() : json::Object();
}

// A sync client as far as the workflow side asks: it talks to the hosted
// server, and syncing does nothing.
class HostedSyncer : public NoopSyncer {
 public:
  bool TalksToHostedServer() const override { return true; }
};

class WorkflowApiTest : public testing::ApiTest {
 protected:
  void SetUp() override {
    ServeOptions so;
    // The handlers have to be in the options before Start, which takes the options over.
    RegisterWorkflowHandlers(so.handlers);
    Start(std::move(so));
    rt_->SetLoopTimingsForTesting({});
  }

  static CreateOptions Standalone() {
    CreateOptions o;
    o.name = "Shop";
    o.standalone = true;
    return o;
  }

  // Creates an app with a seeded application and two forms the tests lean on: "order", with a
  // Status choice and an optional Code, and "strict", whose one field is required. Returns null
  // when creation fails, which is why each test checks the pointer before going on.
  std::shared_ptr<App> NewApp(CreateOptions o = Standalone()) {
    o.seed_application = true;
    auto app = rt_->CreateApp(std::move(o));
    EXPECT_TRUE(app.has_value()) << app.error().message();
    if (!app) return nullptr;
    model::Document form;
    form.app_uuid = (*app)->uuid;
    form.type = "design:form";
    form.payload = Obj(R"({"documentType":"order","fields":[
        {"name":"status","label":"Status","type":"select","options":[
          {"value":"open","label":"Open"},{"value":"done","label":"Done"}]},
        {"name":"code","label":"Code","type":"text","required":false}]})");
    EXPECT_TRUE((*app)->store->Create(form).has_value());
    model::Document strict = form;
    // Create fills in the uuid of the document it is given, so the copy must drop the first form's
    // uuid to become a record of its own.
    strict.uuid.clear();
    strict.payload = Obj(R"({"documentType":"strict","fields":[
        {"name":"must","label":"Must","type":"text","required":true}]})");
    EXPECT_TRUE((*app)->store->Create(strict).has_value());
    return *app;
  }

  // Passes the store's refusal back instead of failing the test, so that tests can examine the
  // error. On success it returns the uuid that Create put into the document.
  base::Result<std::string> AddWorkflow(App& app, std::string_view json) {
    model::Document d;
    d.app_uuid = app.uuid;
    d.type = "design:workflow";
    d.payload = Obj(json);
    ORVANE_RETURN_IF_ERROR(app.store->Create(d));
    return d.uuid;
  }

  // The returned document carries the uuid assigned by Create, which callers use to name the
  // record in later requests.
  model::Document Write(App& app, std::string type, std::string title,
                        std::string_view payload = "{}") {
    model::Document d;
    d.app_uuid = app.uuid;
    d.type = std::move(type);
    d.title = std::move(title);
    d.payload = Obj(payload);
    auto rev = app.store->Create(d);
    EXPECT_TRUE(rev.has_value()) << rev.error().message();
    return d;
  }

  std::string Path(const App& app, std::string_view rest) {
    return "/api/apps/" + app.uuid + std::string(rest);
  }

  // A list that cannot be read counts as 0, so an expectation of 0 does not by itself prove that
  // the read worked.
  size_t Live(App& app, std::string_view type) {
    auto docs = app.store->List(type, {});
    return docs ? docs->size() : 0;
  }
};

TEST_F(WorkflowApiTest, TheStoreRefusesWorkflowsThatCannotRunOrLoop) {
  auto app = NewApp();
  ASSERT_NE(app, nullptr);
  auto bad = AddWorkflow(
      *app, R"({"name":"x","trigger":{"kind":"manual"},"steps":[]})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Is(base::ErrorKind::kValidation));
  EXPECT_NE(bad.error().message().find("invalid workflow definition: no steps"),
            std::string::npos);
  // The trigger fires on any update of an order, and the step updates that same order with no
  // condition to stop it, so each run would cause the next one. The store has to refuse this when
  // it is saved.
  auto loop = AddWorkflow(*app, R"({"name":"Stamp","trigger":{"kind":
      "document_updated","documentType":"order"},"steps":[{"op":"update_document",
      "params":{"set":{"code":"x"}}}]})");
  ASSERT_FALSE(loop.has_value());
  EXPECT_NE(loop.error().message().find(
                "\u201cStamp\u201d would re-run itself forever: its own change "
                "matches its own trigger. Give it a condition that stops being "
                "true, or have it write a different record."),
            std::string::npos)
      << loop.error().message();
  // A stored definition that later stopped parsing can still be trashed.
  auto ok = AddWorkflow(*app, R"({"name":"ok","trigger":{"kind":"manual"},
      "steps":[{"op":"notify_user"}]})");
  ASSERT_TRUE(ok.has_value());
  // Written with SQL because the store would refuse an empty definition, which is the very state
  // this case needs.
  ASSERT_TRUE(
      app->db->Exec("UPDATE docs SET payload = '{}' WHERE doc_uuid = ?", *ok)
          .has_value());
  auto got = app->store->Get(*ok);
  ASSERT_TRUE(got.has_value());
  // Deleting must not validate the definition again, or a workflow that no longer parses could not
  // be removed.
  EXPECT_TRUE(app->store->Delete(*ok, got->revision_id).has_value());
}

TEST_F(WorkflowApiTest, WritesFireWorkflowsBeforeTheAnswer) {
  auto app = NewApp();
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(
      AddWorkflow(*app, R"({"name":"tasks","trigger":{"kind":"document_created",
      "documentType":"order"},"steps":[{"op":"create_document","params":{"type":"task",
      "title":"Ship {{doc.title}}"}},{"op":"notify_user","params":{"message":"New order {{doc.title}}"}}]})")
          .has_value());
  ASSERT_TRUE(
      AddWorkflow(*app, R"({"name":"chain","trigger":{"kind":"document_created",
      "documentType":"task"},"steps":[{"op":"create_document","params":{"type":"note",
      "title":"for {{doc.title}}"}}]})")
          .has_value());
  // One write sets off both workflows in turn: order "O-1" gives the task "Ship O-1", and that
  // task gives the note "for Ship O-1".
  Write(*app, "order", "O-1");
  app->RunWorkflows(base::CancelToken());
  // The chain (order → task → note) finished within the one call.
  EXPECT_EQ(Live(*app, "task"), 1u);
  EXPECT_EQ(Live(*app, "note"), 1u);
  Answer a = Call("GET", Path(*app, "/notifications"));
  ASSERT_EQ(a.status, 200);
  // Of the two workflows, just the first has a notify_user step, and it ran once, so a single
  // notification is waiting.
  ASSERT_EQ(a.body.Find("notifications")->as_array().size(), 1u);
  EXPECT_EQ(
      a.body.Find("notifications")->as_array()[0].Find("message")->as_string(),
      "New order O-1");
}

// A write queues a trigger row only while a live workflow could take it: the
// workflow is looked up in the write's own transaction, so one written
// earlier in the same batch counts and a trashed one does not.
TEST_F(WorkflowApiTest, WritesQueueTriggersOnlyWhileAWorkflowCanListen) {
  auto app = NewApp();
  ASSERT_NE(app, nullptr);
  // A failed query gives -1, which matches none of the expected counts, so it cannot pass for an
  // empty queue.
  auto queued_for = [&](const std::string& doc_uuid) -> int64_t {
    auto row = app->db->QueryRow(
        "SELECT count(*) FROM workflow_queue WHERE doc_uuid = ?", doc_uuid);
    return row && *row ? (**row).Int64(0) : -1;
  };
  model::Document before = Write(*app, "order", "before");
  // No workflow exists yet, so this write must leave nothing behind that a later workflow could
  // pick up.
  EXPECT_EQ(queued_for(before.uuid), 0);

  model::Document flow;
  flow.app_uuid = app->uuid;
  flow.type = "design:workflow";
  flow.payload = Obj(R"({"name":"tasks","trigger":{"kind":"document_created",
      "documentType":"order"},"steps":[{"op":"create_document","params":{
      "type":"task","title":"Ship {{doc.title}}"}}]})");
  model::Document same_batch;
  same_batch.app_uuid = app->uuid;
  same_batch.type = "order";
  same_batch.title = "same batch";
  ASSERT_TRUE(app->store
                  ->RunBatch([&](documents::Batch& b) -> base::Status {
                    // The order inside the batch matters: the workflow goes first, so it is
                    // already visible in the transaction when the order is created.
                    ORVANE_RETURN_IF_ERROR(b.Create(flow));
                    ORVANE_RETURN_IF_ERROR(b.Create(same_batch));
                    return base::Ok();
                  })
                  .has_value());
  EXPECT_EQ(queued_for(same_batch.uuid), 1);
  app->RunWorkflows(base::CancelToken());
  // Running the workflows removes the trigger row, and the new task queues no further row under
  // this order's uuid.
  EXPECT_EQ(queued_for(same_batch.uuid), 0);
  // The record written before the workflow existed fired nothing.
  EXPECT_EQ(Live(*app, "task"), 1u);

  // The revision used here was put into flow by Create inside the batch; the document is not read
  // again in between.
  ASSERT_TRUE(app->store->Delete(flow.uuid, flow.revision_id).has_value());
  model::Document after = Write(*app, "order", "after");
  EXPECT_EQ(queued_for(after.uuid), 0);
}

TEST_F(WorkflowApiTest, ManualRunsAnswerWithTheRightStatus) {
  auto app = NewApp();
  ASSERT_NE(app, nullptr);
  auto manual = AddWorkflow(*app, R"({"name":"m","trigger":{"kind":"manual"},
      "steps":[{"op":"notify_user"},{"op":"create_document","params":{"type":"log"}}]})");
  auto updated =
      AddWorkflow(*app, R"({"name":"u","trigger":{"kind":"document_updated"},
      "steps":[{"op":"notify_user"}]})");
  auto off = AddWorkflow(
      *app, R"({"name":"off","enabled":false,"trigger":{"kind":"manual"},
      "steps":[{"op":"notify_user"}]})");
  auto strict =
      AddWorkflow(*app, R"({"name":"strict","trigger":{"kind":"manual"},
      "steps":[{"op":"create_document","params":{"type":"strict"}}]})");
  // All four must have been stored, since their uuids are dereferenced below.
  ASSERT_TRUE(manual && updated && off && strict);
  // Sent without a body, which runs the workflow with no record. Both steps are counted in the
  // answer.
  Answer ok = Call("POST", Path(*app, "/workflows/" + *manual + "/run"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(json::WriteCompact(ok.body), R"({"status":"succeeded","steps":2})");
  // The workflow exists but the named record does not, and that has to be an error, not a run
  // without a record.
  EXPECT_EQ(Call("POST", Path(*app, "/workflows/" + *manual + "/run"),
                 R"({"docUuid":")" + base::NewUUID() + "\"}")
                .status,
            404);
  Answer missing =
      Call("POST", Path(*app, "/workflows/" + base::NewUUID() + "/run"));
  EXPECT_EQ(missing.status, 404);
  // A disabled workflow is found but may not run, so it answers 409, apart from the 404 for one
  // that does not exist.
  EXPECT_EQ(Call("POST", Path(*app, "/workflows/" + *off + "/run")).status,
            409);
  // A workflow that waits for record changes needs a record to work on, and this request names
  // none.
  Answer needs = Call("POST", Path(*app, "/workflows/" + *updated + "/run"));
  EXPECT_EQ(needs.status, 422);
  EXPECT_EQ(needs.body.Find("error")->as_string(),
            "run manual: \"u\" runs automatically when records change and "
            "can't be run without a record");
  // A step refused by the record's form keeps its cause.
  EXPECT_EQ(Call("POST", Path(*app, "/workflows/" + *strict + "/run")).status,
            422);
  Answer runs = Call("GET", Path(*app, "/workflows/" + *manual + "/runs"));
  ASSERT_EQ(runs.status, 200);
  // Two requests were made for this workflow, but the one naming an unknown record was refused
  // before it became a run, so the log holds one entry.
  ASSERT_EQ(runs.body.Find("runs")->as_array().size(), 1u);
  const json::Value& run = runs.body.Find("runs")->as_array()[0];
  EXPECT_EQ(run.Find("trigger")->Find("kind")->as_string(), "manual");
  EXPECT_EQ(run.Find("steps")->as_array().size(), 2u);
  // A run that fails in a step is logged although its request was answered with 422, unlike a
  // request that is refused before it starts.
  EXPECT_EQ(Call("GET", Path(*app, "/workflows/" + *strict + "/runs"))
                .body.Find("runs")
                ->as_array()[0]
                .Find("status")
                ->as_string(),
            "failed");
}

// The title follows the values it is derived from, with the design's own
// rule (title field and suffix field), when a step changes them.
TEST_F(WorkflowApiTest, AStepThatChangesTheTitleFieldRenamesTheRecord) {
  auto app = NewApp();
  ASSERT_NE(app, nullptr);
  auto apps = app->store->List("design:application", {});
  // The seeded application is the one place where record types are declared, so the test edits
  // that document and does not create a second one.
  ASSERT_TRUE(apps && apps->size() == 1u);
  model::Document a = (*apps)[0];
  // Gives "person" a title made of two fields: "first" leads and "last" follows.
  a.payload->Set("documentTypes", json::Value(json::Array{json::Value(Obj(
                                      R"({"name":"person","label":"Person",
      "titleField":"first","titleSuffixField":"last"})"))}));
  ASSERT_TRUE(app->store->Update(a, a.revision_id).has_value());
  auto wf = AddWorkflow(*app, R"({"name":"m","trigger":{"kind":"manual"},
      "steps":[{"op":"update_document","params":{"set":{"last":"Ng"}}}]})");
  ASSERT_TRUE(wf.has_value()) << wf.error().message();
  // The starting title agrees with the fields, so a change in it later must come from the workflow
  // step.
  model::Document ann =
      Write(*app, "person", "Ann Lee", R"({"first":"Ann","last":"Lee"})");
  Answer ok = Call("POST", Path(*app, "/workflows/" + *wf + "/run"),
                   R"({"docUuid":")" + ann.uuid + "\"}");
  ASSERT_EQ(ok.status, 200) << json::WriteCompact(ok.body);
  // The step wrote just "last", from Lee to Ng. The title was then built again from both fields:
  // "Ann" and "Ng" give "Ann Ng".
  EXPECT_EQ(app->store->Get(ann.uuid)->title, "Ann Ng");
}

TEST_F(WorkflowApiTest, DescribeReadsBackAndWarns) {
  auto app = NewApp();
  ASSERT_NE(app, nullptr);
  // An empty object is valid JSON without a definition and gets 422, while the malformed body in
  // the next request fails at decoding with 400.
  Answer none = Call("POST", Path(*app, "/workflows/describe"), "{}");
  EXPECT_EQ(none.status, 422);
  EXPECT_EQ(none.body.Find("error")->as_string(), "definition is required");
  EXPECT_EQ(Call("POST", Path(*app, "/workflows/describe"), "{nope").status,
            400);
  // The step's operation is unknown as well, but the missing name is what gets reported.
  Answer bad = Call(
      "POST", Path(*app, "/workflows/describe"),
      R"({"definition":{"trigger":{"kind":"manual"},"steps":[{"op":"x"}]}})");
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(bad.body.Find("error")->as_string(),
            "invalid workflow definition: missing name");
  // The order form has Status with the option Done, so the summary shows their labels. It has no
  // field "colour", so that name appears as typed and brings the one expected warning.
  Answer ok =
      Call("POST", Path(*app, "/workflows/describe"),
           R"({"definition":{"name":"w","trigger":{"kind":"document_updated",
                   "documentType":"order","onlyOnEnter":true,"filter":{"status":"done"}},
                   "steps":[{"op":"update_document","params":{"set":{"colour":"red"}}}]}})");
  ASSERT_EQ(ok.status, 200) << json::WriteCompact(ok.body);
  EXPECT_EQ(
      ok.body.Find("summary")->as_string(),
      "An order's Status becomes Done, on this record, set colour to red");
  EXPECT_EQ(ok.body.Find("lines")->as_array().size(), 3u);
  ASSERT_EQ(ok.body.Find("warnings")->as_array().size(), 1u);
  EXPECT_EQ(ok.body.Find("warnings")->as_array()[0].as_string(),
            "This writes to a field called \u201ccolour\u201d on order, which "
            "the app doesn't have yet \u2014 add that field to order, or what "
            "this step writes is kept where no screen shows it.");
}

TEST_F(WorkflowApiTest, DryRunPicksARecordAndWritesNothing) {
  auto app = NewApp();
  ASSERT_NE(app, nullptr);
  // The condition on status lets the test tell records that match from records that merely have
  // the right type.
  const std::string def =
      R"({"name":"w","trigger":{"kind":"manual","documentType":"order",
      "where":[{"field":"status","value":"open"}]},"steps":[{"op":"update_document",
      "params":{"set":{"status":"done"}}}]})";
  // No order exists yet, so the candidate search comes back empty and the answer is the noRecord
  // form with status 200.
  Answer empty = Call("POST", Path(*app, "/workflows/dry-run"),
                      R"({"definition":)" + def + "}");
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(
      json::WriteCompact(empty.body),
      R"({"message":"There is no record yet that this would run on, so there is nothing to try it against.","noRecord":true})");
  model::Document open =
      Write(*app, "order", "Open one", R"({"status":"open"})");
  // Has the right type but fails the condition status = open, so it must not show up among the
  // candidates.
  Write(*app, "order", "Done one", R"({"status":"done"})");
  Answer r = Call("POST", Path(*app, "/workflows/dry-run"),
                  R"({"definition":)" + def + "}");
  ASSERT_EQ(r.status, 200) << json::WriteCompact(r.body);
  EXPECT_EQ(r.body.Find("record")->Find("uuid")->as_string(), open.uuid);
  EXPECT_EQ(r.body.Find("candidates")->as_array().size(), 1u);
  const json::Value& write =
      r.body.Find("result")->Find("writes")->as_array()[0];
  // The planned change is shown with the labels of the form, Open and Done, not the stored values
  // open and done.
  EXPECT_EQ(json::WriteCompact(*write.Find("shown")),
            R"([{"after":"Done","before":"Open","label":"Status"}])");
  // The stored record still has its old value, which shows that the planned write stayed in the
  // answer.
  EXPECT_EQ(app->store->Get(open.uuid)->payload->Find("status")->as_string(),
            "open");
  // A disabled record trigger matches nothing; a named record is used as is.
  const std::string off = R"({"name":"w","enabled":false,"trigger":{"kind":
      "document_created","documentType":"order"},"steps":[{"op":"notify_user"}]})";
  EXPECT_TRUE(Call("POST", Path(*app, "/workflows/dry-run"),
                   R"({"definition":)" + off + "}")
                  .body.Find("noRecord")
                  ->as_bool());
  // The same disabled workflow now gets a record, because naming one skips the trigger test. No
  // search was made, so the candidates are empty.
  Answer named =
      Call("POST", Path(*app, "/workflows/dry-run"),
           R"({"definition":)" + off + R"(,"docUuid":")" + open.uuid + "\"}");
  EXPECT_EQ(named.body.Find("record")->Find("title")->as_string(), "Open one");
  EXPECT_TRUE(named.body.Find("candidates")->as_array().empty());
  Answer lost = Call(
      "POST", Path(*app, "/workflows/dry-run"),
      R"({"definition":)" + off + R"(,"docUuid":")" + base::NewUUID() + "\"}");
  EXPECT_EQ(lost.body.Find("message")->as_string(),
            "That record could not be found.");
  // Without a record type it rehearses with no record.
  Answer bare = Call("POST", Path(*app, "/workflows/dry-run"),
                     R"({"definition":{"name":"w","trigger":{"kind":"manual"},
                     "steps":[{"op":"create_document","params":{"type":"log","title":"N{{seq.n}}"}}]}})");
  EXPECT_EQ(bare.body.Find("record"), nullptr);
  // The title N{{seq.n}} becomes N1 because the counter has not been used and its next value is 1.
  EXPECT_EQ(bare.body.Find("result")
                ->Find("writes")
                ->as_array()[0]
                .Find("title")
                ->as_string(),
            "N1");
  EXPECT_EQ(Live(*app, "log"), 0u);
  // Had the rehearsal taken a number, the next value would be 2.
  EXPECT_EQ(NewRunner(*app)->PeekSequence("n"), 1);  // nothing was taken
}

TEST_F(WorkflowApiTest, NotificationsAreHandedOutOnceAndKeptInTheHistory) {
  auto app = NewApp();
  ASSERT_NE(app, nullptr);
  auto wf = AddWorkflow(*app, R"({"name":"m","trigger":{"kind":"manual"},
      "steps":[{"op":"notify_user","params":{"message":"hello {{seq.n}}","link":"#/x"}}]})");
  ASSERT_TRUE(wf.has_value());
  // Each run takes one number from the counter, so the messages are hello 1, hello 2 and hello 3,
  // and their order can be checked below.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(Call("POST", Path(*app, "/workflows/" + *wf + "/run")).status,
              200);
  Answer first = Call("GET", Path(*app, "/notifications"));
  ASSERT_EQ(first.body.Find("notifications")->as_array().size(), 3u);
  // Delivery goes from the oldest to the newest, the reverse of the history.
  const json::Value& n = first.body.Find("notifications")->as_array()[0];
  EXPECT_EQ(n.Find("message")->as_string(), "hello 1");
  EXPECT_EQ(n.Find("link")->as_string(), "#/x");
  EXPECT_EQ(n.Find("kind")->as_string(), "notify_user");
  // The first request marked all three rows as done, so the second finds nothing left to hand out.
  EXPECT_TRUE(Call("GET", Path(*app, "/notifications"))
                  .body.Find("notifications")
                  ->as_array()
                  .empty());
  // Delivered notifications stay in the history because its query does not look at the state. With
  // three rows and a limit of 2 the page holds the newest two and offers a place to continue.
  Answer page = Call("GET", Path(*app, "/notifications/history?limit=2"));
  ASSERT_EQ(page.status, 200);
  auto messages = [](const Answer& a) {
    std::vector<std::string> out;
    for (const json::Value& e : a.body.Find("notifications")->as_array())
      out.push_back(e.Find("message")->as_string());
    return out;
  };
  EXPECT_EQ(messages(page), (std::vector<std::string>{"hello 3", "hello 2"}));
  ASSERT_NE(page.body.Find("nextBefore"), nullptr);
  // The value of nextBefore is the queue id of hello 2. Rows below it are read next, which leaves
  // hello 1 and no further page.
  Answer rest = Call(
      "GET", Path(*app, "/notifications/history?limit=2&before=" +
                            json::WriteCompact(*page.body.Find("nextBefore"))));
  EXPECT_EQ(messages(rest), (std::vector<std::string>{"hello 1"}));
  EXPECT_EQ(rest.body.Find("nextBefore"), nullptr);
  // Both 500 here and 0 below are out of range and are read as 50, enough for all three entries.
  EXPECT_EQ(
      messages(Call("GET", Path(*app, "/notifications/history?limit=500")))
          .size(),
      3u);
  EXPECT_EQ(messages(Call("GET", Path(*app, "/notifications/history?limit=0")))
                .size(),
            3u);
}

TEST_F(WorkflowApiTest, ScheduleTimesAreSavedWhenFirstSeen) {
  auto app = NewApp();
  ASSERT_NE(app, nullptr);
  auto runner = NewRunner(*app);
  // Holds when each scheduled workflow last ran or was first seen. ScheduledTick updates it in
  // place, and the test compares it with what was saved.
  LastRuns table;
  const int64_t now = 1'715'000'000'000;
  // No scheduled workflow: nothing is written, nothing drained.
  EXPECT_FALSE(ScheduledTick(*app, *runner, table, now, {}));
  auto lastrun = [&] {
    auto row = app->db->QueryRow(
        "SELECT value FROM local_settings WHERE key = "
        "'workflows:scheduled:lastrun'");
    // The marker separates a setting that was never written from one holding an empty value.
    return row && *row ? (*row)->Text(0) : std::string("<none>");
  };
  EXPECT_EQ(lastrun(), "<none>");
  auto repeat =
      AddWorkflow(*app, R"({"name":"r","trigger":{"kind":"scheduled","repeat":
      {"every":"day","at":"09:00","tz":"UTC"}},"steps":[{"op":"create_document",
      "params":{"type":"log"}}]})");
  ASSERT_TRUE(repeat.has_value());
  // The first sighting starts the clock and is saved at once, so a restart
  // keeps it.
  EXPECT_FALSE(ScheduledTick(*app, *runner, table, now, {}));
  // The saved form is one JSON object that maps each workflow's uuid to a time in milliseconds.
  EXPECT_EQ(lastrun(), "{\"" + *repeat + "\":" + std::to_string(now) + "}");
  // Loading into a fresh table stands for a restart: the clock must go on from the saved time and
  // not start again.
  LastRuns reloaded = LoadScheduledLastRun(*app);
  EXPECT_EQ(reloaded, table);
  // 86,400,000 milliseconds are one day. Any span of 24 hours contains one 09:00, so the daily
  // workflow is due whatever hour the starting time falls on.
  EXPECT_TRUE(ScheduledTick(*app, *runner, reloaded, now + 86'400'000, {}));
  EXPECT_EQ(Live(*app, "log"), 1u);
  ASSERT_TRUE(
      app->db
          ->Exec("UPDATE local_settings SET value = '{\"a\":1,\"b\":\"x\"}' "
                 "WHERE key = 'workflows:scheduled:lastrun'")
          .has_value());
  // One entry that is not a number discards the whole table: "a" would be usable alone but is
  // dropped along with "b".
  EXPECT_TRUE(LoadScheduledLastRun(*app).empty());
}

// Signed in to a hosted server: the run log of a hosted workflow, the
// server's notifications and the app's members come from it.
class HostedWorkflowTest : public WorkflowApiTest {
 protected:
  static constexpr char kToken[] = "hosted-secret";
  // The base SetUp must come first because it starts the runtime that is configured here. The
  // profile then points at the fake server but has no session, so tests begin signed out.
  void SetUp() override {
    WorkflowApiTest::SetUp();
    auto hosted = fakes::FakeHosted::Start(kToken);
    ASSERT_TRUE(hosted.has_value()) << hosted.error().message();
    hosted_ = std::move(*hosted);
    rt_->SetSyncer(std::make_shared<HostedSyncer>());
    ASSERT_TRUE(
        rt_->Profile()
            .SetSetting(profile::kSettingServerOrigin, hosted_->Origin())
            .has_value());
  }
  // Being signed in takes two things stored under the same origin: a session in the profile and
  // the access token in the key store. The token equals the one the fake server was started with,
  // and the session times lie one and two days ahead.
  void SignIn() {
    ASSERT_TRUE(rt_->Profile()
                    .SaveSession(hosted_->Origin(), "u-1",
                                 NowMillis() + 86'400'000,
                                 NowMillis() + 172'800'000)
                    .has_value());
    ASSERT_TRUE(
        crypto::SaveAccessToken(rt_->KeyStore(), hosted_->Origin(), kToken)
            .has_value());
  }
  std::shared_ptr<App> HostedApp() {
    CreateOptions o;
    o.name = "Shared";
    // The trailing slash is there on purpose: the link base checked in the next test must still
    // come out with a single slash before "app".
    o.server_origin = hosted_->Origin() + "/";
    return NewApp(std::move(o));
  }
  // Owns the fake server for the length of a test. Its address is chosen at start, so the tests
  // ask it for the origin.
  std::unique_ptr<fakes::FakeHosted> hosted_;
};

TEST_F(HostedWorkflowTest, RunsNotificationsAndMembersComeFromTheServer) {
  auto app = HostedApp();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(NewRunner(*app)->extras.link_base, hosted_->Origin() + "/app");
  auto wf = AddWorkflow(
      *app, R"({"name":"h","scope":"hosted","trigger":{"kind":"manual"},
      "steps":[{"op":"notify_user"}]})");
  ASSERT_TRUE(wf.has_value());
  hosted_->SetWorkflowAnswer(
      "wf-runs", R"({"runs":[{"uuid":"r1","status":"succeeded"}]})");
  hosted_->SetWorkflowAnswer(
      "wf-notifications",
      R"({"notifications":[{"uuid":"n1","kind":"notify_user","message":"from server"}]})");
  // The last entry has no principal type or uuid, so the list also covers a member that cannot be
  // looked up by id.
  hosted_->SetWorkflowAnswer(
      "wf-members",
      R"([{"principalType":"user","principalUuid":"u-2","name":"Bea","email":"BEA@X.ORG"},
          {"principalType":"group","principalUuid":"g-1","name":"Sales"},{"name":"nobody"}])");
  // Signed out: the local run log, no server notifications.
  EXPECT_TRUE(Call("GET", Path(*app, "/workflows/" + *wf + "/runs"))
                  .body.Find("runs")
                  ->as_array()
                  .empty());
  EXPECT_TRUE(Call("GET", Path(*app, "/notifications"))
                  .body.Find("notifications")
                  ->as_array()
                  .empty());
  // Signed out, the answers above must come from local data without any attempt to reach the
  // server.
  EXPECT_EQ(hosted_->WorkflowRequests().size(), 0u);
  SignIn();
  Answer runs = Call("GET", Path(*app, "/workflows/" + *wf + "/runs"));
  // The workflow has never run locally, so this entry can have come only from the server.
  EXPECT_EQ(json::WriteCompact(*runs.body.Find("runs")),
            R"([{"status":"succeeded","uuid":"r1"}])");
  Answer notes = Call("GET", Path(*app, "/notifications"));
  // The local outbox is empty, which puts the server's notification first in the list.
  EXPECT_EQ(notes.body.Find("notifications")
                ->as_array()[0]
                .Find("message")
                ->as_string(),
            "from server");
  // People are looked up by kind and uuid joined with a colon, as in "user:u-2", and not by the
  // bare uuid the server sends.
  EXPECT_EQ(app->people->Name("user:u-2"), "Bea");
  EXPECT_EQ(app->people->Email("user:u-2"), "bea@x.org");
  EXPECT_EQ(app->people->Name("group:g-1"), "Sales");
  EXPECT_TRUE(app->people->Members("group:g-1").empty());
  // Four lookups of people led to one request for the members, so the answer is kept between them.
  // The list also fixes the paths: the run log is asked for under /api, the other two under /v1.
  EXPECT_EQ(hosted_->WorkflowRequests(),
            (std::vector<std::string>{
                "/api/apps/" + app->uuid + "/workflows/" + *wf + "/runs",
                "/v1/apps/" + app->uuid + "/notifications",
                "/v1/apps/" + app->uuid + "/members"}));
  // A failing server leaves the local answer.
  hosted_->FailNext("wf-runs", 500);
  // The hosted call fails, the handler falls through to the local log, and the page still gets a
  // normal answer.
  EXPECT_EQ(Call("GET", Path(*app, "/workflows/" + *wf + "/runs")).status, 200);
}

// A call to the server that fails is logged; one cut short because the page
// went away or the app is closing is not, since nothing went wrong.
TEST_F(HostedWorkflowTest, OnlyACallThatFailedIsLogged) {
  auto app = HostedApp();
  ASSERT_NE(app, nullptr);
  SignIn();
  {
    // Each case has its own capture in its own block, so messages from one cannot be counted in
    // the other.
    base::LogCapture log;
    base::CancelSource gone;
    // Cancelled before the call starts, so the request is sure to be cut short and the result does
    // not depend on timing.
    gone.Cancel();
    EXPECT_FALSE(HostedNotifications(*rt_, gone.token(), app->uuid));
    EXPECT_TRUE(log.Messages().empty()) << log.Messages().front();
  }
  {
    base::LogCapture log;
    hosted_->FailNext("wf-notifications", 500);
    EXPECT_FALSE(HostedNotifications(*rt_, base::CancelToken(), app->uuid));
    // Exactly one message: the failure has to be reported, but not once more by another layer.
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_NE(log.Messages()[0].find("notifications failed (continuing)"),
              std::string::npos)
        << log.Messages()[0];
  }
}

}  // namespace
}  // namespace orvane::runtime
