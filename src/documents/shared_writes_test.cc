// Writes of many threads that share one commit: which of them a group keeps
// when one is refused or fails part-way, and that the group commits once.
#include "documents/shared_writes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "documents/store_test_util.h"

namespace orvane::documents {
namespace {

using base::ErrorKind;

// Fails the write of a record titled "boom" after its rows are written, as a
// failing disk would.
class FailingProjector : public Projector {
 public:
  base::Status Project(appdb::Tx&, const model::Document& doc,
                       const model::Operation&) override {
    if (doc.title == "boom") return base::Fail(ErrorKind::kIo, "index full");
    return base::Ok();
  }
};

class SharedWritesTest : public testing_util::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_->RegisterProjector(std::make_shared<FailingProjector>());
    store_->OnCommitted([this] { ++commits_; });
    writes_.emplace(*store_, [this](std::string_view origin,
                                    const std::function<void()>& body) {
      origins_.emplace_back(origin);
      body();
    });
  }

  // Runs `writes` as one group, in order: a first write leads a group of its
  // own and waits for the connection, which the test holds, while the others
  // queue behind it; then the test lets go. Returns each one's result.
  std::vector<base::Result<model::Revision>> RunAsOneGroup(
      const std::vector<SharedWrites::Write>& writes,
      const std::vector<std::string>& origins) {
    auto held = db_->BeginImmediate();
    EXPECT_TRUE(held.has_value());
    std::vector<std::thread> threads;
    model::Document lead = Doc("task", "lead");
    SharedWrites::Write lead_write = [&](Batch& b) { return b.Create(lead); };
    threads.emplace_back(
        [&] { EXPECT_TRUE(writes_->Run("lead", lead_write).has_value()); });
    while (db_->Waiting() == 0) std::this_thread::yield();
    std::vector<std::optional<base::Result<model::Revision>>> out(
        writes.size());
    for (size_t i = 0; i < writes.size(); ++i) {
      threads.emplace_back(
          [&, i] { out[i] = writes_->Run(origins[i], writes[i]); });
      while (writes_->Queued() < i + 1) std::this_thread::yield();
    }
    (void)held->Rollback();
    for (std::thread& t : threads) t.join();
    std::vector<base::Result<model::Revision>> results;
    for (auto& r : out) results.push_back(std::move(*r));
    return results;
  }

  int commits_ = 0;
  std::vector<std::string> origins_;
  std::optional<SharedWrites> writes_;
};

struct Expect {
  const char* what;
  std::optional<ErrorKind> error;  // none: written
};

TEST_F(SharedWritesTest, ARefusedWriteFailsAloneAndTheGroupCommitsOnce) {
  model::Document kept = Made(Doc("task", "kept"));
  model::Document stale = kept;
  stale.title = "stale";
  model::Document taken = Doc("task", "taken uuid");
  taken.uuid = kept.uuid;
  model::Document one = Doc("task", "one");
  model::Document two = Doc("task", "two");
  const std::vector<SharedWrites::Write> writes = {
      [&](Batch& b) { return b.Create(one); },
      [&](Batch& b) { return b.Update(stale, "not-the-head"); },
      [&](Batch& b) { return b.Create(taken); },
      [&](Batch& b) { return b.Create(two); },
  };
  const Expect expect[] = {{"one", std::nullopt},
                           {"stale base", ErrorKind::kStaleBase},
                           {"uuid taken", ErrorKind::kValidation},
                           {"two", std::nullopt}};
  const int before = commits_;
  auto results = RunAsOneGroup(writes, {"tab-a", "tab-a", "tab-a", "tab-a"});
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(expect[i].what);
    if (!expect[i].error) {
      EXPECT_TRUE(results[i].has_value()) << results[i].error().message();
    } else {
      ASSERT_FALSE(results[i].has_value());
      EXPECT_TRUE(results[i].error().Is(*expect[i].error))
          << results[i].error().message();
    }
  }
  // The lead's group, then the other four in one.
  EXPECT_EQ(commits_ - before, 2);
  EXPECT_EQ(origins_, (std::vector<std::string>{"lead", "tab-a"}));
  for (const model::Document* d : {&one, &two, &kept}) {
    auto got = store_->Get(d->uuid);
    ASSERT_TRUE(got.has_value()) << d->title;
    EXPECT_EQ(got->title, d->title);
  }
  EXPECT_EQ(Count("SELECT count(*) FROM docs"), 4);
}

