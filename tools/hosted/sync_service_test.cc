// The sync service of the local account server over real sockets: what it
// refuses before looking at a change, its live change stream, and what it
// keeps across a restart.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "account_server.h"
#include "appdb/sqlite.h"
#include "base/sha256.h"
#include "base/uuid.h"
#include "model/canonical.h"
#include "net/http_client.h"
#include "sync_store.h"

namespace orvane::hosted {
namespace {

// The one app that Start creates. Tests put it in request paths and documents, and the store tests
// use it without any account behind it.
constexpr char kApp[] = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";

// A fresh temporary directory that lives as long as the object. Whatever keeps files in it must be
// gone first, since the destructor removes the whole tree.
class Folder {
 public:
  Folder() {
    // mkdtemp writes the final name over the X characters in place, so it needs this named,
    // writable string and not a temporary or a literal.
    std::string t =
        (std::filesystem::temp_directory_path() / "orvane-sync-svc-XXXXXX")
            .string();
    path_ = mkdtemp(t.data());
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Wall-clock time in milliseconds since the Unix epoch, in the form the store calls here take it.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Runs a real server on a private folder, with one account, one app and two approved devices, A
// and B, that push and pull through Call.
class SyncServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  // Brings up a server on dir_, both at set-up and again within a test that restarts it. A failed
  // ASSERT only returns from here, so a test that calls this itself has to check HasFatalFailure
  // before it uses server_.
  void Start() {
    ServerOptions o = options_;
    o.dir = dir_.path();
    // A short ping interval lets the stream test see pings within its sleeps, and wakes its reader
    // soon after it is told to stop.
    o.events_ping_ms = 100;
    auto s = HostedServer::Start(o);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    server_ = std::move(*s);
    // An empty account_ marks the first start. On a later start the account, app and devices are
    // already in the folder, and the tokens from before must stay as they are for the restart test
    // to mean anything.
    if (account_.empty()) {
      account_ = base::NewUUID();
      ASSERT_TRUE(server_->store()
                      .CreateAccount(
                          {account_, "a@example.org", "A", "", "", true, Now()})
                      .has_value());
      ASSERT_TRUE(server_->store()
                      .CreateApp({kApp, account_, "Jobs", "", ""}, Now())
                      .has_value());
      token_a_ = SignIn(device_a_);
      token_b_ = SignIn(device_b_);
    }
  }
  // Signs a device in and approves it, and returns its token. With no account given it uses the
  // fixture's own; another account lets a test act as a second person.
  std::string SignIn(const std::string& device, std::string account = "") {
    if (account.empty()) account = account_;
    auto out = server_->store().SignIn(
        account, device, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "d",
        Now(), {3600'000, 3600'000});
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void. A
    // failed sign-in is recorded and gives an empty token.
    EXPECT_TRUE(out.has_value());
    (void)server_->store().SetDeviceStatus(account, device, "approved");
    return out ? out->issued.token : "";
  }

  // Sends one request and waits for its whole answer, as the status and the body. If no answer
  // comes, the test is marked failed and the status is 0, which matches no status the tests
  // expect.
  std::pair<int, std::string> Call(const std::string& method,
                                   const std::string& path,
                                   const std::string& token,
                                   const std::string& body = "") {
    net::ClientRequest req;
    req.method = method;
    req.url = server_->Origin() + path;
    req.headers.Set("Authorization", "Bearer " + token);
    // Declared outside the if because req.body points into it; it has to live until Fetch returns.
    std::optional<net::StringBody> src;
    if (!body.empty()) {
      req.headers.Set("Content-Type", "application/json");
      src.emplace(body);
      req.body = &*src;
      req.content_length = body.size();
    }
    auto got = http_.Fetch(req, 1 << 24);
    EXPECT_TRUE(got.has_value());
    if (!got) return {0, ""};
    return {got->first.status, got->second};
  }

  // A push body of one new record titled `title`.
  static std::string OneChange(const std::string& title) {
    model::Document d;
    d.uuid = base::NewUUID();
    d.app_uuid = kApp;
    d.type = "task";
    d.title = title;
    d.revision_id = base::NewUUID();
    d.payload = json::Object{};
    // The document text is made once and used for both the hash and the body, so the two agree
    // byte for byte. A test that wants a mismatch edits the finished body.
    const std::string canonical = *model::CanonicalJSON(d);
    return R"({"deviceUuid":"x","changes":[{"changeUuid":")" + base::NewUUID() +
           R"(","baseRevision":"","op":"create",)" +
           R"("clientTime":1,"snapshotHash":")" + base::Sha256Hex(canonical) +
           R"(","doc":)" + canonical + "}]}";
  }

  // A pushed change of the record as it stands.
  static std::string ChangeOf(const model::Document& d, const std::string& op,
                              const std::string& base) {
    // Hash and document again come from one string. base is the revision the change was made from,
    // and is empty for a create.
    const std::string canonical = *model::CanonicalJSON(d);
    return R"({"changeUuid":")" + base::NewUUID() + R"(","baseRevision":")" +
           base + R"(","op":")" + op + R"(","clientTime":1,)" +
           R"("snapshotHash":")" + base::Sha256Hex(canonical) + R"(","doc":)" +
           canonical + "}";
  }
  // A new record with this note.
  static model::Document NewRecord(const std::string& title,
                                   const std::string& notes,
                                   model::IdentityList readers = std::nullopt) {
    model::Document d;
    d.uuid = base::NewUUID();
    d.app_uuid = kApp;
    d.type = "task";
    d.title = title;
    d.revision_id = base::NewUUID();
    d.payload = json::Object{{"notes", json::Value(notes)}};
    // Left unset, the list puts no reader limit of its own on the record; the paging test passes
    // one name to hide a record from an editor.
    d.security.readers = std::move(readers);
    return d;
  }
  // Wraps finished changes in one push body, in the order given. On a new app that order also
  // decides their sequence numbers, which the paging test counts on.
  static std::string PushOf(const std::vector<std::string>& changes) {
    std::string body = R"({"deviceUuid":"x","changes":[)";
    for (size_t i = 0; i < changes.size(); ++i)
      body += (i ? "," : "") + changes[i];
    return body + "]}";
  }

  // Start copies these each time it runs. A derived fixture sets them in its constructor, which
  // gtest runs before SetUp.
  ServerOptions options_;
  // Declared before server_, so it is destroyed after it: members go in reverse order, and the
  // folder must outlast the server that writes to it.
  Folder dir_;
  std::unique_ptr<HostedServer> server_;
  net::HttpClient http_;
  std::string account_;
  std::string device_a_ = base::NewUUID();
  std::string device_b_ = base::NewUUID();
  std::string token_a_;
  std::string token_b_;
};

