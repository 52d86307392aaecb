#include "design/cache.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "appdb/appdb.h"
#include "appdb/test_support.h"
#include "design/access_stamper.h"
#include "design/related.h"
#include "design/test_json.h"
#include "design/validator.h"
#include "documents/store.h"
#include "security/identity.h"

namespace orvane::design {
namespace {

using test_json::Obj;
using testing::HasSubstr;

constexpr char kApp[] = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
constexpr char kUser[] = "11111111-1111-4111-8111-111111111111";
constexpr char kOther[] = "33333333-3333-4333-8333-333333333333";
constexpr char kDevice[] = "22222222-2222-4222-8222-222222222222";

class FailingProjector : public documents::Projector {
 public:
  bool fail = false;
  std::string fail_title;  // fail only writes of records with this title
  base::Status Project(appdb::Tx&, const model::Document& doc,
                       const model::Operation&) override {
    if (fail || (!fail_title.empty() && doc.title == fail_title))
      return base::Fail(base::ErrorKind::kIo, "disk says no");
    return base::Ok();
  }
};

// Records which application the writing thread's cache view held when a
// later projector of the same write ran.
class Peek : public documents::Projector {
 public:
  explicit Peek(std::shared_ptr<Cache> c) : cache(std::move(c)) {}
  std::shared_ptr<Cache> cache;
  std::string seen_app, seen_by_other_thread;
  base::Status Project(appdb::Tx&, const model::Document&,
                       const model::Operation&) override {
    BundlePtr mine = cache->Bundle();
    seen_app = mine->app ? mine->app->name : "";
    std::thread t([&] {
      BundlePtr b = cache->Bundle();
      seen_by_other_thread = b->app ? b->app->name : "";
    });
    t.join();
    return base::Ok();
  }
};

class CacheTest : public testing::Test {
 protected:
  void SetUp() override {
    db_ = appdb::testing_util::NewPlainApp(tmp_.Sub("app.db"), kApp);
    ASSERT_NE(db_, nullptr);
    security::Identity id = security::NewIdentity(kUser, kDevice, {}, {});
    id.role = "editor";
    store_ = std::make_shared<documents::Store>(db_, id);
    auto cache = Cache::New(*db_);
    ASSERT_TRUE(cache.has_value()) << cache.error().message();
    cache_ = *cache;
    store_->RegisterValidator(std::make_shared<Validator>(cache_->Loader()));
    std::weak_ptr<documents::Store> weak = store_;
    store_->RegisterStamper(std::make_shared<AccessStamper>(
        cache_->Loader(), [weak]() -> std::string {
          auto s = weak.lock();
          return s ? s->identity().user_uuid : "";
        }));
    store_->RegisterProjector(cache_);
    peek_ = std::make_shared<Peek>(cache_);
    store_->RegisterProjector(peek_);
    failing_ = std::make_shared<FailingProjector>();
    store_->RegisterProjector(failing_);
  }
  void TearDown() override {
    store_.reset();
    if (db_) (void)db_->Close();
  }

  static model::Document Doc(std::string_view type, std::string_view payload) {
    model::Document d;
    d.app_uuid = kApp;
    d.type = std::string(type);
    d.payload = Obj(payload);
    return d;
  }
  std::string PublishedApp() {
    BundlePtr b = cache_->Published();
    return b->app ? b->app->name : "";
  }

