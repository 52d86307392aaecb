// The assistant's record work and workflow writing through the endpoints:
// record changes previewed, then applied with a record edited in between;
// records the asker may not write never offered; the compile endpoint with
// the language-model stand-in (refused then corrected, refused twice); and
// documents read for the chat, broken and hostile ones included.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <fstream>
#include <sstream>

#include "assistant/claude.h"
#include "assistant/test_support.h"
#include "base/log.h"
#include "doctext/reader_child.h"
#include "fake_model.h"
#include "runtime/api/api_assistant.h"
#include "runtime/api/api_records.h"
#include "runtime/assistant/assistant_engine.h"
#include "runtime/test_util.h"
#include "security/identity.h"

namespace orvane::runtime {
namespace {

using assistant::testing::ScriptedBackend;
using testing::Answer;

// Opened in binary mode so the bytes of a PDF or Word file arrive unchanged. A file that can't be
// opened gives an empty string.
std::string Fixture(const std::string& name) {
  std::ifstream in(
      std::string(ORVANE_TEST_SRCDIR) + "/../doctext/testdata/" + name,
      std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a server with the assistant and record handlers for each test. A test that talks to the
// assistant installs a backend first; NewApp must run before Path, Task or Payload, because they
// all work on the app whose id it leaves in app_.
class AssistantRecordsTest : public testing::ApiTest {
 protected:
  void SetUp() override {
    doctext::SetReaderCommand({ORVANE_READER_CHILD});
    ServeOptions so;
    RegisterAssistantHandlers(so.handlers);
    RegisterRecordHandlers(so.handlers);
    Start(std::move(so));
  }

  // Wraps the given backend in the real engine, so what the model says is scripted while the
  // engine and the endpoints do their normal work.
  void Install(std::shared_ptr<assistant::Backend> backend) {
    rt_->SetAssistant(
        std::make_shared<EngineAssistant>(std::move(backend), rt_));
  }

  std::string NewApp() {
    Answer created = Call("POST", "/api/apps", R"({"name":"Jobs"})");
    EXPECT_EQ(created.status, 201);
    // Set before the design change below, since Path builds that request's address from it.
    app_ = created.body.Find("uuid")->as_string();
    // The operations build on one another in order: the type has to exist before fields are added
    // to it. The fields cover text, select, textarea, number and date, which the record changes in
    // the tests draw on.
    Answer changed = Call("POST", Path("/design/change"), R"({"operations":[
      {"op":"add_document_type","params":{"documentType":{"name":"task","label":"Task","titleField":"name"}}},
      {"op":"add_field","params":{"documentType":"task","field":{"name":"name","label":"Name","type":"text","required":true}}},
      {"op":"add_field","params":{"documentType":"task","field":{"name":"status","label":"Status","type":"select","options":[{"value":"open","label":"Open"},{"value":"done","label":"Done"}]}}},
      {"op":"add_field","params":{"documentType":"task","field":{"name":"notes","label":"Notes","type":"textarea"}}},
      {"op":"add_field","params":{"documentType":"task","field":{"name":"hours","label":"Hours","type":"number"}}},
      {"op":"add_field","params":{"documentType":"task","field":{"name":"due_date","label":"Due date","type":"date"}}}]})");
    EXPECT_EQ(changed.status, 200) << json::WriteCompact(changed.body);
    return app_;
  }
  std::string Path(std::string_view tail) {
    return "/api/apps/" + app_ + std::string(tail);
  }

  // The name and status are pasted into the JSON as they are, so they must not need escaping.
  // Hours of 2, a due date of 2026-01-29 and no notes are the starting point for the sums checked
  // later.
  json::Value Task(std::string_view name, std::string_view status) {
    Answer a =
        Call("POST", Path("/docs"),
             R"({"type":"task","payload":{"name":")" + std::string(name) +
                 R"(","status":")" + std::string(status) +
                 R"(","hours":2,"due_date":"2026-01-29"}})");
    EXPECT_EQ(a.status, 201) << json::WriteCompact(a.body);
    return a.body;
  }
  // Reads the record from the store instead of through an endpoint, so the tests compare what was
  // really saved. A missing record fails the test and gives an empty object.
  json::Object Payload(std::string_view uuid) {
    auto app = rt_->OpenApp(app_);
    auto doc = (*app)->store->Get(uuid);
    EXPECT_TRUE(doc.has_value());
    return doc && doc->payload ? *doc->payload : json::Object();
  }

  std::string app_;
};

