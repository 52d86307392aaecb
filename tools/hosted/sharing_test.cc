// Sharing on the local account server over real sockets: invitations and who
// can accept them, members and their two roles, groups and the access they
// give, records a member may not read kept from their devices and what a
// raise of their access lets them read brought to them, the geocoder's
// table, and the little it answers for apps a program holds no copy of.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "account_server.h"
#include "base/sha256.h"
#include "base/uuid.h"
#include "model/canonical.h"
#include "net/http_client.h"

namespace orvane::hosted {
namespace {

// The app most tests share: SetUp creates it with Ann as owner and nobody else. Tests that run a
// table of access changes make a new app per case instead, so that one case's members and log
// don't leak into the next.
constexpr char kApp[] = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";

// Milliseconds since the Unix epoch, the clock handed to the store when the fixture calls it
// directly instead of over HTTP.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One change of a sync push: `d` created (no base revision) or updated from
// `base_rev`.
std::string ChangeJSON(const model::Document& d, const std::string& base_rev) {
  // The same canonical text is hashed and sent as `doc`, so snapshotHash always covers exactly the
  // bytes in the push. Serialising the document a second time in another form would break that
  // match. The dereference relies on the document being one that can be made canonical.
  const std::string canonical = *model::CanonicalJSON(d);
  // The JSON is joined by hand and nothing is escaped, so `base_rev` has to be plain text such as
  // a UUID. Each call draws a new changeUuid, which makes two calls for the same document two
  // separate changes.
  return R"({"changeUuid":")" + base::NewUUID() + R"(","baseRevision":")" +
         base_rev + R"(","op":")" + (base_rev.empty() ? "create" : "update") +
         R"(","clientTime":1,"snapshotHash":")" + base::Sha256Hex(canonical) +
         R"(","doc":)" + canonical + "}";
}

// `text` with every `key` replaced by `value`.
std::string Fill(std::string text, const std::string& key,
                 const std::string& value) {
  // The search starts again from the front after each replacement, so `value` must not contain
  // `key`, and `key` must not be empty, or the loop never ends. Filling "{app}" with a UUID is
  // fine: "/v1/apps/{app}/members" needs one pass and the next find returns npos.
  for (size_t at; (at = text.find(key)) != std::string::npos;)
    text.replace(at, key.size(), value);
  return text;
}

// The records of `removed` that `held` holds, in the order removed.
std::vector<std::string> HeldAmong(const std::vector<std::string>& held,
                                   const std::vector<std::string>& removed) {
  // Order and repeats follow `removed`: a record removed twice comes out twice, which lets a
  // comparison with an expected list notice it. With held {a, b} and removed {c, b} the result is
  // {b}.
  std::vector<std::string> out;
  for (const std::string& doc : removed) {
    if (std::find(held.begin(), held.end(), doc) != held.end())
      out.push_back(doc);
  }
  return out;
}

// What Call brings back. `status` stays 0 when no answer arrived, and `body` keeps its default
// when the text isn't JSON, as with an empty 204; `text` still holds the raw answer for failure
// messages and exact comparisons.
struct Reply {
  int status = 0;
  std::string text;
  json::Value body;
  // A missing key and a value that isn't a string both give "", so an expectation on a non-empty
  // value fails with a readable message instead of reading through a null pointer.
  std::string Str(std::string_view key) const {
    const json::Value* v = body.Find(key);
    return v && v->is_string() ? v->as_string() : "";
  }
};

// One person: an account with one approved device signed in.
struct Person {
  // Also the tail of the identity "user:<uuid>" by which a record's readers name this person.
  std::string uuid;
  std::string email;
  // Sent as the bearer token of each call. Left empty, as in Person{}, it makes Call leave out the
  // Authorization header, which is how tests act without a session.
  std::string token;
};