TEST_F(SyncServiceTest, RequestsItRefusesBeforeAnyChange) {
  // Well formed but never created, so its 404 comes from the app's absence. The malformed id in
  // the next case has to get the same answer.
  const std::string other = "0190a5e2-7b3c-7d4e-8f00-00000000ffff";
  struct Case {
    std::string method, path, body;
    int status;
    std::string error_has;
  };
  const std::string app = std::string("/v1/apps/") + kApp;
  // A list of 1001 empty changes. An empty change has no changeUuid, which alone would be a 400,
  // so the 413 expected below shows that the count is checked before the changes are.
  const std::string many = [] {
    std::string s = R"({"changes":[)";
    for (int i = 0; i < 1001; ++i) s += std::string(i ? "," : "") + "{}";
    return s + "]}";
  }();
  const Case cases[] = {
      {"GET", "/v1/apps/" + other + "/sync/pull", "", 404,
       "application not found"},
      {"GET", "/v1/apps/not-an-app/bootstrap", "", 404,
       "application not found"},
      {"GET", app + "/sync/pull?after=ten", "", 400, "bad after or limit"},
      {"POST", app + "/sync/push", "not json", 400, "invalid JSON body"},
      {"POST", app + "/sync/push", R"({"changes":{}})", 400,
       "changes must be a list"},
      {"POST", app + "/sync/push", R"({"changes":[{"op":"create"}]})", 400,
       "every change needs a changeUuid"},
      {"POST", app + "/sync/push", many, 413, "too many changes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto [status, text] = Call(c.method, c.path, token_a_, c.body);
    EXPECT_EQ(status, c.status) << text;
    EXPECT_NE(text.find(c.error_has), std::string::npos) << text;
  }
  // A change that is not what it claims is refused on its own.
  std::string body = OneChange("fine");
  // The search text has 14 characters: 7 for the quoted key, 1 for the colon and 6 for the quoted
  // value. The replacement is as long, so the JSON stays valid while the hash still belongs to the
  // old title.
  const size_t at = body.find("\"title\":\"fine\"");
  body.replace(at, 14, "\"title\":\"fink\"");
  auto [status, text] = Call("POST", app + "/sync/push", token_a_, body);
  // The push as a whole succeeds; the refusal is the verdict on that one change inside the answer.
  EXPECT_EQ(status, 200);
  EXPECT_NE(text.find(R"("status":"rejected")"), std::string::npos) << text;
  EXPECT_NE(text.find("does not match its snapshot hash"), std::string::npos);
}

TEST_F(SyncServiceTest, TheStreamTellsOfOtherDevicesChangesAndPings) {
  const std::string app = std::string("/v1/apps/") + kApp;
  // Only the reader thread appends to this, and the test reads it after join, so it needs no lock.
  // The stop flag is used by both threads at once and is atomic.
  std::string seen;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    net::ClientRequest req;
    req.url = server_->Origin() + app + "/sync/events";
    req.headers.Set("Authorization", "Bearer " + token_a_);
    (void)http_.Stream(
        req,
        [](const net::ClientResponse& h) {
          return h.status == 200 &&
                 h.headers.GetOr("Content-Type") == "text/event-stream";
        },
        [&](std::string_view piece) {
          seen.append(piece);
          // Returning false ends the stream, but this runs only when a piece arrives. Without
          // pings a quiet stream would never look at stop, and join would hang.
          return !stop;
        });
  });
  // Gives the reader time to connect before the first push. With pings 100 ms apart, the sleeps in
  // this test also leave room for several of them.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A's own push tells A nothing; B's does.
  ASSERT_EQ(Call("POST", app + "/sync/push", token_a_, OneChange("a")).first,
            200);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(Call("POST", app + "/sync/push", token_b_, OneChange("b")).first,
            200);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  stop = true;  // the next ping ends the reader
  reader.join();
  EXPECT_NE(seen.find(": connected"), std::string::npos);
  EXPECT_NE(seen.find(": ping"), std::string::npos);
  // On a new app A's push is change 1 and B's is change 2. The stream belongs to A, so cursor 1
  // must not appear and cursor 2 must.
  EXPECT_EQ(seen.find("{\"cursor\":1}"), std::string::npos) << seen;
  EXPECT_NE(seen.find("event: change\ndata: {\"cursor\":2}\n\n"),
            std::string::npos)
      << seen;
}

