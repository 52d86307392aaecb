#include "search/index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appdb/manifest.h"
#include "search/search_test_util.h"

namespace orvane::search {
namespace {

using testing::HasSubstr;
using testing::Optional;

class IndexTest : public testing_util::SearchTest {};

constexpr std::string_view kTaskForm = R"({"documentType":"task","fields":[
  {"name":"name","type":"text"},{"name":"notes","type":"textarea"},
  {"name":"count","type":"number"}]})";

TEST_F(IndexTest, EntriesFollowWritesOfDataRecords) {
  PutForm(kTaskForm);
  model::Document task = Made("task", "Call Ann", R"({"notes":"bring cake"})");
  EXPECT_THAT(Body(task.uuid), Optional(std::string("bring cake")));

  task.payload = testing_util::Obj(R"({"notes":"bring pie"})");
  ASSERT_TRUE(store_->Update(task, task.revision_id).has_value());
  EXPECT_THAT(Body(task.uuid), Optional(std::string("bring pie")));
  EXPECT_EQ(Count("SELECT count(*) FROM docs_fts"), 2);  // task + form

  // A write that leaves the text as it was (as new access lists do) keeps
  // the entry it has; a changed title replaces it.
  model::Document other = Made("task", "Other");
  const int64_t writes = EntryWrites(task.uuid);
  ASSERT_TRUE(store_->Update(task, task.revision_id).has_value());
  EXPECT_EQ(EntryWrites(task.uuid), writes);
  task.title = "Call Bo";
  ASSERT_TRUE(store_->Update(task, task.revision_id).has_value());
  EXPECT_EQ(EntryWrites(task.uuid), writes + 1);
  EXPECT_THAT(Body(task.uuid), Optional(std::string("bring pie")));
  EXPECT_EQ(Count("SELECT count(*) FROM docs_fts WHERE title = 'Call Bo'"), 1);
  ASSERT_TRUE(store_->Delete(other.uuid, other.revision_id).has_value());
  EXPECT_EQ(Count("SELECT count(*) FROM docs_fts"), 2);

  // A trashed record has no entry; restoring it brings one back.
  ASSERT_TRUE(store_->Delete(task.uuid, task.revision_id).has_value());
  EXPECT_EQ(Body(task.uuid), std::nullopt);
  EXPECT_EQ(Count("SELECT count(*) FROM docs_fts"), 1);
  ASSERT_TRUE(store_->Restore(task.uuid).has_value());
  EXPECT_THAT(Body(task.uuid), Optional(std::string("bring pie")));

  // Internal records are never indexed; design records only by title.
  model::Document chat = Made("system:chat", "hello", R"({"text":"hi"})");
  EXPECT_EQ(Body(chat.uuid), std::nullopt);
  model::Document view = Made("design:view", "All tasks",
                              R"({"name":"all","documentType":"task"})");
  EXPECT_THAT(Body(view.uuid), Optional(std::string("")));
  // Every entry sits under its record's head row.
  EXPECT_EQ(Count("SELECT count(*) FROM docs_fts f JOIN docs d ON d.rowid = "
                  "f.rowid AND d.doc_uuid = f.doc_uuid"),
            Count("SELECT count(*) FROM docs_fts"));
}