// Takes both shapes of answer: a document wrapped in "doc" or the document itself.
std::string Uuid(const json::Value& doc) {
  const json::Value* d = doc.Find("doc");
  return (d != nullptr ? d : &doc)->Find("uuid")->as_string();
}
// A "revision" beside the document wins; otherwise the document's own revisionId is used.
std::string Revision(const json::Value& doc) {
  if (const json::Value* r = doc.Find("revision")) return r->as_string();
  const json::Value* d = doc.Find("doc");
  return (d != nullptr ? d : &doc)->Find("revisionId")->as_string();
}

// Previews a change to two open tasks, edits one of them, then applies: the untouched one is
// changed and the edited one is skipped. A second proposal then moves the finished tasks to the
// trash.
TEST_F(AssistantRecordsTest, ARecordEditedAfterThePreviewIsNotOverwritten) {
  auto model = std::make_shared<ScriptedBackend>();
  // One change uses three kinds of edit at once: a fixed value for the status, text added to the
  // notes, and sums on the hours and the due date.
  model->Add(
      R"({"message":"Closing the open tasks.","proposal":{"summary":"Close open tasks",
      "dataChanges":[{"documentType":"task","filter":{"field":"status","op":"eq","value":"open"},
        "set":{"status":"done"},"append":{"notes":"closed"},
        "adjust":{"hours":{"multiply":1.5},"due_date":{"addDays":7}}}]}})");
  Install(model);
  NewApp();
  json::Value a = Task("Alpha", "open");
  json::Value b = Task("Beta", "open");
  json::Value c = Task("Gamma", "done");

  Answer asked =
      Call("POST", Path("/assistant"), R"({"message":"close the open tasks"})");
  ASSERT_EQ(asked.status, 200) << json::WriteCompact(asked.body);
  const json::Value* preview = asked.body.Find("proposal")->Find("changeData");
  ASSERT_NE(preview, nullptr) << json::WriteCompact(asked.body);
  const json::Value& group = preview->Find("changes")->as_array()[0];
  // Alpha and Beta are open; Gamma is already done and doesn't match the filter.
  EXPECT_EQ(group.Find("count")->number_text(), "2");
  // The lines are written for people: the select shows its label "Done" instead of "done", and a
  // factor of 1.5 reads as +50%. The expected list is parsed and written again so that both sides
  // spell the special characters alike.
  EXPECT_EQ(json::WriteCompact(*group.Find("set")),
            json::WriteCompact(assistant::testing::J(
                "[\"Status \u2192 Done\",\"Notes: add \u201cclosed\u201d\","
                "\"Due date: +7 days\",\"Hours: +50%\"]")));

  // Someone edits Beta before the person approves.
  Answer edited = Call(
      "PUT", Path("/docs/" + Uuid(b)),
      R"({"baseRevision":")" + Revision(b) +
          R"(","payload":{"name":"Beta","status":"open","notes":"mine","hours":9}})");
  // The edit leaves Beta open, so it would still match the filter. What sets it apart from the
  // preview is that it was changed since.
  ASSERT_EQ(edited.status, 200) << json::WriteCompact(edited.body);

  Answer applied = Call("POST", Path("/assistant/apply"),
                        R"({"proposalId":")" +
                            asked.body.Find("proposalId")->as_string() + "\"}");
  ASSERT_EQ(applied.status, 200) << json::WriteCompact(applied.body);
  // One record updated and one skipped makes the apply partial, yet the answer is still a 200.
  EXPECT_TRUE(applied.body.Find("partial")->as_bool());
  EXPECT_EQ(applied.body.Find("updated")->number_text(), "1");
  EXPECT_EQ(applied.body.Find("skipped")->number_text(), "1");
  // Alpha had 2 hours, and 2 times 1.5 is 3. Seven days after 29 January is 5 February, which also
  // takes the date across the end of a month. The notes were empty, so the added text stands alone
  // with nothing before it.
  EXPECT_EQ(
      json::WriteCanonical(json::Value(Payload(Uuid(a)))),
      json::WriteCanonical(assistant::testing::J(
          R"({"name":"Alpha","status":"done","notes":"closed","hours":3,"due_date":"2026-02-05"})")));
  // Beta holds exactly what the person saved. It has no due date because the edit's payload left
  // it out and replaced the old payload whole.
  EXPECT_EQ(
      json::WriteCanonical(json::Value(Payload(Uuid(b)))),
      json::WriteCanonical(assistant::testing::J(
          R"({"name":"Beta","status":"open","notes":"mine","hours":9})")));
  EXPECT_EQ(Payload(Uuid(c)).Find("status")->as_string(), "done");

  // A move to the trash of what is done.
  model->Add(R"({"message":"Trashing.","proposal":{"summary":"Trash done",
      "dataChanges":[{"documentType":"task","delete":true,
        "filter":{"field":"status","op":"eq","value":"done"}}]}})");
  Answer trash =
      Call("POST", Path("/assistant"), R"({"message":"trash done tasks"})");
  ASSERT_EQ(trash.status, 200);
  EXPECT_TRUE(trash.body.Find("proposal")
                  ->Find("changeData")
                  ->Find("changes")
                  ->as_array()[0]
                  .Find("delete")
                  ->as_bool());
  // The second proposal has its own id, taken from the second answer.
  Answer gone = Call("POST", Path("/assistant/apply"),
                     R"({"proposalId":")" +
                         trash.body.Find("proposalId")->as_string() + "\"}");
  // Alpha became done through the first apply and Gamma was done from the start. Beta is still
  // open and stays.
  EXPECT_EQ(gone.body.Find("deleted")->number_text(), "2");
}