// Gives each test a new server on its own temporary directory with three signed-in accounts. Ann
// owns kApp; Bea and Cid are outsiders until a test invites them, adds them as members or gives a
// group of theirs access.
class SharingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be a modifiable string, not a constant: mkdtemp writes the name it chose over the X's
    // in place.
    std::string t =
        (std::filesystem::temp_directory_path() / "orvane-sharing-XXXXXX")
            .string();
    dir_ = mkdtemp(t.data());
    ServerOptions o;
    o.dir = dir_;
    auto s = HostedServer::Start(o);
    // A failed start ends SetUp here, before the lines below use `server_`.
    ASSERT_TRUE(s.has_value()) << s.error().message();
    server_ = std::move(*s);
    // Accounts come before the app, because CreateApp is given Ann's UUID as the owner.
    ann_ = Make("ann@example.org", "Ann");
    bea_ = Make("bea@example.org", "Bea");
    cid_ = Make("cid@example.org", "Cid");
    // The app goes straight into the store, so these tests don't depend on any endpoint for
    // creating apps.
    ASSERT_TRUE(server_->store()
                    .CreateApp({kApp, ann_.uuid, "Jobs", "", ""}, Now())
                    .has_value());
  }
  void TearDown() override {
    // The server goes first, so that it no longer has files open in the directory when that is
    // deleted. A test may have reset it already; resetting an empty pointer does nothing.
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Creates the account and signs in one device through the store, skipping the HTTP sign-in.
  // Checks here are EXPECT and not ASSERT because gtest's ASSERT macros return without a value and
  // so can't be used in a function that returns one.
  Person Make(const std::string& email, const std::string& name) {
    Person p{base::NewUUID(), email, ""};
    EXPECT_TRUE(server_->store()
                    .CreateAccount({p.uuid, email, name, "", "", true, Now()})
                    .has_value());
    const std::string device = base::NewUUID();
    auto out = server_->store().SignIn(
        p.uuid, device, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "d",
        Now(), {3600'000, 3600'000});
    EXPECT_TRUE(out.has_value());
    // A failed sign-in leaves the token empty; the failure is already recorded above, and later
    // calls as this person go out without a session.
    p.token = out ? out->issued.token : "";
    return p;
  }

  // Sends one request as `who` and waits for the whole answer. It checks only that an answer came;
  // judging the status is left to the caller, since many tests expect a refusal.
  Reply Call(const std::string& method, const std::string& path,
             const Person& who, const std::string& body = "") {
    net::ClientRequest req;
    req.method = method;
    req.url = server_->Origin() + path;
    if (!who.token.empty())
      req.headers.Set("Authorization", "Bearer " + who.token);
    // Declared outside the `if` because the request keeps only a pointer to it: the body has to
    // live until Fetch returns.
    std::optional<net::StringBody> src;
    // An empty `body` means no body at all, with no Content-Type either. A test that wants an
    // empty JSON object passes "{}".
    if (!body.empty()) {
      req.headers.Set("Content-Type", "application/json");
      src.emplace(body);
      req.body = &*src;
      req.content_length = body.size();
    }
    Reply r;
    auto got = http_.Fetch(req, 1 << 24);
    EXPECT_TRUE(got.has_value());
    // Without an answer the reply keeps status 0, which matches no expected HTTP status, so the
    // caller's own check fails too.
    if (!got) return r;
    r.status = got->first.status;
    r.text = got->second;
    if (auto p = json::Parse(r.text)) r.body = std::move(*p);
    return r;
  }

  // Invites through the API and returns the token, which the tests put into the accept path.
  // `email` and `role` go into the JSON unescaped, so they must not hold quotes or backslashes.
  std::string Invite(const Person& by, const std::string& email,
                     const std::string& role) {
    Reply r = Call("POST", std::string("/v1/apps/") + kApp + "/invitations", by,
                   R"({"email":")" + email + R"(","role":")" + role + R"("})");
    EXPECT_EQ(r.status, 201) << r.text;
    return r.Str("token");
  }

  // The role the pull answers `who` with, and its identities; 0 and
  // nothing when refused.
  std::pair<std::string, std::vector<std::string>> PullStanding(
      const Person& who, int* status = nullptr) {
    // No `after` is given, so this looks at the head of a pull from the start and not at what
    // changed since some cursor.
    Reply r = Call("GET", std::string("/v1/apps/") + kApp + "/sync/pull", who);
    // Written on every call, refused or not, so one variable can serve a row of calls in the same
    // test.
    if (status) *status = r.status;
    std::vector<std::string> ids;
    // A refusal carries no list, and the identities then stay empty instead of the loop reading
    // through a null pointer.
    if (const json::Value* list = r.body.Find("identities");
        list && list->is_array()) {
      for (const json::Value& v : list->as_array())
        ids.push_back(v.as_string());
    }
    return {r.Str("role"), ids};
  }

  // Pushes one new record with these readers (none: everyone); its UUID.
  std::string PushRecord(const Person& who, const std::string& title,
                         model::IdentityList readers,
                         const std::string& app = kApp) {
    model::Document d;
    // The record and its revision both get new UUIDs, so pushing the same title again makes
    // another record and never an update.
    d.uuid = base::NewUUID();
    d.app_uuid = app;
    d.type = "task";
    d.title = title;
    d.revision_id = base::NewUUID();
    d.payload = json::Object{};
    // std::nullopt leaves the record open to all members. A list restricts it to identities such
    // as "user:<uuid>", "role:rev" or "group:<uuid>".
    d.security.readers = std::move(readers);
    // The empty base revision makes ChangeJSON write op "create".
    const std::string body =
        R"({"deviceUuid":"x","changes":[)" + ChangeJSON(d, "") + "]}";
    Reply r = Call("POST", "/v1/apps/" + app + "/sync/push", who, body);
    EXPECT_EQ(r.status, 200) << r.text;
    // Returned even when the push was refused, since EXPECT lets the test go on; the tests then
    // compare this UUID with what pulls bring.
    return d.uuid;
  }

  // One pull page of `app` for `who` after `after`: the records sent, the
  // records removed, the cursor, and the answer's status.
  struct Page {
    int status = 0;
    std::vector<std::string> sent, removed;
    int64_t cursor = 0;
    int64_t access_version = 0;
    // Counts removals as well as records, because both take up room in a page and the limit is
    // checked against their sum.
    size_t size() const { return sent.size() + removed.size(); }
  };
  Page Pull(const Person& who, const std::string& app, int64_t after,
            int limit = 500) {
    Reply r =
        Call("GET",
             "/v1/apps/" + app + "/sync/pull?after=" + std::to_string(after) +
                 "&limit=" + std::to_string(limit),
             who);
    Page p;
    p.status = r.status;
    // A refused pull has no changes or cursor to read. The page then carries only its status, so
    // callers must look at that before they use a cursor of 0.
    if (r.status != 200) return p;
    // The lists keep the order of the answer. Each change is filed by its kind alone:
    // "access_removal" means the device must drop the record, and anything else counts as a record
    // sent.
    for (const json::Value& ch : r.body.Find("changes")->as_array()) {
      const std::string doc = ch.Find("docUuid")->as_string();
      (ch.Find("kind")->as_string() == "access_removal" ? p.removed : p.sent)
          .push_back(doc);
    }
    p.cursor = r.body.Find("cursor")->GetInt64().value_or(0);
    p.access_version = r.body.Find("accessVersion")->GetInt64().value_or(0);
    return p;
  }
  // Every page after `after`, merged, until the cursor stops.
  Page PullAll(const Person& who, const std::string& app, int64_t after,
               int limit = 500, int* pages = nullptr) {
    // Follows the cursor as a device does: each request asks for what comes after the last page's
    // cursor. With pages ending at 40, 75 and 75, the third request shows that the log is
    // exhausted and the merged result ends at 75.
    Page all;
    all.cursor = after;
    // The bound turns a cursor that keeps growing without end into a test failure instead of a
    // hang.
    for (int i = 0; i < 1000; ++i) {
      Page p = Pull(who, app, all.cursor, limit);
      all.status = p.status;
      // Returns what was gathered so far together with the refusal's status. The cursor stays at
      // the last good page, or at `after` when the first request was refused.
      if (p.status != 200) return all;
      all.access_version = p.access_version;
      // An entry that logs a lowered access is never split, so a small
      // page may carry a whole one.
      EXPECT_LE(p.size(), static_cast<size_t>(
                              std::max<int64_t>(limit, kAccessSweepSpan)));
      // The closing request usually brings nothing, so empty pages are left out; otherwise a
      // withdrawal that fitted one page would look like two.
      if (pages && p.size() > 0) ++*pages;
      // Merged before the cursor is compared, so that changes in the final page aren't lost.
      // Nothing is deduplicated here: tests rely on a repeated record showing up twice.
      all.sent.insert(all.sent.end(), p.sent.begin(), p.sent.end());
      all.removed.insert(all.removed.end(), p.removed.begin(), p.removed.end());
      if (p.cursor <= all.cursor) return all;
      all.cursor = p.cursor;
    }
    ADD_FAILURE() << "the cursor never stopped";
    return all;
  }

  std::string dir_;
  std::unique_ptr<HostedServer> server_;
  // One client serves all three people. Who is calling depends only on the token that Call puts in
  // the header.
  net::HttpClient http_;
  Person ann_, bea_, cid_;
};

