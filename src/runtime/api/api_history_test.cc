// History and revisions over a real socket: the revision list and its event
// log, one revision's content, and writing an older revision back.
#include <algorithm>

#include "attachments/store.h"
#include "base/uuid.h"
#include "runtime/api/records_test_util.h"

namespace orvane::runtime {
namespace {

using testing::Answer;
using testing::ErrorOf;
using testing::J;
using testing::Sorted;
using testing::Str;
using testing::W;

// Gives each test a named local user and a "note" form, so that event authors can be checked by
// name and records of that type can be written.
class HistoryApiTest : public testing::RecordApiTest {
 protected:
  void SetUp() override {
    // Has to come first, since the lines after it work on the runtime and the app that the base
    // fixture provides.
    RecordApiTest::SetUp();
    ASSERT_TRUE(rt_->Profile().SetLocalUser("Pat", "pat@example.com"));
    AddForm(R"({"documentType":"note","fields":[
        {"name":"text","type":"text","label":"Text"},
        {"name":"n","type":"number"}]})");
  }

  // A file stored for the record and referenced from its meta.
  void Attach(model::Document& doc, const std::string& content) {
    // Serves a string in pieces, at most n bytes a call, and returns 0 once all is read. The 9
    // bytes of "file body" read with n = 4 come as 4, 4, 1 and then 0.
    struct Body : attachments::ContentSource {
      std::string data;
      size_t at = 0;
      base::Result<size_t> Read(char* buf, size_t n) override {
        size_t k = std::min(n, data.size() - at);
        std::copy_n(data.data() + at, k, buf);
        at += k;
        return k;
      }
    } body;
    body.data = content;
    auto files = attachments::NewLocalStore(app_->db, app_->CurrentIdentity());
    // Storing the file does not touch the record. The reference in meta and the Update below are
    // what make a revision name it.
    auto att = files.Put(doc.uuid, "a.txt", "text/plain", body, "me");
    ASSERT_TRUE(att.has_value()) << att.error().message();
    model::AttachmentRef ref{.uuid = att->uuid, .filename = att->filename};
    doc.meta = model::WithAttachmentRef(doc.meta ? &*doc.meta : nullptr, ref);
    // The update claims the revision that doc carries, so doc must hold the current head when
    // Attach is called.
    ASSERT_TRUE(app_->store->Update(doc, doc.revision_id).has_value());
  }
};