// Three open tasks belong to the same client, but one has another author. The test looks at the
// preview alone and applies nothing: the third task must already be missing there.
TEST_F(AssistantRecordsTest, RecordsTheAskerMayNotWriteAreNeverOffered) {
  auto model = std::make_shared<ScriptedBackend>();
  // The tasks of one client, named by its title.
  model->Add(R"({"message":"Closing.","proposal":{"summary":"Close",
      "dataChanges":[{"documentType":"task","set":{"status":"done"},
        "filter":{"field":"client","op":"eq","value":"acme"}}]}})");
  Install(model);
  NewApp();
  // NewApp makes tasks without a client. The client type is added before the task field that
  // refers to it.
  ASSERT_EQ(Call("POST", Path("/design/change"), R"({"operations":[
      {"op":"add_document_type","params":{"documentType":{"name":"client","label":"Client","titleField":"name"}}},
      {"op":"add_field","params":{"documentType":"client","field":{"name":"name","type":"text"}}},
      {"op":"add_field","params":{"documentType":"task","field":{"name":"client","type":"reference","reference":{"targetType":"client"}}}}]})")
                .status,
            200);
  auto app = rt_->OpenApp(app_);
  ASSERT_TRUE(app.has_value());
  // Someone else's records: a client and a task, which the asker may read
  // and not change.
  const std::vector<std::string> other = {
      "user:0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f"};
  // Writes straight to the store, because the test has to choose the author of a record, here
  // someone other than the asker.
  auto write = [&](std::string type, std::string title, std::string payload,
                   bool theirs) {
    model::Document d;
    d.app_uuid = app_;
    d.type = std::move(type);
    d.title = std::move(title);
    d.payload = assistant::testing::J(payload).as_object();
    if (theirs) d.security.authors = other;
    auto made = (*app)->store->Create(d);
    EXPECT_TRUE(made.has_value());
    return d.uuid;
  };
  // The client comes first, since the tasks hold its uuid in their payload.
  const std::string acme = write("client", "Acme", R"({"name":"Acme"})", true);
  for (std::string_view name : {"Mine", "Also mine"}) {
    write("task", std::string(name),
          R"({"name":")" + std::string(name) +
              R"(","status":"open","client":")" + acme + R"("})",
          false);
  }
  // Open and of the same client, so it matches the filter as well as the other two do. Its author
  // is the one thing that can keep it out of the preview.
  write("task", "Theirs",
        R"({"name":"Theirs","status":"open","client":")" + acme + R"("})",
        true);
  // The asker is an editor of the app.
  security::Identity editor = (*app)->CurrentIdentity();
  // Just the role is replaced; the rest of the identity stays. This comes after the records are
  // written and before the chat, so the preview is made with an editor's rights.
  editor.role = std::string(security::kRoleEditor);
  (*app)->SetIdentity(editor);

  Answer asked =
      Call("POST", Path("/assistant"), R"({"message":"close Acme's tasks"})");
  ASSERT_EQ(asked.status, 200) << json::WriteCompact(asked.body);
  const json::Value& group = asked.body.Find("proposal")
                                 ->Find("changeData")
                                 ->Find("changes")
                                 ->as_array()[0];
  // Two of the three matching tasks. The titles are checked as well, since a right count alone
  // would not show which records were named.
  EXPECT_EQ(group.Find("count")->number_text(), "2");
  EXPECT_EQ(group.Find("titles")->as_array().size(), 2u);
  for (const json::Value& t : group.Find("titles")->as_array())
    EXPECT_NE(t.as_string(), "Theirs");
  // The client is found by its title although the asker may not change it.
  EXPECT_EQ(group.Find("filter")->Find("value")->as_string(), acme);
}

