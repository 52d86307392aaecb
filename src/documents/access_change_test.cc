// The security change of a head a batch has already read: the walk that
// re-derives access lists after a rule change writes through it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/sha256.h"
#include "documents/head_rows.h"
#include "documents/pack_against.h"
#include "documents/revisions.h"
#include "documents/store.h"
#include "documents/store_test_util.h"
#include "model/canonical.h"

namespace orvane::documents {
namespace {

using base::ErrorKind;
using testing::ElementsAre;

// Counts the writes it is run for.
class CountingProjector : public Projector {
 public:
  explicit CountingProjector(bool content_only) : content_only_(content_only) {}
  base::Status Project(appdb::Tx&, const model::Document& doc,
                       const model::Operation&) override {
    titles.push_back(doc.title);
    return base::Ok();
  }
  bool ContentOnly() const override { return content_only_; }
  std::vector<std::string> titles;

 private:
  bool content_only_;
};

class AccessChangeTest : public testing_util::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_->RegisterProjector(content_);
    store_->RegisterProjector(access_);
  }

  // The head as a batch reads it, written with `lists` through the fast path.
  base::Result<model::Revision> Relist(const model::Document& head,
                                       model::SecurityMeta lists) {
    base::Result<model::Revision> rev;
    auto st = store_->RunBatch([&](Batch& b) -> base::Status {
      rev = b.SecurityChangeOf(head, lists);
      return base::Ok();
    });
    EXPECT_TRUE(st.has_value()) << st.error().message();
    return rev;
  }

  static model::SecurityMeta Lists(std::vector<std::string> readers,
                                   std::vector<std::string> authors) {
    model::SecurityMeta m;
    m.readers = std::move(readers);
    m.authors = std::move(authors);
    return m;
  }

  model::Document Stored(const std::string& uuid) {
    auto d = GetDoc(*db_, uuid);
    EXPECT_TRUE(d.has_value()) << d.error().message();
    return d.value_or(model::Document{});
  }

  std::shared_ptr<CountingProjector> content_ =
      std::make_shared<CountingProjector>(true);
  std::shared_ptr<CountingProjector> access_ =
      std::make_shared<CountingProjector>(false);
};

// The write is a whole security change: the head row with the new lists and
// nothing else changed but its stamps, a revision whose snapshot is exactly
// that head, the workflow trigger; the content's projections are left alone.
TEST_F(AccessChangeTest, WritesTheHeadWithNewListsAsAFullRevision) {
  model::Document parent = Made(Doc("client", "Acme"));
  model::Document d = Doc("task", "Call",
                          R"({"client":"33333333-3333-4333-8333-333333333333",
                              "n":1.50})");
  d.parent_uuid = parent.uuid;
  d.meta = testing_util::Obj(R"({"k":"v"})");
  d = Made(d);
  content_->titles.clear();
  access_->titles.clear();
  std::string refs_before = Footprint();

  auto rev = Relist(d, Lists({"user:a", "group:sales"}, {"user:a"}));
  ASSERT_TRUE(rev.has_value()) << rev.error().message();

  model::Document want = d;
  want.security = Lists({"user:a", "group:sales"}, {"user:a"});
  want.revision_id = rev->uuid;
  model::Document got = Stored(d.uuid);
  EXPECT_GT(got.updated_at, d.updated_at);
  want.updated_at = got.updated_at;
  EXPECT_EQ(model::CanonicalJSON(got).value(),
            model::CanonicalJSON(want).value());

  auto stored_rev = revisions::Get(*db_, rev->uuid);
  ASSERT_TRUE(stored_rev.has_value()) << stored_rev.error().message();
  EXPECT_EQ(stored_rev->snapshot, model::CanonicalJSON(want).value());
  EXPECT_EQ(stored_rev->snapshot_hash, base::Sha256Hex(stored_rev->snapshot));
  EXPECT_EQ(stored_rev->op, model::kOpSecurityChange);
  EXPECT_THAT(*stored_rev->parent_ids, ElementsAre(d.revision_id));
  EXPECT_EQ(Count("SELECT count(*) FROM workflow_queue WHERE trigger_type = "
                  "'document_updated' AND revision_uuid = '" +
                  rev->uuid + "'"),
            1);
  EXPECT_EQ(
      Count("SELECT count(*) FROM doc_refs WHERE doc_uuid = '" + d.uuid + "'"),
      1);
  EXPECT_TRUE(content_->titles.empty());
  EXPECT_THAT(access_->titles, ElementsAre("Call"));
}