TEST_F(SyncServiceTest, WhatItAnsweredForOutlivesARestart) {
  const std::string app = std::string("/v1/apps/") + kApp;
  // Kept as a string so that the second push repeats the same changeUuid. A new call to OneChange
  // would make a different change.
  const std::string body = OneChange("kept");
  auto first = Call("POST", app + "/sync/push", token_a_, body);
  ASSERT_EQ(first.first, 200);
  auto digest = Call("GET", app + "/sync/digest", token_a_);
  // The old server is shut down and destroyed before Start opens the same folder, so the new one
  // can know only what was stored there.
  server_->Shutdown(std::chrono::milliseconds(200));
  server_.reset();
  Start();
  // server_ was reset above, so if Start failed it is still null and the calls below would go
  // through a null pointer.
  ASSERT_FALSE(HasFatalFailure());
  // The token is the one from before the restart, so this also shows that the sign-in outlived it.
  EXPECT_EQ(Call("GET", app + "/sync/digest", token_a_).second, digest.second);
  // The same change sent again gets the verdict it had, as already done.
  auto again = Call("POST", app + "/sync/push", token_a_, body);
  EXPECT_NE(again.second.find(R"("status":"already_processed")"),
            std::string::npos)
      << again.second;
  // Sequence 1 is the place the change took the first time; the repeat did not get a new one.
  EXPECT_NE(again.second.find(R"("serverSeq":1)"), std::string::npos);
}

