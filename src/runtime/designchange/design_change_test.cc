/*
 * Runs design changes end to end against an app created for each test, most of them posted as JSON
 * to the design route and some handed to ApplyDesignChange directly. A test sends a change, then
 * compares several places that have to agree: the answer, the stored design records, the log
 * record, the published design copy, and for settings the manifest and the registry row. The later
 * tests cover the work that follows a commit in a device-only app, namely retitling records,
 * rewriting their access lists and reporting progress. That part can be checked right after the
 * answer because titles and access lists are settled before a change returns.
 */
#include "runtime/designchange/design_change.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <thread>

#include "runtime/api/api_apps.h"
#include "runtime/designchange/followup_progress.h"
#include "runtime/test_util.h"

namespace orvane::runtime {
namespace {

using testing::Answer;

// Gives each test its own app, so validators registered on a store and records counted in its
// database never carry over into another test.
class DesignChangeTest : public testing::ApiTest {
 protected:
  void SetUp() override {
    Start();
    // A fatal assertion inside Start() only leaves Start(), so without this check SetUp would go
    // on and use a runtime that did not come up.
    if (HasFatalFailure()) return;
    CreateOptions o;
    o.name = "Jobs";
    // Follow-up work is marked only for standalone apps; the tests of titles, access lists and
    // progress depend on this flag.
    o.standalone = true;
    o.seed_application = true;
    auto app = rt_->CreateApp(o);
    ASSERT_TRUE(app.has_value()) << app.error().message();
    app_ = *app;
  }
  Answer Change(std::string_view body) {
    return Call("POST", "/api/apps/" + app_->uuid + "/design/change", body);
  }
  Answer Design() { return Call("GET", "/api/apps/" + app_->uuid + "/design"); }
  // Counts the live records of a type, deleted ones excluded. A failed query gives -1, which
  // cannot be mistaken for "no such records".
  int64_t Count(std::string_view type) {
    auto row = app_->db->QueryRow(
        "SELECT count(*) FROM docs WHERE type = ? AND deleted_at IS NULL",
        type);
    return row && *row ? (*row)->Int64(0) : -1;
  }

  std::shared_ptr<App> app_;
};

// Shared starting point: declares the type, gives it a field and adds a view. No operation creates
// the form by name; the first field of a type brings it into being. The result is one form, one
// view, a changed application record and one log record.
constexpr char kAddTask[] = R"({"summary":"Add tasks","operations":[
  {"op":"add_document_type","params":{"documentType":{"name":"task","label":"Task","titleField":"title"}}},
  {"op":"add_field","params":{"documentType":"task","field":{"name":"title","type":"text"}}},
  {"op":"add_view","params":{"view":{"name":"tasks","documentType":"task"}}}]})";

// Checks both halves of a change: the log record the answer points to, and the design records as
// served and as published in the app's bundle.
TEST_F(DesignChangeTest, ChangeIsWrittenAndLogged) {
  Answer a = Change(kAddTask);
  ASSERT_EQ(a.status, 200) << json::WriteCompact(a.body);
  std::string change_uuid = a.body.Find("changeUuid")->as_string();
  auto log = app_->store->Get(change_uuid);
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(log->type, "design:change");
  EXPECT_EQ(log->title, "Add tasks");

  Answer d = Design();
  ASSERT_EQ(d.body.Find("forms")->as_array().size(), 1u);
  // Record titles come from DesignDocTitle: a form is titled by its payload's documentType
  // ("task"), a view by its name ("tasks").
  EXPECT_EQ(d.body.Find("forms")->as_array()[0].Find("title")->as_string(),
            "task");
  ASSERT_EQ(d.body.Find("views")->as_array().size(), 1u);
  EXPECT_EQ(d.body.Find("views")->as_array()[0].Find("title")->as_string(),
            "tasks");
  auto types =
      d.body.Find("application")->Find("payload")->Find("documentTypes");
  ASSERT_NE(types, nullptr);
  EXPECT_EQ(types->as_array().size(), 1u);
  EXPECT_NE(app_->Bundle()->FormFor("task"), nullptr);

  // Without a summary the log record falls back to a fixed title, so it is never stored untitled.
  Answer unnamed = Change(
      R"({"operations":[{"op":"add_field","params":{"documentType":"task","field":{"name":"due","type":"date"}}}]})");
  ASSERT_EQ(unnamed.status, 200);
  EXPECT_EQ(
      app_->store->Get(unnamed.body.Find("changeUuid")->as_string())->title,
      "Design change");
}