  appdb::testing_util::TempDir tmp_{"design-cache"};
  std::shared_ptr<appdb::DB> db_;
  std::shared_ptr<documents::Store> store_;
  std::shared_ptr<Cache> cache_;
  std::shared_ptr<Peek> peek_;
  std::shared_ptr<FailingProjector> failing_;
};

TEST_F(CacheTest, DesignWritePublishesOnCommitAndPendingIsSeenOnlyByTheWriter) {
  model::Document app = Doc(kTypeApplication, R"({"name":"One"})");
  ASSERT_TRUE(store_->Create(app));
  EXPECT_EQ(PublishedApp(), "One");
  // Inside the write the writer saw the new design, other threads the old.
  EXPECT_EQ(peek_->seen_app, "One");
  EXPECT_EQ(peek_->seen_by_other_thread, "");

  // A later projector fails: the write rolls back and so does the design.
  failing_->fail = true;
  app.payload = Obj(R"({"name":"Two"})");
  auto r = store_->Update(app, app.revision_id);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(peek_->seen_app, "Two");
  EXPECT_EQ(PublishedApp(), "One");
  EXPECT_EQ(cache_->Bundle()->app->name, "One");
}

TEST_F(CacheTest, InvalidDesignRecordsAreRefusedAndLeaveTheDesign) {
  ASSERT_TRUE(store_->Create(*new model::Document(
      Doc(kTypeApplication,
          R"({"name":"CRM","documentTypes":[{"name":"deal"}]})"))));
  BundlePtr before = cache_->Published();
  const char* bad[][2] = {
      {"design:form",
       R"({"documentType":"deal","fields":[{"name":"a","type":"blob"}]})"},
      {"design:view", R"({"name":"v","documentType":"ticket"})"},
      {"design:application", R"({"documentTypes":[]})"},
      {"design:change", R"({"operations":[{"op":"nope"}]})"},
      {"design:workflow", R"({"name":"w"})"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b[0]);
    model::Document d = Doc(b[0], b[1]);
    auto r = store_->Create(d);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(base::ErrorKind::kValidation));
    EXPECT_THAT(r.error().message(), HasSubstr("validation failed: "));
    EXPECT_EQ(cache_->Published(), before);
  }
  model::Document dash = Doc("design:dashboard", R"({"whatever":1})");
  EXPECT_TRUE(store_->Create(dash)) << "dashboards are not checked on write";
}

TEST_F(CacheTest, LaterRecordsOfOneBatchValidateAgainstEarlierOnes) {
  ASSERT_TRUE(store_->Create(*new model::Document(
      Doc(kTypeApplication,
          R"({"name":"CRM","documentTypes":[{"name":"deal"}]})"))));
  model::Document app;
  {
    auto list = store_->List(std::string(kTypeApplication), {});
    ASSERT_TRUE(list.has_value());
    app = list->at(0);
  }
  // The application declares "ticket", then a view of it: it passes only
  // because the view is checked against the pending application.
  auto st = store_->RunBatch([&](documents::Batch& b) -> base::Status {
    app.payload = Obj(
        R"({"name":"CRM","documentTypes":[{"name":"deal"},{"name":"ticket"}]})");
    ORVANE_RETURN_IF_ERROR(b.Update(app, app.revision_id));
    model::Document view =
        Doc(kTypeView, R"({"name":"t","documentType":"ticket"})");
    ORVANE_RETURN_IF_ERROR(b.Create(view));
    EXPECT_EQ(PublishedApp(), "CRM");
    EXPECT_EQ(cache_->Published()->views.size(), 0u) << "not yet committed";
    return base::Ok();
  });
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(cache_->Published()->views.size(), 1u);

  // A batch that fails after its design writes publishes nothing.
  BundlePtr before = cache_->Published();
  auto failed = store_->RunBatch([&](documents::Batch& b) -> base::Status {
    model::Document view =
        Doc(kTypeView, R"({"name":"u","documentType":"deal"})");
    ORVANE_RETURN_IF_ERROR(b.Create(view));
    return base::Fail(base::ErrorKind::kInternal, "caller gives up");
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(cache_->Published(), before);
  EXPECT_EQ(cache_->Bundle(), before);
}

// A write of a batch that fails after the cache reloaded rolls back to its
// savepoint; the batch goes on and commits, and the failed write's design
// must be neither seen by the batch's later hooks nor published.
TEST_F(CacheTest, FailedWriteInsideACommittedBatchLeavesNoDesignBehind) {
  failing_->fail_title = "doomed";
  auto st = store_->RunBatch([&](documents::Batch& b) -> base::Status {
    model::Document a = Doc(kTypeView, R"({"name":"kept","documentType":"x"})");
    ORVANE_RETURN_IF_ERROR(b.Create(a));
    model::Document doomed =
        Doc(kTypeView, R"({"name":"doomed","documentType":"x"})");
    doomed.title = "doomed";
    EXPECT_FALSE(b.Create(doomed).has_value());
    EXPECT_FALSE(cache_->Bundle()->views.contains("doomed"));
    EXPECT_TRUE(cache_->Bundle()->views.contains("kept"));
    return base::Ok();
  });
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_TRUE(cache_->Published()->views.contains("kept"));
  EXPECT_FALSE(cache_->Published()->views.contains("doomed"));
}

// A design record may not claim a record type, view name or dashboard name
// that another live design record holds: the write is refused as a stale
// design naming the record that holds it, and nothing of it is stored.
TEST_F(CacheTest, SecondLiveRecordForOneKeyIsRefused) {
  struct Case {
    std::string name;
    std::string type;
    std::string first, second;  // payloads
    std::string label;
  };
  const Case cases[] = {
      {"form", "design:form", R"({"documentType":"deal","fields":[]})",
       R"({"documentType":"deal","fields":[{"name":"x","type":"text"}]})",
       "deal"},
      {"view", "design:view", R"({"name":"open","documentType":"x"})",
       R"({"name":"open","documentType":"y"})", "open"},
      {"dashboard", "design:dashboard", R"({"name":"home"})",
       R"({"name":"home","widgets":[]})", "home"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::Document first = Doc(c.type, c.first);
    ASSERT_TRUE(store_->Create(first));
    BundlePtr before = cache_->Published();
    auto refused = [&](base::Result<model::Revision> r) {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().Is(base::ErrorKind::kStaleBase))
          << r.error().message();
      const auto* stale = r.error().Payload<StaleDesignError>();
      ASSERT_NE(stale, nullptr) << r.error().message();
      EXPECT_EQ(stale->docs, std::vector<std::string>{first.uuid});
      EXPECT_EQ(stale->names, std::vector<std::string>{c.label});
      EXPECT_EQ(cache_->Published(), before);
    };
    // A second record for the key, new or renamed onto it.
    model::Document second = Doc(c.type, c.second);
    refused(store_->Create(second));
    model::Document other = Doc(c.type, R"({"name":"z","documentType":"z"})");
    ASSERT_TRUE(store_->Create(other));
    before = cache_->Published();
    other.payload = Obj(c.second);
    refused(store_->Update(other, other.revision_id));
    // A trashed record for the key cannot come back while another holds it.
    ASSERT_TRUE(store_->Delete(first.uuid, first.revision_id));
    ASSERT_TRUE(store_->Update(other, other.revision_id));
    before = cache_->Published();
    auto restored = store_->Restore(first.uuid);
    ASSERT_FALSE(restored.has_value());
    EXPECT_TRUE(restored.error().Is(base::ErrorKind::kStaleBase));
    // The holder itself may still be changed.
    model::Document holder = *store_->Get(other.uuid);
    holder.title = "edited";
    EXPECT_TRUE(store_->Update(holder, holder.revision_id));
    ASSERT_TRUE(store_->Delete(holder.uuid, holder.revision_id));
  }
}

TEST_F(CacheTest, EveryDesignRecordWriteReloads) {
  model::Document view = Doc(kTypeView, R"({"name":"v","documentType":"x"})");
  ASSERT_TRUE(store_->Create(view));
  ASSERT_TRUE(cache_->Published()->views.contains("v"));
  BundlePtr before = cache_->Published();
  model::Document change = Doc(kTypeChange, R"({"operations":[]})");
  ASSERT_TRUE(store_->Create(change));
  EXPECT_NE(cache_->Published(), before) << "a change log record reloads too";
  ASSERT_TRUE(store_->Delete(view.uuid, view.revision_id));
  EXPECT_FALSE(cache_->Published()->views.contains("v"));
  BundlePtr after_delete = cache_->Published();
  model::Document note = Doc("note", "{}");
  ASSERT_TRUE(store_->Create(note));
  EXPECT_EQ(cache_->Published(), after_delete) << "data records do not reload";
}

// A design record that is not JSON stops the load: leaving it out would drop
// its form's access rules (new records of the type would get no readers) and
// let the next change create a second form for the type.
TEST_F(CacheTest, UnreadableDesignRecordFailsTheLoad) {
  ASSERT_TRUE(store_->Create(
      *new model::Document(Doc(kTypeApplication, R"({"name":"CRM"})"))));
  model::Document form =
      Doc(kTypeForm, R"({"documentType":"deal","fields":[]})");
  ASSERT_TRUE(store_->Create(form));
  ASSERT_TRUE(db_->Exec(
      "UPDATE docs SET payload = '{broken' WHERE doc_uuid = ?", form.uuid));
  auto b = LoadBundleFrom(*db_);
  ASSERT_FALSE(b.has_value());
  EXPECT_THAT(
      b.error().message(),
      testing::StartsWith("load design bundle: doc " + form.uuid + ": "));
  auto c = Cache::New(*db_);
  ASSERT_FALSE(c.has_value());
  EXPECT_THAT(c.error().message(), HasSubstr("load design bundle: doc "));
  // An empty payload is an empty object, not damage.
  ASSERT_TRUE(
      db_->Exec("UPDATE docs SET payload = '' WHERE doc_uuid = ?", form.uuid));
  EXPECT_TRUE(LoadBundleFrom(*db_).has_value());
}

model::Document RaceDoc(std::string_view type, json::Object payload) {
  model::Document d;
  d.app_uuid = kApp;
  d.type = std::string(type);
  d.payload = std::move(payload);
  return d;
}

// Checks, inside each data write's own transaction, that the readers the
// access stamper gave the record come from the form as that transaction
// reads it from the database.
class StampMatchesStoredForm : public documents::Projector {
 public:
  std::atomic<int> checked{0}, mismatched{0};
  base::Status Project(appdb::Tx& tx, const model::Document& doc,
                       const model::Operation&) override {
    if (IsDesignType(doc.type)) return base::Ok();
    auto row = tx.QueryRow(
        "SELECT head_payload(payload, revision_id) AS p FROM docs WHERE "
        "type = 'design:form' AND deleted_at IS NULL AND "
        "json_extract(p, '$.documentType') = ?",
        doc.type);
    if (!row || !*row) return base::Fail(base::ErrorKind::kInternal, "no form");
    auto form = json::Parse((*row)->Text(0));
    std::string want = form->Find("access")
                           ->Find("readers")
                           ->as_array()[0]
                           .Find("audience")
                           ->as_array()[0]
                           .as_string();
    ++checked;
    if (doc.security.readers != std::vector<std::string>{want}) ++mismatched;
    return base::Ok();
  }
};

// Design writes and data writes from many threads at once: every design
// write is published by the time it returns, and every data write is stamped
// from the design its own transaction holds, never from an older one.
TEST(CacheRaceTest, ConcurrentDesignAndDataWritesSeeTheCommittedDesign) {
  appdb::testing_util::TempDir tmp("design-cache-race");
  auto db = appdb::testing_util::NewPlainApp(tmp.Sub("app.db"), kApp);
  ASSERT_NE(db, nullptr);
  // Commits without waiting for the disk, so the threads meet often.
  ASSERT_TRUE(db->Exec("PRAGMA synchronous=NORMAL"));
  security::Identity id = security::NewIdentity(kUser, kDevice, {}, {});
  id.role = "editor";
  auto store = std::make_shared<documents::Store>(db, id);
  auto cache = *Cache::New(*db);
  store->RegisterValidator(std::make_shared<Validator>(cache->Loader()));
  store->RegisterProjector(cache);
  store->RegisterStamper(std::make_shared<AccessStamper>(
      cache->Loader(), [] { return std::string(kUser); }));
  auto check = std::make_shared<StampMatchesStoredForm>();
  store->RegisterProjector(check);

  constexpr int kTypes = 3, kDesignWrites = 150, kDataWrites = 300;
  auto form_payload = [](int type, int gen) {
    return Obj(fmt::format(
        R"({{"documentType":"t{0}","fields":[{{"name":"n","type":"text"}}],)"
        R"("access":{{"readers":[{{"audience":["role:g{0}-{1}"]}}]}}}})",
        type, gen));
  };
  std::vector<std::string> form_uuids;
  for (int t = 0; t < kTypes; ++t) {
    model::Document form = RaceDoc(kTypeForm, form_payload(t, 0));
    ASSERT_TRUE(store->Create(form));
    form_uuids.push_back(form.uuid);
  }
  auto published_audience = [&](int t) {
    BundlePtr b = cache->Published();  // keeps the form below alive
    const Form* f = b->FormFor(fmt::format("t{}", t));
    if (f == nullptr || !f->access || f->access->readers.empty() ||
        f->access->readers[0].audience.empty())
      return std::string();
    return f->access->readers[0].audience[0];
  };

  std::atomic<int> unpublished{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kTypes; ++t) {
    threads.emplace_back([&, t] {
      for (int gen = 1; gen <= kDesignWrites; ++gen) {
        auto form = store->Get(form_uuids[t]);
        if (!form) {
          ++failed;
          continue;
        }
        form->payload = form_payload(t, gen);
        if (!store->Update(*form, form->revision_id)) {
          ++failed;
          continue;
        }
        // Only this thread writes this form: the design readers see must be
        // exactly this write's.
        if (published_audience(t) != fmt::format("role:g{}-{}", t, gen))
          ++unpublished;
      }
    });
    threads.emplace_back([&, t] {
      for (int i = 0; i < kDataWrites; ++i) {
        model::Document d =
            RaceDoc(fmt::format("t{}", (t + i) % kTypes), Obj(R"({"n":"x"})"));
        if (!store->Create(d)) ++failed;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(unpublished.load(), 0) << "design writes not published on return";
  EXPECT_EQ(check->checked.load(), kTypes * kDataWrites);
  EXPECT_EQ(check->mismatched.load(), 0)
      << "data writes stamped from a design older than their transaction's";
  store.reset();
  (void)db->Close();
}

TEST_F(CacheTest, StamperFollowsFormRulesAndTheCurrentUser) {
  model::Document chat = Doc("system:chat", "{}");
  chat.security.readers = std::vector<std::string>{"user:someone"};
  ASSERT_TRUE(store_->Create(chat));
  EXPECT_EQ(chat.security.readers,
            std::vector<std::string>{std::string("user:") + kUser});
  // The identity changes after the store was built: the stamper follows.
  security::Identity other = security::NewIdentity(kOther, kDevice, {}, {});
  other.role = "editor";
  store_->SetIdentity(other);
  model::Document chat2 = Doc("system:chat_turn", "{}");
  ASSERT_TRUE(store_->Create(chat2));
  EXPECT_EQ(chat2.security.authors,
            std::vector<std::string>{std::string("user:") + kOther});
  // A data record without a form keeps what the caller gave.
  model::Document note = Doc("note", "{}");
  note.security.readers = std::vector<std::string>{"group:x"};
  ASSERT_TRUE(store_->Create(note));
  EXPECT_EQ(note.security.readers, std::vector<std::string>{"group:x"});
}

}  // namespace
}  // namespace orvane::design
