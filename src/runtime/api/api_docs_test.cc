// The record endpoints over a real socket: create, read, change, delete and
// undelete, with their failure answers and the race of many writers on one
// record.
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "base/uuid.h"
#include "documents/revisions.h"
#include "documents/revisions.h"
#include "runtime/api/records_test_util.h"

namespace orvane::runtime {
namespace {

using testing::Answer;
using testing::ErrorOf;
using testing::J;
using testing::Sorted;
using testing::Str;
using testing::W;

// Fixture for the record endpoints, with two record types that lean on each other: an order can
// point at customers through two fields, so a customer page has related lists and an order page
// has labels and a parent link to fill.
class DocsApiTest : public testing::RecordApiTest {
 protected:
  // gtest runs this before each test, so the definitions below are in place whatever another test
  // wrote.
  void SetUp() override {
    RecordApiTest::SetUp();
    // The title fields decide the title of a record saved without one: a customer takes its name,
    // an order its number. HandleCreateDoc copies the security defaults onto data records, so
    // tests expect role:staff in both lists.
    SetApplication(R"({"documentTypes":[
        {"name":"customer","label":"Customer","titleField":"name"},
        {"name":"order","label":"Order","titleField":"number"}],
      "securityDefaults":{"readers":["role:staff"],"authors":["role:staff"]}})");
    // The required name is what lets a payload such as {"city":"York"} be refused with 422 in the
    // failure test.
    AddForm(R"({"documentType":"customer","fields":[
        {"name":"name","type":"text","required":true},
        {"name":"city","type":"text"}]})");
    // Both references target customer on purpose. With a customer as parent, an order can leave
    // the first link empty and still hold a value in the second.
    AddForm(R"({"documentType":"order","fields":[
        {"name":"number","type":"text"},
        {"name":"customer","type":"reference",
         "reference":{"targetType":"customer"}},
        {"name":"supplier","type":"reference",
         "reference":{"targetType":"customer"}}]})");
  }
};