// A stamper that changes the content makes it an ordinary write: the whole
// row is written and every projector runs.
TEST_F(AccessChangeTest, ContentChangedByAStamperIsProjected) {
  class Retitle : public Stamper {
   public:
    base::Status Stamp(model::Document& d, const model::Operation&) override {
      if (d.title == "old") d.title = "new";
      return base::Ok();
    }
  };
  model::Document d = Made(Doc("task", "plain"));
  store_->RegisterStamper(std::make_shared<Retitle>());
  // Written as "old" by a path that does not stamp.
  ASSERT_TRUE(
      db_->Exec("UPDATE docs SET title = 'old' WHERE doc_uuid = ?", d.uuid)
          .has_value());
  d = Stored(d.uuid);
  content_->titles.clear();

  ASSERT_TRUE(Relist(d, Lists({"user:a"}, {})).has_value());
  EXPECT_EQ(Stored(d.uuid).title, "new");
  EXPECT_THAT(content_->titles, ElementsAre("new"));
}

// A change packed ahead (on another thread in the walk) is stored exactly as
// packed when it is the write's own revision; a pack that does not describe
// the record written (other lists, content a stamper changed, a number a
// stamper wrote in another form) only lends its revision id and time, and
// the write packs its own snapshot.
TEST_F(AccessChangeTest, APackedChangeIsUsedOnlyWhenItIsTheWrite) {
  // Rewrites the record's "n" when told to, as a stamper of the write may.
  class Restamp : public Stamper {
   public:
    base::Status Stamp(model::Document& d, const model::Operation&) override {
      if (!n.empty() && d.payload) d.payload->Set("n", *json::Parse(n));
      return base::Ok();
    }
    std::string n;
  };
  auto restamp = std::make_shared<Restamp>();
  store_->RegisterStamper(restamp);
  struct Case {
    std::string name;
    model::SecurityMeta packed_lists, written_lists;
    std::string stamped_n;  // what the stamper writes; "" for nothing
    bool fits;
  };
  const Case cases[] = {
      {"fits", Lists({"user:a"}, {"user:a"}), Lists({"user:a"}, {"user:a"}), "",
       true},
      {"other lists", Lists({"user:b"}, {}), Lists({"user:a"}, {"user:a"}), "",
       false},
      {"stamped content", Lists({"user:a"}, {}), Lists({"user:a"}, {}),
       R"("y")", false},
      {"number in another form", Lists({"user:a"}, {}), Lists({"user:a"}, {}),
       "1.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restamp->n.clear();
    model::Document d = Made(Doc("task", "Call", R"({"n":1})"));
    restamp->n = c.stamped_n;
    const int64_t when = d.updated_at + 1000;
    auto head_rev = revisions::Get(*db_, d.revision_id);
    ASSERT_TRUE(head_rev.has_value()) << head_rev.error().message();
    const appdb::BaseSnapshot base{d.revision_id, head_rev->snapshot};
    auto packed =
        PackSecurityChange(d, c.packed_lists, store_->identity(), when, base);
    ASSERT_TRUE(packed.has_value()) << packed.error().message();

    base::Result<model::Revision> rev;
    ASSERT_TRUE(store_->RunBatch([&](Batch& b) -> base::Status {
      rev = b.SecurityChangeOf(d, c.written_lists, &*packed);
      return base::Ok();
    }));
    ASSERT_TRUE(rev.has_value()) << rev.error().message();
    EXPECT_EQ(rev->uuid, packed->revision.uuid);

    model::Document want = d;
    want.security = c.written_lists;
    want.revision_id = rev->uuid;
    want.updated_at = when;
    if (!c.stamped_n.empty()) want.payload->Set("n", *json::Parse(c.stamped_n));
    EXPECT_EQ(model::CanonicalJSON(Stored(d.uuid)).value(),
              model::CanonicalJSON(want).value());
    auto stored_rev = revisions::Get(*db_, rev->uuid);
    ASSERT_TRUE(stored_rev.has_value()) << stored_rev.error().message();
    EXPECT_EQ(stored_rev->snapshot, model::CanonicalJSON(want).value());
    EXPECT_EQ(stored_rev->snapshot_hash, base::Sha256Hex(stored_rev->snapshot));
    auto raw = db_->QueryRow(
        "SELECT snapshot FROM document_revisions WHERE revision_uuid = ?",
        rev->uuid);
    ASSERT_TRUE(raw && *raw);
    EXPECT_EQ((*raw)->Blob(0) == packed->stored, c.fits);
    // Packed against the head, the new lists take a few bytes; a write that
    // packs its own revision stores it whole.
    EXPECT_EQ((*raw)->Blob(0)[0] == '\x02', c.fits);
  }
}

// Refused as the ordinary security change is, before anything is written.
TEST_F(AccessChangeTest, RefusesWhatSecurityChangeRefuses) {
  model::Document stale = Made(Doc("task", "a"));
  model::Document newer = stale;
  newer.title = "b";
  ASSERT_TRUE(store_->Update(newer, newer.revision_id).has_value());

  model::Document secret = Doc("task", "s");
  secret.security = Lists({"user:someone-else"}, {});
  secret = Made(secret);
  model::Document readonly = Doc("task", "r");
  readonly.security = Lists({}, {"user:someone-else"});
  // Created by a manager: the editor may not write it.
  security::Identity manager = testing_util::Editor();
  manager.role = "manager";
  store_->SetIdentity(manager);
  readonly = Made(readonly);
  model::Document trashed = Made(Doc("task", "t"));
  ASSERT_TRUE(store_->Delete(trashed.uuid, trashed.revision_id).has_value());
  trashed = Stored(trashed.uuid);
  store_->SetIdentity(testing_util::Editor());

  struct Case {
    std::string name;
    model::Document head;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"stale head", stale, ErrorKind::kStaleBase},
      {"unreadable", secret, ErrorKind::kForbidden},
      {"not an author", readonly, ErrorKind::kForbidden},
      {"trashed", trashed, ErrorKind::kDeleted},
  };
  for (const Case& c : cases) {
    std::string before = Footprint();
    auto rev = Relist(c.head, Lists({"user:a"}, {}));
    ASSERT_FALSE(rev.has_value()) << c.name;
    EXPECT_TRUE(rev.error().Is(c.kind))
        << c.name << ": " << rev.error().message();
    EXPECT_EQ(Footprint(), before) << c.name;
  }
}

// A head the caller vouches for as read in the batch is not read again, but
// the head row is only ever moved on from the revision that head names: a
// stale one fails the write after its revision went in, so the whole batch
// fails and keeps nothing, rather than a head overwritten with old content.
TEST_F(AccessChangeTest, AVouchedHeadThatIsStaleFailsTheBatch) {
  model::Document stale = Made(Doc("task", "a"));
  model::Document newer = stale;
  newer.title = "b";
  ASSERT_TRUE(store_->Update(newer, newer.revision_id).has_value());
  const std::string before = Footprint();

  base::Result<model::Revision> rev;
  auto st = store_->RunBatch([&](Batch& b) -> base::Status {
    rev = b.SecurityChangeOf(stale, Lists({"user:a"}, {}), nullptr,
                             HeadCheck::kReadInThisBatch);
    return base::Ok();
  });
  ASSERT_FALSE(rev.has_value());
  EXPECT_TRUE(rev.error().Is(ErrorKind::kStaleBase)) << rev.error().message();
  EXPECT_FALSE(st.has_value());
  EXPECT_EQ(Footprint(), before);
  EXPECT_EQ(Stored(stale.uuid).title, "b");
}

}  // namespace
}  // namespace orvane::documents