// Two devices that change a record from the same version the same way have
// nothing to settle: the second change is taken as the head, and only changes
// that differ open a conflict.
TEST_F(SyncServiceTest, EqualChangesFromOneVersionAreNoConflict) {
  const std::string app = std::string("/v1/apps/") + kApp;
  // first is A's edit and second is B's, both made from one base revision. status is the verdict
  // expected for B's push; A's, which comes first, is accepted in every case.
  struct Case {
    std::string name;
    std::function<void(model::Document&)> first, second;
    std::string status;
  };
  // Reads the clock at each call, so the two deletions of a case may carry different times and
  // must still count as equal.
  auto deleted = [](model::Document& d) { d.deleted_at = Now(); };
  auto titled = [](std::string t) {
    return [t](model::Document& d) { d.title = t; };
  };
  // Builds the number from its text, so that the table can give two spellings of one value, such
  // as 5 and 5.0.
  auto amount = [](std::string text) {
    return [text](model::Document& d) {
      d.payload->Set("amount", *json::Value::NumberFromText(text));
    };
  };
  const Case cases[] = {
      {"both deleted it", deleted, deleted, "accepted"},
      {"both gave it one title", titled("Done"), titled("Done"), "accepted"},
      {"5 and 5.0 are one number", amount("5"), amount("5.0"), "accepted"},
      {"one deleted it, one edited it", deleted, titled("Edited"), "conflict"},
      {"two titles", titled("One"), titled("Two"), "conflict"},
      {"one title, one amount", titled("One"), amount("7"), "conflict"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new record for each case, so that no case starts from another's conflict. The variable
    // does not hide the namespace: in base::NewUUID the name before the colons is looked up among
    // namespaces and types only.
    model::Document base = NewRecord("Job", "n");
    ASSERT_EQ(Call("POST", app + "/sync/push", token_a_,
                   PushOf({ChangeOf(base, "create", "")}))
                  .first,
              200);
    // Copies the base, gives the copy its own revision id and then edits it. Two equal edits
    // therefore still differ in revision id, which lets the head check below tell them apart.
    auto next = [&](const std::function<void(model::Document&)>& edit) {
      model::Document d = base;
      d.revision_id = base::NewUUID();
      edit(d);
      return d;
    };
    const model::Document first = next(c.first);
    const model::Document second = next(c.second);
    // A delete is known by its deletion time, so the op sent always agrees with the document
    // beside it.
    auto op = [](const model::Document& d) {
      return d.deleted_at ? "delete" : "update";
    };
    auto a = Call("POST", app + "/sync/push", token_a_,
                  PushOf({ChangeOf(first, op(first), base.revision_id)}));
    ASSERT_NE(a.second.find(R"("status":"accepted")"), std::string::npos)
        << a.second;
    // B still names the base revision, though A's change has replaced it as the head. This is what
    // makes the server compare the two edits.
    auto b = Call("POST", app + "/sync/push", token_b_,
                  PushOf({ChangeOf(second, op(second), base.revision_id)}));
    ASSERT_EQ(b.first, 200);
    EXPECT_NE(b.second.find(R"("status":")" + c.status + "\""),
              std::string::npos)
        << b.second;
    // The range is wide enough to take in the records of earlier cases too, so the loop picks out
    // this case's head by its document id.
    auto heads = server_->sync_store().HeadsIn(kApp, 0, 1 << 30);
    ASSERT_TRUE(heads.has_value());
    std::string head;
    for (const HeadAccess& h : *heads) {
      if (h.doc_uuid == base.uuid) head = h.revision_uuid;
    }
    // An accepted second change becomes the head even though it equals the first. In a conflict
    // the head stays with A's change.
    EXPECT_EQ(head,
              c.status == "accepted" ? second.revision_id : first.revision_id);
  }
}

// Pages of large records: each stops before its byte budget (its first
// record always goes), and a record too large for any answer comes as a
// notice that names it, to those who may read it.
class SyncPagesTest : public SyncServiceTest {
 protected:
  SyncPagesTest() {
    // The page budget is 1,048,576 bytes and the answer cap 2,097,152. The test's 3,000,000-byte
    // note is past the cap by itself, while its 300,000-byte notes are well below the budget.
    options_.sync_page_bytes = 1 << 20;
    options_.sync_answer_cap = 2 << 20;
  }
};