// An update compares the record's new title and text with the head's it
// writes over: changed, the entry is written over, and the record is found by
// its new words and not its old ones; unchanged, while the type waits for a
// re-index, the entry (which may hold the text of older rules) is read and
// brought in line.
TEST_F(IndexTest, UpdateComparesWithTheHeadItWritesOver) {
  PutForm(kTaskForm);
  model::Document task = Made("task", "Call Ann", R"({"notes":"bring cake"})");
  auto hits = [&](const std::string& words) {
    return Count("SELECT count(*) FROM docs_fts WHERE docs_fts MATCH '" +
                 words + "'");
  };
  task.title = "Phone Bo";
  ASSERT_TRUE(store_->Update(task, task.revision_id).has_value());
  EXPECT_EQ(hits("phone bo"), 1);
  EXPECT_EQ(hits("ann"), 0);
  EXPECT_EQ(hits("call"), 0);
  EXPECT_EQ(hits("cake"), 1);

  // As a rule change leaves an entry until the re-index reaches it.
  ASSERT_TRUE(
      db_->Exec("UPDATE docs_fts SET body = 'older rules' WHERE "
                "doc_uuid = ?",
                task.uuid));
  ASSERT_TRUE(
      db_->Exec("INSERT INTO local_settings (key, value) VALUES (?, "
                "'')",
                std::string(kReindexPrefix) + "task"));
  task.payload = testing_util::Obj(R"({"notes":"bring cake","count":3})");
  ASSERT_TRUE(store_->Update(task, task.revision_id).has_value());
  EXPECT_THAT(Body(task.uuid), Optional(std::string("bring cake")));
  EXPECT_EQ(hits("older"), 0);

  // Changed text is written whatever the entry held.
  ASSERT_TRUE(db_->Exec("DELETE FROM local_settings WHERE key = ?",
                        std::string(kReindexPrefix) + "task"));
  ASSERT_TRUE(
      db_->Exec("UPDATE docs_fts SET body = 'older rules' WHERE "
                "doc_uuid = ?",
                task.uuid));
  task.payload = testing_util::Obj(R"({"notes":"bring pie","count":3})");
  ASSERT_TRUE(store_->Update(task, task.revision_id).has_value());
  EXPECT_THAT(Body(task.uuid), Optional(std::string("bring pie")));
  EXPECT_EQ(hits("older"), 0);
  EXPECT_EQ(hits("cake"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM docs_fts"), 2);  // task + form
}

// A created record's entry is written without looking for one first; an
// entry left under the rowid its head row takes (a purged record's head row
// had it) is replaced, not doubled.
TEST_F(IndexTest, CreatedRecordReplacesAnEntryLeftUnderItsRowid) {
  PutForm(kTaskForm);
  const std::string uuid = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
  ASSERT_TRUE(
      db_->Exec("INSERT INTO docs_fts (rowid, doc_uuid, title, body) "
                "SELECT max(rowid) + 1, 'purged', 'stale', 'old words' "
                "FROM docs"));
  model::Document task;
  task.uuid = uuid;
  task.app_uuid = documents::testing_util::kApp;
  task.type = "task";
  task.title = "Fresh";
  task.payload = testing_util::Obj(R"({"notes":"new words"})");
  ASSERT_TRUE(store_->Create(task).has_value());
  EXPECT_THAT(Body(uuid), Optional(std::string("new words")));
  EXPECT_EQ(Count("SELECT count(*) FROM docs_fts WHERE title = 'stale'"), 0);
  EXPECT_EQ(
      Count("SELECT count(*) FROM docs_fts WHERE doc_uuid = '" + uuid + "'"),
      1);
}

// The entries of a batch of records reach the index together, as one new
// segment at the commit, not one segment per record for the merges to fold
// back together; so do the removals of a batch that trashes them.
TEST_F(IndexTest, ABatchOfRecordsAddsOneSegment) {
  PutForm(kTaskForm);
  // The fixture's trigger on the index's content table would make each
  // entry's write a statement of its own savepoint, which writes the
  // pending entries out just the same.
  ASSERT_TRUE(db_->Exec("DROP TRIGGER entry_written").has_value());
  // A segment's pages have ids of (segment id << 37) + page; ids below
  // 1 << 37 hold the index's structure and totals.
  const std::string segments =
      "SELECT count(DISTINCT id >> 37) FROM docs_fts_data WHERE id >> 37 > 0";
  const int64_t before = Count(segments);
  std::vector<std::string> uuids;
  base::Status st = store_->RunBatch([&](documents::Batch& b) -> base::Status {
    for (int i = 0; i < 40; ++i) {
      model::Document d =
          Doc("task", "Call " + std::to_string(i), R"({"notes":"bring cake"})");
      ORVANE_ASSIGN_OR_RETURN(model::Revision r, b.Create(d));
      uuids.push_back(r.doc_uuid);
    }
    return base::Ok();
  });
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(Count(segments), before + 1);
  for (const std::string& uuid : uuids) {
    EXPECT_THAT(Body(uuid), Optional(std::string("bring cake")));
  }
  EXPECT_EQ(Count("SELECT count(*) FROM docs_fts WHERE docs_fts MATCH 'cak*'"),
            40);

  const int64_t before_trash = Count(segments);
  st = store_->RunBatch([&](documents::Batch& b) -> base::Status {
    for (const std::string& uuid : uuids) {
      ORVANE_ASSIGN_OR_RETURN(model::Document head, b.Get(uuid));
      ORVANE_RETURN_IF_ERROR(b.Delete(uuid, head.revision_id));
    }
    return base::Ok();
  });
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(Count(segments), before_trash + 1);
  EXPECT_EQ(Count("SELECT count(*) FROM docs_fts WHERE docs_fts MATCH 'cak*'"),
            0);
}

TEST_F(IndexTest, DeleteEntryOfRecordWithoutEntrySucceeds) {
  model::Document task = Made("task", "x");
  int64_t before = Count("SELECT count(*) FROM docs_fts");
  auto tx = db_->Begin();
  ASSERT_TRUE(tx.has_value());
  EXPECT_TRUE(DeleteEntry(*tx, "no-such-record").has_value());
  EXPECT_TRUE(DeleteEntry(*tx, task.uuid).has_value());
  EXPECT_TRUE(DeleteEntry(*tx, task.uuid).has_value());
  ASSERT_TRUE(tx->Commit().has_value());
  EXPECT_EQ(Count("SELECT count(*) FROM docs_fts"), before - 1);
  EXPECT_EQ(Body(task.uuid), std::nullopt);
}

TEST_F(IndexTest, AddingATextFieldReindexesThatTypeOnce) {
  model::Document form = PutForm(kTaskForm);
  Made("design:form", "form",
       R"({"documentType":"note","fields":[{"name":"text","type":"text"}]})");
  model::Document task =
      Made("task", "Call", R"({"notes":"n","where":"Oslo"})");
  model::Document note = Made("note", "N", R"({"text":"memo"})");
  EXPECT_THAT(Body(task.uuid), Optional(std::string("n")));
  const std::string sig_before = Setting("search_sig:task");
  ASSERT_NE(sig_before, "");
  int64_t task_writes = EntryWrites(task.uuid);
  int64_t note_writes = EntryWrites(note.uuid);

  PutForm(R"({"documentType":"task","fields":[
    {"name":"name","type":"text"},{"name":"notes","type":"textarea"},
    {"name":"count","type":"number"},{"name":"where","type":"text"}]})",
          &form);
  // The new field is in the body at once, in the same write; the other type
  // was left alone.
  EXPECT_THAT(Body(task.uuid), Optional(std::string("n\nOslo")));
  EXPECT_NE(EntryWrites(task.uuid), task_writes);
  EXPECT_EQ(EntryWrites(note.uuid), note_writes);
  EXPECT_NE(Setting("search_sig:task"), sig_before);

  // Design writes that leave the rules alone re-index nothing.
  task_writes = EntryWrites(task.uuid);
  Made("design:view", "v", R"({"name":"all","documentType":"task"})");
  form.title = "task form";
  ASSERT_TRUE(store_->Update(form, form.revision_id).has_value());
  EXPECT_EQ(EntryWrites(task.uuid), task_writes);
  EXPECT_EQ(EntryWrites(note.uuid), note_writes);
}