// Runs the compile through the real ClaudeBackend against a local model server. The first round
// has a refused definition that the model corrects; the second has the model repeat its mistake.
TEST_F(AssistantRecordsTest, CompileWithTheModelStandIn) {
  base::LogCapture quiet;
  auto fake = fakes::FakeModel::Start().value();
  auto backend = std::make_shared<assistant::ClaudeBackend>();
  backend->api_key = "k";
  // Sends the backend's requests to the local server.
  backend->base_url = fake->Origin();
  Install(backend);
  NewApp();
  // Its single step is a lookup that nothing uses, which the app refuses as a workflow.
  const std::string look_only =
      R"({"message":"I will look up open tasks.","workflows":[{"name":"Open Tasks",
      "trigger":{"kind":"document_created","documentType":"task"},
      "steps":[{"op":"query_documents","params":{"type":"task","as":"open"}}]}]})";
  // The same workflow with a step that does something, so the correction is accepted.
  const std::string notifies =
      R"({"message":"I replaced the lookup, now it notifies you.","workflows":[{"name":"Open Tasks",
      "trigger":{"kind":"document_created","documentType":"task"},
      "steps":[{"op":"notify_user","params":{"message":"New task {{doc.title}}"}}]}]})";
  // Replies are chosen by what the request says: the first script answers the person's prompt, the
  // second any message that starts with the app's refusal.
  fake->Script("tell me about new tasks",
               fakes::ModelReply::Text(look_only, 3));
  fake->Script("The app refused that definition:*",
               fakes::ModelReply::Text(notifies, 2));
  Answer fixed =
      Call("POST", Path("/workflows/compile"),
           R"({"prompt":"tell me about new tasks","tz":"Europe/Oslo"})");
  ASSERT_EQ(fixed.status, 200) << json::WriteCompact(fixed.body);
  ASSERT_EQ(fixed.body.Find("workflows")->as_array().size(), 1u);
  const json::Value& w = fixed.body.Find("workflows")->as_array()[0];
  EXPECT_EQ(w.Find("name")->as_string(), "Open Tasks");
  // The time zone is not in the model's reply; it comes from the request and is put into the
  // definition.
  EXPECT_EQ(w.Find("definition")->Find("tz")->as_string(), "Europe/Oslo");
  EXPECT_FALSE(w.Find("lines")->as_array().empty());
  // The second message speaks of the fix; the first one is shown.
  EXPECT_EQ(fixed.body.Find("message")->as_string(),
            "I will look up open tasks.");
  // One call for the prompt and one for the correction.
  EXPECT_EQ(fake->Count(), 2);

  // Clears the first round's scripts and count, so the second 2 below is counted afresh.
  fake->Reset();
  fake->Script("tell me about new tasks", fakes::ModelReply::Text(look_only));
  fake->Script("The app refused that definition:*",
               fakes::ModelReply::Text(look_only));
  Answer refused = Call("POST", Path("/workflows/compile"),
                        R"({"prompt":"tell me about new tasks"})");
  // A workflow that could not be built is an answer and not a failed request: the status is 200,
  // the workflows are null and the message gives the reason.
  ASSERT_EQ(refused.status, 200);
  EXPECT_TRUE(refused.body.Find("workflows")->is_null());
  EXPECT_TRUE(refused.body.Find("message")->as_string().starts_with(
      "I couldn't build that: the workflow only looks records up"));
  // After the second refusal the model is not asked a third time.
  EXPECT_EQ(fake->Count(), 2);
}