TEST_F(SyncPagesTest, PagesStopBeforeTheirBudgetAndOversizeRecordsAreNamed) {
  const std::string app = std::string("/v1/apps/") + kApp;
  // Three such notes come to 900,000 bytes and fit in a page; a fourth would make 1,200,000 and
  // pass the budget.
  const std::string note(300'000, 'n');
  std::vector<std::string> changes;
  for (int i = 0; i < 6; ++i)
    changes.push_back(
        ChangeOf(NewRecord("r" + std::to_string(i), note), "create", ""));
  // Only the fixture's account may read this one. Its devices should get the notice, and the
  // editor added later should not.
  model::Document big = NewRecord("big", std::string(3'000'000, 'b'),
                                  std::vector<std::string>{"user:" + account_});
  changes.push_back(ChangeOf(big, "create", ""));
  changes.push_back(ChangeOf(NewRecord("small", "s"), "create", ""));
  ASSERT_EQ(Call("POST", app + "/sync/push", token_a_, PushOf(changes)).first,
            200);
  const std::string big_doc = big.uuid;
  // The size the notice must report is that of the canonical text, not of the note alone.
  const int64_t big_bytes =
      static_cast<int64_t>(model::CanonicalJSON(big)->size());

  // A page over its budget holds one record, of at most the record cap.
  auto check_page = [](const std::string& text, size_t records_in_page) {
    if (records_in_page > 1) {
      EXPECT_LE(text.size(), size_t{1 << 20} + 4096) << records_in_page;
    }
    EXPECT_LT(text.size(), size_t{2} << 20);
  };

  // The two ways a device reads records: the path to ask and the field that holds the list in its
  // answer. Both go through the same loop and must yield the same titles.
  struct Way {
    std::string name, path, list;
  };
  const Way ways[] = {{"pull", "/sync/pull", "changes"},
                      {"download", "/bootstrap", "documents"}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    std::vector<std::string> titles;
    std::optional<json::Value> notice;
    int64_t after = 0;
    int pages = 0;
    // The limit of 20 ends the loop if the cursor never settles. The break skips the increment, so
    // pages counts the answers before the last one.
    for (; pages < 20; ++pages) {
      auto [status, text] = Call(
          "GET",
          app + way.path + "?after=" + std::to_string(after) + "&limit=500",
          token_a_);
      ASSERT_EQ(status, 200) << text;
      auto answer = json::Parse(text);
      ASSERT_TRUE(answer.has_value());
      const auto& list = answer->Find(way.list)->as_array();
      check_page(text, list.size());
      for (const json::Value& c : list) {
        // A notice has its title at the top level and is not read through a snapshot. The marker
        // keeps its place in titles, so the order check covers it too.
        if (c.Find("kind")->as_string() == "too_large") {
          notice = c;
          titles.push_back("<too large>");
          continue;
        }
        titles.push_back(
            c.Find("revision")->Find("snapshot")->Find("title")->as_string());
      }
      const int64_t cursor = *answer->Find("cursor")->GetInt64();
      const json::Value* done = answer->Find("done");
      // If the answer has a done field, that decides. Otherwise the end is a page that leaves the
      // cursor where it was.
      if (done != nullptr ? done->as_bool() : cursor == after) break;
      after = cursor;
    }
    EXPECT_GE(pages, 3) << "1 MiB pages of 300 KB records";
    EXPECT_EQ(titles, (std::vector<std::string>{"r0", "r1", "r2", "r3", "r4",
                                                "r5", "<too large>", "small"}));
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->Find("docUuid")->as_string(), big_doc);
    EXPECT_EQ(notice->Find("title")->as_string(), "big");
    EXPECT_EQ(notice->Find("bytes")->GetInt64(), big_bytes);
  }

  // An editor who may not read the large record is told of its removal,
  // never of its title.
  const std::string editor = base::NewUUID();
  ASSERT_TRUE(
      server_->store()
          .CreateAccount({editor, "e@example.org", "E", "", "", true, Now()})
          .has_value());
  // Membership gives the editor the app, but the large record's reader list names only the owner's
  // account.
  ASSERT_TRUE(server_->sync_store().SetMember(kApp, editor, "editor"));
  const std::string token_e = SignIn(base::NewUUID(), editor);
  std::string seen;
  int64_t after = 0;
  for (int i = 0; i < 20; ++i) {
    auto [status, text] =
        Call("GET", app + "/sync/pull?after=" + std::to_string(after), token_e);
    ASSERT_EQ(status, 200) << text;
    // Every page is gathered into one text, so the checks below cover the whole pull and a title
    // leaked on any page is found.
    seen += text;
    const int64_t cursor = *json::Parse(text)->Find("cursor")->GetInt64();
    if (cursor == after) break;
    after = cursor;
  }
  EXPECT_EQ(seen.find("too_large"), std::string::npos);
  EXPECT_EQ(seen.find("\"big\""), std::string::npos);
  // The large record was pushed seventh, after r0 to r5, so its removal has to stand at sequence
  // 7.
  EXPECT_NE(
      seen.find(R"({"kind":"access_removal","seq":7,"docUuid":")" + big_doc),
      std::string::npos);

  // Its deletion, as large, goes as a plain deletion: a device needs none
  // of a deleted record's content.
  model::Document gone = big;
  const std::string base = gone.revision_id;
  gone.revision_id = base::NewUUID();
  gone.deleted_at = Now();
  ASSERT_EQ(Call("POST", app + "/sync/push", token_a_,
                 PushOf({ChangeOf(gone, "delete", base)}))
                .first,
            200);
  // The first push took sequences 1 to 8, so pulling after 8 starts at the deletion, which is 9.
  auto [status, text] = Call("GET", app + "/sync/pull?after=8", token_a_);
  ASSERT_EQ(status, 200);
  // The closing brace right after the revision id is part of the match: it shows that the entry
  // carries no snapshot or title.
  EXPECT_NE(text.find(R"({"kind":"delete","seq":9,"docUuid":")" + big_doc +
                      R"(","revisionUuid":")" + gone.revision_id + "\"}"),
            std::string::npos)
      << text;
}