// The third change claims the form as it was before the second one: it is
// refused with the form named, and nothing of it is written.
TEST_F(DesignChangeTest, StaleBaseIsRefusedAndWritesNothing) {
  ASSERT_EQ(Change(kAddTask).status, 200);
  Answer d1 = Design();
  const json::Value& form = d1.body.Find("forms")->as_array()[0];
  std::string form_uuid = form.Find("docUuid")->as_string();
  std::string rev1 = form.Find("revisionId")->as_string();
  // Builds {"<form uuid>":"<rev1>"}. Only the form is claimed, so a change may touch the
  // application record too without that being checked.
  std::string base = R"({")" + form_uuid + R"(":")" + rev1 + R"("})";

  // The claim still holds here, so the change goes through and moves the form from rev1 to rev2;
  // from then on the same claim is out of date.
  Answer second = Change(
      R"({"operations":[{"op":"add_field","params":{"documentType":"task","field":{"name":"notes","type":"text"}}}],"baseRevisions":)" +
      base + "}");
  ASSERT_EQ(second.status, 200) << json::WriteCompact(second.body);
  std::string rev2 = Design()
                         .body.Find("forms")
                         ->as_array()[0]
                         .Find("revisionId")
                         ->as_string();
  ASSERT_NE(rev2, rev1);
  // Taken after the accepted change, so an equal count at the end means that neither refused
  // change left a log record.
  int64_t changes = Count("design:change");

  // Pairs a stale form edit with a new view. The view is a new record without a UUID and cannot be
  // stale itself, so its absence afterwards shows that the change is refused as a whole.
  Answer third = Change(
      R"({"operations":[{"op":"add_field","params":{"documentType":"task","field":{"name":"done","type":"checkbox"}}},
        {"op":"add_view","params":{"view":{"name":"open","documentType":"task"}}}],"baseRevisions":)" +
      base + "}");
  EXPECT_EQ(third.status, 409);
  // "stale" holds the record UUIDs and "names" their labels; the label also ends the error text.
  // Only the form is listed, since it is the one claimed record that moved on.
  EXPECT_EQ(json::WriteCompact(*third.body.Find("stale")),
            "[\"" + form_uuid + "\"]");
  EXPECT_EQ(json::WriteCompact(*third.body.Find("names")), R"(["task"])");
  EXPECT_EQ(third.body.Find("error")->as_string(),
            "changed elsewhere since you loaded it: task");
  // A claim that names the record in another accepted UUID form counts too.
  std::string upper = form_uuid;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
  // The key is the UUID in upper case and in braces. If it were not matched to the stored form,
  // the record would count as unclaimed and the change would be answered 200 instead of 409.
  Answer fourth = Change(
      R"({"operations":[{"op":"add_field","params":{"documentType":"task","field":{"name":"done","type":"checkbox"}}}],"baseRevisions":{"{)" +
      upper + R"(}":")" + rev1 + R"("}})");
  EXPECT_EQ(fourth.status, 409);
  EXPECT_EQ(Count("design:change"), changes);
  EXPECT_EQ(Count("design:view"), 1);
  EXPECT_EQ(Design()
                .body.Find("forms")
                ->as_array()[0]
                .Find("revisionId")
                ->as_string(),
            rev2);
}