// Takes one record through its whole life. Each step passes on the revision the previous answer
// gave, so the steps depend on their order.
TEST_F(DocsApiTest, CreateReadChangeDeleteAndRestoreARecord) {
  // The amount has more digits than a double can hold, and the security member is one that
  // RecordBodyOrAnswer does not read.
  Answer created = Send("POST", "/docs",
                        R"({"type":"customer","payload":{"name":"Acme",
                            "city":"Leeds","amount":12345678901234567890.10},
                            "security":{"readers":["user:x"]}})");
  ASSERT_EQ(created.status, 201) << json::WriteCompact(created.body);
  const json::Value& doc = *created.body.Find("doc");
  const std::string uuid = Str(doc, "uuid");
  EXPECT_TRUE(base::ValidUUID(uuid)) << uuid;
  // Index 14 is the version digit: eight digits, a hyphen, four digits and another hyphen take up
  // indexes 0 to 13.
  EXPECT_EQ(uuid[14], '7');              // time-ordered
  EXPECT_EQ(Str(doc, "title"), "Acme");  // derived from the title field
  // The handler does not set a revision on the record itself, so equality here shows that the
  // write filled it in on the same object the answer is encoded from.
  EXPECT_EQ(Str(doc, "revisionId"), Str(created.body, "revision"));
  EXPECT_EQ(Str(doc, "appUuid"), app_->uuid);
  // Compared as text, because reading the amount as a double would round the long integer part and
  // drop the trailing zero.
  EXPECT_EQ(W(doc.Find("payload")->Find("amount")), "12345678901234567890.10");
  // The app's defaults, never the request's.
  EXPECT_EQ(W(doc.Find("security")),
            Sorted(R"({"readers":["role:staff"],"authors":["role:staff"]})"));

  Answer got = Send("GET", "/docs/" + uuid);
  ASSERT_EQ(got.status, 200);
  // The create answer is encoded by AppendCanonicalJson and this one is built by ToJson, so
  // comparing whole values also checks that the two agree.
  EXPECT_EQ(*got.body.Find("doc"), doc);
  EXPECT_EQ(Str(*got.body.Find("form"), "documentType"), "customer");
  // Orders point at customers twice: two related lists, empty so far.
  const json::Array& groups = got.body.Find("children")->as_array();
  ASSERT_EQ(groups.size(), 2u);
  for (const json::Value& g : groups) {
    EXPECT_EQ(Str(g, "documentType"), "order");
    EXPECT_TRUE(g.Find("docs")->as_array().empty());
    EXPECT_EQ(*g.Find("count"), json::Value(0));
  }
  // HandleGetDoc leaves the key out when there are no labels, rather than sending an empty object.
  EXPECT_EQ(got.body.Find("labels"), nullptr);  // no reference holds a value
  EXPECT_TRUE(got.body.Find("attachments")->as_array().empty());

  // A payload replaces the stored one whole; a title sent empty is derived.
  Answer changed =
      Send("PUT", "/docs/" + uuid,
           R"({"baseRevision":")" + Str(doc, "revisionId") +
               R"(","title":"","payload":{"name":"Acme Ltd"},"x":1})");
  ASSERT_EQ(changed.status, 200) << json::WriteCompact(changed.body);
  const json::Value& v2 = *changed.body.Find("doc");
  // The update puts the new payload in place before it derives the title. In the other order this
  // would still be "Acme".
  EXPECT_EQ(Str(v2, "title"), "Acme Ltd");
  // City and amount are gone because the payload is replaced, not merged, and the unknown member
  // "x" is ignored.
  EXPECT_EQ(W(v2.Find("payload")), R"({"name":"Acme Ltd"})");
  EXPECT_EQ(Str(changed.body, "revision"), Str(v2, "revisionId"));
  // The changed record starts as a copy of the stored head, so what the body cannot set survives
  // the change.
  EXPECT_EQ(*v2.Find("createdAt"), *doc.Find("createdAt"));

  // Only a base revision: the record is written again unchanged; a title
  // left out stays.
  Answer same = Send("PUT", "/docs/" + uuid,
                     R"({"baseRevision":")" + Str(v2, "revisionId") + R"("})");
  ASSERT_EQ(same.status, 200);
  EXPECT_EQ(Str(*same.body.Find("doc"), "title"), "Acme Ltd");
  // Even a change with nothing in it makes a new revision, so the delete below must use this
  // answer's revision and not the one before.
  EXPECT_NE(Str(same.body, "revision"), Str(v2, "revisionId"));

  // The query's base wins over the body's.
  Answer del = Send(
      "DELETE", "/docs/" + uuid + "?baseRevision=" + Str(same.body, "revision"),
      R"({"baseRevision":"not-this-one"})");
  // The body's base matches no revision, so success means the query was used; the handler reads
  // the body only when the query gives no base.
  ASSERT_EQ(del.status, 200) << json::WriteCompact(del.body);
  EXPECT_EQ(*del.body.Find("deleted"), json::Value(true));
  Answer trash = Send("GET", "/trash");
  // An ASSERT, since the next line indexes the first entry.
  ASSERT_EQ(trash.body.Find("docs")->as_array().size(), 1u);
  EXPECT_EQ(Str(trash.body.Find("docs")->as_array()[0], "uuid"), uuid);

  Answer restored = Send("POST", "/docs/" + uuid + "/restore");
  ASSERT_EQ(restored.status, 200) << json::WriteCompact(restored.body);
  EXPECT_EQ(restored.body.Find("doc")->Find("deletedAt"), nullptr);
  EXPECT_EQ(Str(restored.body, "revision"),
            Str(*restored.body.Find("doc"), "revisionId"));
  EXPECT_TRUE(Send("GET", "/trash").body.Find("docs")->as_array().empty());
  // The history comes back newest first, so the list below reads backwards: five writes, from the
  // restore down to the create.
  auto revs = documents::revisions::ListByDoc(*app_->db, uuid);
  ASSERT_TRUE(revs.has_value());
  std::vector<std::string> ops;
  for (const auto& r : *revs) ops.push_back(r.op.text());
  EXPECT_EQ(ops, (std::vector<std::string>{"restore", "delete", "update",
                                           "update", "create"}));
}