// A raw upload; the body may be larger than the server reads, and the
// answer may come before it is all sent.
testing::RawResponse Upload(uint16_t port, const std::string& token,
                            std::string_view path, std::string_view filename,
                            size_t size, char fill,
                            std::string_view bytes = "") {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  const std::string boundary = "----orvane-doc-7d3c";
  // The boundary is written with two leading dashes before the part, and with two more after it in
  // the tail, which ends the form.
  std::string head_part = "--" + boundary +
                          "\r\nContent-Disposition: form-data; name=\"file\"; "
                          "filename=\"" +
                          std::string(filename) + "\"\r\n\r\n";
  std::string tail = "\r\n--" + boundary + "--\r\n";
  // Given bytes are sent as they are and win over `size`; without them the file is `size` copies
  // of `fill`.
  const size_t file_size = bytes.empty() ? size : bytes.size();
  // The full length is announced before the file is sent, so the server can refuse a large body
  // without reading it to its end.
  std::string request =
      "POST " + std::string(path) +
      " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nAuthorization: Bearer " + token +
      "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
      "\r\nContent-Length: " +
      std::to_string(head_part.size() + file_size + tail.size()) + "\r\n\r\n" +
      head_part;
  asio::io_context ioc;
  asio::ip::tcp::socket s(ioc);
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  // Errors are collected here instead of thrown, because the server may close the connection while
  // the upload is still going on.
  boost::system::error_code ec;
  asio::write(s, asio::buffer(request), ec);
  if (!bytes.empty()) {
    asio::write(s, asio::buffer(bytes), ec);
  } else {
    // One block of 1 MiB is sent again and again, so a 200 MiB upload never sits in memory whole.
    // The loop stops at the first write that fails.
    const std::string chunk(1 << 20, fill);
    for (size_t sent = 0; sent < size && !ec;) {
      // The last block may be short: 26,214,401 bytes go out as 25 full blocks and one of a single
      // byte.
      const size_t n = std::min(chunk.size(), size - sent);
      asio::write(s, asio::buffer(chunk.data(), n), ec);
      sent += n;
    }
  }
  // Left out after a failed write, when the form is cut short anyway.
  if (!ec) asio::write(s, asio::buffer(tail), ec);
  boost::beast::flat_buffer buf;
  http::response_parser<http::string_body> p;
  boost::system::error_code rec;
  // Read even when sending failed, since a refusal may already be waiting. It has its own error
  // code so that the write's failure doesn't hide the answer.
  http::read(s, buf, p, rec);
  testing::RawResponse r;
  // Without a readable answer the response goes back as it was made, and the caller's check of the
  // status fails.
  if (rec) return r;
  r.status = p.get().result_int();
  r.body = p.get().body();
  return r;
}