// Builds three revisions, a creation, an edit and an added file, then lists them, reads two of
// them and restores twice. Later steps use ids from earlier answers, so the order matters.
TEST_F(HistoryApiTest, HistoryRevisionsAndRestoringAnOlderOne) {
  Answer created = Send("POST", "/docs",
                        R"({"type":"note","title":"First",
                            "payload":{"text":"one","n":1.50}})");
  ASSERT_EQ(created.status, 201);
  const std::string uuid = Str(*created.body.Find("doc"), "uuid");
  const std::string first = Str(created.body, "revision");
  model::Document doc = *app_->store->Get(uuid);
  doc.title = "Second";
  doc.payload = J(R"({"text":"two"})").as_object();
  ASSERT_TRUE(app_->store->Update(doc, doc.revision_id).has_value());
  Attach(doc, "file body");
  // Counted before the restore, to show afterwards that restoring removes no stored file.
  const int64_t files = Count("SELECT count(*) FROM attachments");

  Answer hist = Send("GET", "/docs/" + uuid + "/history");
  ASSERT_EQ(hist.status, 200) << W(&hist.body);
  const json::Array& items = hist.body.Find("history")->as_array();
  ASSERT_EQ(items.size(), 3u);
  // The list is newest first, so the creation is the last of the three.
  EXPECT_EQ(Str(items[2], "uuid"), first);
  EXPECT_EQ(Str(items[2], "op"), "create");
  // A creation has no parents, which is answered as null and not as an empty array.
  EXPECT_TRUE(items[2].Find("parentIds")->is_null());
  // The edit was made on top of the creation, so it names that one revision as its parent.
  EXPECT_EQ(W(items[1].Find("parentIds")), R"([")" + first + R"("])");
  EXPECT_EQ(Str(items[1], "title"), "Second");
  // Nothing has given this revision a server time, so the key is absent, not 0.
  EXPECT_EQ(items[0].Find("serverTime"), nullptr);
  EXPECT_EQ(*hist.body.Find("truncated"), json::Value(false));
  // Writes in the same millisecond keep the order they were made in, so
  // the creation is found by its verb.
  const json::Array& events = hist.body.Find("events")->as_array();
  auto created_event = std::find_if(
      events.begin(), events.end(),
      [](const json::Value& e) { return Str(e, "verb") == "created"; });
  ASSERT_NE(created_event, events.end()) << W(&hist.body);
  EXPECT_EQ(Str(*created_event, "authorName"), "Pat");

  // The first revision as it was: its files would be shown without a row.
  Answer content = Send("GET", "/docs/" + uuid + "/revisions/" + first);
  ASSERT_EQ(content.status, 200);
  // Compared as text, because the number must come back as it was sent: 1.50 with its trailing
  // zero, not 1.5.
  EXPECT_EQ(W(&content.body), Sorted(R"({"revision":")" + first +
                                     R"(","title":"First","payload":{"n":1.50,)"
                                     R"("text":"one"},"attachments":[]})"));
  Answer now =
      Send("GET", "/docs/" + uuid + "/revisions/" + Str(items[0], "uuid"));
  ASSERT_EQ(now.status, 200);
  // Attach did store this file, yet a revision's content is built from the snapshot alone, so the
  // state is "missing" and there is no mime type.
  const json::Value& file = now.body.Find("attachments")->as_array().at(0);
  EXPECT_EQ(Str(file, "state"), "missing");
  EXPECT_EQ(file.Find("mime"), nullptr);

  // Written back: content of the first revision, files as it had them (none),
  // the stored file kept for the revisions that name it.
  Answer restored = Send("POST", "/docs/" + uuid + "/restore-revision",
                         R"({"revisionUuid":")" + first + R"("})");
  // The request sends no baseRevision, so the handler claims the head it has just read.
  ASSERT_EQ(restored.status, 200) << W(&restored.body);
  const json::Value& back = *restored.body.Find("doc");
  EXPECT_EQ(Str(back, "title"), "First");
  EXPECT_EQ(W(back.Find("payload")), R"({"n":1.50,"text":"one"})");
  // The attachment list was all that meta held. Once it is erased the object is empty, and the key
  // goes with it.
  EXPECT_EQ(back.Find("meta"), nullptr);
  EXPECT_EQ(Count("SELECT count(*) FROM attachments"), files);
  Answer after = Send("GET", "/docs/" + uuid + "/history");
  // A restore adds a revision on top instead of taking later ones away, so the newest entry is the
  // one the answer named.
  const json::Value& top = after.body.Find("history")->as_array()[0];
  EXPECT_EQ(Str(top, "op"), "restore_revision");
  EXPECT_EQ(Str(top, "uuid"), Str(restored.body, "revision"));
  const json::Value& newest = after.body.Find("events")->as_array()[0];
  EXPECT_EQ(Str(newest, "verb"), "restored");
  // The event points back to the revision whose content was written, not to the head it replaced.
  EXPECT_EQ(Str(newest, "sourceRevId"), first);

  // Restoring the newest revision writes the same content again.
  Answer again =
      Send("POST", "/docs/" + uuid + "/restore-revision",
           R"({"revisionUuid":")" + Str(restored.body, "revision") + R"("})");
  ASSERT_EQ(again.status, 200);
  // Restoring the head is not skipped as a change of nothing: the payload stays equal, but the
  // revision gets a new uuid.
  EXPECT_EQ(W(again.body.Find("doc")->Find("payload")),
            W(back.Find("payload")));
  EXPECT_NE(Str(again.body, "revision"), Str(restored.body, "revision"));
}

// A restore claims the head its preview was worked out against: an edit
// saved in between is never overwritten.
TEST_F(HistoryApiTest, RestoreRefusesWhenTheHeadMovedSinceItsClaim) {
  // Three writes follow one another: "first" is the content to restore, "second" the head that the
  // preview saw, and "saved meanwhile" the edit made after it.
  model::Document doc = Put("note", R"({"text":"first"})");
  const std::string first = doc.revision_id;
  doc.payload = J(R"({"text":"second"})").as_object();
  auto second = app_->store->Update(doc, doc.revision_id);
  ASSERT_TRUE(second.has_value());
  const std::string previewed = second->uuid;
  // The third write has to claim the second revision, or it would be refused as stale itself.
  doc.revision_id = previewed;
  doc.payload = J(R"({"text":"saved meanwhile"})").as_object();
  auto third = app_->store->Update(doc, doc.revision_id);
  ASSERT_TRUE(third.has_value());
  const std::string path = "/docs/" + doc.uuid + "/restore-revision";
  struct Case {
    std::string name, base;
    int status;
    std::string text;  // the record's text afterwards
  };
  // The cases share one record, so their order counts. The accepted one stands last because it
  // moves the head; that third->uuid is still accepted there also shows that the two refusals
  // wrote nothing.
  const Case cases[] = {
      {"claims a head that moved", previewed, 409, "saved meanwhile"},
      {"claims an unknown head", base::NewUUID(), 409, "saved meanwhile"},
      {"claims the head", third->uuid, 200, "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Send("POST", path,
                    R"({"revisionUuid":")" + first + R"(","baseRevision":")" +
                        c.base + R"("})");
    EXPECT_EQ(a.status, c.status) << W(&a.body);
    if (c.status == 409) {
      // Status 409 alone would not do, since a deleted record is answered with it too; the text
      // shows that the stale claim was the cause.
      EXPECT_NE(ErrorOf(a).find("stale base revision"), std::string::npos)
          << ErrorOf(a);
    }
    // Read back through the store, so the check covers what was saved and not just what was
    // answered.
    auto now = app_->store->Get(doc.uuid);
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->payload->Find("text")->as_string(), c.text);
  }
  // A claim that is not text is refused before anything is read.
  Answer bad = Send("POST", path,
                    R"({"revisionUuid":")" + first + R"(","baseRevision":7})");
  EXPECT_EQ(bad.status, 400) << W(&bad.body);
}