TEST_F(SharingTest, AnInvitationIsAcceptedOnceByItsOwnAddress) {
  const std::string base = std::string("/v1/apps/") + kApp;
  // Requests refused for what they contain, all sent by Ann, who may invite, so that the status
  // can't come from missing rights. "Editor" with a capital shows that role names are matched
  // exactly.
  struct Refusal {
    std::string name, body;
    int status;
  };
  for (const Refusal& c : std::vector<Refusal>{
           {"no address", R"({"email":"","role":"editor"})", 422},
           {"a role out of the five", R"({"email":"bea@example.org",
             "role":"Editor"})",
            422},
       }) {
    EXPECT_EQ(Call("POST", base + "/invitations", ann_, c.body).status,
              c.status)
        << c.name;
  }
  // No role means an editor; the address is taken in its usual form.
  Reply plain = Call("POST", base + "/invitations", ann_,
                     R"({"email":"  Bea@Example.ORG "})");
  // This invitation is never accepted. It stays open beside the later ones, which shows that one
  // address may have several at once.
  ASSERT_EQ(plain.status, 201) << plain.text;
  EXPECT_EQ(plain.Str("role"), "editor");
  EXPECT_EQ(plain.Str("email"), "bea@example.org");
  // Outsiders cannot invite, nor learn that the app exists.
  EXPECT_EQ(Call("POST", base + "/invitations", cid_,
                 R"({"email":"cid@example.org","role":"owner"})")
                .status,
            404);

  const std::string token = Invite(ann_, "bea@example.org", "reader");
  // Stops the test if the token isn't usable, because the accept path below is built from it.
  ASSERT_EQ(token.size(), 64u);
  const std::string accept = "/v1/invitations/" + token + "/accept";
  // Someone else holding the token (it is in the server's log) gets
  // nothing, and the invitation still works for its own address.
  EXPECT_EQ(Call("POST", accept, cid_, "{}").status, 403);
  // Comes after Cid's refused attempt on purpose: had that attempt used up the invitation, this
  // one would fail.
  Reply ok = Call("POST", accept, bea_, "{}");
  ASSERT_EQ(ok.status, 200) << ok.text;
  EXPECT_EQ(ok.Str("appUuid"), kApp);
  EXPECT_EQ(ok.Str("role"), "reader");
  // The accepted invitation is spent, so even its rightful address is told that it doesn't exist.
  EXPECT_EQ(Call("POST", accept, bea_, "{}").status, 404);

  Reply apps = Call("GET", "/v1/apps", bea_);
  ASSERT_TRUE(apps.body.is_array()) << apps.text;
  // Exactly one app: the invitation Bea has not accepted adds no second entry and no access of its
  // own.
  ASSERT_EQ(apps.body.as_array().size(), 1u);
  EXPECT_EQ(apps.body.as_array()[0].Find("role")->as_string(), "reader");
  EXPECT_EQ(Call("GET", base, bea_).Str("role"), "reader");
  // Outsiders get 404 where a member with too low a role gets 403, so the status itself doesn't
  // tell a stranger that the app exists.
  EXPECT_EQ(Call("GET", base, cid_).status, 404);
  // A reader invites nobody; the second invitation does not lower the role
  // Bea holds once she is made a manager.
  EXPECT_EQ(Call("POST", base + "/invitations", bea_,
                 R"({"email":"cid@example.org"})")
                .status,
            403);
  // The order matters: the invitation as reader is made first, then Bea becomes a manager, then
  // she accepts. The answer has to name the role she holds, "manager", and not the one on the
  // invitation.
  const std::string again = Invite(ann_, "bea@example.org", "reader");
  ASSERT_EQ(Call("POST", base + "/members", ann_,
                 R"({"email":"bea@example.org","role":"manager","appRole":""})")
                .status,
            200);
  EXPECT_EQ(Call("POST", "/v1/invitations/" + again + "/accept", bea_, "{}")
                .Str("role"),
            "manager");

  // Tokens are kept as digests only.
  server_.reset();
  // Read after the server is stopped, when nothing writes to the files any more.
  std::stringstream bytes;
  // SQLite may keep recent writes in the write-ahead log, so both files are searched. The main
  // file must come first: inserting from a file that isn't there sets the stream's failbit, after
  // which nothing more would be added. The log may well be gone once the database is closed.
  for (const char* f : {"/hosted.db", "/hosted.db-wal"}) {
    std::ifstream in(dir_ + f, std::ios::binary);
    bytes << in.rdbuf();
  }
  EXPECT_EQ(bytes.str().find(token), std::string::npos);
}

// Runs a table of changes against one shared app, then checks the member list, the identities a
// device gets and the removal of a member.
TEST_F(SharingTest, MembersCarryTwoRolesAndOnlyManagersChangeThem) {
  const std::string members = std::string("/v1/apps/") + kApp + "/members";
  struct Case {
    std::string name;
    const Person* who;
    std::string body;
    int status;
  };
  // The order is part of the test. The refusals run while Bea is still an outsider, then she is
  // made an editor, and only then can her own attempt give 403; before that step it would give
  // 404, as Cid's does.
  const Case cases[] = {
      {"a role out of the five", &ann_,
       R"({"email":"bea@example.org","role":"admin"})", 422},
      {"nobody named", &ann_, R"({"role":"editor"})", 400},
      {"no such account", &ann_,
       R"({"email":"nobody@example.org","role":"editor"})", 404},
      {"the owner", &ann_, R"({"email":"ann@example.org","role":"reader"})",
       409},
      {"a group of nobody's", &ann_,
       R"({"groupUuid":"0190a5e2-0000-7000-8000-000000000000","role":"editor"})",
       404},
      {"an outsider", &cid_, R"({"email":"bea@example.org","role":"owner"})",
       404},
      {"Bea as editor with a data role", &ann_,
       R"({"email":"BEA@example.org","role":"editor","appRole":"reviewer"})",
       200},
      {"an editor changes nobody", &bea_,
       R"({"email":"cid@example.org","role":"editor"})", 403},
  };
  for (const Case& c : cases) {
    Reply r = Call("POST", members, *c.who, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.text;
  }

  // Asked by Bea: an editor may not change members but may see them.
  Reply list = Call("GET", members, bea_);
  ASSERT_TRUE(list.body.is_array()) << list.text;
  // Ann and Bea only, so none of the refused requests left a member behind. The checks below read
  // by position, with the owner first.
  ASSERT_EQ(list.body.as_array().size(), 2u);
  const json::Value& owner = list.body.as_array()[0];
  EXPECT_EQ(owner.Find("principalUuid")->as_string(), ann_.uuid);
  EXPECT_EQ(owner.Find("role")->as_string(), "owner");
  EXPECT_EQ(owner.Find("name")->as_string(), "Ann");
  const json::Value& bea = list.body.as_array()[1];
  EXPECT_EQ(bea.Find("principalType")->as_string(), "user");
  EXPECT_EQ(bea.Find("email")->as_string(), "bea@example.org");
  EXPECT_EQ(bea.Find("role")->as_string(), "editor");
  EXPECT_EQ(bea.Find("appRole")->as_string(), "reviewer");
  EXPECT_EQ(Call("GET", members, cid_).status, 404);

  // The data role reaches the device as an identity.
  auto [role, ids] = PullStanding(bea_);
  EXPECT_EQ(role, "editor");
  // The data role "reviewer" arrives with the prefix "role:", the form in which a record's readers
  // would name it.
  EXPECT_NE(std::find(ids.begin(), ids.end(), "role:reviewer"), ids.end());

  // The owner can't be removed even by herself, which is a conflict (409) and not a lack of
  // rights. Bea's attempt to remove herself is 403, because removal takes the right to manage
  // members whoever the target is.
  EXPECT_EQ(Call("DELETE", members + "/" + ann_.uuid, ann_).status, 409);
  EXPECT_EQ(Call("DELETE", members + "/" + bea_.uuid, bea_).status, 403);
  Reply gone = Call("DELETE", members + "/" + bea_.uuid, ann_);
  EXPECT_EQ(gone.status, 200);
  // Compared byte for byte, including the closing newline.
  EXPECT_EQ(gone.text, "{\"removed\":true}\n");
  EXPECT_EQ(Call("DELETE", members + "/" + bea_.uuid, ann_).status, 404);
  int status = 0;
  PullStanding(bea_, &status);
  // A pull answers 403 to someone who is no longer a member, unlike the app's detail and member
  // list, which answer 404 to outsiders.
  EXPECT_EQ(status, 403);
}

// Follows Cid, who never gets a membership of his own: each change in what he may do comes from
// the group, so his pull shows directly whether the group gives access.
TEST_F(SharingTest, AGroupGivesItsMembersAccessUntilItIsDeleted) {
  Reply made = Call("POST", "/v1/groups", ann_, R"({"name":"  Sales Team "})");
  ASSERT_EQ(made.status, 201) << made.text;
  const std::string group = made.Str("uuid");
  // Spaces around the name are trimmed. The blank name tried next is refused with 422, since
  // nothing is left of it after trimming.
  EXPECT_EQ(made.Str("name"), "Sales Team");
  EXPECT_EQ(Call("POST", "/v1/groups", ann_, R"({"name":" "})").status, 422);
  EXPECT_EQ(Call("POST", "/v1/groups/" + group + "/members", ann_,
                 R"({"email":"nobody@example.org","userUuid":""})")
                .status,
            404);
  ASSERT_EQ(Call("POST", "/v1/groups/" + group + "/members", ann_,
                 R"({"email":"cid@example.org","userUuid":""})")
                .status,
            201);
  // Only its maker sees and changes a group.
  EXPECT_EQ(Call("GET", "/v1/groups/" + group, bea_).status, 404);
  // Refused as if the group weren't there. Ann's list just below still holds it, so the refused
  // deletion changed nothing.
  EXPECT_EQ(Call("DELETE", "/v1/groups/" + group, bea_).status, 404);
  Reply listed = Call("GET", "/v1/groups", ann_);
  ASSERT_TRUE(listed.body.is_array());
  ASSERT_EQ(listed.body.as_array().size(), 1u);
  EXPECT_EQ(listed.body.as_array()[0].Find("memberCount")->GetInt64(), 1);
  Reply one = Call("GET", "/v1/groups/" + group, ann_);
  ASSERT_EQ(one.body.Find("members")->as_array().size(), 1u);
  EXPECT_EQ(one.body.Find("members")->as_array()[0].Find("email")->as_string(),
            "cid@example.org");

  int status = 0;
  PullStanding(cid_, &status);
  // Being in a group gives nothing in this app while the group itself isn't a member of it.
  EXPECT_EQ(status, 403);
  ASSERT_EQ(Call("POST", std::string("/v1/apps/") + kApp + "/members", ann_,
                 R"({"groupUuid":")" + group +
                     R"(","role":"editor","appRole":"sales"})")
                .status,
            200);
  auto [role, ids] = PullStanding(cid_);
  EXPECT_EQ(role, "editor");
  // Both identities are needed: "group:" matches records that name the group, and "role:sales"
  // comes from the data role the group was given, not from one given to Cid.
  for (const std::string& want : {"group:" + group, std::string("role:sales")})
    EXPECT_NE(std::find(ids.begin(), ids.end(), want), ids.end()) << want;
  Reply apps = Call("GET", "/v1/apps", cid_);
  // An app reached only through a group is listed like one the person was added to directly.
  ASSERT_EQ(apps.body.as_array().size(), 1u);
  Reply members =
      Call("GET", std::string("/v1/apps/") + kApp + "/members", ann_);
  // Position 1, after the owner. A group's entry shows the name of the group, not of the people in
  // it.
  EXPECT_EQ(members.body.as_array()[1].Find("name")->as_string(), "Sales Team");

  // A member taken out of the group loses what the group gave; so does
  // everybody when the group goes.
  EXPECT_EQ(
      Call("DELETE", "/v1/groups/" + group + "/members/" + cid_.uuid, ann_)
          .status,
      204);
  PullStanding(cid_, &status);
  EXPECT_EQ(status, 403);
  // Adds Cid back by UUID with the address left empty, the opposite of the first time, so both
  // ways of naming a person are covered.
  ASSERT_EQ(Call("POST", "/v1/groups/" + group + "/members", ann_,
                 R"({"email":"","userUuid":")" + cid_.uuid + R"("})")
                .status,
            201);
  PullStanding(cid_, &status);
  EXPECT_EQ(status, 200);
  Reply deleted = Call("DELETE", "/v1/groups/" + group, ann_);
  EXPECT_EQ(deleted.status, 204);
  EXPECT_EQ(deleted.text, "");
  PullStanding(cid_, &status);
  EXPECT_EQ(status, 403);
  // Only the owner is left: deleting the group also removed its membership of the app.
  EXPECT_EQ(Call("GET", std::string("/v1/apps/") + kApp + "/members", ann_)
                .body.as_array()
                .size(),
            1u);
}

