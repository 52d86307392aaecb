// Conflict endpoints over a real socket. Sync records conflicts; here the
// competing revisions and the conflict rows are written directly.
#include "base/uuid.h"
#include "documents/revisions.h"
#include "model/canonical.h"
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

// Never the id of the device the tests run as, so a revision stamped with it always counts as the
// other side when "mine" is picked.
constexpr char kOtherDevice[] = "0190a5e2-0000-7000-8000-0000000d0e51";

// Fixture that forges what sync would leave behind. MakeSplit makes the local edit through the
// store and adds the rival revision with Foreign, then Conflict ties revision ids together in a
// row. The rows are independent of each other, so one record can have several open conflicts at
// once.
class ConflictsApiTest : public testing::RecordApiTest {
 protected:
  void SetUp() override {
    RecordApiTest::SetUp();
    AddForm(R"({"documentType":"note","fields":[
        {"name":"text","type":"text"},{"name":"n","type":"number"}]})");
  }

  // A revision of `doc` written on another device on top of `parent`, as
  // sync would store one it received.
  std::string Foreign(const model::Document& from, const std::string& parent,
                      const std::function<void(model::Document&)>& edit) {
    model::Document d = from;
    edit(d);
    // Stamped after the edit has run, so no edit can change which device or revision the result
    // claims to be.
    d.updated_device = kOtherDevice;
    d.updated_by = "0190a5e2-0000-7000-8000-00000000a11e";
    d.revision_id = base::NewUUID();
    model::Revision rev;
    rev.uuid = d.revision_id;
    rev.app_uuid = d.app_uuid;
    rev.doc_uuid = d.uuid;
    rev.parent_ids = std::vector<std::string>{parent};
    // Taken once the new revision id is set, so the snapshot names its own revision. Snapshot and
    // hash come from the same document and must stay in step.
    rev.snapshot = *model::CanonicalJSON(d);
    rev.snapshot_hash = *model::SnapshotHash(d);
    rev.author = d.updated_by;
    rev.device = kOtherDevice;
    rev.op = model::kOpUpdate;
    rev.client_time = d.updated_at + 1;
    // Adds the revision alone and leaves the record's head where it was. That is why the head is
    // still this device's revision after a split.
    auto st = documents::revisions::Insert(*app_->db, rev);
    EXPECT_TRUE(st.has_value()) << st.error().message();
    return rev.uuid;
  }

  // The branch list goes in as raw text, so a test can also store a malformed or too short one. An
  // empty base stands for no known base.
  std::string Conflict(const std::string& doc, const std::string& base,
                       const std::string& branches, int64_t at = 1000) {
    std::string uuid = base::NewUUID();
    auto r = app_->db->Exec(
        "INSERT INTO document_conflicts (conflict_uuid, app_uuid, doc_uuid, "
        "base_revision, branch_revisions, provisional_head, created_at) "
        "VALUES (?, ?, ?, ?, ?, '', ?)",
        uuid, app_->uuid, doc, base, branches, at);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return uuid;
  }

  // A record edited here and, from the same base, on another device: the
  // record, its base revision, this device's and the other's revision.
  struct Split {
    model::Document doc;
    std::string base, mine, theirs;
  };
  Split MakeSplit() {
    Split s;
    s.doc = Put("note", R"({"text":"base","n":1})");
    s.base = s.doc.revision_id;
    // Copied before the local edit, so the other side forks from the base and not from "Mine".
    model::Document theirs_from = s.doc;
    s.doc.title = "Mine";
    s.doc.payload = J(R"({"text":"mine","n":1})").as_object();
    // The update is made against the base and leaves the new revision id in s.doc, which the next
    // line reads as this device's branch.
    EXPECT_TRUE(app_->store->Update(s.doc, s.base).has_value());
    s.mine = s.doc.revision_id;
    s.theirs = Foreign(theirs_from, s.base, [](model::Document& d) {
      d.title = "Theirs";
      // This side changes n from 1 to 2 and keeps the text, while the local edit changed the text
      // and kept n. Only the title differs on both sides, which gives one real clash and two
      // one-sided changes.
      d.payload = J(R"({"text":"base","n":2})").as_object();
    });
    return s;
  }

  static std::string List(std::initializer_list<std::string> ids) {
    json::Array a;
    for (const auto& id : ids) a.push_back(json::Value(id));
    return json::WriteCompact(json::Value(std::move(a)));
  }

  std::vector<std::string> Listed() {
    std::vector<std::string> out;
    Answer a = Send("GET", "/conflicts");
    for (const json::Value& c : a.body.Find("conflicts")->as_array())
      out.push_back(Str(c, "uuid"));
    return out;
  }
};