// The answer carries the change that takes this one back: sent as a change
// of its own it restores what a removal took (the form, views and the
// declaration), and the first change's undo then leaves no trace of it.
TEST_F(DesignChangeTest, AnswerCarriesTheUndo) {
  // Renders the design as text for comparison: form payloads, view payloads, then the declared
  // types. UUIDs and revisions are left out because an undo is a new write and gets revisions of
  // its own. A missing documentTypes key reads "no types", while an empty list would read "[]", so
  // an undo that left an empty list behind would be noticed.
  auto items = [&] {
    Answer d = Design();
    std::string out;
    for (const char* kind : {"forms", "views"}) {
      for (const json::Value& doc : d.body.Find(kind)->as_array()) {
        out += json::WriteCompact(*doc.Find("payload")) + "\n";
      }
    }
    const json::Value* types =
        d.body.Find("application")->Find("payload")->Find("documentTypes");
    return out + (types ? json::WriteCompact(*types) : "no types");
  };
  const std::string empty = items();
  Answer added = Change(kAddTask);
  ASSERT_EQ(added.status, 200);
  // Points into added.body, which therefore has to outlive the last use of this undo further down.
  const json::Value* undo_add = added.body.Find("undo");
  ASSERT_NE(undo_add, nullptr);
  EXPECT_EQ(undo_add->Find("summary")->as_string(), "undo: Add tasks");
  const std::string with_tasks = items();

  Answer removed = Change(
      R"({"summary":"drop","operations":[{"op":"remove_document_type","params":{"name":"task"}}]})");
  ASSERT_EQ(removed.status, 200);
  EXPECT_EQ(items(), empty);
  // The undo is posted back exactly as received, which also shows that its JSON form is accepted
  // as a change request.
  Answer restored = Change(json::WriteCompact(*removed.body.Find("undo")));
  ASSERT_EQ(restored.status, 200) << json::WriteCompact(restored.body);
  EXPECT_EQ(items(), with_tasks);

  // This undo was worked out before the removal and the restore, yet is applied after both. It
  // works only if the restored design matches the one it was made for.
  Answer undone = Change(json::WriteCompact(*undo_add));
  ASSERT_EQ(undone.status, 200) << json::WriteCompact(undone.body);
  EXPECT_EQ(items(), empty);
  EXPECT_EQ(Count("design:form"), 0);
  EXPECT_EQ(Count("design:view"), 0);
}

// Editors adding fields at once, to a form that exists and to a record type
// that has no form yet: every change either lands whole or is told it lost
// (409); no field that was answered 200 goes missing, and a type never ends
// up with two forms.
TEST_F(DesignChangeTest, ParallelChangesKeepEveryAcceptedField) {
  // Each change is worked out from the design read inside its own write transaction, not from the
  // published copy. Working from the published copy would let two editors start from the same form
  // and the later write drop the earlier field.
  ASSERT_EQ(Change(kAddTask).status, 200);
  // "visit" is declared but has no form: the first field creates it.
  ASSERT_EQ(
      Change(
          R"({"operations":[{"op":"add_document_type","params":{"documentType":{"name":"visit"}}}]})")
          .status,
      200);
  ASSERT_EQ(app_->Bundle()->FormFor("visit"), nullptr);
  struct Case {
    std::string type;
    int editors;
  };
  // "task" tests edits of one existing form, "visit" the race to create the first one, where two
  // editors could each see no form and both add one.
  for (const Case& c : {Case{"task", 12}, Case{"visit", 50}}) {
    SCOPED_TRACE(c.type);
    // One slot per thread, sized up front: each thread writes only its own element, so no lock is
    // needed.
    std::vector<int> status(c.editors);
    std::vector<std::thread> threads;
    for (int i = 0; i < c.editors; ++i) {
      // `i` is copied because the loop moves on while the thread runs; the captured references
      // stay valid since the threads are joined within the same pass.
      threads.emplace_back([&, i] {
        status[i] =
            Change(
                R"({"operations":[{"op":"add_field","params":{"documentType":")" +
                c.type + R"(","field":{"name":"f)" + std::to_string(i) +
                R"(","type":"text"}}}]})")
                .status;
      });
    }
    for (auto& t : threads) t.join();
    const design::Form* form = app_->Bundle()->FormFor(c.type);
    ASSERT_NE(form, nullptr);
    std::set<std::string> fields;
    for (const auto& f : form->fields) fields.insert(f.name);
    for (int i = 0; i < c.editors; ++i) {
      // Losing is allowed, losing silently is not: a 409 may leave the field out, a 200 may not.
      EXPECT_TRUE(status[i] == 200 || status[i] == 409) << status[i];
      if (status[i] == 200) {
        EXPECT_TRUE(fields.contains("f" + std::to_string(i)))
            << "f" << i << " was accepted and then lost";
      }
    }
    // Counted in the table itself, because FormFor returns a single form and would hide a second
    // one for the same type.
    auto forms = app_->db->QueryRow(
        "SELECT count(*) FROM docs WHERE type = 'design:form' AND "
        "deleted_at IS NULL AND "
        "json_extract(head_payload(payload, revision_id), '$.documentType') = "
        "?",
        c.type);
    ASSERT_TRUE(forms && *forms);
    EXPECT_EQ((*forms)->Int64(0), 1);
  }
}