TEST_F(IndexTest, ApplicationSearchSettingAndTitleFieldReindex) {
  PutForm(kTaskForm);
  model::Document task =
      Made("task", "Call", R"({"name":"Call","notes":"cake","count":3})");
  EXPECT_THAT(Body(task.uuid), Optional(std::string("Call\ncake")));

  Made("design:application", "App", R"({"name":"App",
    "documentTypes":[{"name":"task","titleField":"name"}],
    "search":{"task":["name","count"]}})");
  EXPECT_THAT(Body(task.uuid), Optional(std::string("3")));
  EXPECT_EQ(Setting("search_sig:task"),
            R"({"t":"name","f":[{"n":"name"},{"n":"count"}]})");

  // Trashing the application record brings the form's own rules back.
  auto app = store_->List("design:application", {});
  ASSERT_TRUE(app.has_value() && app->size() == 1u);
  ASSERT_TRUE(
      store_->Delete((*app)[0].uuid, (*app)[0].revision_id).has_value());
  EXPECT_THAT(Body(task.uuid), Optional(std::string("Call\ncake")));
}

TEST_F(IndexTest, HeldOptionWordsAreIndexedAsLabels) {
  PutForm(R"({"documentType":"task","fields":[{"name":"health","type":"text",
    "shelvedOptions":[{"value":"at_risk","label":"At risk"}]}]})");
  model::Document task = Made("task", "t", R"({"health":"at_risk"})");
  EXPECT_THAT(Body(task.uuid), Optional(std::string("At risk")));
}