// Has one record created by the local user and changed by another identity, then checks that only
// the first event carries a name.
TEST_F(HistoryApiTest, EventsNameOnlyTheLocalUser) {
  model::Document doc = Put("note", R"({"text":"a"})");
  // From here on the app writes as the editor, so the update below gets a different author from
  // the creation.
  ActAsEditor();
  doc.payload = J(R"({"text":"b"})").as_object();
  ASSERT_TRUE(app_->store->Update(doc, doc.revision_id).has_value());
  // Going back to the local identity means the request comes from the user whose name is expected,
  // while the edit keeps the editor as its author.
  app_->SetIdentity(*rt_->LocalIdentity());
  Answer hist = Send("GET", "/docs/" + doc.uuid + "/history");
  ASSERT_EQ(hist.status, 200);
  // Both writes may fall in the same millisecond, where events keep the
  // order they were made in: each is found by its verb.
  const json::Array& events = hist.body.Find("events")->as_array();
  ASSERT_EQ(events.size(), 2u) << W(&hist.body);
  for (const json::Value& e : events) {
    if (Str(e, "verb") == "created") {
      EXPECT_EQ(Str(e, "authorName"), "Pat");
    } else {
      // The key must be absent altogether; an empty name would fail here.
      EXPECT_EQ(e.Find("authorName"), nullptr) << W(&e);  // the editor
    }
  }
}

// Sets up a plain record, a second one whose revisions are foreign to the first, one closed to the
// editor, and a deleted one, then checks the status and text of each refusal.
TEST_F(HistoryApiTest, Failures) {
  model::Document mine = Put("note", R"({"text":"a"})");
  model::Document other = Put("note", R"({"text":"b"})");
  // The only entry in its list is a user that the editor is not, which leads to the 403 answers at
  // the end.
  model::Document hidden = Put("note", R"({"text":"c"})", "",
                               std::vector<std::string>{"user:someone"});
  model::Document binned = Put("note", R"({"text":"d"})");
  ASSERT_TRUE(app_->store->Delete(binned.uuid, binned.revision_id));
  // Belongs to nothing stored, so it can serve both as an unknown record and as an unknown
  // revision.
  const std::string missing = base::NewUUID();
  const std::string m = "/docs/" + mine.uuid;
  struct Case {
    std::string method, path, body;
    int status;
    std::string error;
  };
  // An unknown revision gives 404, while a real one of another record gives 422, for reading and
  // restoring alike. The 409 for the deleted record comes from the write: the handler's first read
  // does find such a record, as the history request after the loop shows.
  const Case cases[] = {
      {"GET", "/docs/" + missing + "/history", "", 404, "document not found"},
      {"GET", m + "/revisions/" + missing, "", 404, "revision not found"},
      {"GET", m + "/revisions/" + other.revision_id, "", 422,
       "revision does not belong to this document"},
      {"POST", m + "/restore-revision", R"({})", 422,
       "revisionUuid is required"},
      {"POST", m + "/restore-revision", R"({"revisionUuid":)", 400,
       "invalid JSON body"},
      {"POST", m + "/restore-revision",
       R"({"revisionUuid":")" + other.revision_id + R"("})", 422,
       "revision does not belong to this document"},
      {"POST", m + "/restore-revision",
       R"({"revisionUuid":")" + missing + R"("})", 404, "revision not found"},
      {"POST", "/docs/" + binned.uuid + "/restore-revision",
       R"({"revisionUuid":")" + binned.revision_id + R"("})", 409,
       "document is deleted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    Answer a = Send(c.method, c.path, c.body);
    EXPECT_EQ(a.status, c.status);
    // Looks for the text anywhere in the message, so context added around it does not break the
    // test.
    EXPECT_NE(ErrorOf(a).find(c.error), std::string::npos) << ErrorOf(a);
  }
  // A deleted record keeps its history.
  EXPECT_EQ(Send("GET", "/docs/" + binned.uuid + "/history").status, 200);

  // What the caller may not read reveals nothing, not even which revisions
  // exist.
  ActAsEditor();
  const std::string h = "/docs/" + hidden.uuid;
  // A revision that exists and one that does not must get the same 403, since a 404 for the second
  // would tell them apart. The restore body is well formed, so that request gets past the body
  // checks and is refused at the record.
  for (const auto& [method, path, body] :
       {std::tuple<std::string, std::string, std::string>{"GET", h + "/history",
                                                          ""},
        {"GET", h + "/revisions/" + hidden.revision_id, ""},
        {"GET", h + "/revisions/" + missing, ""},
        {"POST", h + "/restore-revision",
         R"({"revisionUuid":")" + missing + R"("})"}}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Send(method, path, body).status, 403);
  }
}

}  // namespace
}  // namespace orvane::runtime