// Compares three readers on the two ways a device gets data, the pull and the bootstrap, and
// requires them to agree on which records may be read.
TEST_F(SharingTest, RecordsAMemberMayNotReadNeverReachTheirDevices) {
  // The records are pushed before Bea and Cid join. Their first pull therefore runs over older log
  // entries and has to judge them by the access they hold now.
  const std::string open_doc = PushRecord(ann_, "for all", std::nullopt);
  const std::string closed_doc = PushRecord(
      ann_, "for Ann", std::vector<std::string>{"user:" + ann_.uuid});
  const std::string team_doc =
      PushRecord(ann_, "for reviewers", std::vector<std::string>{"role:rev"});
  ASSERT_EQ(
      Call("POST", std::string("/v1/apps/") + kApp + "/members", ann_,
           R"({"email":"bea@example.org","role":"reader","appRole":"rev"})")
          .status,
      200);
  ASSERT_EQ(Call("POST", std::string("/v1/apps/") + kApp + "/members", ann_,
                 R"({"email":"cid@example.org","role":"manager"})")
                .status,
            200);
  // `sent` is in the order the records were pushed, because the pull is compared in order.
  // `removed` lists records that come only as a removal.
  struct Case {
    std::string name;
    const Person* who;
    std::vector<std::string> sent, removed;
  };
  const Case cases[] = {
      {"the owner reads everything",
       &ann_,
       {open_doc, closed_doc, team_doc},
       {}},
      {"a manager reads everything",
       &cid_,
       {open_doc, closed_doc, team_doc},
       {}},
      {"a reader with the data role",
       &bea_,
       {open_doc, team_doc},
       {closed_doc}},
  };
  for (const Case& c : cases) {
    Reply pull =
        Call("GET", std::string("/v1/apps/") + kApp + "/sync/pull", *c.who);
    std::vector<std::string> sent, removed;
    for (const json::Value& ch : pull.body.Find("changes")->as_array()) {
      const std::string doc = ch.Find("docUuid")->as_string();
      if (ch.Find("kind")->as_string() == "access_removal") {
        removed.push_back(doc);
        // A removal names the record but must not carry its revision, as that would hand over the
        // content being withheld.
        EXPECT_EQ(ch.Find("revision"), nullptr) << c.name;
      } else {
        sent.push_back(doc);
      }
    }
    EXPECT_EQ(sent, c.sent) << c.name;
    EXPECT_EQ(removed, c.removed) << c.name;
    // Bootstrap lists documents without removals, so it must equal what the pull sent. Both sides
    // are sorted because only the set matters here.
    Reply boot =
        Call("GET", std::string("/v1/apps/") + kApp + "/bootstrap", *c.who);
    std::vector<std::string> booted;
    for (const json::Value& d : boot.body.Find("documents")->as_array())
      booted.push_back(d.Find("docUuid")->as_string());
    std::sort(booted.begin(), booted.end());
    std::vector<std::string> want = c.sent;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(booted, want) << c.name;
    // Searches the whole raw answer for the title, so a leak in any field is caught. The text must
    // be there exactly when the case expects no removal: present for Ann and Cid, absent for Bea.
    EXPECT_EQ(pull.text.find("for Ann") != std::string::npos, c.removed.empty())
        << c.name;
  }
}