// Checks what DeriveTitle picks for each kind of record, and at the same time which kinds get the
// app's default security.
TEST_F(DocsApiTest, TitlesOfRecordsSavedWithoutOne) {
  struct Case {
    const char* body;
    const char* title;
  };
  // A view takes its name even though it also has a documentType, while a form takes its
  // documentType. The dashboard falls back to its type despite having a name, and a system record
  // or a type without a definition keeps an empty title.
  const Case cases[] = {
      {R"({"type":"design:form","payload":{"documentType":"task"}})", "task"},
      {R"({"type":"design:view","payload":{"name":"all_tasks",
          "documentType":"customer"}})",
       "all_tasks"},
      {R"({"type":"system:note","payload":{"name":"x"}})", ""},
      {R"({"type":"design:dashboard","payload":{"name":"Sales"}})",
       "design:dashboard"},
      {R"({"type":"order","payload":{"number":"A-1"}})", "A-1"},
      {R"({"type":"order","title":"Given","payload":{"number":"A-2"}})",
       "Given"},
      {R"({"type":"unknown"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Answer a = Send("POST", "/docs", c.body);
    ASSERT_EQ(a.status, 201) << json::WriteCompact(a.body);
    const json::Value& doc = *a.body.Find("doc");
    EXPECT_EQ(Str(doc, "title"), c.title);
    // Design and system records get no default readers.
    bool data = !std::string_view(c.body).starts_with(R"({"type":"design:)") &&
                !std::string_view(c.body).starts_with(R"({"type":"system:)");
    // Lists that were not set are answered as null, not left out.
    EXPECT_EQ(
        W(doc.Find("security")),
        Sorted(data ? R"({"readers":["role:staff"],"authors":["role:staff"]})"
                    : R"({"readers":null,"authors":null})"));
  }
}

TEST_F(DocsApiTest, ParentAndReferencesOnTheRecordPage) {
  model::Document acme = Put("customer", R"({"name":"Acme"})");
  model::Document gone = Put("customer", R"({"name":"Gone"})");
  // Deleted before the order is written, so the order's supplier points at a record already in the
  // trash.
  ASSERT_TRUE(app_->store->Delete(gone.uuid, gone.revision_id).has_value());
  // The customer link is left out and the parent given instead, which is the case
  // FillLinkFromParent handles.
  model::Document order =
      Put("order", R"({"number":"7","supplier":")" + gone.uuid + R"("})",
          acme.uuid);

  Answer got = Send("GET", "/docs/" + order.uuid);
  ASSERT_EQ(got.status, 200);
  // The empty link to the parent's type is shown filled and labelled...
  EXPECT_EQ(Str(*got.body.Find("doc")->Find("payload"), "customer"), acme.uuid);
  // Labels are worked out after the link is filled, so the customer has one here. The change
  // answers below do not fill the link and label the supplier alone.
  EXPECT_EQ(W(got.body.Find("labels")),
            R"x({"customer":"Acme","supplier":"Gone (in the trash)"})x");
  // ...and never saved.
  auto stored = app_->store->Get(order.uuid);
  ASSERT_TRUE(stored.has_value());
  // Read straight from the store, since the endpoint would show the link filled again.
  EXPECT_EQ(stored->payload->Find("customer"), nullptr);

  // Changing the parent: empty text removes it, null keeps it.
  std::string base = order.revision_id;
  // The first text of each pair goes into the body as raw JSON, so null stays bare and the empty
  // text brings its own quotes. The keep case must run first, as the second removes the parent.
  for (auto [parent, want] :
       {std::pair<const char*, const char*>{"null", "keep"},
        {"\"\"", "none"}}) {
    Answer a = Send(
        "PUT", "/docs/" + order.uuid,
        R"({"baseRevision":")" + base + R"(","parentUuid":)" + parent + "}");
    ASSERT_EQ(a.status, 200) << json::WriteCompact(a.body);
    // Each change moves the head, so the second pass would answer 409 with the first pass's base.
    base = Str(a.body, "revision");
    const json::Value* p = a.body.Find("doc")->Find("parentUuid");
    if (std::string(want) == "keep") {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->as_string(), acme.uuid);
    } else {
      EXPECT_EQ(p, nullptr);
    }
    // The answer labels what the record now points at.
    EXPECT_EQ(W(a.body.Find("labels")),
              R"x({"supplier":"Gone (in the trash)"})x");
  }

  // A type without a form answers only the record and its files.
  model::Document loose = Put("memo", R"({"text":"hi"})");
  Answer bare = Send("GET", "/docs/" + loose.uuid);
  ASSERT_EQ(bare.status, 200);
  // Just doc and attachments: without a form the handler sets no form, children or labels.
  EXPECT_EQ(bare.body.as_object().size(), 2u);
  EXPECT_NE(bare.body.Find("attachments"), nullptr);
}