// A projector whose design cannot be had fails the write: no record is
// stored without its entry.
TEST_F(IndexTest, FailedProjectionRollsTheWriteBack) {
  documents::Store store(db_, testing_util::Viewer("manager"));
  store.RegisterProjector(
      std::make_shared<Projector>([] { return design::BundlePtr(); }));
  model::Document d = Doc("task", "lost");
  auto rev = store.Create(d);
  ASSERT_FALSE(rev.has_value());
  EXPECT_THAT(rev.error().message(), HasSubstr("search projection"));
  EXPECT_EQ(Count("SELECT count(*) FROM docs WHERE type = 'task'"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM docs_fts"), 0);
}

TEST_F(IndexTest, RebuildReplacesTheWholeIndex) {
  PutForm(kTaskForm);
  model::Document task = Made("task", "Call", R"({"notes":"cake"})");
  model::Document gone = Made("task", "Gone", R"({"notes":"x"})");
  ASSERT_TRUE(store_->Delete(gone.uuid, gone.revision_id).has_value());
  Made("system:chat", "hello", R"({"text":"hi"})");
  // Damage the index: a stray row, a missing entry, a stale signature.
  ASSERT_TRUE(db_->Exec("INSERT INTO docs_fts (doc_uuid, title, body) "
                        "VALUES ('stray', 'stray', 'stray')")
                  .has_value());
  ASSERT_TRUE(db_->Exec("DELETE FROM docs_fts WHERE doc_uuid = ?", task.uuid)
                  .has_value());
  ASSERT_TRUE(db_->Exec("UPDATE local_settings SET value = 'old' "
                        "WHERE key = 'search_sig:task'")
                  .has_value());

  for (const design::BundleLoader& load :
       {design::BundleLoader(), cache_->Loader()}) {
    ASSERT_TRUE(Rebuild(*db_, load).has_value());
    EXPECT_EQ(Count("SELECT count(*) FROM docs_fts"), 2);  // form and task
    EXPECT_THAT(Body(task.uuid), Optional(std::string("cake")));
    EXPECT_EQ(Setting("search_sig:task"),
              R"({"t":"","f":[{"n":"name"},{"n":"notes"}]})");
  }
}

TEST_F(IndexTest, FailedRebuildKeepsThePreviousIndex) {
  PutForm(kTaskForm);
  model::Document task = Made("task", "Call", R"({"notes":"cake"})");
  ASSERT_TRUE(
      db_->Exec("UPDATE docs SET payload = '[1]' WHERE doc_uuid = ?", task.uuid)
          .has_value());
  auto st = Rebuild(*db_, cache_->Loader());
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().message(),
              HasSubstr("rebuild search index: doc " + task.uuid + " payload"));
  EXPECT_THAT(Body(task.uuid), Optional(std::string("cake")));
}

TEST_F(IndexTest, EnsureCurrentRebuildsOnlyForAnotherGeneration) {
  PutForm(kTaskForm);
  model::Document task = Made("task", "Call", R"({"notes":"cake"})");
  ASSERT_TRUE(db_->Exec("DELETE FROM docs_fts").has_value());

  struct Case {
    std::optional<std::string> stored;
    bool rebuilds;
  } cases[] = {{std::nullopt, true}, {"3", true}, {"4", false}, {"", true}};
  for (const Case& c : cases) {
    ASSERT_TRUE(db_->Exec("DELETE FROM docs_fts").has_value());
    ASSERT_TRUE(
        db_->Exec("DELETE FROM app_manifest WHERE key = ?", kGenerationKey)
            .has_value());
    if (c.stored) {
      ASSERT_TRUE(
          appdb::SetManifestValue(*db_, kGenerationKey, *c.stored).has_value());
    }
    ASSERT_TRUE(EnsureCurrent(*db_, cache_->Loader()).has_value());
    EXPECT_EQ(Body(task.uuid).has_value(), c.rebuilds)
        << c.stored.value_or("(none)");
    auto gen = appdb::ManifestValue(*db_, kGenerationKey);
    ASSERT_TRUE(gen.has_value());
    EXPECT_EQ(*gen, "4");
  }
}

// A file whose index has FTS5's own merge settings (made before they were
// chosen) gets them when it opens, and the index stays sound and searchable
// under them through many single writes.
TEST_F(IndexTest, EnsureCurrentStoresTheMergeSettingsInTheIndex) {
  PutForm(kTaskForm);
  ASSERT_TRUE(db_->Exec("DELETE FROM docs_fts_config WHERE k IN "
                        "('automerge', 'crisismerge')")
                  .has_value());
  ASSERT_TRUE(EnsureCurrent(*db_, cache_->Loader()).has_value());
  auto settings = db_->Query(
      "SELECT k, v FROM docs_fts_config WHERE k IN ('automerge', "
      "'crisismerge') ORDER BY k");
  ASSERT_TRUE(settings.has_value());
  ASSERT_EQ(settings->size(), 2u);
  EXPECT_EQ((*settings)[0].Text(0), "automerge");
  EXPECT_EQ((*settings)[0].Int64(1), 8);
  EXPECT_EQ((*settings)[1].Text(0), "crisismerge");
  EXPECT_EQ((*settings)[1].Int64(1), 32);

  std::vector<std::string> uuids;
  for (int i = 0; i < 300; ++i) {
    uuids.push_back(
        Made("task", "Call " + std::to_string(i), R"({"notes":"cake"})").uuid);
  }
  ASSERT_TRUE(
      db_->Exec("INSERT INTO docs_fts (docs_fts) VALUES ('integrity-check')")
          .has_value());
  auto hits = db_->QueryRow(
      "SELECT count(*) FROM docs_fts WHERE docs_fts MATCH 'cak*'");
  ASSERT_TRUE(hits.has_value() && hits->has_value());
  EXPECT_EQ((**hits).Int64(0), 300);
}

}  // namespace
}  // namespace orvane::search
