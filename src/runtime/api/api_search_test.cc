// Search and trash over a real socket.
#include <set>

#include "documents/store.h"
#include "runtime/api/records_test_util.h"

namespace orvane::runtime {
namespace {

using testing::Answer;
using testing::J;
using testing::Str;
using testing::W;

// Sets up two document types whose records the tests search and delete. A visit points at a site
// through its reference field, and that link is what gives a visit hit a parent title.
class SearchApiTest : public testing::RecordApiTest {
 protected:
  void SetUp() override {
    RecordApiTest::SetUp();
    // The title fields differ, so a site hit is titled from name and a visit hit from what.
    SetApplication(R"({"documentTypes":[{"name":"site","titleField":"name"},
        {"name":"visit","titleField":"what"}]})");
    AddForm(R"({"documentType":"site","fields":[
        {"name":"name","type":"text"}]})");
    AddForm(R"({"documentType":"visit","fields":[
        {"name":"what","type":"text"},
        {"name":"site","type":"reference","reference":{"targetType":"site"}},
        {"name":"notes","type":"textarea"}]})");
  }

  // Collects the hit ids in the order the page returned them, for comparing one page with the
  // next.
  std::vector<std::string> Ids(const Answer& a) {
    std::vector<std::string> out;
    for (const json::Value& h : a.body.Find("hits")->as_array())
      out.push_back(Str(h, "docUuid"));
    return out;
  }
};

TEST_F(SearchApiTest, PagesAreBoundedAndCoverEveryHitOnce) {
  auto st = app_->store->RunBatch([&](documents::Batch& b) -> base::Status {
    // 230 is more than the largest page of 200, so even a request for the maximum leaves 30 hits
    // for a second page.
    for (int i = 0; i < 230; ++i) {
      model::Document d;
      d.app_uuid = app_->uuid;
      d.type = "visit";
      d.title = "Visit " + std::to_string(i);
      d.payload =
          J(R"({"what":"Visit","notes":"checked the boiler"})").as_object();
      ORVANE_RETURN_IF_ERROR(b.Create(d));
    }
    return base::Ok();
  });
  ASSERT_TRUE(st.has_value()) << st.error().message();
  struct Case {
    const char* query;
    size_t hits;
    bool more;
    int64_t offset;
  };
  // A limit of 500 is cut to 200, and 200 of 230 leaves more; offset 200 then yields the last 30.
  // The handler itself replaces only 0 with the default, so the -3 row depends on IntQueryParam
  // not handing back a negative number. Queries of blanks or empty quotes answer 200 with no hits,
  // not an error.
  const Case cases[] = {
      {"q=boiler", 50, true, 0},
      {"q=boiler&limit=0", 50, true, 0},  // never every hit at once
      {"q=boiler&limit=-3", 50, true, 0},
      {"q=boiler&limit=500", 200, true, 0},
      {"q=boiler&limit=200&offset=200", 30, false, 200},
      {"q=boiler&offset=230", 0, false, 230},
      {"q=boil", 50, true, 0},  // the last word is a prefix
      {"q=boiler&type=site", 0, false, 0},
      {"q=%20%20", 0, false, 0},
      {"q=%22%22%20%22", 0, false, 0},
      {"q=", 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = Send("GET", std::string("/search?") + c.query);
    ASSERT_EQ(a.status, 200) << W(&a.body);
    EXPECT_EQ(a.body.Find("hits")->as_array().size(), c.hits);
    EXPECT_EQ(*a.body.Find("hasMore"), json::Value(c.more));
    EXPECT_EQ(*a.body.Find("offset"), json::Value(c.offset));
  }
  // Walks offsets 0, 50, 100, 150 and 200, which give four pages of 50 and one of 30. A failed
  // insert means a repeated hit, and the final size of 230 rules out a gap.
  std::set<std::string> seen;
  for (int offset = 0; offset < 230; offset += 50) {
    Answer a = Send("GET", "/search?q=boiler&offset=" + std::to_string(offset));
    for (const auto& id : Ids(a)) {
      EXPECT_TRUE(seen.insert(id).second) << "hit on two pages: " << id;
    }
  }
  EXPECT_EQ(seen.size(), 230u);
}

TEST_F(SearchApiTest, HitsNameTheirParentOnlyWhenReadable) {
  model::Document open_site = Put("site", R"({"name":"Mill"})");
  // The editor used below may find visits to this site but may not read the site itself.
  model::Document closed_site = Put("site", R"({"name":"Vault"})", "",
                                    std::vector<std::string>{"user:someone"});
  Put("visit", R"({"what":"Survey","notes":"damp in the cellar","site":")" +
                   open_site.uuid + "\"}");
  Put("visit", R"({"what":"Survey","notes":"cellar door","site":")" +
                   closed_site.uuid + "\"}");
  // Matches the query too, but is deleted before the search, so only two hits may remain.
  model::Document gone = Put("visit", R"({"what":"Survey cellar"})");
  ASSERT_TRUE(app_->store->Delete(gone.uuid, gone.revision_id));
  ActAsEditor();
  Answer a = Send("GET", "/search?q=cellar");
  ASSERT_EQ(a.status, 200);
  const json::Array& hits = a.body.Find("hits")->as_array();
  ASSERT_EQ(hits.size(), 2u);
  // A multiset ignores the order of the hits yet keeps duplicates, so two empty parents would fail
  // the comparison.
  std::multiset<std::string> parents;
  for (const json::Value& h : hits) {
    parents.insert(Str(h, "parent"));
    EXPECT_EQ(Str(h, "docType"), "visit");
    EXPECT_EQ(Str(h, "title"), "Survey");
    // The matched word sits between the bytes 2 and 3. The literal is split because a hex escape
    // takes every hex digit after it, so the c and e of the word would join the first escape.
    EXPECT_NE(Str(h, "snippet")
                  .find("\x02"
                        "cellar"
                        "\x03"),
              std::string::npos)
        << Str(h, "snippet");
    EXPECT_TRUE(h.Find("updatedAt")->is_number());
  }
  // The visit to the closed site still shows, with an empty parent in place of the title Vault.
  EXPECT_EQ(parents, (std::multiset<std::string>{"", "Mill"}));
}