// When a member's access is lowered, their devices' next pull takes away
// exactly the records they may no longer read, and sends nothing they still
// may; nobody else's pull changes.
TEST_F(SharingTest, ALoweredAccessWithdrawsWhatItNoLongerReads) {
  // One change to Bea's access, run on an app and group of its own. She is put in the group in
  // every case, whether or not the group is a member of the app.
  struct Case {
    std::string name;
    // Bea's standing before: her own role (empty: none) and the role the
    // group she is in holds (empty: the group is not a member). Being in
    // the group lets her read what it may read, member of the app or not.
    std::string own, group_role;
    // The change, with {app} and {group} filled in.
    std::string method, path, body;
    // Only what she held before counts here, not every record that the withdrawal may name.
    std::vector<std::string> removed;  // by title; "403": Bea is out
  };
  // Each title says who may read the record, and the expected lists are written with titles
  // because the UUIDs differ on each run.
  const std::string kAll = "for all", kBea = "for Bea", kRev = "for rev",
                    kGroup = "for the group", kAnn = "for Ann";
  // In "manager to reader" Bea held all five. As a reader she keeps "for all", "for Bea" and,
  // being in the group, "for the group", and so loses two. When the group is only taken off the
  // app she is still in it and keeps its record; when she leaves it or it is deleted, that record
  // goes as well.
  const Case cases[] = {
      {"manager to reader",
       "manager",
       "",
       "POST",
       "/v1/apps/{app}/members",
       R"({"email":"bea@example.org","role":"reader"})",
       {kRev, kAnn}},
      {"manager to editor with the data role",
       "manager",
       "",
       "POST",
       "/v1/apps/{app}/members",
       R"({"email":"bea@example.org","role":"editor","appRole":"rev"})",
       {kAnn}},
      {"manager given a data role loses nothing",
       "manager",
       "",
       "POST",
       "/v1/apps/{app}/members",
       R"({"email":"bea@example.org","role":"manager","appRole":"rev"})",
       {}},
      {"the group's role lowered",
       "",
       "manager",
       "POST",
       "/v1/apps/{app}/members",
       R"({"groupUuid":"{group}","role":"reader"})",
       {kRev, kAnn}},
      {"taken out of the group",
       "reader",
       "manager",
       "DELETE",
       "/v1/groups/{group}/members/{bea}",
       "",
       {kRev, kGroup, kAnn}},
      {"the group taken off the app",
       "reader",
       "manager",
       "DELETE",
       "/v1/apps/{app}/members/{group}",
       "",
       {kRev, kAnn}},
      {"the group deleted",
       "reader",
       "manager",
       "DELETE",
       "/v1/groups/{group}",
       "",
       {kRev, kGroup, kAnn}},
      {"taken out of a group the app does not have",
       "reader",
       "",
       "DELETE",
       "/v1/groups/{group}/members/{bea}",
       "",
       {kGroup}},
      {"a group the app does not have deleted",
       "reader",
       "",
       "DELETE",
       "/v1/groups/{group}",
       "",
       {kGroup}},
      {"removed from the app",
       "manager",
       "",
       "DELETE",
       "/v1/apps/{app}/members/{bea}",
       "",
       {"403"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new app per case gives a log that starts empty, so the cursors and record counts below
    // belong to this case alone.
    const std::string app = base::NewUUID();
    ASSERT_TRUE(
        server_->store().CreateApp({app, ann_.uuid, c.name, "", ""}, Now()));
    const std::string members = "/v1/apps/" + app + "/members";
    Reply made = Call("POST", "/v1/groups", ann_, R"({"name":"Team"})");
    const std::string group = made.Str("uuid");
    ASSERT_EQ(Call("POST", "/v1/groups/" + group + "/members", ann_,
                   R"({"email":"bea@example.org"})")
                  .status,
              201);
    if (!c.own.empty()) {
      ASSERT_EQ(Call("POST", members, ann_,
                     R"({"email":"bea@example.org","role":")" + c.own + "\"}")
                    .status,
                200);
    }
    if (!c.group_role.empty()) {
      ASSERT_EQ(Call("POST", members, ann_,
                     R"({"groupUuid":")" + group + R"(","role":")" +
                         c.group_role + "\"}")
                    .status,
                200);
    }
    // Cid, a reader of the app, sees that the change is none of his.
    ASSERT_EQ(Call("POST", members, ann_,
                   R"({"email":"cid@example.org","role":"reader"})")
                  .status,
              200);
    // Turns the UUIDs in the answers back into titles for comparison with the case.
    std::map<std::string, std::string> title_of;
    for (const auto& [title, readers] :
         std::vector<std::pair<std::string, model::IdentityList>>{
             {kAll, std::nullopt},
             {kBea, std::vector<std::string>{"user:" + bea_.uuid}},
             {kRev, std::vector<std::string>{"role:rev"}},
             {kGroup, std::vector<std::string>{"group:" + group}},
             {kAnn, std::vector<std::string>{"user:" + ann_.uuid}}}) {
      title_of[PushRecord(ann_, title, readers, app)] = title;
    }
    // Stands for what Bea's device holds before the change. Both pulls must come after the records
    // are pushed and before the change is made, since the later pulls start at these cursors.
    Page before = PullAll(bea_, app, 0);
    Page cid_before = PullAll(cid_, app, 0);

    // The inserted values are UUIDs without braces, so the order of the three fills doesn't
    // matter. Ann makes every change here, as owner of both the app and the group.
    Reply changed =
        Call(c.method,
             Fill(Fill(Fill(c.path, "{app}", app), "{group}", group), "{bea}",
                  bea_.uuid),
             ann_, Fill(c.body, "{group}", group));
    ASSERT_LT(changed.status, 300) << changed.text;

    Page after = PullAll(bea_, app, before.cursor);
    // Once Bea is out there is no page to compare, so this case ends with the refusal. "403" is a
    // marker in the list and not a title.
    if (c.removed == std::vector<std::string>{"403"}) {
      EXPECT_EQ(after.status, 403);
      continue;
    }
    ASSERT_EQ(after.status, 200);
    // Rises in every case that gets this far, even where a manager is given a data role and loses
    // nothing.
    EXPECT_GT(after.access_version, before.access_version);
    EXPECT_TRUE(after.sent.empty()) << "sent again: " << after.sent.size();
    // What her device loses of what it held.
    std::vector<std::string> removed;
    // The removals may name records that Bea never had, so they are narrowed to what she was sent
    // before.
    for (const std::string& doc : HeldAmong(before.sent, after.removed))
      removed.push_back(title_of[doc]);
    std::sort(removed.begin(), removed.end());
    std::vector<std::string> want = c.removed;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(removed, want);
    // Cid's access is untouched, so from his old cursor he must get neither records nor removals,
    // although the change is logged in the same app.
    Page cid_after = PullAll(cid_, app, cid_before.cursor);
    EXPECT_TRUE(cid_after.sent.empty());
    EXPECT_TRUE(cid_after.removed.empty());
    // A device that downloads the app afresh holds what the pull left.
    Reply boot = Call("GET", "/v1/apps/" + app + "/bootstrap", bea_);
    // Counts what is left: for "manager to reader" 5 sent less 2 withdrawn gives 3, and for a
    // reader leaving a group that the app doesn't have 3 less 1 gives 2.
    EXPECT_EQ(boot.body.Find("documents")->as_array().size(),
              before.sent.size() - want.size());
  }
}