TEST_F(ConflictsApiTest, ListAndDetailShowTheSidesAsThisDeviceSeesThem) {
  EXPECT_EQ(W(Send("GET", "/conflicts").body), R"({"conflicts":[]})");
  Split s = MakeSplit();
  // Stored with this device's branch first: it is still shown as "mine".
  const std::string c =
      Conflict(s.doc.uuid, s.base, List({s.mine, s.theirs}), 2000);
  // No record has this uuid, so the store answers not found, which the list tolerates; only a
  // forbidden record is left out. The 5 in the branch list makes the whole list unusable, "x"
  // included.
  const std::string orphan = Conflict(base::NewUUID(), "", R"(["x",5])", 1000);

  Answer list = Send("GET", "/conflicts");
  ASSERT_EQ(list.status, 200);
  const json::Array& rows = list.body.Find("conflicts")->as_array();
  // The newer conflict comes first: the one created at 2000 is row 0 and the orphan at 1000 is row
  // 1, although both have a fixed time unrelated to the clock.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(
      W(&rows[0]),
      Sorted(R"({"uuid":")" + c + R"(","docUuid":")" + s.doc.uuid +
             R"(","title":"Mine","docType":"note",)"
             R"("baseRevision":")" +
             s.base + R"(","branchRevisions":)" + List({s.mine, s.theirs}) +
             R"(,"provisionalHead":"","createdAt":2000})"));
  // A row whose record is gone lists with empty names; a branch list that
  // is not a list of texts is null.
  EXPECT_EQ(Str(rows[1], "title"), "");
  EXPECT_EQ(Str(rows[1], "docType"), "");
  EXPECT_TRUE(rows[1].Find("branchRevisions")->is_null());
  // An unknown base leaves the key out altogether, unlike the branch list, which is present as
  // null.
  EXPECT_EQ(rows[1].Find("baseRevision"), nullptr);

  Answer detail = Send("GET", "/conflicts/" + c);
  ASSERT_EQ(detail.status, 200) << W(&detail.body);
  EXPECT_EQ(Str(*detail.body.Find("server"), "title"), "Theirs");
  EXPECT_EQ(Str(*detail.body.Find("mine"), "title"), "Mine");
  EXPECT_EQ(Str(*detail.body.Find("base"), "title"), "base");
  EXPECT_EQ(*detail.body.Find("neitherIsThisDevice"), json::Value(false));
  // The head is this device's revision, since the foreign one was only inserted beside it.
  // Resolving compares this value with the head at that time.
  EXPECT_EQ(Str(detail.body, "headRevision"), s.mine);
  const json::Value& cmp = *detail.body.Find("comparison");
  EXPECT_EQ(W(cmp.Find("changedDifferently")),
            Sorted(R"([{"path":"title","kind":"conflict_same_field",)"
                   R"("base":"base","server":"Theirs","mine":"Mine"}])"));
  // The two are the payload's text, changed here from "base" to "mine", and its n, changed there
  // from 1 to 2.
  EXPECT_EQ(cmp.Find("oneSideChanged")->as_array().size(), 2u);
  for (const char* group :
       {"unchanged", "bothSame", "deletionConflicts", "securityConflicts"}) {
    EXPECT_TRUE(cmp.Find(group)->is_array()) << group;
  }

  // Between two other devices, with no base known.
  const std::string third =
      Foreign(s.doc, s.mine, [](model::Document& d) { d.title = "Third"; });
  // Both branches carry kOtherDevice, so neither can be singled out as this device's. The stored
  // order then decides: the first is shown as "server", the second as "mine".
  const std::string far = Conflict(s.doc.uuid, "", List({s.theirs, third}));
  Answer neither = Send("GET", "/conflicts/" + far);
  ASSERT_EQ(neither.status, 200);
  EXPECT_EQ(*neither.body.Find("neitherIsThisDevice"), json::Value(true));
  EXPECT_TRUE(neither.body.Find("base")->is_null());
  EXPECT_EQ(neither.body.Find("conflict")->Find("baseRevision"), nullptr);
  EXPECT_EQ(Str(*neither.body.Find("server"), "title"), "Theirs");

  struct Case {
    std::string uuid;
    int status;
    std::string error;
  };
  // Building this array already writes the conflict rows. With one branch the second side stays
  // empty and gives 422, while an id that cannot be loaded for this record gives 404.
  const Case cases[] = {
      {base::NewUUID(), 404, "conflict not found"},
      {Conflict(s.doc.uuid, s.base, List({s.mine})), 422,
       "conflict record has fewer than two branch revisions"},
      {Conflict(s.doc.uuid, s.base, List({s.mine, base::NewUUID()})), 404,
       "revision not found"},
      // A revision of some other record is never shown under this one.
      {Conflict(s.doc.uuid, s.base,
                List({s.mine, Put("note", R"({"text":"x"})").revision_id})),
       404, "revision not found"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.error);
    Answer a = Send("GET", "/conflicts/" + k.uuid);
    EXPECT_EQ(a.status, k.status);
    EXPECT_NE(ErrorOf(a).find(k.error), std::string::npos) << ErrorOf(a);
  }
  (void)orphan;
}