// The 400 cases are requests with no usable operations or broken JSON; the 422 case is well formed
// but its add_field lacks the field, so applying it fails. Only the start of the error is
// compared, as the validation text goes on with details.
TEST_F(DesignChangeTest, RefusedRequests) {
  struct Case {
    std::string body;
    int status;
    std::string error_start;
  };
  const Case cases[] = {
      {R"({"summary":"x","operations":[]})", 400,
       "design change has no operations"},
      {R"({"summary":"x"})", 400, "design change has no operations"},
      {R"({"operations":)", 400, "invalid JSON body"},
      {R"({"operations":[{"op":"add_field","params":{"documentType":"task"}}]})",
       422, "validation failed: "},
  };
  int64_t before = Count("design:change");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Answer a = Change(c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_TRUE(a.body.Find("error")->as_string().starts_with(c.error_start))
        << a.body.Find("error")->as_string();
  }
  EXPECT_EQ(Count("design:change"), before);
}

// A record write refused midway leaves nothing of the change behind: not the
// patches written before it, not the log record.
TEST_F(DesignChangeTest, FailureMidwayLeavesNothingHalfApplied) {
  // Refuses only views, so the other records of the change are acceptable and it is the view's
  // refusal alone that has to undo them. The refusal keeps its kValidation kind on the way out and
  // is answered 422.
  class RefuseViews : public documents::Validator {
   public:
    base::Status Validate(const model::Document& doc, const model::Document*,
                          const model::Operation&) override {
      if (doc.type == "design:view")
        return base::Fail(base::ErrorKind::kValidation, "no views today");
      return base::Ok();
    }
  };
  app_->store->RegisterValidator(std::make_shared<RefuseViews>());
  Answer a = Change(kAddTask);
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(Count("design:form"), 0);
  EXPECT_EQ(Count("design:view"), 0);
  EXPECT_EQ(Count("design:change"), 0);
  // The published copy must not run ahead of the store: a rolled-back change may not show up there
  // either.
  EXPECT_EQ(app_->Bundle()->FormFor("task"), nullptr);
  auto app = Design().body.Find("application")->Find("payload");
  EXPECT_EQ(app->Find("documentTypes"), nullptr);
}

TEST_F(DesignChangeTest, AppSettingsFollowTheApplicationRecord) {
  // Calls ApplyDesignChange without base revisions, so no stale check takes part and only the
  // settings are under test.
  auto change = [&](std::string app_json) {
    auto c = design::ParseChange(
        json::Parse(
            R"({"operations":[{"op":"update_application","params":{"application":)" +
            app_json + "}}]}")
            ->as_object());
    EXPECT_TRUE(c.has_value());
    auto r = ApplyDesignChange(*rt_, *app_, *c, nullptr);
    EXPECT_TRUE(r.has_value()) << r.error().message();
  };
  change(R"({"name":"Chores","description":"Home","icon":"broom"})");
  EXPECT_EQ(app_->Name(), "Chores");
  // Name and description are written to the manifest inside the change's transaction; the icon is
  // not part of the manifest and is checked in the registry row alone.
  EXPECT_EQ(*appdb::ManifestValue(*app_->db, "name"), "Chores");
  EXPECT_EQ(*appdb::ManifestValue(*app_->db, "description"), "Home");
  auto reg = rt_->Profile().App(app_->uuid);
  ASSERT_TRUE(reg.has_value());
  EXPECT_EQ(reg->name, "Chores");
  EXPECT_EQ(reg->icon, "broom");

  // An empty description clears it; a new icon reaches the registry only.
  change(R"({"name":"Chores","icon":"mop"})");
  EXPECT_EQ(*appdb::ManifestValue(*app_->db, "name"), "Chores");
  // The new record carries no description, so MetaChanges finds "" against "Home" and writes it.
  // An empty name or icon, in contrast, is taken as no change.
  EXPECT_EQ(*appdb::ManifestValue(*app_->db, "description"), "");
  reg = rt_->Profile().App(app_->uuid);
  EXPECT_EQ(reg->name, "Chores");
  EXPECT_EQ(reg->description, "");
  EXPECT_EQ(reg->icon, "mop");
}

