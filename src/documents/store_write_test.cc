/*
 * Checks what the store's writes leave behind, singly and in batches, and how the hooks registered
 * on the store take part in them. Tests call the store and then look into the tables directly:
 * heads, revisions, the workflow queue and the changes waiting to be shared. Where a write must
 * fail, the row counts and heads taken before it are compared with those after it. A successful
 * write updates the caller's record in place, and its new revision id serves as the base of the
 * next write, so the order of calls within a test matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/log.h"
#include "base/sha256.h"
#include "base/uuid.h"
#include "documents/head_rows.h"
#include "documents/revisions.h"
#include "documents/store.h"
#include "documents/store_test_util.h"
#include "model/canonical.h"

namespace orvane::documents {
namespace {

using base::ErrorKind;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing_util::Editor;
using testing_util::kApp;
using testing_util::kDevice;
using testing_util::kUser;
using testing_util::Obj;

class WriteTest : public testing_util::StoreTest {};

// Records what the validators were given.
class RecordingValidator : public Validator {
 public:
  base::Status Validate(const model::Document& doc,
                        const model::Document* previous,
                        const model::Operation& op) override {
    // Recorded before the title is looked at, so a refused write counts as a call too. Whether
    // there was a previous record is all that is kept, which avoids holding a pointer beyond the
    // call.
    calls.push_back({op.text(), previous != nullptr});
    if (doc.title == refuse_title) {
      // The kind is deliberately not kValidation: the store reports a validator's refusal under
      // that kind, and a different one here makes the change visible.
      return base::Fail(ErrorKind::kForbidden, "title is not allowed");
    }
    return base::Ok();
  }
  std::vector<std::pair<std::string, bool>> calls;
  // A test may set another title; a record is refused when its title equals this text exactly.
  std::string refuse_title = "refuse me";
};

// Fails for the title "boom" and passes anything else, so one test can mix good writes with one
// that breaks. A projector works inside the write's transaction, so its failure comes when rows
// may already be written, unlike a validator's refusal, which comes before the first row.
class FailingProjector : public Projector {
 public:
  base::Status Project(appdb::Tx&, const model::Document& doc,
                       const model::Operation&) override {
    if (doc.title == "boom") {
      return base::Fail(ErrorKind::kIo, "index full");
    }
    return base::Ok();
  }
};

// Create fills in the caller's record: UUID, revision id, times, user and device. The returned
// revision describes the same write, so the two must agree with each other and with the rows
// stored.
TEST_F(WriteTest, CreateStoresRevisionHeadAndQueueRow) {
  model::Document d = Doc("task", "Call", R"({"b":1.50,"a":"x"})");
  auto rev = store_->Create(d);
  ASSERT_TRUE(rev.has_value()) << rev.error().message();

  EXPECT_TRUE(base::ValidUUID(d.uuid));
  EXPECT_EQ(d.revision_id, rev->uuid);
  // The fixture's clock moves on with each reading, so equal times prove that one reading serves
  // the whole write. The same holds for the revision's client_time and the queue row's queued_at
  // below.
  EXPECT_EQ(d.created_at, d.updated_at);
  EXPECT_EQ(d.created_by, kUser);
  EXPECT_EQ(d.created_device, kDevice);
  EXPECT_EQ(rev->op, model::kOpCreate);
  EXPECT_EQ(rev->author, kUser);
  EXPECT_EQ(rev->client_time, d.updated_at);
  EXPECT_THAT(*rev->parent_ids, IsEmpty());

  // The snapshot is the stored record with its own revision id; the hash is
  // the SHA-256 of exactly those bytes.
  auto stored = revisions::Get(*db_, rev->uuid);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->snapshot, *model::CanonicalJSON(d));
  EXPECT_EQ(stored->snapshot_hash, base::Sha256Hex(stored->snapshot));
  EXPECT_THAT(stored->snapshot, HasSubstr("\"revisionId\":\"" + rev->uuid));
  // The payload was given as b, a and is stored as a, b, because the canonical form sorts the
  // keys. The number keeps its text 1.50 and does not become 1.5. Both affect the bytes, and so
  // the hash.
  EXPECT_THAT(stored->snapshot,
              HasSubstr("\"payload\":{\"a\":\"x\",\"b\":1.50}"));

  auto head = store_->Get(d.uuid);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(*head, d);

  EXPECT_EQ(
      Count("SELECT count(*) FROM workflow_queue WHERE trigger_type = "
            "'document_created' AND revision_uuid = '" +
            rev->uuid + "' AND queued_at = " + std::to_string(d.updated_at)),
      1);
  // The store is not shared in this test, so no change waits to be sent.
  EXPECT_EQ(Count("SELECT count(*) FROM pending_changes"), 0);
}

TEST_F(WriteTest, EveryRevisionHashMatchesItsSnapshot) {
  model::Document d = Made(Doc("task", "A"));
  for (int i = 0; i < 3; ++i) {
    d.title = "A" + std::to_string(i);
    ASSERT_TRUE(store_->Update(d, d.revision_id).has_value());
  }
  ASSERT_TRUE(store_->Delete(d.uuid, d.revision_id).has_value());
  ASSERT_TRUE(store_->Restore(d.uuid).has_value());

  auto list = revisions::ListByDoc(*db_, d.uuid);
  ASSERT_TRUE(list.has_value());
  // One create, three updates, one delete and one restore: 1 + 3 + 1 + 1 = 6 revisions.
  ASSERT_EQ(list->size(), 6u);
  for (const model::Revision& r : *list) {
    EXPECT_EQ(r.snapshot_hash, base::Sha256Hex(r.snapshot)) << r.op.text();
    auto snap = json::Parse(r.snapshot);
    ASSERT_TRUE(snap.has_value());
    // A snapshot contains the id of its own revision, so the id must be in the record before the
    // snapshot is taken and hashed. Setting it afterwards would leave a snapshot that names the
    // previous revision.
    EXPECT_EQ(*snap->Find("revisionId")->GetString(), r.uuid) << r.op.text();
  }
  // Each write follows the one before.
  for (size_t i = 0; i + 1 < list->size(); ++i) {
    EXPECT_THAT(*(*list)[i].parent_ids, ElementsAre((*list)[i + 1].uuid));
  }
}

// Four spellings of one UUID. The first creates the record and the other three must collide with
// it, which works only if the UUID is brought into canonical form before the store looks for an
// existing head.
TEST_F(WriteTest, CreateKeepsIdentifiersInLowerCaseHyphenatedForm) {
  const std::string canonical = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e70";
  for (const std::string given :
       {"0190A5E2-7B3C-7D4E-8F00-1A2B3C4D5E70",
        "{0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e70}",
        "urn:uuid:0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e70",
        "0190a5e27b3c7d4e8f001a2b3c4d5e70"}) {
    model::Document d = Doc("task", "x");
    d.uuid = given;
    auto rev = store_->Create(d);
    // The upper-case form has to stay first in the list: this branch expects it to create the
    // record that the other forms then run into.
    if (given == "0190A5E2-7B3C-7D4E-8F00-1A2B3C4D5E70") {
      ASSERT_TRUE(rev.has_value()) << rev.error().message();
      EXPECT_EQ(d.uuid, canonical);
      EXPECT_TRUE(store_->Get(canonical).has_value());
    } else {
      // Every other form names the same record, which now exists.
      ASSERT_FALSE(rev.has_value()) << given;
      EXPECT_THAT(rev.error().message(),
                  HasSubstr("create " + canonical +
                            ": validation failed: document already exists"));
    }
  }
  model::Document bad = Doc("task", "x");
  bad.uuid = "not-a-uuid";
  std::string before = Footprint();
  auto rev = store_->Create(bad);
  ASSERT_FALSE(rev.has_value());
  EXPECT_TRUE(rev.error().Is(ErrorKind::kValidation));
  // Unlike the duplicate error above, this message has no "create" and UUID in front.
  EXPECT_EQ(rev.error().message(),
            "validation failed: invalid document uuid \"not-a-uuid\"");
  EXPECT_EQ(bad.uuid, "not-a-uuid") << "a failed write leaves the record";
  EXPECT_EQ(Footprint(), before);
}

TEST_F(WriteTest, StaleBaseFailsWithItsTextAndWritesNothing) {
  // A shared store also writes pending changes, so a row left there by a refused write would show
  // in the footprint.
  store_->SetShared(true);
  model::Document d = Made(Doc("task", "A"));
  std::string head = d.revision_id;
  std::string before = Footprint();

  // The edit is a copy, so `d` keeps describing the stored head while the refused writes are
  // checked.
  model::Document edit = d;
  edit.title = "B";
  // A base is stale when it differs from the head's revision; it need not be a real earlier
  // revision. The message names both, so a caller can see what it started from and what is there
  // now.
  auto rev = store_->Update(edit, "old-rev");
  ASSERT_FALSE(rev.has_value());
  EXPECT_TRUE(rev.error().Is(ErrorKind::kStaleBase));
  EXPECT_EQ(
      rev.error().message(),
      "update " + d.uuid + ": stale base revision: base old-rev, head " + head);
  EXPECT_EQ(Footprint(), before);
  EXPECT_EQ(store_->Get(d.uuid)->title, "A");

  auto del = store_->Delete(d.uuid, "old-rev");
  ASSERT_FALSE(del.has_value());
  EXPECT_EQ(
      del.error().message(),
      "delete " + d.uuid + ": stale base revision: base old-rev, head " + head);
  EXPECT_EQ(Footprint(), before);
}

// In an update, an empty app or type means "keep what is stored", and the stored value is filled
// into the caller's record. A value that is given must equal the stored one, so an update cannot
// move a record to another app or turn a task into a design.
TEST_F(WriteTest, UpdateKeepsStoredAppAndTypeAndRefusesOthers) {
  model::Document d = Made(Doc("task", "A"));
  struct Case {
    std::string app, type;
    bool ok;
    std::string message;
  };
  const Case cases[] = {
      {"", "", true, ""},
      {kApp, "task", true, ""},
      {kApp, "design:form", false,
       "type \"design:form\" does not match the stored type \"task\""},
      {kApp, "system:chat", false,
       "type \"system:chat\" does not match the stored type \"task\""},
      {"0190a5e2-0000-7000-8000-000000000000", "", false,
       "app uuid \"0190a5e2-0000-7000-8000-000000000000\" does not match the "
       "stored app uuid \"" +
           std::string(kApp) + "\""},
  };
  for (const Case& c : cases) {
    model::Document edit = d;
    edit.app_uuid = c.app;
    edit.type = c.type;
    std::string before = Footprint();
    auto rev = store_->Update(edit, d.revision_id);
    if (c.ok) {
      ASSERT_TRUE(rev.has_value()) << rev.error().message();
      EXPECT_EQ(edit.app_uuid, kApp);
      EXPECT_EQ(edit.type, "task");
      // The accepted update moved the head, so the edit becomes the new starting point. Without
      // this, the second accepted case would pass the revision before the head as its base and be
      // refused as stale.
      d = edit;
    } else {
      ASSERT_FALSE(rev.has_value()) << c.type;
      EXPECT_TRUE(rev.error().Is(ErrorKind::kValidation));
      EXPECT_EQ(rev.error().message(),
                "update " + d.uuid + ": validation failed: " + c.message);
      EXPECT_EQ(Footprint(), before);
    }
  }
  // The same rule holds for a conflict resolution.
  model::Document merged = d;
  merged.type = "design:view";
  auto rev = store_->ResolveConflict(merged, {d.revision_id});
  ASSERT_FALSE(rev.has_value());
  EXPECT_TRUE(rev.error().Is(ErrorKind::kValidation));
}

// Four kinds of head that must refuse a write, each tried with four operations, sixteen pairs in
// all. The stored records pass their current revision as the base, so the refusal comes from the
// state of the head or the rights on it and not from a stale base.
TEST_F(WriteTest, HeadChecksOrderAndKinds) {
  const std::string other = "33333333-3333-4333-8333-333333333333";
  model::Document secret = Doc("task", "secret");
  secret.security.readers = std::vector<std::string>{"user:" + other};
  // Create accepts an empty author list, so the editor can make this record although it may not
  // read it afterwards.
  secret.security.authors = std::vector<std::string>{};
  secret = Made(secret);
  model::Document readonly = Doc("task", "ro");
  readonly.security.authors = std::vector<std::string>{"user:" + other};
  // A creator must be among the authors it names, so the record that admits `other` alone has to
  // be created by `other`. The editor is put back before the cases run and then meets it as a
  // stranger.
  store_->SetIdentity(
      security::Identity{other, kDevice, {"user:" + other}, ""});
  readonly = Made(readonly);
  model::Document trashed = Made(Doc("task", "t"));
  ASSERT_TRUE(store_->Delete(trashed.uuid, trashed.revision_id).has_value());
  // Delete was given a UUID and a base, not the record, so `trashed` still held the state before
  // it. Reading it again gives the revision that is now the head.
  trashed = *store_->Get(trashed.uuid);
  store_->SetIdentity(Editor());

  struct Case {
    std::string name;
    model::Document doc;
    ErrorKind kind;
  };
  model::Document missing = Doc("task", "m");
  missing.uuid = "44444444-4444-4444-8444-444444444444";
  missing.revision_id = "r";
  const Case cases[] = {
      {"missing", missing, ErrorKind::kNotFound},
      {"unreadable", secret, ErrorKind::kForbidden},
      {"not an author", readonly, ErrorKind::kForbidden},
      {"trashed", trashed, ErrorKind::kDeleted},
  };
  for (const Case& c : cases) {
    // Each operation has its own method, and one `if` below matches per round. The edit is a fresh
    // copy each time, so no operation sees what another did to the record.
    for (const auto& op : {model::kOpUpdate, model::kOpSecurityChange,
                           model::kOpRestoreRevision, model::kOpDelete}) {
      model::Document edit = c.doc;
      base::Result<model::Revision> rev;
      if (op == model::kOpUpdate) rev = store_->Update(edit, c.doc.revision_id);
      if (op == model::kOpSecurityChange) {
        rev = store_->SecurityChange(edit, c.doc.revision_id);
      }
      if (op == model::kOpRestoreRevision) {
        rev = store_->RestoreRevision(edit, c.doc.revision_id);
      }
      if (op == model::kOpDelete) {
        rev = store_->Delete(c.doc.uuid, c.doc.revision_id);
      }
      ASSERT_FALSE(rev.has_value()) << c.name << " " << op;
      EXPECT_TRUE(rev.error().Is(c.kind))
          << c.name << " " << op << ": " << rev.error().message();
      // One pattern serves all the pairs: the operation's text, the UUID, then the fixed text of
      // the error kind.
      EXPECT_EQ(rev.error().message(),
                std::string(op) + " " + c.doc.uuid + ": " +
                    std::string(base::SentinelText(c.kind)));
    }
  }

  // A manager passes lists that admit nobody.
  security::Identity manager = Editor();
  manager.role = "manager";
  store_->SetIdentity(manager);
  model::Document nobody = Doc("task", "n");
  nobody.security.readers = std::vector<std::string>{"nobody"};
  nobody.security.authors = std::vector<std::string>{"nobody"};
  // The manager is in neither list, yet both the create and the update after it succeed: the role
  // passes the author check on a new record as well as the checks on a stored head.
  nobody = Made(nobody);
  nobody.title = "n2";
  EXPECT_TRUE(store_->Update(nobody, nobody.revision_id).has_value());
}

// The authors given by the caller are checked first, and a stamper may replace them afterwards. In
// the opposite order `open` would be refused, since its stamped authors admit a manager and the
// test acts as an editor, and `foreign` would be judged by a list its creator never gave.
TEST_F(WriteTest, CreateChecksTheGivenAuthorsBeforeStamping) {
  class SetAuthors : public Stamper {
   public:
    base::Status Stamp(model::Document& d, const model::Operation&) override {
      d.security.authors = std::vector<std::string>{"role:manager"};
      return base::Ok();
    }
  };
  // Made and deleted before the stamper is registered. Stamped with "role:manager" as its authors,
  // the record could not be deleted by the editor.
  model::Document trashed = Made(Doc("task", "z"));
  ASSERT_TRUE(store_->Delete(trashed.uuid, trashed.revision_id).has_value());
  store_->RegisterStamper(std::make_shared<SetAuthors>());

  model::Document foreign = Doc("task", "x");
  foreign.security.authors = std::vector<std::string>{"user:someone-else"};
  auto refused = store_->Create(foreign);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(ErrorKind::kForbidden));
  EXPECT_THAT(refused.error().message(),
              HasSubstr(": forbidden: creator not in authors"));

  // Empty authors pass; the stamper may then leave the creator out.
  model::Document open = Doc("task", "y");
  ASSERT_TRUE(store_->Create(open).has_value());
  EXPECT_THAT(*open.security.authors, ElementsAre("role:manager"));

  // A record in the trash still occupies its UUID, so creating it again is a duplicate even though
  // a plain listing no longer shows it.
  model::Document again = Doc("task", "z");
  again.uuid = trashed.uuid;
  auto dup = store_->Create(again);
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().message(), "create " + trashed.uuid +
                                       ": validation failed: document already "
                                       "exists");
}

TEST_F(WriteTest, DeleteRestoreAndTheirTriggers) {
  model::Document d = Made(Doc("task", "A"));
  // Restoring a live record is an error and not a silent success, so it adds neither a revision
  // nor a queue row; the trigger list further down has no entry for it.
  auto live = store_->Restore(d.uuid);
  ASSERT_FALSE(live.has_value());
  EXPECT_TRUE(live.error().Is(ErrorKind::kValidation));
  EXPECT_EQ(
      live.error().message(),
      "restore " + d.uuid + ": validation failed: document is not deleted");

  auto del = store_->Delete(d.uuid, d.revision_id);
  ASSERT_TRUE(del.has_value());
  auto head = store_->Get(d.uuid);
  ASSERT_TRUE(head.has_value()) << "a trashed record can still be read";
  EXPECT_EQ(head->deleted_at, head->updated_at);
  EXPECT_THAT(*del->parent_ids, ElementsAre(d.revision_id));

  // Unlike Delete, Restore takes no base revision: the UUID alone picks the head to bring back.
  auto res = store_->Restore(d.uuid);
  ASSERT_TRUE(res.has_value());
  EXPECT_FALSE(store_->Get(d.uuid)->deleted_at.has_value());
  EXPECT_EQ(res->op, model::kOpRestore);

  auto rows =
      db_->Query("SELECT trigger_type FROM workflow_queue ORDER BY queue_id");
  ASSERT_TRUE(rows.has_value());
  std::vector<std::string> triggers;
  for (const auto& r : *rows) triggers.push_back(r.Text(0));
  // A restore has no trigger of its own and is queued as an update. A workflow that listens for
  // updates therefore also hears of records coming back from the trash.
  EXPECT_THAT(triggers, ElementsAre("document_created", "document_deleted",
                                    "document_updated"));

  auto missing = store_->Restore("55555555-5555-4555-8555-555555555555");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound));
}

TEST_F(WriteTest, SharedStoreQueuesPendingChangesWithBase) {
  model::Document local = Made(Doc("task", "not shared"));
  EXPECT_EQ(Count("SELECT count(*) FROM pending_changes"), 0);

  // Turning sharing on does not queue the record that already exists: the two rows found below
  // both belong to `d`.
  store_->SetShared(true);
  model::Document d = Made(Doc("task", "A"));
  // Kept aside because Update replaces the revision id in `d`, and the test needs both ids to
  // compare.
  std::string first = d.revision_id;
  d.title = "B";
  ASSERT_TRUE(store_->Update(d, first).has_value());
  auto rows = db_->Query(
      "SELECT doc_uuid, revision_uuid, base_revision, queued_at, app_uuid "
      "FROM pending_changes ORDER BY rowid");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].Text(1), first);
  // A create has nothing to build on, so its base reads as empty text. The update's base is the
  // revision it replaced, which links the two rows in order.
  EXPECT_EQ((*rows)[0].Text(2), "");
  EXPECT_EQ((*rows)[1].Text(1), d.revision_id);
  EXPECT_EQ((*rows)[1].Text(2), first);
  EXPECT_EQ((*rows)[1].Int64(3), d.updated_at);
  EXPECT_EQ((*rows)[1].Text(4), kApp);
}

// Of the six operations run here, update alone hands over the previous record; the other five pass
// null. A validator that compares old and new must expect that. Each call takes its base from `d`,
// which the write before has just moved on, so the calls cannot be reordered freely.
TEST_F(WriteTest, ValidatorsSeeThePreviousRecordOnlyForUpdate) {
  auto v = std::make_shared<RecordingValidator>();
  store_->RegisterValidator(v);
  model::Document d = Made(Doc("task", "A"));
  ASSERT_TRUE(store_->Update(d, d.revision_id).has_value());
  ASSERT_TRUE(store_->SecurityChange(d, d.revision_id).has_value());
  ASSERT_TRUE(store_->RestoreRevision(d, d.revision_id).has_value());
  // Accepted although no conflict is open: one known parent revision is enough.
  ASSERT_TRUE(store_->ResolveConflict(d, {d.revision_id}).has_value());
  ASSERT_TRUE(store_->Delete(d.uuid, d.revision_id).has_value());
  EXPECT_THAT(
      v->calls,
      ElementsAre(std::pair<std::string, bool>("create", false),
                  std::pair<std::string, bool>("update", true),
                  std::pair<std::string, bool>("security_change", false),
                  std::pair<std::string, bool>("restore_revision", false),
                  std::pair<std::string, bool>("resolve_conflict", false),
                  std::pair<std::string, bool>("delete", false)));

  // A refusal is a validation failure carrying the validator's words, whatever
  // kind the validator used.
  std::string before = Footprint();
  model::Document bad = Doc("task", "refuse me");
  auto rev = store_->Create(bad);
  ASSERT_FALSE(rev.has_value());
  EXPECT_TRUE(rev.error().Is(ErrorKind::kValidation));
  EXPECT_EQ(rev.error().message(), "validation failed: title is not allowed");
  EXPECT_EQ(Footprint(), before);
}

// The store's own checks stop these writes early, which shows in the validator's list staying
// empty although it was registered before the first create.
TEST_F(WriteTest, BuiltInChecksComeBeforeValidators) {
  struct Case {
    std::string name;
    model::Document doc;
    std::string message;
  };
  model::Document no_app = Doc("task", "x");
  no_app.app_uuid.clear();
  model::Document no_type = Doc("", "x");
  model::Document bad_link =
      Doc("system:link", "l", R"({"fromUUID":"a","toUUID":""})");
  model::Document numeric_link =
      Doc("system:link", "l", R"({"fromUUID":"a","toUUID":5})");
  // A system:link needs both endpoints as non-empty strings. An empty string and the number 5 are
  // refused with the same words, so the message does not tell the two mistakes apart.
  const Case cases[] = {
      {"no app", no_app, "validation failed: missing application uuid"},
      {"no type", no_type, "validation failed: missing document type"},
      {"empty endpoint", bad_link,
       "validation failed: system:link requires fromUUID and toUUID"},
      {"numeric endpoint", numeric_link,
       "validation failed: system:link requires fromUUID and toUUID"},
  };
  auto v = std::make_shared<RecordingValidator>();
  store_->RegisterValidator(v);
  for (const Case& c : cases) {
    model::Document d = c.doc;
    auto rev = store_->Create(d);
    ASSERT_FALSE(rev.has_value()) << c.name;
    EXPECT_EQ(rev.error().message(), c.message) << c.name;
  }
  EXPECT_THAT(v->calls, IsEmpty());
  EXPECT_EQ(Count("SELECT count(*) FROM docs"), 0);
}

// When a projector fails, the head, the revision and the queue rows of the same write must go with
// it, for an update as well as for a create.
TEST_F(WriteTest, FailingProjectorRollsBackEverything) {
  store_->SetShared(true);
  store_->RegisterProjector(std::make_shared<FailingProjector>());
  model::Document d = Made(Doc("task", "A", R"({"ref":"abc"})"));
  std::string before = Footprint();

  model::Document edit = d;
  edit.title = "boom";
  edit.payload = Obj(R"({"ref":"changed"})");
  auto rev = store_->Update(edit, d.revision_id);
  ASSERT_FALSE(rev.has_value());
  EXPECT_TRUE(rev.error().Is(ErrorKind::kIo)) << "the projector's kind stays";
  EXPECT_EQ(rev.error().message(), "mutate: projector: index full");
  EXPECT_EQ(Footprint(), before);
  // Compared in full because an update leaves the number of head rows unchanged; this shows that
  // the old title and payload are back.
  EXPECT_EQ(*store_->Get(d.uuid), d);

  model::Document fresh = Doc("task", "boom");
  ASSERT_FALSE(store_->Create(fresh).has_value());
  EXPECT_EQ(Footprint(), before);
}

// A stamper's error keeps its kind, like a projector's and unlike a validator's. The message gains
// the operation, the UUID and the word "stamp", so the UUID is set by hand to make the whole text
// predictable.
TEST_F(WriteTest, StamperErrorKeepsItsKindAndStopsTheWrite) {
  class Refuse : public Stamper {
   public:
    base::Status Stamp(model::Document&, const model::Operation&) override {
      return base::Fail(ErrorKind::kUnsupported, "no bundle");
    }
  };
  store_->RegisterStamper(std::make_shared<Refuse>());
  model::Document d = Doc("task", "A");
  d.uuid = "66666666-6666-4666-8666-666666666666";
  auto rev = store_->Create(d);
  ASSERT_FALSE(rev.has_value());
  EXPECT_TRUE(rev.error().Is(ErrorKind::kUnsupported));
  EXPECT_EQ(rev.error().message(),
            "create 66666666-6666-4666-8666-666666666666: stamp: no bundle");
  EXPECT_EQ(Count("SELECT count(*) FROM docs"), 0);
}

// Listeners run after the commit, in the order they were registered. An exception from one is
// caught and logged and the next still runs, because the write can no longer be undone and Create
// must report it as done.
TEST_F(WriteTest, ThrowingListenerLeavesTheWriteCommitted) {
  std::vector<std::string> ran;
  store_->OnCommitted([&] {
    ran.push_back("first");
    throw std::runtime_error("listener broke");
  });
  store_->OnCommitted([&] { ran.push_back("second"); });
  base::LogCapture capture;
  model::Document d = Doc("task", "A");
  auto rev = store_->Create(d);
  ASSERT_TRUE(rev.has_value());
  EXPECT_THAT(ran, ElementsAre("first", "second"));
  EXPECT_TRUE(store_->Get(d.uuid).has_value());
  EXPECT_THAT(capture.Messages(),
              ElementsAre("documents: post-commit listener panicked (the "
                          "mutation is committed): listener broke"));

  // A failed write runs no listener.
  ran.clear();
  model::Document bad = Doc("", "x");
  ASSERT_FALSE(store_->Create(bad).has_value());
  EXPECT_THAT(ran, IsEmpty());
}

// The record ends up with three revisions: r1 from the create, r2 from the update, and the
// delete's, which is the head. `d` still holds the state after the update, since Delete was not
// given the record.
TEST_F(WriteTest, ResolveConflictMergesAndClosesConflicts) {
  model::Document d = Made(Doc("task", "A"));
  std::string r1 = d.revision_id;
  d.title = "B";
  ASSERT_TRUE(store_->Update(d, r1).has_value());
  std::string r2 = d.revision_id;
  ASSERT_TRUE(store_->Delete(d.uuid, r2).has_value());
  // The conflict is put in by hand, in its own table and as a mark on the head, because resolving
  // has to clear both.
  ASSERT_TRUE(
      db_->Exec("INSERT INTO document_conflicts (conflict_uuid, "
                "app_uuid, doc_uuid, created_at) VALUES ('c1', ?, ?, 1)",
                kApp, d.uuid)
          .has_value());
  ASSERT_TRUE(
      db_->Exec("UPDATE docs SET conflict_state = 'conflict'").has_value());

  struct Case {
    std::vector<std::string> parents;
    std::string message;
  };
  // There must be at least one parent and each must be known: r1 exists, but it does not make up
  // for the unknown id next to it.
  const Case refused[] = {
      {{},
       "resolve conflict " + d.uuid +
           ": validation failed: no parent revisions"},
      {{r1, "r-unknown"},
       "resolve conflict " + d.uuid +
           ": validation failed: unknown parent revision "
           "r-unknown"},
  };
  for (const Case& c : refused) {
    model::Document merged = d;
    auto rev = store_->ResolveConflict(merged, c.parents);
    ASSERT_FALSE(rev.has_value());
    EXPECT_TRUE(rev.error().Is(ErrorKind::kValidation));
    EXPECT_EQ(rev.error().message(), c.message);
  }
  // The conflict is still open, so the refused attempts closed nothing.
  EXPECT_EQ(Count("SELECT count(*) FROM document_conflicts WHERE resolved_at "
                  "IS NULL"),
            1);

  // A trashed record may be resolved; the caller's deletedAt stands.
  model::Document merged = d;
  merged.title = "merged";
  merged.deleted_at.reset();
  // Neither parent is the current head, which is the delete's revision. Update would call that a
  // stale base, but a resolution is checked for known parents instead. They are stored in the
  // order given, r2 before r1.
  auto rev = store_->ResolveConflict(merged, {r2, r1});
  ASSERT_TRUE(rev.has_value()) << rev.error().message();
  EXPECT_EQ(rev->op, model::kOpResolveConflict);
  EXPECT_THAT(*rev->parent_ids, ElementsAre(r2, r1));
  auto head = store_->Get(d.uuid);
  EXPECT_FALSE(head->deleted_at.has_value());
  EXPECT_EQ(head->conflict_state, "");
  // The conflict is closed with the same clock reading as the new head, and under the name of the
  // user who resolved it.
  EXPECT_EQ(
      Count("SELECT count(*) FROM document_conflicts WHERE resolved_at = " +
            std::to_string(head->updated_at) + " AND resolved_by = '" + kUser +
            "'"),
      1);
}

// Refusals come before a write's first row, so a refused write leaves the
// batch going; the batch as a whole commits all or nothing.
TEST_F(WriteTest, BatchCommitsAllOrNothingAndARefusalLeavesItGoing) {
  auto refuse = std::make_shared<RecordingValidator>();
  refuse->refuse_title = "refused";
  store_->RegisterValidator(refuse);
  store_->RegisterProjector(std::make_shared<FailingProjector>());
  int notified = 0;
  store_->OnCommitted([&] { ++notified; });
  model::Document a = Doc("task", "A");
  model::Document b = Doc("task", "B");

  // The whole batch fails: nothing remains, no listener runs.
  std::string before = Footprint();
  auto failed = store_->RunBatch([&](Batch& batch) -> base::Status {
    ORVANE_RETURN_IF_ERROR(batch.Create(a));
    auto seen = batch.List("task", {});
    EXPECT_EQ(seen->size(), 1u) << "reads see the batch's own writes";
    // The error that the function returns comes out of RunBatch unchanged, without a prefix.
    return base::Fail(ErrorKind::kInvalidArgument, "import row 2 is bad");
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "import row 2 is bad");
  EXPECT_EQ(Footprint(), before);
  EXPECT_EQ(notified, 0);

  // A refused write inside a batch leaves nothing and the batch goes on.
  a = Doc("task", "A");
  auto ok = store_->RunBatch([&](Batch& batch) -> base::Status {
    ORVANE_RETURN_IF_ERROR(batch.Create(a));
    model::Document no = Doc("task", "refused", R"({"k":"v"})");
    // The failure is checked here and not returned. Returning it from the function would give up
    // the whole batch.
    EXPECT_FALSE(batch.Create(no).has_value());
    a.title = "A2";
    ORVANE_RETURN_IF_ERROR(batch.Update(a, a.revision_id));
    ORVANE_RETURN_IF_ERROR(batch.Create(b));
    auto got = batch.Get(a.uuid);
    EXPECT_EQ(got->title, "A2");
    // The database itself is held by the batch: a stray statement fails fast.
    EXPECT_FALSE(store_->Get(a.uuid).has_value());
    return base::Ok();
  });
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  // Three writes succeeded, but listeners are told once per committed batch.
  EXPECT_EQ(notified, 1);
  // Creating A, updating A and creating B give two heads, three revisions and three queue rows.
  // The refused record adds to none of them.
  EXPECT_EQ(Count("SELECT count(*) FROM docs"), 2);
  EXPECT_EQ(Count("SELECT count(*) FROM document_revisions"), 3);
  EXPECT_EQ(Count("SELECT count(*) FROM workflow_queue"), 3);
  EXPECT_EQ(store_->Get(a.uuid)->title, "A2");
}

// A create the caller vouches is new skips only the look-up of its head: the
// record is stored as Create stores it, its authors are still checked, and a
// uuid given in another form than the stored one is still looked for.
TEST_F(WriteTest, BatchCreateKnownNewStoresAsCreateAndKeepsItsChecks) {
  model::Document held = Made(Doc("task", "held"));
  model::Document plain = Doc("task", "plain", R"({"n":1})");
  plain.uuid = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e71";
  // A copy that differs in its UUID alone, so the two ways of creating can be compared field by
  // field once both are stored.
  model::Document vouched = plain;
  vouched.uuid = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e72";
  model::Document again = Doc("task", "again");
  again.uuid = held.uuid;
  for (char& c : again.uuid) c = static_cast<char>(std::toupper(c));
  model::Document closed = Doc("task", "closed");
  closed.uuid = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e73";
  closed.security.authors = {"someone-else"};
  auto ok = store_->RunBatch([&](Batch& batch) -> base::Status {
    ORVANE_RETURN_IF_ERROR(batch.Create(plain));
    ORVANE_RETURN_IF_ERROR(batch.CreateKnownNew(vouched));
    // The caller's word that the record is new does not hold here. The duplicate is noticed
    // because the upper-case spelling has to be turned into the canonical one, and then the head
    // is looked up after all.
    auto taken = batch.CreateKnownNew(again);
    EXPECT_FALSE(taken.has_value());
    if (!taken) {
      EXPECT_THAT(taken.error().message(),
                  HasSubstr("validation failed: document already exists"));
    }
    auto forbidden = batch.CreateKnownNew(closed);
    EXPECT_TRUE(!forbidden && forbidden.error().Is(ErrorKind::kForbidden));
    return base::Ok();
  });
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  auto a = store_->Get("0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e71");
  auto b = store_->Get("0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e72");
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(b->payload, a->payload);
  EXPECT_EQ(b->title, "plain");
  EXPECT_EQ(b->created_by, a->created_by);
  // These are `held`, `plain` and `vouched`, each with one revision. The two refused creates left
  // no rows and did not stop the batch from committing.
  EXPECT_EQ(Count("SELECT count(*) FROM docs"), 3);
  EXPECT_EQ(Count("SELECT count(*) FROM document_revisions"), 3);
  EXPECT_EQ(Count("SELECT count(*) FROM document_revisions WHERE doc_uuid = "
                  "'0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e72' AND op = 'create'"),
            1);
}

// An update over the head the batch just read stores what an update that
// reads it again stores, and keeps its checks: a stale base is refused, and
// the head of another record is not taken for this one's.
TEST_F(WriteTest, BatchUpdateOverAHeadItReadStoresAsUpdate) {
  model::Document one = Made(Doc("task", "one", R"({"n":1})"));
  model::Document two = Made(Doc("task", "two", R"({"n":2})"));
  auto ok = store_->RunBatch([&](Batch& batch) -> base::Status {
    ORVANE_ASSIGN_OR_RETURN(model::Document head, batch.Get(one.uuid));
    model::Document doc = head;
    doc.title = "one, again";
    doc.payload = Obj(R"({"n":3})");
    // Takes the new content, the head it replaces, and the base revision. Passing the head spares
    // a second read, so it should be what the batch itself has just read; `doc` started as a copy
    // of it and gets the new revision id.
    ORVANE_RETURN_IF_ERROR(batch.UpdateOver(doc, head, head.revision_id));
    EXPECT_EQ(doc.title, "one, again");
    EXPECT_NE(doc.revision_id, head.revision_id);

    // A base that is not the head's revision is refused.
    ORVANE_ASSIGN_OR_RETURN(model::Document now, batch.Get(one.uuid));
    // The head given is the current one, but the base is the revision before it. Knowing the head
    // is not enough: the base must equal its revision.
    model::Document stale = now;
    stale.title = "stale";
    auto refused = batch.UpdateOver(stale, now, head.revision_id);
    EXPECT_TRUE(!refused && refused.error().Is(ErrorKind::kStaleBase));

    // The head given is the first record's: the second's is read.
    ORVANE_ASSIGN_OR_RETURN(model::Document other, batch.Get(two.uuid));
    other.title = "two, again";
    // If `now` were taken for the second record's head, its revision would not match the base
    // given, and the created_at compared at the end would be that of the first record.
    ORVANE_RETURN_IF_ERROR(batch.UpdateOver(other, now, two.revision_id));
    return base::Ok();
  });
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  auto a = store_->Get(one.uuid);
  auto b = store_->Get(two.uuid);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->title, "one, again");
  EXPECT_EQ(a->payload, Obj(R"({"n":3})"));
  EXPECT_EQ(a->created_at, one.created_at);
  EXPECT_EQ(b->title, "two, again");
  EXPECT_EQ(b->payload, Obj(R"({"n":2})"));
  EXPECT_EQ(b->created_at, two.created_at);
  // One update for each record; the stale attempt stored no revision.
  EXPECT_EQ(Count("SELECT count(*) FROM document_revisions WHERE op = "
                  "'update'"),
            2);
}

// A data record takes no savepoint (one per record would make the full-text
// index flush for every record of a bulk load), so a write that fails after
// writing some of its rows cannot be undone alone: the batch ends whole. A
// design record, which the design cache may refuse after it is written, is
// written under a savepoint and rolls back alone.
TEST_F(WriteTest, BatchWriteFailingAfterWritingEndsTheBatchWhole) {
  store_->RegisterProjector(std::make_shared<FailingProjector>());
  int notified = 0;
  store_->OnCommitted([&] { ++notified; });
  ASSERT_FALSE(Made(Doc("task", "A")).uuid.empty());
  // Creating A was a committed write and raised the counter, so it goes back to zero before the
  // batches are counted.
  notified = 0;

  // Even when fn swallows the error, every later write fails and nothing of
  // the batch is kept.
  std::string before = Footprint();
  model::Document c = Doc("task", "C");
  auto broken = store_->RunBatch([&](Batch& batch) -> base::Status {
    ORVANE_RETURN_IF_ERROR(batch.Create(c));
    model::Document boom = Doc("task", "boom");
    // This task fails in the projector, after some of its rows are written. From here on the batch
    // can no longer commit, which is why the harmless record after it is refused too.
    EXPECT_FALSE(batch.Create(boom).has_value());
    model::Document later = Doc("task", "later");
    EXPECT_FALSE(batch.Create(later).has_value());
    return base::Ok();
  });
  ASSERT_FALSE(broken.has_value());
  // The function returned success, so the error comes from RunBatch itself, with a kind that
  // differs from the projector's kIo.
  EXPECT_EQ(broken.error().kind(), ErrorKind::kInternal);
  EXPECT_EQ(Footprint(), before);
  EXPECT_EQ(notified, 0);

  // A design record failing after writing leaves nothing and the batch goes
  // on.
  auto design = store_->RunBatch([&](Batch& batch) -> base::Status {
    model::Document boom = Doc("design:form", "boom");
    // The same projector failure as above, but for a design record: it is undone alone, so the
    // task created next succeeds and is committed.
    EXPECT_FALSE(batch.Create(boom).has_value());
    model::Document d = Doc("task", "D");
    return batch.Create(d).has_value() ? base::Ok()
                                       : base::Fail(ErrorKind::kInternal, "D");
  });
  ASSERT_TRUE(design.has_value()) << design.error().message();
  EXPECT_EQ(Count("SELECT count(*) FROM docs WHERE type = 'design:form'"), 0);
  // The first A and D remain. C was written without trouble but went down with the broken batch.
  EXPECT_EQ(Count("SELECT count(*) FROM docs"), 2);
  EXPECT_EQ(notified, 1);
}

// A record's revision row goes in after its other rows, while the next
// record is written; whatever the batch reads next must still find it:
// through the batch's own reads, the transaction's querier, a second create
// of the same uuid, and after commit every head has its revision.
TEST_F(WriteTest, BatchReadsFindEachRevisionWrittenBeforeThem) {
  model::Document given = Doc("task", "given", R"({"n":"1"})");
  given.uuid = "0190A5E2-7B3C-7D4E-8F00-1A2B3C4D5E6F";  // not yet canonical
  model::Document made = Doc("task", "made", R"({"n":"2"})");
  model::Document last = Doc("task", "last", R"({"n":"3"})");
  auto ok = store_->RunBatch([&](Batch& batch) -> base::Status {
    ORVANE_RETURN_IF_ERROR(batch.Create(given));
    // Plain SQL on the batch's transaction must find the revision of the record just created, even
    // if that row was still owed when the querier was asked for.
    auto rows = batch.querier().QueryRow(
        "SELECT count(*) FROM document_revisions WHERE revision_uuid = ?",
        given.revision_id);
    EXPECT_TRUE(rows.has_value() && rows->has_value() &&
                (*rows)->Int64(0) == 1);

    ORVANE_RETURN_IF_ERROR(batch.Create(made));
    model::Document again = Doc("task", "again");
    again.uuid = made.uuid;
    auto dup = batch.Create(again);
    EXPECT_FALSE(dup.has_value());
    if (!dup) {
      EXPECT_THAT(dup.error().message(), HasSubstr("already exists"));
    }
    model::Document again_given = Doc("task", "again");
    // The first record was given in upper case. Its canonical spelling must run into it as well,
    // so what the batch remembers of its writes has to go by the canonical form.
    again_given.uuid = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
    EXPECT_FALSE(batch.Create(again_given).has_value());

    ORVANE_RETURN_IF_ERROR(batch.Create(last));
    auto got = batch.Get(last.uuid);
    EXPECT_TRUE(got.has_value());
    if (got) {
      EXPECT_EQ(json::WriteCompact(json::Value(*got->payload)), R"({"n":"3"})");
    }
    return base::Ok();
  });
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(Count("SELECT count(*) FROM docs"), 3);
  // Counts heads whose revision is missing. The last record has no next write behind it to bring
  // its revision row along, so that row must be in place by the commit at the latest.
  EXPECT_EQ(Count("SELECT count(*) FROM docs d WHERE NOT EXISTS (SELECT 1 "
                  "FROM document_revisions r WHERE r.revision_uuid = "
                  "d.revision_id)"),
            0);
  for (const model::Document* d : {&given, &made, &last}) {
    auto stored = store_->Get(d->uuid);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
    EXPECT_EQ(*stored->payload, *d->payload);
  }
}

// A long batch hands each record's snapshot to the side thread, which packs
// it while the batch writes the next record, sometimes woken from sleep (the
// batch pauses) and sometimes given the next at once. Given up at its end
// with the last revisions still owed, the batch leaves nothing; committed,
// every stored revision reads back as its record's canonical snapshot, with
// the hash of exactly those bytes.
TEST_F(WriteTest, LongBatchPackedOnTheSideThreadIsAllOrNothing) {
  struct Case {
    const char* name;
    bool give_up;
  };
  // The given-up run comes first and must leave no rows, so the committed run starts from the same
  // database.
  for (const Case& c : {Case{"given up", true}, Case{"committed", false}}) {
    SCOPED_TRACE(c.name);
    const std::string before = Footprint();
    std::vector<model::Document> written;
    auto st = store_->RunBatch([&](Batch& batch) -> base::Status {
      for (int i = 0; i < 300; ++i) {
        model::Document d =
            Doc("task", "T" + std::to_string(i),
                R"({"n":")" + std::to_string(i) + R"(","note":"some text"})");
        ORVANE_RETURN_IF_ERROR(batch.Create(d));
        // Moved away only after Create has filled in the UUID, revision id and times. The
        // snapshots are later compared with these records, so they need the final values.
        written.push_back(std::move(d));
        // Pauses at records 0, 50, 100, 150, 200 and 250. Between them the records follow each
        // other without a break, so both ways of handing over work occur in one batch.
        if (i % 50 == 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      if (c.give_up) {
        return base::Fail(ErrorKind::kInvalidArgument, "import given up");
      }
      return base::Ok();
    });
    if (c.give_up) {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(Footprint(), before);
      continue;
    }
    ASSERT_TRUE(st.has_value()) << st.error().message();
    ASSERT_EQ(written.size(), 300u);
    for (const model::Document& d : written) {
      auto list = revisions::ListByDoc(*db_, d.uuid);
      ASSERT_TRUE(list.has_value()) << list.error().message();
      // Exactly one revision for each record: none was lost on the way through the other thread
      // and none was written twice.
      ASSERT_EQ(list->size(), 1u);
      const model::Revision& r = list->front();
      auto canonical = model::CanonicalJSON(d);
      ASSERT_TRUE(canonical.has_value());
      EXPECT_EQ(r.snapshot, *canonical) << d.title;
      EXPECT_EQ(r.snapshot_hash, base::Sha256Hex(*canonical)) << d.title;
    }
  }
}

// The identity is read at each write, so the update carries the new user and device. created_by
// stays with the first user, because an update does not touch who made the record.
TEST_F(WriteTest, IdentityChangeAppliesToLaterWrites) {
  model::Document d = Made(Doc("task", "A"));
  const std::string other = "77777777-7777-4777-8777-777777777777";
  store_->SetIdentity(security::NewIdentity(other, "dev-2", {}, {}));
  d.title = "B";
  auto rev = store_->Update(d, d.revision_id);
  ASSERT_TRUE(rev.has_value());
  EXPECT_EQ(d.updated_by, other);
  EXPECT_EQ(d.updated_device, "dev-2");
  EXPECT_EQ(d.created_by, kUser);
  EXPECT_EQ(rev->author, other);
}

TEST_F(WriteTest, WritersOnSeveralThreadsAllCommit) {
  store_->SetShared(true);
  // The fixture's clock adds to a plain integer, which several threads must not do at once. This
  // atomic counter takes its place and still gives each reading its own value.
  std::atomic<int64_t> clock{1};
  store_->SetClock([&] { return clock.fetch_add(1); });
  constexpr int kThreads = 4, kEach = 15;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        model::Document d =
            Doc("task", std::to_string(t) + "-" + std::to_string(i));
        // Counted and checked after the threads have joined, since a fatal assertion in here would
        // leave the lambda but not the test.
        if (!store_->Create(d).has_value()) ++failures;
        d.title += "!";
        // Each thread updates records that it has just created itself, so no other thread can make
        // the base stale and any failure counts as a real one.
        if (!store_->Update(d, d.revision_id).has_value()) ++failures;
        if (!store_->List("task", {}).has_value()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Four threads with fifteen records each give 60 heads. Every record is created and updated
  // once, so revisions, pending changes and queue rows must each come to 120; a lower number would
  // mean that a write was lost.
  EXPECT_EQ(Count("SELECT count(*) FROM docs"), kThreads * kEach);
  EXPECT_EQ(Count("SELECT count(*) FROM document_revisions"),
            2 * kThreads * kEach);
  EXPECT_EQ(Count("SELECT count(*) FROM pending_changes"),
            2 * kThreads * kEach);
  EXPECT_EQ(Count("SELECT count(*) FROM workflow_queue"), 2 * kThreads * kEach);
}

}  // namespace
}  // namespace orvane::documents