// A withdrawal over many records comes in pages, each record once, with the
// records made meanwhile in their place.
TEST_F(SharingTest, AWithdrawalComesInPagesWithinTheLimit) {
  const std::string base = std::string("/v1/apps/") + kApp;
  ASSERT_EQ(Call("POST", base + "/members", ann_,
                 R"({"email":"bea@example.org","role":"manager"})")
                .status,
            200);
  // 450 records, every third one Ann's alone, in one push.
  std::set<std::string> hidden;
  std::string changes;
  for (int i = 0; i < 450; ++i) {
    model::Document d;
    d.uuid = base::NewUUID();
    d.app_uuid = kApp;
    d.type = "task";
    d.title = "record " + std::to_string(i);
    d.revision_id = base::NewUUID();
    d.payload = json::Object{};
    if (i % 3 == 0) {
      d.security.readers = std::vector<std::string>{"user:" + ann_.uuid};
      hidden.insert(d.uuid);
    }
    // A comma goes before each change but the first, so the text can stand between the array's
    // brackets.
    if (!changes.empty()) changes += ',';
    changes += ChangeJSON(d, "");
  }
  ASSERT_EQ(Call("POST", base + "/sync/push", ann_,
                 R"({"deviceUuid":"x","changes":[)" + changes + "]}")
                .status,
            200);
  Page before = PullAll(bea_, kApp, 0);
  // As a manager Bea gets all 450, the hidden 150 included. The exact comparison of removals
  // further down depends on this.
  ASSERT_EQ(before.sent.size(), 450u);

  ASSERT_EQ(Call("POST", base + "/members", ann_,
                 R"({"email":"bea@example.org","role":"reader"})")
                .status,
            200);
  // Pushed between the lowering and the pull, so the same run of pages must carry both the
  // withdrawal and a new record.
  const std::string late = PushRecord(ann_, "after the change", std::nullopt);
  int pages = 0;
  Page after = PullAll(bea_, kApp, before.cursor, 100, &pages);
  // 150 removals and one new record against a limit of 100. The bound is loose because an entry
  // that logs a lowering isn't split, so the exact number of pages isn't fixed.
  EXPECT_GE(pages, 2);
  std::set<std::string> removed(after.removed.begin(), after.removed.end());
  // The set drops repeats, so the sizes differ if any record was removed on two pages.
  EXPECT_EQ(removed.size(), after.removed.size()) << "a record removed twice";
  // No narrowing by HeldAmong is needed: Bea held every record, so the removals must be exactly
  // the hidden ones.
  EXPECT_EQ(removed, hidden);
  EXPECT_EQ(after.sent, std::vector<std::string>{late});
}

