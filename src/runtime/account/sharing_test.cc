// Moving apps between devices and the account, and sharing them, through the
// endpoints the page uses, with programs on profiles of their own and the
// local account server: adoption on request and in the background, the
// upload sweep, the copy into a new hosted app, sharing, joining, members,
// groups and a reader's refusals, and the removal and restore of a local
// copy, which never deletes what the server has not received.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "attachments/store.h"
#include "model/attachment.h"
#include "runtime/account/account_apps.h"
#include "runtime/syncdriver/programs_test_util.h"

namespace orvane::runtime {
namespace {

using testing::Eventually;
using testing::Program;
using testing::Str;

const json::Array& Arr(const json::Value& v, std::string_view key) {
  static const json::Array kNone;
  const json::Value* m = v.Find(key);
  return m && m->is_array() ? m->as_array() : kNone;
}

class SharingProgramsTest : public testing::ProgramsTest {
 protected:
  // A new account, signed in on `p` (its first device).
  void SignUp(Program& p, const std::string& email) {
    auto a = p.SignIn(origin_, email, true);
    ASSERT_EQ(a.status, 201) << json::WriteCompact(a.body);
  }
  // Another device of the account of `approver`.
  void AddDevice(Program& p, const std::string& email, Program& approver) {
    auto a = p.SignIn(origin_, email, false);
    ASSERT_EQ(a.status, 200) << json::WriteCompact(a.body);
    auto ok = approver.Post("/api/account/devices/" + p.device() + "/approve",
                            json::Object{});
    ASSERT_EQ(ok.status, 200) << json::WriteCompact(ok.body);
  }
  std::string NewApp(Program& p, const std::string& name) {
    auto made = p.Post("/api/apps", json::Object{{"name", json::Value(name)}});
    EXPECT_EQ(made.status, 201) << json::WriteCompact(made.body);
    return Str(made.body, "uuid");
  }
  // Writes on `p` one task of `app` per title, read by its readers (none:
  // everyone); title -> record.
  std::map<std::string, std::string> AddTasks(
      Program& p, const std::string& app,
      const std::vector<std::pair<std::string, model::IdentityList>>& tasks) {
    std::map<std::string, std::string> docs;
    auto opened = p.rt().OpenApp(app);
    EXPECT_TRUE(opened.has_value());
    if (!opened) return docs;
    for (const auto& [title, readers] : tasks) {
      model::Document d;
      d.app_uuid = app;
      d.type = "task";
      d.title = title;
      d.payload = json::Object{};
      d.security.readers = readers;
      EXPECT_TRUE((*opened)->store->Create(d).has_value()) << title;
      docs[title] = d.uuid;
    }
    return docs;
  }
  // An app made on the device alone, as before any sign-in.
  std::string DeviceOnlyApp(Program& p, const std::string& name) {
    CreateOptions o;
    o.name = name;
    o.standalone = true;
    o.seed_application = true;
    auto app = p.rt().CreateApp(o);
    EXPECT_TRUE(app.has_value()) << app.error().message();
    return app ? (*app)->uuid : "";
  }
  std::string NewRecord(Program& p, const std::string& app,
                        const std::string& title) {
    auto made = p.Post("/api/apps/" + app + "/docs",
                       json::Object{{"type", json::Value("task")},
                                    {"title", json::Value(title)}});
    EXPECT_EQ(made.status, 201) << json::WriteCompact(made.body);
    return Str(*made.body.Find("doc"), "uuid");
  }
  std::string Title(Program& p, const std::string& app,
                    const std::string& doc) {
    auto got = p.Call("GET", "/api/apps/" + app + "/docs/" + doc);
    const json::Value* d = got.body.Find("doc");
    return got.status == 200 && d ? Str(*d, "title") : "";
  }
  // Stores a file on the record as the upload endpoint does; its UUID.
  std::string AttachFile(Program& p, const std::string& app,
                         const std::string& doc, const std::string& name) {
    auto opened = p.rt().OpenApp(app);
    EXPECT_TRUE(opened.has_value());
    auto& a = *opened;
    attachments::LocalStore files =
        attachments::NewLocalStore(a->db, a->CurrentIdentity());
    struct Body : attachments::ContentSource {
      std::string data = std::string(1000, 'f');
      size_t at = 0;
      base::Result<size_t> Read(char* buf, size_t n) override {
        const size_t k = std::min(n, data.size() - at);
        std::memcpy(buf, data.data() + at, k);
        at += k;
        return k;
      }
    } body;
    auto att = files.Put(doc, name, "text/plain", body,
                         a->CurrentIdentity().user_uuid);
    EXPECT_TRUE(att.has_value()) << att.error().message();
    model::AttachmentRef ref;
    ref.uuid = att->uuid;
    ref.filename = name;
    ref.size = att->size;
    ref.sha256 = att->sha256;
    auto head = a->store->Get(doc);
    head->meta =
        model::WithAttachmentRef(head->meta ? &*head->meta : nullptr, ref);
    const std::string base = head->revision_id;
    EXPECT_TRUE(a->store->Update(*head, base).has_value());
    return att->uuid;
  }
  // Scripts nothing more for this kind of request.
  void ClearFault(std::string_view kind) { hosted_->Script(kind, {}, 0); }
};

TEST_F(SharingProgramsTest, AdoptionBringsTheAccountsAppsOnce) {
  Program& a = NewProgram("a");
  SignUp(a, "ann@example.org");
  const std::string jobs = NewApp(a, "Jobs");
  const std::string crew = NewApp(a, "Crew");
  const std::string doc = NewRecord(a, jobs, "Paint the fence");
  ASSERT_EQ(a.Post("/api/apps/" + jobs + "/sync", json::Object{}).status, 200);

  // On request: every app, then none the second time.
  Program& b = NewProgram("b");
  AddDevice(b, "ann@example.org", a);
  auto first = b.Post("/api/account/adopt", json::Object{});
  ASSERT_EQ(first.status, 200) << json::WriteCompact(first.body);
  EXPECT_EQ(first.body.Find("adoptedCount")->GetInt64(), 2);
  ASSERT_EQ(Arr(first.body, "adopted").size(), 2u);
  EXPECT_EQ(Str(Arr(first.body, "adopted")[0], "uuid"), jobs);
  EXPECT_EQ(Str(Arr(first.body, "adopted")[0], "status"), "adopted");
  EXPECT_EQ(Title(b, jobs, doc), "Paint the fence");
  auto again = b.Call("POST", "/api/account/adopt");
  EXPECT_EQ(again.body.Find("adoptedCount")->GetInt64(), 0);
  for (const json::Value& r : Arr(again.body, "adopted"))
    EXPECT_EQ(Str(r, "status"), "already");

  // In the background: both apps arrive at once, the first download is held,
  // and a second start finds the task running.
  Program& c = NewProgram("c");
  AddDevice(c, "ann@example.org", a);
  hosted_->Script("bootstrap", {.hold = true}, 1);
  const int downloads = hosted_->Count("bootstrap");
  auto started =
      c.Post("/api/account/adopt", json::Object{{"async", json::Value(true)}});
  EXPECT_EQ(started.body.Find("adopting")->GetBool(), true);
  ASSERT_TRUE(
      Eventually([&] { return hosted_->Count("bootstrap") > downloads; }));
  auto twice =
      c.Post("/api/account/adopt", json::Object{{"async", json::Value(true)}});
  EXPECT_EQ(twice.body.Find("adopting")->GetBool(), false);
  auto list = c.Call("GET", "/api/apps");
  EXPECT_EQ(list.body.Find("adopting")->GetBool(), true);
  ASSERT_EQ(Arr(list.body, "arriving").size(), 2u);
  EXPECT_EQ(Str(Arr(list.body, "arriving")[0], "uuid"), jobs);
  EXPECT_EQ(Str(Arr(list.body, "arriving")[1], "uuid"), crew);
  EXPECT_TRUE(Arr(list.body, "apps").empty());
  hosted_->ReleaseHeld();
  ASSERT_TRUE(Eventually([&] {
    auto l = c.Call("GET", "/api/apps");
    return !l.body.Find("adopting")->GetBool().value_or(true) &&
           Arr(l.body, "arriving").empty() && Arr(l.body, "apps").size() == 2;
  }));

  // A download that fails stays arriving with its error and leaves nothing
  // behind; the other app still lands.
  Program& d = NewProgram("d");
  AddDevice(d, "ann@example.org", a);
  hosted_->Script("bootstrap", {.status = 503}, 1);
  d.Post("/api/account/adopt", json::Object{{"async", json::Value(true)}});
  ASSERT_TRUE(Eventually([&] {
    return !d.Call("GET", "/api/apps")
                .body.Find("adopting")
                ->GetBool()
                .value_or(true);
  }));
  auto after = d.Call("GET", "/api/apps");
  ASSERT_EQ(Arr(after.body, "arriving").size(), 1u);
  EXPECT_EQ(Str(Arr(after.body, "arriving")[0], "uuid"), jobs);
  EXPECT_TRUE(Str(Arr(after.body, "arriving")[0], "error")
                  .starts_with("initial download failed: "))
      << json::WriteCompact(after.body);
  ASSERT_EQ(Arr(after.body, "apps").size(), 1u);
  EXPECT_FALSE(d.rt().Profile().App(jobs).has_value());
  EXPECT_FALSE(
      std::filesystem::exists(dir_.path() + "/d/apps/" + jobs + ".db"));
}

TEST_F(SharingProgramsTest, DeviceOnlyAppsGoIntoTheAccountInPlaceOrAsACopy) {
  Program& a = NewProgram("a");
  SignUp(a, "ann@example.org");
  // The server cannot take the app now: it stays on the device, marked, and
  // the sweep keeps trying.
  hosted_->Script("create-app", {.status = 503}, 1000);
  auto made = a.Post("/api/apps", json::Object{{"name", json::Value("Field")}});
  ASSERT_EQ(made.status, 201);
  ASSERT_NE(made.body.Find("hostedError"), nullptr);
  const std::string field = Str(made.body, "uuid");
  const std::string doc = NewRecord(a, field, "Before the upload");
  EXPECT_TRUE(a.rt().Profile().App(field)->upload_pending);

  ClearFault("create-app");
  a.rt().StartUploadSweep(origin_);  // wakes the waiting sweep
  ASSERT_TRUE(Eventually([&] {
    auto reg = a.rt().Profile().App(field);
    return reg && reg->server_origin == origin_ && !reg->upload_pending;
  }));
  auto detail = a.Call("GET", "/api/apps/" + field);
  EXPECT_EQ(detail.body.Find("standalone")->GetBool(), false);
  EXPECT_EQ(Str(detail.body, "uuid"), field);  // in place
  ASSERT_EQ(a.Post("/api/apps/" + field + "/sync", json::Object{}).status, 200);
  auto check = a.Call("GET", "/api/apps/" + field + "/verify");
  EXPECT_EQ(check.body.Find("match")->GetBool(), true)
      << json::WriteCompact(check.body);

  // An identifier another account holds: the sweep gives up on it at once,
  // and a backup on request copies the app into a new hosted app.
  const std::string other = base::NewUUID();
  ASSERT_TRUE(
      hosted_->store()
          .CreateAccount({other, "zed@example.org", "Zed", "", "", true, 0})
          .has_value());
  const std::string taken = DeviceOnlyApp(a, "Shop");
  ASSERT_TRUE(hosted_->store()
                  .CreateApp({taken, other, "Zed's", "", ""}, 0)
                  .has_value());
  ASSERT_TRUE(a.rt().Profile().SetAppUploadPending(taken, true).has_value());
  a.rt().StartUploadSweep(origin_);
  ASSERT_TRUE(
      Eventually([&] { return !a.rt().Profile().App(taken)->upload_pending; }));
  EXPECT_TRUE(a.rt().Profile().App(taken)->server_origin.empty());

  const std::string kept = NewRecord(a, taken, "Kept in the copy");
  const std::string gone = NewRecord(a, taken, "Thrown away");
  ASSERT_EQ(
      a.Call("DELETE",
             "/api/apps/" + taken + "/docs/" + gone + "?baseRevision=" +
                 Str(*a.Call("GET", "/api/apps/" + taken + "/docs/" + gone)
                          .body.Find("doc"),
                     "revisionId"))
          .status,
      200);
  const std::string file = AttachFile(a, taken, kept, "plan.txt");
  auto backed = a.Post("/api/apps/" + taken + "/backup", json::Object{});
  ASSERT_EQ(backed.status, 200) << json::WriteCompact(backed.body);
  const std::string copy = Str(backed.body, "uuid");
  EXPECT_NE(copy, taken);
  EXPECT_EQ(Str(*backed.body.Find("manifest"), "serverOrigin"), origin_);
  // Same record and file identifiers; the trashed record is not copied; the
  // copy fired no workflow and the server has every record.
  EXPECT_EQ(Title(a, copy, kept), "Kept in the copy");
  EXPECT_EQ(a.Call("GET", "/api/apps/" + copy + "/docs/" + gone).status, 404);
  auto opened = a.rt().OpenApp(copy);
  ASSERT_TRUE(opened.has_value());
  auto att = (*opened)->db->QueryRow(
      "SELECT state FROM attachments WHERE attachment_uuid = ?", file);
  ASSERT_TRUE(att.has_value() && att->has_value());
  EXPECT_EQ((**att).Text(0), "complete");
  auto queued = (*opened)->db->QueryRow("SELECT count(*) FROM workflow_queue");
  EXPECT_EQ((**queued).Int64(0), 0);
  ASSERT_TRUE(Eventually([&] {
    auto v = a.Call("GET", "/api/apps/" + copy + "/verify");
    return v.body.Find("match") && *v.body.Find("match")->GetBool();
  }));
  // The old app stays readable, trash and all, under another name.
  auto old = a.rt().Profile().App(taken);
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->name, "Shop (before sharing)");
  EXPECT_FALSE(old->upload_pending);
  auto trash = a.Call("GET", "/api/apps/" + taken + "/trash");
  EXPECT_NE(json::WriteCompact(trash.body).find(gone), std::string::npos);
  // Backing up an app that is in the account already is refused.
  EXPECT_EQ(a.Post("/api/apps/" + copy + "/backup", json::Object{}).status,
            409);
}

TEST_F(SharingProgramsTest, ShareJoinMembersGroupsAndAReader) {
  Program& a = NewProgram("a");
  SignUp(a, "ann@example.org");
  Program& b = NewProgram("b");
  SignUp(b, "bea@example.org");
  const std::string crew = DeviceOnlyApp(a, "Crew");

  auto bad = a.Post(
      "/api/apps/" + crew + "/share",
      json::Object{{"emails", json::Array{}}, {"role", json::Value("Editor")}});
  EXPECT_EQ(bad.status, 422);
  auto shared = a.Post(
      "/api/apps/" + crew + "/share",
      json::Object{{"emails", json::Array{json::Value(" Bea@Example.ORG "),
                                          json::Value("")}},
                   {"role", json::Value("")}});
  ASSERT_EQ(shared.status, 200) << json::WriteCompact(shared.body);
  EXPECT_EQ(shared.body.Find("converted")->GetBool(), true);
  EXPECT_EQ(Str(shared.body, "appUuid"), crew);
  ASSERT_EQ(Arr(shared.body, "results").size(), 1u);
  const json::Value& invite = Arr(shared.body, "results")[0];
  EXPECT_EQ(Str(invite, "email"), "bea@example.org");
  EXPECT_EQ(Str(invite, "role"), "editor");
  const std::string token = Str(invite, "token");
  ASSERT_FALSE(token.empty());
  auto second = a.Post("/api/apps/" + crew + "/share",
                       json::Object{{"emails", json::Array{}}});
  EXPECT_EQ(second.body.Find("converted")->GetBool(), false);
  EXPECT_TRUE(Arr(second.body, "results").empty());
  const std::string hidden = NewRecord(a, crew, "Visible to all");
  ASSERT_EQ(a.Post("/api/apps/" + crew + "/sync", json::Object{}).status, 200);

  struct Join {
    std::string name;
    json::Object body;
    int status;
    std::string error;
  };
  for (const Join& j : std::vector<Join>{
           {"neither token nor app",
            {},
            422,
            "an invitation token or an appUuid is required"},
           {"an insecure server",
            {{"serverOrigin", json::Value("http://example.com")}},
            422,
            "refusing an insecure http:// server address; use https"},
           {"a used-up token",
            {{"token", json::Value(std::string(64, 'a'))}},
            404,
            ""},
       }) {
    auto r = b.Post("/api/apps/join", json::Value(j.body));
    EXPECT_EQ(r.status, j.status) << j.name;
    if (!j.error.empty()) {
      EXPECT_EQ(Str(r.body, "error"), j.error) << j.name;
    }
  }
  auto joined =
      b.Post("/api/apps/join",
             json::Object{{"serverOrigin", json::Value(origin_)},
                          {"token", json::Value("  " + token + " ")}});
  ASSERT_EQ(joined.status, 201) << json::WriteCompact(joined.body);
  EXPECT_EQ(Str(joined.body, "selfRole"), "editor");
  EXPECT_EQ(Title(b, crew, hidden), "Visible to all");
  auto rejoin =
      b.Post("/api/apps/join", json::Object{{"appUuid", json::Value(crew)}});
  EXPECT_EQ(rejoin.status, 200);

  // Members: the role vocabulary is checked first, the person or group is
  // required after the account checks; Bea becomes a reader.
  const std::string members = "/api/apps/" + crew + "/members";
  EXPECT_EQ(
      a.Post(members, json::Object{{"role", json::Value("admin")}}).status,
      422);
  auto nobody = a.Post(members, json::Object{{"role", json::Value("reader")}});
  EXPECT_EQ(nobody.status, 400);
  EXPECT_EQ(Str(nobody.body, "error"), "email or groupUuid is required");
  auto reader =
      a.Post(members, json::Object{{"email", json::Value("bea@example.org")},
                                   {"groupUuid", json::Value(base::NewUUID())},
                                   {"role", json::Value("reader")},
                                   {"appRole", json::Value("")}});
  ASSERT_EQ(reader.status, 200) << json::WriteCompact(reader.body);
  EXPECT_EQ(Str(reader.body, "principalType"), "user");  // the e-mail won
  auto listed = a.Call("GET", members);
  ASSERT_EQ(Arr(listed.body, "members").size(), 2u);
  EXPECT_EQ(Str(Arr(listed.body, "members")[0], "role"), "owner");
  const std::string bea = Str(Arr(listed.body, "members")[1], "principalUuid");

  // A reader's device learns its role and refuses to write.
  ASSERT_EQ(b.Post("/api/apps/" + crew + "/sync", json::Object{}).status, 200);
  EXPECT_EQ(Str(b.Call("GET", "/api/apps/" + crew).body, "selfRole"), "reader");
  auto write = b.Post("/api/apps/" + crew + "/docs",
                      json::Object{{"type", json::Value("task")},
                                   {"title", json::Value("Not allowed")}});
  EXPECT_EQ(write.status, 403) << json::WriteCompact(write.body);

  // Groups of the account.
  auto group =
      a.Post("/api/groups", json::Object{{"name", json::Value("Sales")}});
  ASSERT_EQ(group.status, 201) << json::WriteCompact(group.body);
  const std::string g = Str(group.body, "uuid");
  EXPECT_EQ(a.Post("/api/groups/" + g + "/members",
                   json::Object{{"email", json::Value("nobody@example.org")}})
                .status,
            404);
  EXPECT_EQ(a.Post("/api/groups/" + g + "/members",
                   json::Object{{"email", json::Value("bea@example.org")}})
                .status,
            201);
  auto listed_groups = a.Call("GET", "/api/groups");
  ASSERT_TRUE(listed_groups.body.is_array());
  EXPECT_EQ(listed_groups.body.as_array()[0].Find("memberCount")->GetInt64(),
            1);
  EXPECT_EQ(Arr(a.Call("GET", "/api/groups/" + g).body, "members").size(), 1u);
  EXPECT_EQ(b.Call("GET", "/api/groups/" + g).status, 404);
  auto removed_member =
      a.Call("DELETE", "/api/groups/" + g + "/members/" + bea);
  EXPECT_EQ(removed_member.status, 204);
  EXPECT_TRUE(removed_member.body.is_null());
  EXPECT_EQ(a.Call("DELETE", "/api/groups/" + g).status, 204);
  EXPECT_TRUE(a.Call("GET", "/api/groups").body.as_array().empty());

  // Removing Bea takes the app off her device at her next round.
  auto gone = a.Call("DELETE", members + "/" + bea);
  EXPECT_EQ(gone.body.Find("removed")->GetBool(), true);
  ASSERT_EQ(b.Post("/api/apps/" + crew + "/sync", json::Object{}).status, 200);
  ASSERT_TRUE(Eventually([&] { return !b.rt().Profile().App(crew); }));

  // A device never signed in has no account to ask.
  Program& c = NewProgram("c");
  const std::string lone = DeviceOnlyApp(c, "Lone");
  EXPECT_EQ(Str(c.Call("GET", "/api/groups").body, "error"),
            "connect a Orvane Forms account first — groups belong to your "
            "account");
  EXPECT_EQ(Str(c.Call("GET", "/api/apps/" + lone + "/members").body, "error"),
            "this app is not shared — connect an account and share it first");
  EXPECT_EQ(c.Post("/api/apps/" + lone + "/members",
                   json::Object{{"role", json::Value("admin")}})
                .status,
            422);
  EXPECT_EQ(c.Post("/api/apps/" + lone + "/backup", json::Object{}).status,
            400);
  EXPECT_EQ(c.Post("/api/account/adopt", json::Object{}).status, 400);
}

// Ann shares with Bea as a manager; Bea's device holds every record. When
// Ann lowers Bea's access, Bea's next round takes off her device exactly the
// records she may no longer read; removed from the app, she loses the app.
TEST_F(SharingProgramsTest, ALoweredAccessTakesRecordsOffTheMembersDevice) {
  Program& a = NewProgram("a");
  SignUp(a, "ann@example.org");
  Program& b = NewProgram("b");
  SignUp(b, "bea@example.org");
  const std::string bea_uuid = b.rt().HostedSession(origin_)->user_uuid;
  const std::string ann_uuid = a.rt().HostedSession(origin_)->user_uuid;
  struct Case {
    std::string name;
    json::Object change;            // the member change, empty: Bea is removed
    std::vector<std::string> kept;  // titles; none and gone: the app too
  };
  const Case cases[] = {
      {"manager to reader",
       {{"email", json::Value("bea@example.org")},
        {"role", json::Value("reader")}},
       {"for all", "for Bea"}},
      {"manager to editor with the data role",
       {{"email", json::Value("bea@example.org")},
        {"role", json::Value("editor")},
        {"appRole", json::Value("crew")}},
       {"for all", "for Bea", "for the crew"}},
      {"manager with a data role keeps everything",
       {{"email", json::Value("bea@example.org")},
        {"role", json::Value("manager")},
        {"appRole", json::Value("crew")}},
       {"for all", "for Bea", "for the crew", "for Ann"}},
      {"removed from the app", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string app = NewApp(a, c.name);
    // title -> record
    std::map<std::string, std::string> docs =
        AddTasks(a, app,
                 {{"for all", std::nullopt},
                  {"for Bea", std::vector<std::string>{"user:" + bea_uuid}},
                  {"for the crew", std::vector<std::string>{"role:crew"}},
                  {"for Ann", std::vector<std::string>{"user:" + ann_uuid}}});
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(a.Post("/api/apps/" + app + "/sync", json::Object{}).status, 200);
    const std::string members = "/api/apps/" + app + "/members";
    ASSERT_EQ(
        a.Post(members, json::Object{{"email", json::Value("bea@example.org")},
                                     {"role", json::Value("manager")}})
            .status,
        200);
    auto joined =
        b.Post("/api/apps/join", json::Object{{"appUuid", json::Value(app)}});
    ASSERT_EQ(joined.status, 201) << json::WriteCompact(joined.body);
    for (const auto& [title, doc] : docs) ASSERT_EQ(Title(b, app, doc), title);

    if (c.change.empty()) {
      auto listed = a.Call("GET", members);
      const std::string bea =
          Str(Arr(listed.body, "members")[1], "principalUuid");
      ASSERT_EQ(a.Call("DELETE", members + "/" + bea).status, 200);
    } else {
      ASSERT_EQ(a.Post(members, json::Value(c.change)).status, 200);
    }
    b.Post("/api/apps/" + app + "/sync", json::Object{});
    if (c.kept.empty()) {
      EXPECT_TRUE(Eventually([&] { return !b.rt().Profile().App(app); }));
      continue;
    }
    // What the device's file still holds, not what its pages show: the
    // page hides what the role may not read, the file must not keep it.
    auto held = [&] {
      std::vector<std::string> out;
      auto opened = b.rt().OpenApp(app);
      if (!opened) return out;
      for (const auto& [title, doc] : docs) {
        auto row = (*opened)->db->QueryRow(
            "SELECT (SELECT count(*) FROM docs WHERE doc_uuid = ?1) + (SELECT "
            "count(*) FROM document_revisions WHERE doc_uuid = ?1)",
            doc);
        if (row && *row && (*row)->Int64(0) > 0) out.push_back(title);
      }
      return out;
    };
    std::vector<std::string> want = c.kept;
    std::sort(want.begin(), want.end());
    EXPECT_TRUE(Eventually([&] { return held() == want; }));
    EXPECT_EQ(held(), want);
  }
}

// Ann shares with Bea as a reader of the crew's records; Bea's device holds
// what that lets her read. When Ann raises Bea's access, Bea's next round
// brings the records she may read now into her device's file, with no new
// download, no conflict and nothing waiting to be pushed, and still nothing
// she may not read.
TEST_F(SharingProgramsTest, ARaisedAccessBringsRecordsToTheMembersDevice) {
  Program& a = NewProgram("a");
  SignUp(a, "ann@example.org");
  Program& b = NewProgram("b");
  SignUp(b, "bea@example.org");
  const std::string bea_uuid = b.rt().HostedSession(origin_)->user_uuid;
  const std::string ann_uuid = a.rt().HostedSession(origin_)->user_uuid;
  struct Case {
    std::string name;
    json::Object change;
    std::vector<std::string> held;  // titles, after the raise
  };
  const Case cases[] = {
      {"to editor",
       {{"email", json::Value("bea@example.org")},
        {"role", json::Value("editor")},
        {"appRole", json::Value("crew")}},
       {"for all", "for Bea", "for the crew", "for editors"}},
      {"to another data role",
       {{"email", json::Value("bea@example.org")},
        {"role", json::Value("reader")},
        {"appRole", json::Value("office")}},
       {"for all", "for Bea", "for the office"}},
      {"to manager",
       {{"email", json::Value("bea@example.org")},
        {"role", json::Value("manager")}},
       {"for all", "for Bea", "for the crew", "for the office", "for editors",
        "for Ann"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string app = NewApp(a, c.name);
    // title -> record
    std::map<std::string, std::string> docs =
        AddTasks(a, app,
                 {{"for all", std::nullopt},
                  {"for Bea", std::vector<std::string>{"user:" + bea_uuid}},
                  {"for the crew", std::vector<std::string>{"role:crew"}},
                  {"for the office", std::vector<std::string>{"role:office"}},
                  {"for editors", std::vector<std::string>{"role:editor"}},
                  {"for Ann", std::vector<std::string>{"user:" + ann_uuid}}});
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(a.Post("/api/apps/" + app + "/sync", json::Object{}).status, 200);
    const std::string members = "/api/apps/" + app + "/members";
    ASSERT_EQ(
        a.Post(members, json::Object{{"email", json::Value("bea@example.org")},
                                     {"role", json::Value("reader")},
                                     {"appRole", json::Value("crew")}})
            .status,
        200);
    auto joined =
        b.Post("/api/apps/join", json::Object{{"appUuid", json::Value(app)}});
    ASSERT_EQ(joined.status, 201) << json::WriteCompact(joined.body);
    ASSERT_EQ(b.Post("/api/apps/" + app + "/sync", json::Object{}).status, 200);
    // What the device's file holds, whatever its pages show.
    auto count = [&](const std::string& sql) -> int64_t {
      auto opened = b.rt().OpenApp(app);
      if (!opened) return -1;
      auto row = (*opened)->db->QueryRow(sql);
      return row && *row ? (*row)->Int64(0) : -1;
    };
    auto held = [&] {
      std::vector<std::string> out;
      for (const auto& [title, doc] : docs) {
        if (count("SELECT count(*) FROM docs WHERE doc_uuid = '" + doc + "'") >
            0)
          out.push_back(title);
      }
      return out;
    };
    ASSERT_EQ(held(),
              (std::vector<std::string>{"for Bea", "for all", "for the crew"}));
    const int downloads = hosted_->Count("bootstrap");

    ASSERT_EQ(a.Post(members, json::Value(c.change)).status, 200);
    b.Post("/api/apps/" + app + "/sync", json::Object{});
    std::vector<std::string> want = c.held;
    std::sort(want.begin(), want.end());
    EXPECT_TRUE(Eventually([&] { return held() == want; }));
    EXPECT_EQ(held(), want);
    EXPECT_EQ(hosted_->Count("bootstrap"), downloads) << "downloaded again";
    EXPECT_EQ(count("SELECT count(*) FROM pending_changes"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM document_conflicts"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM docs WHERE conflict_state != ''"), 0);
    for (const std::string& title : want) {
      // One revision each: nothing came twice into a record's history.
      EXPECT_EQ(count("SELECT count(*) FROM document_revisions WHERE "
                      "doc_uuid = '" +
                      docs[title] + "'"),
                1)
          << title;
      // The records came whole: their pages show them.
      EXPECT_EQ(Title(b, app, docs[title]), title);
    }
  }
}

TEST_F(SharingProgramsTest, ALocalCopyGoesOnlyWhenTheServerHasEverything) {
  Program& a = NewProgram("a");
  SignUp(a, "ann@example.org");
  const std::string jobs = NewApp(a, "Jobs");
  const std::string local = "/api/apps/" + jobs + "/local";
  const std::string doc = NewRecord(a, jobs, "Kept");
  ASSERT_EQ(a.Post("/api/apps/" + jobs + "/sync", json::Object{}).status, 200);

  // A change the server refuses to take keeps the copy.
  hosted_->Script("sync-push", {.status = 503}, 1000);
  NewRecord(a, jobs, "Waiting");
  auto waiting = a.Call("DELETE", local);
  EXPECT_EQ(waiting.status, 409);
  EXPECT_EQ(Str(waiting.body, "error"),
            "“Jobs” has 1 change that has not reached the server yet. Sync "
            "it, then remove the local copy.");
  auto refused_delete = a.Call("DELETE", "/api/apps/" + jobs);
  EXPECT_EQ(Str(refused_delete.body, "error"),
            "“Jobs” has 1 change that has not reached the server yet. Sync "
            "it, then delete it from this device.");
  ClearFault("sync-push");

  // So does a file that cannot be sent; it is named.
  AttachFile(a, jobs, doc, "site plan.txt");
  hosted_->Script("att-meta", {.status = 503}, 1000);
  auto unsent = a.Call("DELETE", local);
  EXPECT_EQ(unsent.status, 409);
  EXPECT_EQ(Str(unsent.body, "error"),
            "“Jobs” has 1 file that has not reached the server yet: “site "
            "plan.txt”. Sync it, then remove the local copy.");
  EXPECT_TRUE(a.rt().Profile().App(jobs)->local);
  ClearFault("att-meta");

  auto removed = a.Call("DELETE", local);
  ASSERT_EQ(removed.status, 200) << json::WriteCompact(removed.body);
  EXPECT_EQ(Str(removed.body, "serverOrigin"), origin_);
  EXPECT_FALSE(
      std::filesystem::exists(dir_.path() + "/a/apps/" + jobs + ".db"));
  auto again = a.Call("DELETE", local);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body.Find("local")->GetBool(), false);
  EXPECT_EQ(again.body.Find("serverOrigin"), nullptr);
  auto list = a.Call("GET", "/api/apps");
  EXPECT_EQ(Arr(list.body, "apps")[0].Find("local")->GetBool(), false);

  // A download that fails leaves the app listed without a copy.
  hosted_->Script("bootstrap", {.status = 503}, 1);
  auto failed = a.Post(local, json::Object{});
  EXPECT_EQ(failed.status, 502);
  EXPECT_TRUE(Str(failed.body, "error").starts_with("initial download failed"))
      << json::WriteCompact(failed.body);
  ASSERT_TRUE(a.rt().Profile().App(jobs).has_value());
  EXPECT_FALSE(a.rt().Profile().App(jobs)->local);
  auto restored = a.Post(local, json::Object{});
  ASSERT_EQ(restored.status, 200) << json::WriteCompact(restored.body);
  EXPECT_EQ(restored.body.Find("local")->GetBool(), true);
  EXPECT_EQ(Title(a, jobs, doc), "Kept");
  auto once_more = a.Post(local, json::Object{});
  EXPECT_EQ(once_more.status, 200);
  EXPECT_EQ(once_more.body.as_object().size(), 2u);  // uuid and local only
  EXPECT_EQ(once_more.body.Find("local")->GetBool(), true);

  // An app that was never on a server keeps its only copy.
  const std::string lone = DeviceOnlyApp(a, "Lone");
  auto only = a.Call("DELETE", "/api/apps/" + lone + "/local");
  EXPECT_EQ(only.status, 409);
  EXPECT_EQ(Str(only.body, "error"),
            "“Lone” is stored only on this device — this is its only copy, so "
            "removing it would delete the app. Back it up to your account "
            "first, then you can remove the local copy.");

  // Deleting the app from this device keeps it listed as the server's, so
  // the account's apps are not copied back.
  auto deleted = a.Call("DELETE", "/api/apps/" + jobs);
  ASSERT_EQ(deleted.status, 200) << json::WriteCompact(deleted.body);
  ASSERT_TRUE(a.rt().Profile().App(jobs).has_value());
  EXPECT_FALSE(a.rt().Profile().App(jobs)->local);
  auto adopted = a.Post("/api/account/adopt", json::Object{});
  ASSERT_EQ(Arr(adopted.body, "adopted").size(), 1u);
  EXPECT_EQ(Str(Arr(adopted.body, "adopted")[0], "status"), "already");
}

TEST(SortTypesForCopyTest, DesignFirstInItsOrderThenByName) {
  std::vector<std::string> types{"task",
                                 "design:view",
                                 "design:change",
                                 "Task",
                                 "design:form",
                                 "design:application",
                                 "design:workflow",
                                 "design:dashboard",
                                 "system:note"};
  SortTypesForCopy(types);
  EXPECT_EQ(types, (std::vector<std::string>{
                       "design:application", "design:form", "design:view",
                       "design:workflow", "design:change", "Task",
                       "design:dashboard", "system:note", "task"}));
}

}  // namespace
}  // namespace orvane::runtime