// Each choice gets a fresh split, because resolving closes the conflicts of the record it ran on.
TEST_F(ConflictsApiTest, SettledThreeWays) {
  struct Case {
    const char* name;
    // Left without its closing brace, so that the head from the detail can be appended before
    // sending.
    const char* body;  // the body without "headRevision"
    const char* title;
    // A side is taken whole, not merged by field: "server" brings n 2 with the base text, "mine"
    // brings its own text with n 1. Only "merged" can combine n 2 with "mine".
    const char* payload;
  };
  const Case cases[] = {
      {"server", R"({"choice":"server")", "Theirs", R"({"n":2,"text":"base"})"},
      {"mine", R"({"choice":"mine")", "Mine", R"({"n":1,"text":"mine"})"},
      {"merged",
       R"({"choice":"merged","doc":{"title":"Both","payload":{"n":2,)"
       R"("text":"mine"},"parentUuid":null})",
       "Both", R"({"n":2,"text":"mine"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Split s = MakeSplit();
    const std::string one =
        Conflict(s.doc.uuid, s.base, List({s.theirs, s.mine}));
    // A second open conflict of the same record, there to show that settling the first one closes
    // it too.
    const std::string two =
        Conflict(s.doc.uuid, s.base, List({s.theirs, s.mine}));
    Answer detail = Send("GET", "/conflicts/" + one);
    ASSERT_EQ(detail.status, 200);
    const std::string head = Str(detail.body, "headRevision");
    Answer done =
        Send("POST", "/conflicts/" + one + "/resolve",
             std::string(c.body) + R"(,"headRevision":")" + head + R"("})");
    ASSERT_EQ(done.status, 200) << W(&done.body);
    const json::Value& doc = *done.body.Find("doc");
    EXPECT_EQ(Str(doc, "title"), c.title);
    EXPECT_EQ(W(doc.Find("payload")), c.payload);
    EXPECT_EQ(Str(doc, "revisionId"), Str(done.body, "revision"));
    EXPECT_EQ(doc.Find("conflictState"), nullptr);
    // One revision on every competing one, the head included.
    auto rev = documents::revisions::Get(*app_->db, Str(done.body, "revision"));
    ASSERT_TRUE(rev.has_value());
    EXPECT_EQ(rev->op.text(), "resolve_conflict");
    // The head is s.mine, which is already a branch, so it is not added again and two parents
    // remain. They are compared in sorted order, not in branch order.
    std::vector<std::string> want{s.theirs, s.mine};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(*rev->parent_ids, want);
    // Both conflicts of the record are over.
    EXPECT_TRUE(Listed().empty());
    EXPECT_EQ(
        Send("POST", "/conflicts/" + two + "/resolve", R"({"choice":"mine"})")
            .status,
        404);
  }
}

TEST_F(ConflictsApiTest, AHeadMovedSinceTheDetailIsNotOverwritten) {
  Split s = MakeSplit();
  const std::string third =
      Foreign(s.doc, s.base, [](model::Document& d) { d.title = "Third"; });
  // The detail compares just the first two branches; the third matters when the parents are
  // gathered.
  const std::string c =
      Conflict(s.doc.uuid, s.base, List({s.theirs, s.mine, third}));
  const std::string shown =
      Str(Send("GET", "/conflicts/" + c).body, "headRevision");
  // Someone saves the record after the detail was shown.
  Answer saved = Send(
      "PUT", "/docs/" + s.doc.uuid,
      R"({"baseRevision":")" + shown + R"(","payload":{"text":"later edit"}})");
  ASSERT_EQ(saved.status, 200);
  const std::string later = Str(saved.body, "revision");

  // Counted after the later save, so the refused attempt must leave exactly this number.
  const int64_t revs = Count("SELECT count(*) FROM document_revisions");
  Answer stale = Send("POST", "/conflicts/" + c + "/resolve",
                      R"({"choice":"mine","headRevision":")" + shown + "\"}");
  EXPECT_EQ(stale.status, 409);
  EXPECT_NE(ErrorOf(stale).find("stale base revision: base " + shown +
                                ", head " + later),
            std::string::npos)
      << ErrorOf(stale);
  EXPECT_EQ(Count("SELECT count(*) FROM document_revisions"), revs);
  EXPECT_EQ(Listed(), std::vector<std::string>{c});

  // Shown again, the later edit is the head: resolving keeps every branch
  // (the third one too) and the new head as parents.
  Answer again = Send("GET", "/conflicts/" + c);
  ASSERT_EQ(Str(again.body, "headRevision"), later);
  // The doc has no payload, and a merged record does not fall back to the head's: the "later edit"
  // text is replaced by an empty object.
  Answer done =
      Send("POST", "/conflicts/" + c + "/resolve",
           R"({"choice":"merged","doc":{"title":"Kept"},"headRevision":")" +
               later + "\"}");
  ASSERT_EQ(done.status, 200) << W(&done.body);
  EXPECT_EQ(W(done.body.Find("doc")->Find("payload")), "{}");
  Answer hist = Send("GET", "/docs/" + s.doc.uuid + "/history");
  // Here the head is not among the three branches, so it is appended as a fourth parent.
  std::vector<std::string> want{s.theirs, s.mine, third, later};
  std::sort(want.begin(), want.end());
  std::string ids;
  for (const auto& id : want) ids += (ids.empty() ? "[\"" : ",\"") + id + "\"";
  EXPECT_EQ(W(hist.body.Find("history")->as_array()[0].Find("parentIds")),
            ids + "]");
}