TEST_F(SearchApiTest, TrashHoldsDeletedDataRecordsNewestFirst) {
  EXPECT_EQ(json::WriteCompact(Send("GET", "/trash").body), R"({"docs":[]})");
  model::Document a = Put("site", R"({"name":"A"})");
  model::Document b = Put("site", R"({"name":"B"})");
  model::Document hidden = Put("site", R"({"name":"H"})", "",
                               std::vector<std::string>{"user:someone"});
  // Deletion order matters: b goes after a, so it must be listed first, and hidden goes last, so
  // it would lead the list if the editor could see it.
  for (model::Document* d : {&a, &b, &hidden}) {
    ASSERT_TRUE(app_->store->Delete(d->uuid, d->revision_id));
  }
  // A deleted design item never shows.
  Answer view = Send("POST", "/docs",
                     R"({"type":"design:view","payload":{"name":"v",
                         "documentType":"site"}})");
  ASSERT_EQ(view.status, 201);
  ASSERT_EQ(Send("DELETE", "/docs/" + Str(*view.body.Find("doc"), "uuid") +
                               "?baseRevision=" + Str(view.body, "revision"))
                .status,
            200);

  ActAsEditor();
  Answer trash = Send("GET", "/trash");
  ASSERT_EQ(trash.status, 200);
  const json::Array& docs = trash.body.Find("docs")->as_array();
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(Str(docs[0], "uuid"), b.uuid);
  EXPECT_EQ(Str(docs[1], "uuid"), a.uuid);
  EXPECT_EQ(Str(docs[0], "type"), "site");
  for (const char* key :
       {"title", "updatedAt", "updatedBy", "conflictState", "deletedAt"}) {
    EXPECT_NE(docs[0].Find(key), nullptr) << key;
  }
  // Back to the local identity, which also sees the hidden record. The count stays 2 as before,
  // but for a and hidden in place of a and b.
  app_->SetIdentity(*rt_->LocalIdentity());
  ASSERT_EQ(Send("POST", "/docs/" + b.uuid + "/restore").status, 200);
  Answer left = Send("GET", "/trash");
  ASSERT_EQ(left.body.Find("docs")->as_array().size(), 2u);  // a and hidden
}

}  // namespace
}  // namespace orvane::runtime