// Runs refused requests against a live, a trashed and a missing record, then compares the revision
// count to show that none of them wrote.
TEST_F(DocsApiTest, FailuresAnswerTheirStatusAndWriteNothing) {
  model::Document live = Put("customer", R"({"name":"Live"})");
  // Taken before the update below, so it becomes the stale base, while live.revision_id moves on
  // to the current head.
  const std::string head = live.revision_id;
  model::Document older = live;
  live.title = "Moved on";
  ASSERT_TRUE(app_->store->Update(live, live.revision_id).has_value());
  model::Document trashed = Put("customer", R"({"name":"Bin"})");
  ASSERT_TRUE(
      app_->store->Delete(trashed.uuid, trashed.revision_id).has_value());
  // Deleting writes a revision of its own. With this current head as base, the 409 answers come
  // from the deletion and not from a stale base.
  const std::string bin_head = app_->store->Get(trashed.uuid)->revision_id;
  const std::string missing = base::NewUUID();
  // Counted after the setup writes, so a difference at the end can only come from the cases.
  const int64_t revisions_before =
      Count("SELECT count(*) FROM document_revisions");

  struct Case {
    std::string method, path, body;
    int status;
    std::string error;  // a part of the answer's "error"
  };
  const std::string lv = "/docs/" + live.uuid;
  const std::string tr = "/docs/" + trashed.uuid;
  const std::string ms = "/docs/" + missing;
  // The order of checks shows in the answers: a missing record without a base gets 422, not 404,
  // because the base is checked before the record is looked up. A broken delete body also gets 422
  // and not 400, since that body is optional.
  const Case cases[] = {
      {"POST", "/docs", R"({"type":)", 400, "invalid JSON body"},
      {"POST", "/docs", "", 400, "invalid JSON body: EOF"},
      {"POST", "/docs", R"([1])", 400, "invalid JSON body: expected an object"},
      {"POST", "/docs", R"({"type":5})", 400, "type: expected text"},
      {"POST", "/docs", R"({"type":"a","payload":[1]})", 400,
       "payload: expected an object"},
      {"POST", "/docs", R"({"title":"x"})", 422, "type is required"},
      {"POST", "/docs", R"({"type":"customer","payload":{"city":"York"}})", 422,
       "validation failed"},
      {"PUT", lv, R"({"title":"x"})", 422, "baseRevision is required"},
      {"PUT", ms, R"({"title":"x"})", 422, "baseRevision is required"},
      {"DELETE", ms, "", 422, "baseRevision is required"},
      {"DELETE", ms, R"({"baseRevision":)", 422, "baseRevision is required"},
      {"GET", ms, "", 404, "document not found"},
      {"PUT", ms, R"({"baseRevision":"r"})", 404, "document not found"},
      {"DELETE", ms + "?baseRevision=r", "", 404, "document not found"},
      {"POST", ms + "/restore", "", 404, "document not found"},
      {"PUT", lv, R"({"baseRevision":")" + head + R"("})", 409,
       "update " + live.uuid + ": stale base revision: base " + head +
           ", head " + live.revision_id},
      {"DELETE", lv + "?baseRevision=" + head, "", 409,
       "delete " + live.uuid + ": stale base revision"},
      {"PUT", tr, R"({"baseRevision":")" + bin_head + R"("})", 409,
       "document is deleted"},
      {"DELETE", tr + "?baseRevision=" + bin_head, "", 409,
       "document is deleted"},
      {"POST", lv + "/restore", "", 422, "document is not deleted"},
      {"PUT", lv,
       R"({"baseRevision":")" + live.revision_id +
           R"(","payload":{"city":"York"}})",
       422, "validation failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    Answer a = Send(c.method, c.path, c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_NE(ErrorOf(a).find(c.error), std::string::npos) << ErrorOf(a);
  }
  EXPECT_EQ(Count("SELECT count(*) FROM document_revisions"), revisions_before);
  (void)older;
}