TEST_F(ConflictsApiTest, RefusalsWriteNothingAndHideWhatIsNotReadable) {
  Split s = MakeSplit();
  const std::string c = Conflict(s.doc.uuid, s.base, List({s.theirs, s.mine}));
  const int64_t revs = Count("SELECT count(*) FROM document_revisions");
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {R"({"choice":"both"})", 422,
       R"(choice must be "server", "mine", or "merged")"},
      {R"({})", 422, R"(choice must be "server", "mine", or "merged")"},
      {R"({"choice":"merged"})", 422, R"(choice "merged" requires a doc)"},
      {R"({"choice":"merged","doc":{"title":3}})", 400, "title: expected text"},
      {R"({"choice":)", 400, "invalid JSON body"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body);
    Answer a = Send("POST", "/conflicts/" + c + "/resolve", k.body);
    EXPECT_EQ(a.status, k.status);
    EXPECT_NE(ErrorOf(a).find(k.error), std::string::npos) << ErrorOf(a);
  }
  // The conflict is looked up before the choice is judged, so an unknown uuid gives 404 even with
  // a choice that would otherwise give 422.
  EXPECT_EQ(Send("POST", "/conflicts/" + base::NewUUID() + "/resolve",
                 R"({"choice":"both"})")
                .status,
            404);
  EXPECT_EQ(Count("SELECT count(*) FROM document_revisions"), revs);

  // Hidden from the editor: not listed, and neither shown nor settled.
  model::Document hidden = s.doc;
  // Only the head gets this reader list; both branch snapshots predate it. The refusals below
  // therefore rest on the head being read first.
  hidden.security.readers = std::vector<std::string>{"user:someone"};
  ASSERT_TRUE(app_->store->Update(hidden, hidden.revision_id));
  ActAsEditor();
  EXPECT_TRUE(Listed().empty());
  Answer detail = Send("GET", "/conflicts/" + c);
  EXPECT_EQ(detail.status, 403);
  EXPECT_EQ(W(&detail.body).find("Theirs"), std::string::npos);
  // The answer holds the error and nothing else, so no part of the conflict slips out beside it.
  EXPECT_EQ(detail.body.as_object().size(), 1u);
  EXPECT_EQ(Send("POST", "/conflicts/" + c + "/resolve", R"({"choice":"mine"})")
                .status,
            403);
}

}  // namespace
}  // namespace orvane::runtime