// When a member's access is raised, their devices' next pull brings the
// records they may read now and could not before (records that did not
// change since, which the log would never send again), and nothing they
// already hold or still may not read; nobody else's pull changes.
TEST_F(SharingTest, ARaisedAccessSendsWhatItNowReads) {
  // One change that may widen Bea's access, with what her device must receive. Unlike in the
  // lowering test, she is in the group beforehand only when `in_group` says so, because joining it
  // is one of the changes.
  struct Case {
    std::string name;
    // Bea's standing before: her own membership (role, data role) and, when
    // `in_group`, the group she is in with the role it holds in the app
    // (empty: the group is not a member).
    std::string own, own_app_role;
    bool in_group = false;
    std::string group_role, group_app_role;
    // The change, with {app}, {group} and {bea} filled in; "accept" takes
    // an invitation of Bea as `body`'s role.
    std::string method, path, body;
    // By title: what her device is sent, what it loses of what it held.
    std::vector<std::string> sent, lost;
  };
  // "for editors" is readable by "role:editor", so the role in the app works as an identity just
  // as the data roles "rev" and "ops" do.
  const std::string kAll = "for all", kBea = "for Bea", kRev = "for rev",
                    kOps = "for ops", kGroup = "for the group",
                    kEditors = "for editors", kAnn = "for Ann";
  // Only the difference may be sent. In "reader with a data role to manager" Bea is in the group
  // and already holds "for all", "for Bea", "for rev" and "for the group", so the other three
  // come. "data role changed" goes both ways: "ops" is gained and "rev" lost. The last case
  // repeats her standing and must send nothing.
  const Case cases[] = {
      {"reader to editor",
       "reader",
       "",
       false,
       "",
       "",
       "POST",
       "/v1/apps/{app}/members",
       R"({"email":"bea@example.org","role":"editor"})",
       {kEditors},
       {}},
      {"reader with a data role to editor with it",
       "reader",
       "rev",
       false,
       "",
       "",
       "POST",
       "/v1/apps/{app}/members",
       R"({"email":"bea@example.org","role":"editor","appRole":"rev"})",
       {kEditors},
       {}},
      {"reader with a data role to manager",
       "reader",
       "rev",
       true,
       "",
       "",
       "POST",
       "/v1/apps/{app}/members",
       R"({"email":"bea@example.org","role":"manager"})",
       {kOps, kEditors, kAnn},
       {}},
      {"given a data role",
       "reader",
       "",
       false,
       "",
       "",
       "POST",
       "/v1/apps/{app}/members",
       R"({"email":"bea@example.org","role":"reader","appRole":"rev"})",
       {kRev},
       {}},
      {"data role changed",
       "reader",
       "rev",
       false,
       "",
       "",
       "POST",
       "/v1/apps/{app}/members",
       R"({"email":"bea@example.org","role":"reader","appRole":"ops"})",
       {kOps},
       {kRev}},
      {"added to a group that has access",
       "reader",
       "",
       false,
       "reader",
       "rev",
       "POST",
       "/v1/groups/{group}/members",
       R"({"email":"bea@example.org"})",
       {kRev, kGroup},
       {}},
      {"her group given access",
       "reader",
       "",
       true,
       "",
       "",
       "POST",
       "/v1/apps/{app}/members",
       R"({"groupUuid":"{group}","role":"editor","appRole":"ops"})",
       {kOps, kEditors},
       {}},
      {"her group's role raised",
       "",
       "",
       true,
       "reader",
       "",
       "POST",
       "/v1/apps/{app}/members",
       R"({"groupUuid":"{group}","role":"reader","appRole":"rev"})",
       {kRev},
       {}},
      {"an invitation as editor accepted",
       "reader",
       "",
       false,
       "",
       "",
       "accept",
       "",
       "editor",
       {kEditors},
       {}},
      {"given the role she has",
       "reader",
       "rev",
       false,
       "",
       "",
       "POST",
       "/v1/apps/{app}/members",
       R"({"email":"bea@example.org","role":"reader","appRole":"rev"})",
       {},
       {}},
  };
  auto member = [](const std::string& who, const std::string& role,
                   const std::string& app_role) {
    return who + R"(,"role":")" + role + R"(","appRole":")" + app_role + "\"}";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string app = base::NewUUID();
    ASSERT_TRUE(
        server_->store().CreateApp({app, ann_.uuid, c.name, "", ""}, Now()));
    const std::string members = "/v1/apps/" + app + "/members";
    const std::string group =
        Call("POST", "/v1/groups", ann_, R"({"name":"Team"})").Str("uuid");
    // Her place in the group, her own role and the group's role are all set before the records are
    // pushed, so that the first pull shows her full standing before the change.
    if (c.in_group) {
      ASSERT_EQ(Call("POST", "/v1/groups/" + group + "/members", ann_,
                     R"({"email":"bea@example.org"})")
                    .status,
                201);
    }
    if (!c.own.empty()) {
      ASSERT_EQ(
          Call("POST", members, ann_,
               member(R"({"email":"bea@example.org")", c.own, c.own_app_role))
              .status,
          200);
    }
    if (!c.group_role.empty()) {
      ASSERT_EQ(Call("POST", members, ann_,
                     member(R"({"groupUuid":")" + group + "\"", c.group_role,
                            c.group_app_role))
                    .status,
                200);
    }
    // Cid, a reader of the app, sees that the change is none of his.
    ASSERT_EQ(Call("POST", members, ann_,
                   R"({"email":"cid@example.org","role":"reader"})")
                  .status,
              200);
    std::map<std::string, std::string> title_of;
    for (const auto& [title, readers] :
         std::vector<std::pair<std::string, model::IdentityList>>{
             {kAll, std::nullopt},
             {kBea, std::vector<std::string>{"user:" + bea_.uuid}},
             {kRev, std::vector<std::string>{"role:rev"}},
             {kOps, std::vector<std::string>{"role:ops"}},
             {kGroup, std::vector<std::string>{"group:" + group}},
             {kEditors, std::vector<std::string>{"role:editor"}},
             {kAnn, std::vector<std::string>{"user:" + ann_.uuid}}}) {
      title_of[PushRecord(ann_, title, readers, app)] = title;
    }
    Page before = PullAll(bea_, app, 0);
    // Each case must start from some access, her own or the group's. A refused pull would leave
    // the cursor at 0, and the later pull would then show everything as newly sent.
    ASSERT_EQ(before.status, 200);
    Page cid_before = PullAll(cid_, app, 0);

    // Accepting is a step Bea takes herself, in two calls, so it can't go through the single
    // request by Ann used below. `path` is unused here and `body` holds just the role.
    if (c.method == "accept") {
      Reply invited =
          Call("POST", "/v1/apps/" + app + "/invitations", ann_,
               R"({"email":"bea@example.org","role":")" + c.body + "\"}");
      ASSERT_EQ(invited.status, 201) << invited.text;
      const std::string token = invited.Str("token");
      Reply r = Call("POST", "/v1/invitations/" + token + "/accept", bea_);
      ASSERT_EQ(r.status, 200) << r.text;
    } else {
      Reply changed =
          Call(c.method,
               Fill(Fill(Fill(c.path, "{app}", app), "{group}", group), "{bea}",
                    bea_.uuid),
               ann_, Fill(c.body, "{group}", group));
      ASSERT_LT(changed.status, 300) << changed.text;
    }

    Page after = PullAll(bea_, app, before.cursor);
    ASSERT_EQ(after.status, 200);
    // A UUID that isn't one of this case's records becomes an empty title, which no expected list
    // contains, so a stray record fails the comparison too.
    auto titles = [&](const std::vector<std::string>& docs) {
      std::vector<std::string> out;
      for (const std::string& doc : docs) out.push_back(title_of[doc]);
      std::sort(out.begin(), out.end());
      return out;
    };
    auto sorted = [](std::vector<std::string> v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    // Equality, not inclusion: a record she already held, or one she still may not read, would add
    // a title and fail.
    EXPECT_EQ(titles(after.sent), sorted(c.sent));
    // A lowering logged beside a raise names every record she may not
    // read; only those she held matter to her device.
    EXPECT_EQ(titles(HeldAmong(before.sent, after.removed)), sorted(c.lost));
    // Not required when nothing new is expected, as where she is given the role she already has.
    if (!c.sent.empty()) {
      EXPECT_GT(after.access_version, before.access_version);
    }
    // What the device holds now is what a fresh download gives.
    std::set<std::string> held(before.sent.begin(), before.sent.end());
    held.insert(after.sent.begin(), after.sent.end());
    for (const std::string& doc : after.removed) held.erase(doc);
    std::set<std::string> fresh;
    Reply boot = Call("GET", "/v1/apps/" + app + "/bootstrap", bea_);
    for (const json::Value& d : boot.body.Find("documents")->as_array())
      fresh.insert(d.Find("docUuid")->as_string());
    // Builds both lists from sets, so this compares which records are held and not how often or in
    // what order they came.
    EXPECT_EQ(titles({held.begin(), held.end()}),
              titles({fresh.begin(), fresh.end()}));
    Page cid_after = PullAll(cid_, app, cid_before.cursor);
    EXPECT_TRUE(cid_after.sent.empty());
    EXPECT_TRUE(cid_after.removed.empty());
  }
}

// What a raise lets a member read comes in pages within the limit, each
// record once and as it stands: a record changed after the raise comes once,
// at its change, and a record still withheld never comes.
TEST_F(SharingTest, ARaiseComesInPagesWithinTheLimit) {
  const std::string base = std::string("/v1/apps/") + kApp;
  ASSERT_EQ(Call("POST", base + "/members", ann_,
                 R"({"email":"bea@example.org","role":"reader"})")
                .status,
            200);
  // 450 records in one push: every third one for the data role "rev",
  // every fifth one Ann's alone.
  std::set<std::string> rev;
  // Keeps each document as pushed, because one of them is changed later and an update has to carry
  // the whole record.
  std::map<std::string, model::Document> docs;
  std::string changes;
  for (int i = 0; i < 450; ++i) {
    model::Document d;
    d.uuid = base::NewUUID();
    d.app_uuid = kApp;
    d.type = "task";
    d.title = "record " + std::to_string(i);
    d.revision_id = base::NewUUID();
    d.payload = json::Object{};
    // Tested before the multiples of three, so 0, 15, 30 and so on belong to Ann. That gives 90
    // records for her, and 150 - 30 = 120 for "rev".
    if (i % 5 == 0) {
      d.security.readers = std::vector<std::string>{"user:" + ann_.uuid};
    } else if (i % 3 == 0) {
      d.security.readers = std::vector<std::string>{"role:rev"};
      rev.insert(d.uuid);
    }
    if (!changes.empty()) changes += ',';
    changes += ChangeJSON(d, "");
    docs[d.uuid] = d;
  }
  ASSERT_EQ(Call("POST", base + "/sync/push", ann_,
                 R"({"deviceUuid":"x","changes":[)" + changes + "]}")
                .status,
            200);
  Page before = PullAll(bea_, kApp, 0);
  // 450 - 90 - 120 = 240 records open to all. Bea has no data role yet, so neither restricted kind
  // reaches her.
  ASSERT_EQ(before.sent.size(), 450u - 90u - rev.size());

  ASSERT_EQ(
      Call("POST", base + "/members", ann_,
           R"({"email":"bea@example.org","role":"reader","appRole":"rev"})")
          .status,
      200);
  // One of the newly readable records changes after the raise.
  model::Document& later = docs[*rev.begin()];
  // Saved before it is overwritten: the update must name the revision it starts from, and a
  // non-empty base is also what makes ChangeJSON write "update".
  const std::string old_rev = later.revision_id;
  later.revision_id = base::NewUUID();
  later.title = "changed after the raise";
  ASSERT_EQ(Call("POST", base + "/sync/push", ann_,
                 R"({"deviceUuid":"x","changes":[)" +
                     ChangeJSON(later, old_rev) + "]}")
                .status,
            200);
  int pages = 0;
  Page after = PullAll(bea_, kApp, before.cursor, 100, &pages);
  // 120 records with a limit of 100 can't fit one page of that size.
  EXPECT_GE(pages, 2);
  EXPECT_TRUE(HeldAmong(before.sent, after.removed).empty())
      << "a record she still reads removed";
  std::set<std::string> sent(after.sent.begin(), after.sent.end());
  // The changed record could come twice, once for the raise and once for its own update; the set
  // against the list shows that it came once.
  EXPECT_EQ(sent.size(), after.sent.size()) << "a record sent twice";
  // Exactly the 120: none of Ann's 90, and none of the 240 Bea already had.
  EXPECT_EQ(sent, rev);
  // The changed record came at its own change, as it is now.
  Reply last =
      Call("GET", base + "/sync/pull?after=" + std::to_string(after.cursor - 1),
           bea_);
  // The update was the last thing logged, so asking from one before the final cursor gives that
  // entry alone. Its revision shows that the record was sent in its new state.
  const json::Array& tail = last.body.Find("changes")->as_array();
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail[0].Find("revisionUuid")->as_string(), later.revision_id);
}