// When the registry cannot be written after a rename, the change says so, and
// the registry catches up on the next open of the app or the next change of
// its settings: the app list never keeps an old name for good.
TEST_F(DesignChangeTest, RegistryCatchesUpAfterAFailedRename) {
  // A second connection to the registry's database file. A trigger is part of the file's schema,
  // so one created here also stops the runtime's own updates.
  auto profile_db =
      appdb::OpenDatabase(rt_->Dir() + "/profile.db", {}, /*create=*/false);
  ASSERT_TRUE(profile_db.has_value());
  auto block = [&](bool on) {
    ASSERT_TRUE((*profile_db)
                    ->ExecScript(on ? "CREATE TRIGGER no_renames BEFORE UPDATE "
                                      "ON apps BEGIN SELECT RAISE(ABORT, "
                                      "'registry is read-only'); END"
                                    : "DROP TRIGGER no_renames"));
  };
  auto rename = [&](std::string app_json) {
    auto c = design::ParseChange(
        json::Parse(
            R"({"operations":[{"op":"update_application","params":{"application":)" +
            app_json + "}}]}")
            ->as_object());
    return ApplyDesignChange(*rt_, *app_, *c, nullptr);
  };
  auto listed = [&] { return rt_->Profile().App(app_->uuid)->name; };

  block(true);
  // The registry is updated after the commit, so this error does not mean a rollback: the open app
  // and its manifest already carry "Chores".
  auto failed = rename(R"({"name":"Chores"})");
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().message(),
              ::testing::HasSubstr("registry is read-only"));
  EXPECT_EQ(app_->Name(), "Chores") << "the change itself is committed";
  block(false);
  // The app has to be closed first, so that OpenApp really opens it again and CatchUpAppMeta can
  // compare the manifest with the registry row.
  ASSERT_TRUE(rt_->CloseApp(app_->uuid).has_value());
  auto reopened = rt_->OpenApp(app_->uuid);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  // The old pointer belongs to the closed app; later renames must go to the reopened one.
  app_ = *reopened;
  EXPECT_EQ(listed(), "Chores") << "caught up on the next open";

  block(true);
  ASSERT_FALSE(rename(R"({"name":"Tasks"})").has_value());
  block(false);
  // Lifting the block repairs nothing by itself; the old name stays listed until something
  // registers the app again.
  EXPECT_EQ(listed(), "Chores");
  // ApplyMeta registers the whole row rather than single fields, so the pending name travels along
  // with the new icon.
  auto healed = rename(R"({"name":"Tasks","icon":"list"})");
  ASSERT_TRUE(healed.has_value()) << healed.error().message();
  EXPECT_EQ(listed(), "Tasks") << "caught up on the next settings change";
  EXPECT_EQ(rt_->Profile().App(app_->uuid)->icon, "list");
}

// In a device-only app, a new title field retitles the records whose titles
// were derived and keeps the ones typed by hand.
TEST_F(DesignChangeTest, RetitlesDerivedTitlesOnly) {
  ASSERT_EQ(Change(kAddTask).status, 200);
  ASSERT_EQ(
      Change(
          R"({"operations":[{"op":"add_field","params":{"documentType":"task","field":{"name":"code","type":"text"}}}]})")
          .status,
      200);
  // Stores a record whose title equals its "title" field, which is what makes the title count as
  // derived.
  auto write = [&](std::string title, std::string code) {
    model::Document d;
    d.app_uuid = app_->uuid;
    d.type = "task";
    d.title = title;
    d.payload = json::Object{{"title", json::Value(title)},
                             {"code", json::Value(code)}};
    EXPECT_TRUE(app_->store->Create(d).has_value());
    return d.uuid;
  };
  std::string derived = write("Sweep", "T-1");
  std::string by_hand = write("Sweep", "T-2");
  {
    auto d = app_->store->Get(by_hand);
    // Now the title differs from the "title" field, so it counts as typed by hand. Were it treated
    // as derived, it would become "T-2" below.
    d->title = "My own title";
    ASSERT_TRUE(app_->store->Update(*d, d->revision_id).has_value());
  }
  // Moves titleField from "title" to "code", so the derived title goes from "Sweep" to "T-1".
  Answer a = Change(
      R"({"operations":[{"op":"update_application","params":{"application":
      {"name":"Jobs","documentTypes":[{"name":"task","label":"Task","titleField":"code"}]}}}]})");
  ASSERT_EQ(a.status, 200) << json::WriteCompact(a.body);
  EXPECT_EQ(app_->store->Get(derived)->title, "T-1");
  EXPECT_EQ(app_->store->Get(by_hand)->title, "My own title");
}