TEST_F(AssistantRecordsTest, DocumentsReadForTheChat) {
  // No assistant is installed: turning a document into text needs no model.
  NewApp();
  const std::string path = Path("/assistant/document-text");
  // The size and fill are passed as zeros because the bytes take their place. An answer that isn't
  // JSON fails the test and gives a null value.
  auto text = [&](std::string_view name, std::string_view bytes) {
    testing::RawResponse r =
        Upload(port_, server_->token(), path, name, 0, 0, bytes);
    auto body = json::Parse(r.body);
    EXPECT_TRUE(body.has_value()) << r.body;
    return std::make_pair(r.status, body ? *body : json::Value());
  };
  // One file of each kind: PDF, Word, mail and web page.
  for (std::string_view file :
       {"contacts.pdf", "suppliers.docx", "newcafe.eml", "team.html"}) {
    auto [status, body] =
        text("Documents/ann/" + std::string(file), Fixture(std::string(file)));
    EXPECT_EQ(status, 200) << file << " " << json::WriteCompact(body);
    // The upload names the file with its folders, as in "Documents/ann/team.html"; the answer
    // keeps the last part, "team.html".
    EXPECT_EQ(body.Find("filename")->as_string(), file);
    EXPECT_FALSE(body.Find("text")->as_string().empty()) << file;
    EXPECT_FALSE(body.Find("truncated")->as_bool());
  }
  // The extension is in capitals, and the file must still be recognised as a photo and refused
  // with advice on what to send instead.
  auto [photo, refusal] = text("scan.JPG", "\xFF\xD8\xFF");
  EXPECT_EQ(photo, 422);
  EXPECT_EQ(refusal.Find("error")->as_string(),
            "unreadable document type: a photo can't be read yet - save or "
            "export the list as text, a Word file or a web page");
  // A PDF that opens but holds no text gets a reason of its own, not an empty text with status
  // 200.
  auto [scan, scan_body] = text("scan.pdf", Fixture("scan.pdf"));
  EXPECT_EQ(scan, 422);
  EXPECT_TRUE(scan_body.Find("error")->as_string().starts_with(
      "that PDF has no text in it"));

  // No file part.
  Answer none = Call("POST", path, "");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body.Find("error")->as_string(), "a document is required");
  // A file a little over 25 MiB in a body within 26 MiB.
  testing::RawResponse over =
      Upload(port_, server_->token(), path, "big.txt", 26'214'401, 'a');
  // 25 MiB is 26,214,400 bytes, so this file is one byte over. The form around it adds a few
  // hundred bytes, which keeps the body under 26 MiB, so the limit on the file answers and not the
  // one on the body.
  EXPECT_EQ(over.status, 413) << over.body;
  EXPECT_EQ(json::WriteCompact(assistant::testing::J(over.body)),
            R"({"error":"that document is over 25 MB"})");
  // A body over 26 MiB, and a 200 MB text: refused, and the program goes on.
  testing::RawResponse huge =
      Upload(port_, server_->token(), path, "huge.txt", 200u << 20, 'b');
  // Here the body itself is over its limit, so the answer is a 400 and not the 413 of a file that
  // is too large.
  EXPECT_EQ(huge.status, 400) << huge.body;
  // A small file sent to the same server afterwards shows that it still answers.
  auto [after, after_body] = text("notes.md", "# Still here");
  EXPECT_EQ(after, 200);
  EXPECT_EQ(after_body.Find("text")->as_string(), "# Still here");
}

}  // namespace
}  // namespace orvane::runtime