// A lowering of access is logged in entries of at most 200 records and, past
// an entry's first record, 8 MiB of them, so that what one entry sends a
// device fits in one page.
TEST(SyncStoreTest, AccessEntriesSpanRecordsByCountAndBytes) {
  struct Case {
    std::string name;
    int records;
    size_t bytes;
    size_t entries;
  };
  // At 200 records an entry, 201 need two. With 8 MiB being 8,388,608 bytes, two notes of
  // 3,000,000 fit and a third would make 9,000,000, so five records split 2, 2 and 1. One record
  // of 9,000,000 is over the budget but goes as its entry's first.
  const Case cases[] = {
      {"a few small records", 3, 100, 1},
      {"one more than an entry counts", 201, 100, 2},
      {"records of 3 MB, two to an entry", 5, 3'000'000, 3},
      {"one record over the budget alone", 1, 9'000'000, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A new folder for each case makes the sequence numbers start at 1 again, which the checks
    // below rely on.
    Folder dir;
    auto store = OpenSqliteSyncStore(dir.path());
    ASSERT_TRUE(store.has_value()) << store.error().message();
    // The store is called directly, with no server to work out who is asking, so the test fills in
    // the caller and its owner role by hand.
    Caller owner;
    owner.account_uuid = "owner";
    owner.device_uuid = "device";
    owner.identity = security::NewIdentity("owner", "device", {}, {});
    owner.identity.role = "owner";
    std::vector<IncomingChange> changes;
    for (int i = 0; i < k.records; ++i) {
      model::Document d;
      d.uuid = base::NewUUID();
      d.app_uuid = kApp;
      d.type = "task";
      d.revision_id = base::NewUUID();
      d.payload =
          json::Object{{"notes", json::Value(std::string(k.bytes, 'n'))}};
      IncomingChange c;
      c.change_uuid = base::NewUUID();
      c.op = "create";
      c.doc_uuid = d.uuid;
      c.revision_uuid = d.revision_id;
      c.type = "task";
      c.snapshot = *model::CanonicalJSON(d);
      c.snapshot_hash = base::Sha256Hex(c.snapshot);
      changes.push_back(std::move(c));
    }
    ASSERT_TRUE((*store)->Push(kApp, owner, changes, Now()).has_value());
    auto last = (*store)->LogAccessChange(kApp, {"user:someone"});
    ASSERT_TRUE(last.has_value()) << last.error().message();
    // The pushed records hold sequences 1 to k.records, so reading after k.records returns just
    // the access entries.
    auto page = (*store)->Changes(kApp, k.records, {.count = 500});
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->changes.size(), k.entries);
    // Each entry must begin one past the end of the one before. For 201 records, spans 1 to 200
    // and 201 to 201 would leave next at 202, which is the record count plus one.
    int64_t next = 1;
    for (const LoggedChange& e : page->changes) {
      EXPECT_EQ(e.kind, "access");
      EXPECT_EQ(e.from_pos, next) << "entries follow on without a gap";
      next = e.to_pos + 1;
    }
    EXPECT_EQ(next, k.records + 1) << "every record is in an entry";
  }
}