TEST_F(SharingTest, TheGeocoderKnowsItsTableAndNothingElse) {
  // The first two spell one address differently, in case, comma and spacing, and must find the
  // same entry. The other two are an unknown address and an empty one.
  Reply r = Call(
      "POST", "/v1/geocode/batch", ann_,
      R"({"addresses":["10 downing street london","10, Downing Street  LONDON","nowhere 1",""]})");
  ASSERT_EQ(r.status, 200) << r.text;
  const json::Array& results = r.body.Find("results")->as_array();
  // One result per address in the order asked, the empty one included, so the checks below can go
  // by position.
  ASSERT_EQ(results.size(), 4u);
  for (int i : {0, 1}) {
    EXPECT_EQ(results[i].Find("status")->as_string(), "placed");
    const json::Value* p = results[i].Find("point");
    EXPECT_EQ(p->Find("city")->as_string(), "London");
    EXPECT_EQ(p->Find("postcode")->as_string(), "SW1A 2AA");
    EXPECT_NEAR(*p->Find("lat")->GetDouble(), 51.5034, 0.001);
  }
  // An address that isn't found is an ordinary result inside a 200 answer, with no `point` at all
  // instead of an empty one.
  for (int i : {2, 3}) {
    EXPECT_EQ(results[i].Find("status")->as_string(), "notfound");
    EXPECT_EQ(results[i].Find("point"), nullptr);
  }
  std::string many = R"({"addresses":[)";
  // Builds 2001 addresses, with a comma before each but the first. The whole batch is refused for
  // its size, not cut short.
  for (int i = 0; i < 2001; ++i) many += (i ? ",\"a\"" : "\"a\"");
  many += "]}";
  EXPECT_EQ(Call("POST", "/v1/geocode/batch", ann_, many).status, 400);
  EXPECT_EQ(
      Call("POST", "/v1/geocode/batch", Person{}, R"({"addresses":[]})").status,
      401);
  // Another method is told which one the address takes.
  for (const char* method : {"GET", "PUT", "DELETE"}) {
    // Built by hand because Reply keeps no headers, and the Allow header is part of what is
    // checked.
    net::ClientRequest req;
    req.method = method;
    req.url = server_->Origin() + "/v1/geocode/batch";
    req.headers.Set("Authorization", "Bearer " + ann_.token);
    auto got = http_.Fetch(req, 1 << 20);
    ASSERT_TRUE(got.has_value()) << method;
    EXPECT_EQ(got->first.status, 405) << method;
    EXPECT_EQ(got->first.headers.GetOr("Allow"), "POST") << method;
    EXPECT_EQ(json::Parse(got->second)->Find("error")->as_string(), "use POST")
        << method;
  }
}

// The program asks for an app's notifications whenever the page looks for
// new ones. This server runs no workflow, so it has none to give: every
// member gets the empty list, and a stranger learns nothing of the app.
TEST_F(SharingTest, NotificationsOfAnAppAreAnEmptyListForItsMembers) {
  ASSERT_EQ(Call("POST", std::string("/v1/apps/") + kApp + "/members", ann_,
                 R"({"email":"bea@example.org","role":"reader"})")
                .status,
            200);
  // A named object, since the cases hold pointers to people and it has to live as long as the
  // table.
  const Person nobody{};
  struct Case {
    std::string name;
    std::string app;
    const Person* who;
    int status;
  } cases[] = {
      {"the owner", kApp, &ann_, 200},
      {"a reader", kApp, &bea_, 200},
      {"an outsider", kApp, &cid_, 404},
      {"no session", kApp, &nobody, 401},
      {"an unknown app", "0190a5e2-0000-7000-8000-00000000abcd", &ann_, 404},
      {"no app at all", "not-a-uuid", &ann_, 404},
  };
  // Without a session the answer is 401. With one, an app the caller is no member of, an unknown
  // app and a malformed UUID all give the same 404, so they can't be told apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = Call("GET", "/v1/apps/" + c.app + "/notifications", *c.who);
    EXPECT_EQ(r.status, c.status) << r.text;
    if (c.status != 200) continue;
    const json::Value* list = r.body.Find("notifications");
    // The list must be present and empty; an answer that leaves the key out would not do.
    ASSERT_NE(list, nullptr) << r.text;
    ASSERT_TRUE(list->is_array()) << r.text;
    EXPECT_TRUE(list->as_array().empty());
  }
}

TEST_F(SharingTest, AnAppWithoutALocalCopyGetsItsDetailAndNothingMore) {
  ASSERT_EQ(Call("POST", std::string("/v1/apps/") + kApp + "/members", ann_,
                 R"({"email":"bea@example.org","role":"reader"})")
                .status,
            200);
  Reply d = Call("GET", std::string("/api/apps/") + kApp, bea_);
  ASSERT_EQ(d.status, 200) << d.text;
  // The role of the person asking, so it is Bea's "reader" and not the owner's.
  EXPECT_EQ(d.Str("selfRole"), "reader");
  // "Jobs" is the name given to CreateApp in SetUp; here it comes back inside a manifest.
  EXPECT_EQ(d.body.Find("manifest")->Find("name")->as_string(), "Jobs");
  EXPECT_EQ(d.body.Find("standalone")->GetBool(), false);
  Reply m = Call("GET", std::string("/api/apps/") + kApp + "/members", bea_);
  ASSERT_EQ(m.status, 200);
  // Ann and Bea. This address wraps the list in an object under "members", whereas
  // /v1/apps/<app>/members answers with a bare array.
  EXPECT_EQ(m.body.Find("members")->as_array().size(), 2u);
  EXPECT_EQ(Call("GET", std::string("/api/apps/") + kApp, cid_).status, 404);
  // Bea is a member, so this is no refusal of access: 501 says that the server doesn't provide the
  // app's views.
  EXPECT_EQ(
      Call("GET", std::string("/api/apps/") + kApp + "/views/all", bea_).status,
      501);
}

}  // namespace
}  // namespace orvane::hosted