// In a device-only app, new access rules on a form rewrite the access lists
// of that type's records with a "security_change" revision; records already
// in line are left alone.
TEST_F(DesignChangeTest, RederivesAccessOfExistingRecords) {
  ASSERT_EQ(Change(kAddTask).status, 200);
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    model::Document d;
    d.app_uuid = app_->uuid;
    d.type = "task";
    d.payload = json::Object{{"title", json::Value("t" + std::to_string(i))}};
    ASSERT_TRUE(app_->store->Create(d).has_value());
    ids.push_back(d.uuid);
  }
  // Counts revisions by their operation, so ordinary creates and updates do not blur the result.
  auto revisions = [&] {
    auto row = app_->db->QueryRow(
        "SELECT count(*) FROM document_revisions WHERE op = 'security_change'");
    return row && *row ? (*row)->Int64(0) : -1;
  };
  const char* kAccess = R"({"operations":[{"op":"update_form_access","params":
      {"documentType":"task","access":{"readers":[{"audience":["user:u1"]}]}}}]})";
  Answer a = Change(kAccess);
  ASSERT_EQ(a.status, 200) << json::WriteCompact(a.body);
  // One rewrite for each of the three records, already done when the answer arrives.
  EXPECT_EQ(revisions(), 3);
  for (const auto& id : ids) {
    auto d = app_->store->Get(id);
    ASSERT_TRUE(d.has_value());
    ASSERT_TRUE(d->security.readers.has_value());
    EXPECT_NE(std::find(d->security.readers->begin(),
                        d->security.readers->end(), "user:u1"),
              d->security.readers->end());
  }
  // Unchanged rules: nothing is rewritten.
  ASSERT_EQ(
      Change(
          R"({"operations":[{"op":"add_field","params":{"documentType":"task","field":{"name":"x","type":"text"}}}]})")
          .status,
      200);
  // Adding a field does write a new form revision, so a walk started by any form change could
  // raise this to 6.
  EXPECT_EQ(revisions(), 3);
}

}  // namespace
// A type of many records is re-derived batch by batch, and how far it has
// come is told between batches (the page shows it); once done the design
// answer reports no walk.
TEST_F(DesignChangeTest, ReportsProgressOfTheRederivationBetweenBatches) {
  ASSERT_EQ(Change(kAddTask).status, 200);
  // 2 * 2000 + 7 = 4007 records: two full batches and a last one of 7, so a partly filled batch is
  // covered as well.
  const size_t n = 2 * kFollowUpBatch + 7;
  auto st = app_->store->RunBatch([&](documents::Batch& b) -> base::Status {
    for (size_t i = 0; i < n; ++i) {
      model::Document d;
      d.app_uuid = app_->uuid;
      d.type = "task";
      d.payload = json::Object{{"title", json::Value("t" + std::to_string(i))}};
      if (auto r = b.Create(d); !r) return base::Fail(std::move(r).error());
    }
    return base::Ok();
  });
  ASSERT_TRUE(st.has_value()) << st.error().message();

  // Sees, at every record write, what the app reports.
  class Watch : public documents::Validator {
   public:
    explicit Watch(std::string app) : app_(std::move(app)) {}
    base::Status Validate(const model::Document& doc, const model::Document*,
                          const model::Operation&) override {
      if (doc.type != "task") return base::Ok();
      for (const auto& p : FollowUpsOf(app_))
        seen.insert({p.type, p.done, p.total});
      return base::Ok();
    }
    // A set, because thousands of writes see the same few progress values; what remains is one
    // entry per distinct step.
    std::set<std::tuple<std::string, size_t, size_t>> seen;

   private:
    std::string app_;
  };
  auto watch = std::make_shared<Watch>(app_->uuid);
  // Registered only after the records were created, so it sees the rewrites and not the setup.
  app_->store->RegisterValidator(watch);
  const char* kAccess = R"({"operations":[{"op":"update_form_access","params":
      {"documentType":"task","access":{"readers":[{"audience":["user:u1"]}]}}}]})";
  ASSERT_EQ(Change(kAccess).status, 200);
  // Progress moves on after a batch, so writes of the first see 0 done, those of the second 2000
  // and those of the last 4000. The full 4007 is never seen, as no write follows the last batch.
  std::set<std::tuple<std::string, size_t, size_t>> want = {
      {"task", 0, n},
      {"task", kFollowUpBatch, n},
      {"task", 2 * kFollowUpBatch, n}};
  EXPECT_EQ(watch->seen, want);
  EXPECT_TRUE(FollowUpsOf(app_->uuid).empty());
  EXPECT_EQ(Design().body.Find("followUps"), nullptr);
}

}  // namespace orvane::runtime