// A "sync.db" written before access entries could log a raise opens: its
// entries still read as lowerings, and a raise logged now keeps how each
// person stood before it.
TEST(SyncStoreTest, AFileFromBeforeRaisesTakesThem) {
  Folder dir;
  const std::string doc = base::NewUUID();
  {
    // The first store is closed and out of scope before the file is opened as a plain database, so
    // the two never have it open together.
    auto store = OpenSqliteSyncStore(dir.path());
    ASSERT_TRUE(store.has_value()) << store.error().message();
    model::Document d;
    d.uuid = doc;
    d.app_uuid = kApp;
    d.type = "task";
    d.revision_id = base::NewUUID();
    d.payload = json::Object{};
    IncomingChange c;
    c.change_uuid = base::NewUUID();
    c.op = "create";
    c.doc_uuid = doc;
    c.revision_uuid = d.revision_id;
    c.type = "task";
    c.snapshot = *model::CanonicalJSON(d);
    c.snapshot_hash = base::Sha256Hex(c.snapshot);
    Caller owner;
    owner.identity.role = "owner";
    ASSERT_TRUE((*store)->Push(kApp, owner, {c}, 1).has_value());
    // Logs a lowering as sequence 2, after the record at 1. It is written while the column is
    // still there and must read the same once the column has been dropped.
    ASSERT_TRUE((*store)->LogAccessChange(kApp, {"user:x"}).has_value());
    ASSERT_TRUE((*store)->Close().has_value());
  }
  {
    // With create off, a wrong path fails here and does not quietly make a new empty database.
    auto db = appdb::OpenDatabase(dir.path() + "/" + kSyncDatabaseFile, {},
                                  /*create=*/false);
    ASSERT_TRUE(db.has_value());
    // Dropping the column gives the table its earlier shape, so the next open has to cope with a
    // file that lacks it.
    ASSERT_TRUE((*db)
                    ->Exec("ALTER TABLE sync_access_sweeps DROP COLUMN raised")
                    .has_value());
    ASSERT_TRUE((*db)->Close().has_value());
  }
  auto store = OpenSqliteSyncStore(dir.path());
  ASSERT_TRUE(store.has_value()) << store.error().message();
  // How the person stood before the raise: already with access, as a reader, with these two
  // identities. The checks at the end expect all of it back unchanged.
  AccessBefore bea{"bea", true, "reader", {"user:bea", "role:reader"}};
  ASSERT_TRUE((*store)->LogAccessRaise(kApp, {bea}).has_value());
  auto page = (*store)->Changes(kApp, 0, {.count = 10});
  ASSERT_TRUE(page.has_value()) << page.error().message();
  // The record, the lowering and the raise, in that order. This is an ASSERT because the lines
  // below index into the list.
  ASSERT_EQ(page->changes.size(), 3u);
  const LoggedChange& lowered = page->changes[1];
  EXPECT_EQ(lowered.kind, "access");
  EXPECT_EQ(lowered.principals, std::vector<std::string>{"user:x"});
  // An empty raised list is what tells a lowering from a raise, since both have the kind "access".
  EXPECT_TRUE(lowered.raised.empty());
  const LoggedChange& raised = page->changes[2];
  EXPECT_EQ(raised.kind, "access");
  // The entry names only the person. The role identity is kept in the raised list and must not
  // widen who the entry is about.
  EXPECT_EQ(raised.principals, std::vector<std::string>{"user:bea"});
  ASSERT_EQ(raised.raised.size(), 1u);
  EXPECT_EQ(raised.raised[0].account_uuid, "bea");
  EXPECT_TRUE(raised.raised[0].had_access);
  EXPECT_EQ(raised.raised[0].role, "reader");
  EXPECT_EQ(raised.raised[0].identities, bea.identities);
  // The span logged with the raise must lead back to the one record pushed before the file was
  // changed.
  auto heads = (*store)->HeadsIn(kApp, raised.from_pos, raised.to_pos);
  ASSERT_TRUE(heads.has_value());
  ASSERT_EQ(heads->size(), 1u);
  EXPECT_EQ((*heads)[0].doc_uuid, doc);
}

}  // namespace
}  // namespace orvane::hosted