TEST_F(DocsApiTest, AnEditorMayNotReadOrWriteWhatIsNotTheirs) {
  // Written by the owner: one hidden from the editor, one the editor may read
  // but not change.
  model::Document hidden = Put("customer", R"({"name":"Hidden"})", "",
                               std::vector<std::string>{"user:someone"});
  model::Document shown = Put("customer", R"({"name":"Shown"})");
  shown.security.authors = std::vector<std::string>{"user:someone"};
  // This also moves shown.revision_id to the new head, so the PUT below is refused for its rights
  // and not for a stale base.
  ASSERT_TRUE(app_->store->Update(shown, shown.revision_id).has_value());
  // Must follow the setup writes, which need the owner's rights.
  ActAsEditor();

  const std::string hb = "?baseRevision=" + hidden.revision_id;
  struct Case {
    std::string method, path, body;
  };
  const Case cases[] = {
      {"GET", "/docs/" + hidden.uuid, ""},
      {"GET", "/docs/" + hidden.uuid + "/children", ""},
      {"PUT", "/docs/" + hidden.uuid,
       R"({"baseRevision":")" + hidden.revision_id + R"("})"},
      {"DELETE", "/docs/" + hidden.uuid + hb, ""},
      {"PUT", "/docs/" + shown.uuid,
       R"({"baseRevision":")" + shown.revision_id + R"(","title":"Mine"})"},
      // The app's default authors leave the editor out.
      {"POST", "/docs", R"({"type":"customer","payload":{"name":"New"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    Answer a = Send(c.method, c.path, c.body);
    EXPECT_EQ(a.status, 403);
    EXPECT_NE(ErrorOf(a).find("forbidden"), std::string::npos) << ErrorOf(a);
  }
  // The same record the editor could not change is still readable, so readers and authors are
  // checked separately.
  EXPECT_EQ(Send("GET", "/docs/" + shown.uuid).status, 200);
}

// Fifty writers save one record from the same revision at once: exactly one
// wins, the others are told their base is stale, and when each retries from
// the record it reads again, every writer's change ends up in the record.
TEST_F(DocsApiTest, FiftyWritersOnOneRecordLoseNoUpdate) {
  constexpr int kWriters = 50;
  model::Document doc = Put("order", R"({"number":"race"})");
  const std::string path = "/docs/" + doc.uuid;

  // Shared by all writer threads, hence atomic; ready is the starting gate and the other three are
  // tallies checked after the join.
  std::atomic<int> ready{0};
  std::atomic<int> first_wins{0};
  std::atomic<int> first_stale{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    writers.emplace_back([&, i] {
      const std::string key = "w" + std::to_string(i);
      std::string base = doc.revision_id;
      json::Object payload = *doc.payload;
      // Each writer waits until all fifty have arrived, so that their first requests overlap.
      ready.fetch_add(1);
      while (ready.load() < kWriters) std::this_thread::yield();
      for (int attempt = 0;; ++attempt) {
        // Set again on each attempt, because a retry replaces the payload with the one just read,
        // which lacks this writer's key.
        payload.Set(key, json::Value(i));
        json::Object body{{"baseRevision", json::Value(base)},
                          {"payload", json::Value(payload)}};
        Answer a = Send("PUT", path, json::WriteCompact(json::Value(body)));
        // Tallies the first attempt alone. A first answer other than 200 or 409 counts as stale
        // here but is also caught by failures.
        if (attempt == 0) (a.status == 200 ? first_wins : first_stale)++;
        if (a.status == 200) return;
        // A stale base is the one answer worth retrying. The bound makes a writer that keeps
        // losing end as a failure instead of hanging the test.
        if (a.status != 409 || attempt > 500) {
          failures++;
          return;
        }
        Answer now = Send("GET", path);
        // Base and payload come from the same answer. A fresh base with an old payload would be
        // accepted and would wipe the keys other writers had added.
        base = Str(*now.body.Find("doc"), "revisionId");
        payload = now.body.Find("doc")->Find("payload")->as_object();
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(first_wins.load(), 1);
  EXPECT_EQ(first_stale.load(), kWriters - 1);

  auto final = app_->store->Get(doc.uuid);
  ASSERT_TRUE(final.has_value());
  for (int i = 0; i < kWriters; ++i) {
    const json::Value* v = final->payload->Find("w" + std::to_string(i));
    ASSERT_NE(v, nullptr) << "writer " << i << "'s change was lost";
    EXPECT_EQ(*v, json::Value(i));
  }
  // One revision per successful write, each on the one before.
  auto revs = documents::revisions::ListByDoc(*app_->db, doc.uuid);
  ASSERT_TRUE(revs.has_value());
  // Fifty changes plus the create make 51; refused attempts leave no revision.
  EXPECT_EQ(revs->size(), static_cast<size_t>(kWriters + 1));
  std::set<std::string> parents;
  for (const auto& r : *revs) {
    // The create has no parent and is skipped.
    if (r.parent_ids && !r.parent_ids->empty())
      parents.insert(r.parent_ids->front());
  }
  // A set drops duplicates, so fifty distinct parents mean that no two changes were built on the
  // same revision; a single fork would leave 49.
  EXPECT_EQ(parents.size(), static_cast<size_t>(kWriters));
}

}  // namespace
}  // namespace orvane::runtime