TEST_F(SharedWritesTest, AWriteThatFailsPartWayFailsItsGroupAndKeepsNothing) {
  model::Document one = Doc("task", "one");
  model::Document boom = Doc("task", "boom");
  model::Document two = Doc("task", "two");
  const std::vector<SharedWrites::Write> writes = {
      [&](Batch& b) { return b.Create(one); },
      [&](Batch& b) { return b.Create(boom); },
      [&](Batch& b) { return b.Create(two); },
  };
  const int before = commits_;
  auto results = RunAsOneGroup(writes, {"tab-a", "tab-b", "tab-a"});
  for (const auto& r : results) EXPECT_FALSE(r.has_value());
  EXPECT_TRUE(results[1].error().Is(ErrorKind::kIo))
      << results[1].error().message();
  EXPECT_EQ(commits_ - before, 1);  // the lead's own
  EXPECT_EQ(Count("SELECT count(*) FROM docs"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM docs WHERE title <> 'lead'"), 0);
  // Writes of several origins run under none, so that every tab learns of
  // them.
  EXPECT_EQ(origins_, (std::vector<std::string>{"lead", ""}));
}

// A record's revision row is written after its other rows (once its
// snapshot is packed), before the group commits: when it cannot be written,
// no write of the group is kept and each is told why.
TEST_F(SharedWritesTest, ARevisionRowThatCannotBeWrittenFailsItsGroup) {
  ASSERT_TRUE(db_->ExecScript(
                     "CREATE TRIGGER no_room BEFORE INSERT ON "
                     "document_revisions WHEN NEW.doc_uuid IN (SELECT doc_uuid "
                     "FROM docs WHERE title = 'last') BEGIN SELECT "
                     "RAISE(ABORT, 'no room for revisions'); END")
                  .has_value());
  model::Document one = Doc("task", "one");
  model::Document last = Doc("task", "last");
  const std::vector<SharedWrites::Write> writes = {
      [&](Batch& b) { return b.Create(one); },
      [&](Batch& b) { return b.Create(last); },
  };
  const int before = commits_;
  auto results = RunAsOneGroup(writes, {"tab-a", "tab-a"});
  for (const auto& r : results) {
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find("no room for revisions"),
              std::string::npos)
        << r.error().message();
  }
  EXPECT_EQ(commits_ - before, 1);  // the lead's own
  EXPECT_EQ(Count("SELECT count(*) FROM docs WHERE title <> 'lead'"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM document_revisions"), 1);
}

// A group whose transaction cannot begin (the database closed under it)
// answers each of its writes with that error, not a vague one of its own.
TEST_F(SharedWritesTest, AGroupThatCannotBeginGivesEachWriteTheReason) {
  std::vector<model::Document> docs = {Doc("task", "one"), Doc("task", "two"),
                                       Doc("task", "three")};
  std::vector<std::optional<base::Result<model::Revision>>> out(docs.size());
  std::vector<std::thread> threads;
  std::thread closer;
  model::Document lead = Doc("task", "lead");
  SharedWrites::Write lead_write = [&](Batch& b) {
    // Behind this group: the writes of another origin, which wait for the
    // next group, and a close of the database, which takes the connection
    // before that group can begin.
    for (size_t i = 0; i < docs.size(); ++i) {
      threads.emplace_back([&, i] {
        out[i] = writes_->Run(
            "tab-a", [&, i](Batch& later) { return later.Create(docs[i]); });
      });
      while (writes_->Queued() < i + 1) std::this_thread::yield();
    }
    closer = std::thread([&] { EXPECT_TRUE(db_->Close().has_value()); });
    while (db_->Waiting() == 0) std::this_thread::yield();
    return b.Create(lead);
  };
  auto lead_result = writes_->Run("lead", lead_write);
  closer.join();
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(lead_result.has_value()) << lead_result.error().message();
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(docs[i].title);
    ASSERT_TRUE(out[i].has_value());
    ASSERT_FALSE(out[i]->has_value());
    EXPECT_TRUE(out[i]->error().Is(ErrorKind::kClosed))
        << out[i]->error().message();
  }
}

// A write handed in while a group is being written joins it, unless the
// group's listeners would then skip the tab it came from: their origin is
// the group's, so only a write of that origin (or any, when the group has
// none) can join.
TEST_F(SharedWritesTest, AWriteHandedInMeanwhileJoinsAGroupOfItsOrigin) {
  struct Case {
    const char* group_origin;
    const char* late_origin;
    int commits;
    std::vector<std::string> origins;  // of the groups' listeners, in order
  };
  const Case cases[] = {
      {"tab-a", "tab-a", 1, {"tab-a"}},
      {"tab-a", "tab-b", 2, {"tab-a", "tab-b"}},
      {"", "tab-b", 1, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.group_origin) + " then " + c.late_origin);
    origins_.clear();
    const int before = commits_;
    model::Document late = Doc("task", "late");
    SharedWrites::Write late_write = [&](Batch& b) { return b.Create(late); };
    std::optional<base::Result<model::Revision>> late_result;
    std::thread late_thread;
    model::Document first = Doc("task", "first");
    SharedWrites::Write first_write = [&](Batch& b) {
      // The late write comes in while this group is being written.
      late_thread = std::thread(
          [&] { late_result = writes_->Run(c.late_origin, late_write); });
      while (writes_->Queued() == 0) std::this_thread::yield();
      return b.Create(first);
    };
    auto first_result = writes_->Run(c.group_origin, first_write);
    late_thread.join();
    ASSERT_TRUE(first_result.has_value()) << first_result.error().message();
    ASSERT_TRUE(late_result && late_result->has_value());
    EXPECT_EQ(commits_ - before, c.commits);
    EXPECT_EQ(origins_, c.origins);
    EXPECT_TRUE(store_->Get(late.uuid).has_value());
  }
}

TEST_F(SharedWritesTest, ManyWritersKeepWritingAndEachGetsItsOwnAnswer) {
  // More writers than a group takes, each handing in its next write as soon
  // as the last is answered: every one is answered, with its own revision,
  // whichever thread led the group that wrote it.
  constexpr int kWriters = SharedWrites::kMaxGroup + 6;
  constexpr int kEach = 3;
  std::vector<std::vector<model::Document>> docs(kWriters);
  std::vector<std::vector<std::string>> revisions(kWriters);
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kEach; ++k) {
        model::Document d = Doc("task", fmt::format("w{} #{}", t, k));
        auto r = writes_->Run(t % 2 == 0 ? "tab-a" : "tab-b",
                              [&](Batch& b) { return b.Create(d); });
        revisions[t].push_back(r ? r->uuid : r.error().message());
        docs[t].push_back(std::move(d));
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(writes_->Queued(), 0u);
  for (int t = 0; t < kWriters; ++t) {
    for (int k = 0; k < kEach; ++k) {
      auto got = store_->Get(docs[t][k].uuid);
      ASSERT_TRUE(got.has_value()) << docs[t][k].title;
      EXPECT_EQ(got->title, docs[t][k].title);
      EXPECT_EQ(got->revision_id, revisions[t][k]);
    }
  }
  EXPECT_LE(commits_, kWriters * kEach);
}

}  // namespace
}  // namespace orvane::documents
