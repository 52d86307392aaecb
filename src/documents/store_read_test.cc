/*
 * Checks what the store returns to readers: listings with paging and filters, reads by UUID, the
 * trash, and the errors that come back. Each test writes records through the fixture, then
 * compares the titles of the result in their exact order. That order depends on write times, so
 * the fixture's ticking clock, or a fixed one where ties are wanted, is part of what is expected.
 * The store also holds one identity at a time, and a test that switches it changes the outcome of
 * its later calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "documents/store.h"
#include "documents/store_test_util.h"

namespace orvane::documents {
namespace {

using base::ErrorKind;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing_util::Editor;

class ReadTest : public testing_util::StoreTest {
 protected:
  std::vector<std::string> Titles(const std::vector<model::Document>& docs) {
    std::vector<std::string> out;
    for (const auto& d : docs) out.push_back(d.title);
    return out;
  }
  // A failed listing marks the test as failed and gives an empty list, so the caller can go on.
  // Where the expected list is itself empty, the check here is what tells an error from a result
  // without records.
  std::vector<std::string> ListTitles(std::string_view type,
                                      const ListOptions& o) {
    auto got = store_->List(type, o);
    EXPECT_TRUE(got.has_value()) << got.error().message();
    return got.has_value() ? Titles(*got) : std::vector<std::string>{};
  }
  // Keeps the editor's user and groups and changes the role alone, so any difference in what is
  // listed comes from the role. It stays in force until the next SetIdentity.
  void UseManager() {
    security::Identity m = Editor();
    m.role = "manager";
    store_->SetIdentity(m);
  }
};

// Offset and limit must count after the reader check. With offset 3 the editor skips t8, t6 and t4
// and gets t1; if stored rows were counted, t9, t8 and t7 would be skipped and t6, t4 and t1 would
// come back.
TEST_F(ReadTest, PagingCountsReadableRecordsOnly) {
  // Ten tasks, newest t9; the editor may read t1, t4, t6 and t8.
  for (int i = 0; i < 10; ++i) {
    model::Document d = Doc("task", "t" + std::to_string(i));
    bool readable = i == 1 || i == 4 || i == 6 || i == 8;
    // Of the readable records, t1 names the editor's group and t4, t6 and t8 name the user, so
    // both kinds of reader entry are covered.
    d.security.readers = std::vector<std::string>{
        readable ? (i % 2 ? "group:sales"
                          : std::string("user:") + testing_util::kUser)
                 : "user:someone-else"};
    // The editor creates all ten, also those it may not read: a create is not refused because the
    // readers leave out the creator.
    Made(d);
  }
  struct Case {
    int64_t offset, limit;
    std::vector<std::string> editor;   // what the editor gets
    std::vector<std::string> manager;  // what a manager gets
  };
  // A limit of 0 means no limit, and negative numbers act like 0. With offset 8 and limit 5 the
  // manager gets the two records left of ten, while the editor, having four, gets an empty list
  // and no error.
  const Case cases[] = {
      {0,
       0,
       {"t8", "t6", "t4", "t1"},
       {"t9", "t8", "t7", "t6", "t5", "t4", "t3", "t2", "t1", "t0"}},
      {0, 3, {"t8", "t6", "t4"}, {"t9", "t8", "t7"}},
      {3, 0, {"t1"}, {"t6", "t5", "t4", "t3", "t2", "t1", "t0"}},
      {3, 3, {"t1"}, {"t6", "t5", "t4"}},
      {4, 0, {}, {"t5", "t4", "t3", "t2", "t1", "t0"}},
      {8, 5, {}, {"t1", "t0"}},
      {-1,
       -1,
       {"t8", "t6", "t4", "t1"},
       {"t9", "t8", "t7", "t6", "t5", "t4", "t3", "t2", "t1", "t0"}},
  };
  for (const Case& c : cases) {
    ListOptions o;
    o.offset = c.offset;
    o.limit = c.limit;
    // Set again in each round, because UseManager below leaves the store acting as a manager.
    store_->SetIdentity(Editor());
    EXPECT_THAT(ListTitles("task", o), ElementsAreArray(c.editor))
        << "offset " << c.offset << " limit " << c.limit;
    UseManager();
    EXPECT_THAT(ListTitles("task", o), ElementsAreArray(c.manager))
        << "offset " << c.offset << " limit " << c.limit;
  }
}

TEST_F(ReadTest, ListedRecordsEqualTheirHeads) {
  model::Document a = Made(Doc("task", "a", R"({"n":1.50,"s":"x"})"));
  // Update writes the new revision id back into `a`, so the comparison below is with the record as
  // stored after the write, changed title and meta included.
  a.title = "a2";
  a.meta = testing_util::Obj(R"({"attachments":[]})");
  ASSERT_TRUE(store_->Update(a, a.revision_id).has_value());
  auto got = store_->List("task", {});
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0], a);
}

TEST_F(ReadTest, TrashedRecordsAndOrderTies) {
  now_ = 5000;
  store_->SetClock([] { return int64_t{5000}; });  // every write at one time
  model::Document a = Made(Doc("task", "a"));
  model::Document b = Made(Doc("task", "b"));
  model::Document c = Made(Doc("task", "c"));
  // Deleting is a write too. With the clock fixed it gives b no later time, so b keeps its place
  // between c and a once deleted records are included.
  ASSERT_TRUE(store_->Delete(b.uuid, b.revision_id).has_value());

  EXPECT_THAT(ListTitles("task", {}), ElementsAre("c", "a"))
      << "equal times: the later inserted first";
  ListOptions all;
  all.include_deleted = true;
  EXPECT_THAT(ListTitles("task", all), ElementsAre("c", "b", "a"));
  // Get returns a trashed record without being asked to, whereas List leaves it out unless
  // include_deleted is set.
  EXPECT_TRUE(store_->Get(b.uuid)->deleted_at.has_value());
}

// An unreadable record answers forbidden and not "not found", so the caller learns that it exists.
// The reader entry differs from the editor's group in one capital letter, which shows that group
// names are compared by case.
TEST_F(ReadTest, GetOfUnreadableOrMissingRecord) {
  model::Document d = Doc("task", "hidden");
  d.security.readers = std::vector<std::string>{"group:Sales"};  // not "sales"
  d = Made(d);
  auto got = store_->Get(d.uuid);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(ErrorKind::kForbidden));
  EXPECT_EQ(got.error().message(), "get " + d.uuid + ": forbidden");

  auto missing = store_->Get("88888888-8888-4888-8888-888888888888");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound));
  EXPECT_EQ(
      missing.error().message(),
      "document 88888888-8888-4888-8888-888888888888: document not found");
}

TEST_F(ReadTest, ReferenceFilter) {
  // One value on each side of the index's length limit. Both must be found, so crossing the limit
  // may change how the search is done but not its result.
  const std::string v64(64, 'k');
  const std::string v65(65, 'k');
  Made(Doc("task", "short", R"({"client":"acme"})"));
  Made(Doc("task", "other", R"({"client":"beta"})"));
  Made(Doc("task", "64", R"({"client":")" + v64 + R"("})"));
  Made(Doc("task", "65", R"({"client":")" + v65 + R"("})"));
  Made(Doc("task", "number", R"({"client":7})"));
  Made(Doc("note", "wrong type", R"({"client":"acme"})"));

  struct Case {
    std::string field, value;
    std::vector<std::string> titles;
  };
  // Type, field and value must all match, and the value must be a string: the note with acme stays
  // out, and "7" does not find the number 7. An empty field or value turns the filter off and
  // brings back all five tasks, newest first. cli_3nt is a usable name that no record has, so it
  // gives an empty list.
  const Case cases[] = {
      {"client", "acme", {"short"}},
      {"client", v64, {"64"}},
      {"client", v65, {"65"}},  // too long for the index: found by scanning
      {"client", "7", {}},
      {"client", "", {"number", "65", "64", "other", "short"}},  // filter off
      {"", "acme", {"number", "65", "64", "other", "short"}},
      {"cli_3nt", "acme", {}},
  };
  for (const Case& c : cases) {
    ListOptions o;
    o.ref_field = c.field;
    o.ref_value = c.value;
    EXPECT_THAT(ListTitles("task", o), ElementsAreArray(c.titles))
        << c.field << "=" << c.value.size() << " bytes";
  }
  // A capital, a hyphen, a space and a quote each make a name unusable, while the table above
  // shows an underscore and a digit passing. The call fails instead of listing nothing, so a bad
  // name can be told from a missing match.
  for (const std::string bad : {"Client", "cli-ent", "cli ent", "x\""}) {
    ListOptions o;
    o.ref_field = bad;
    o.ref_value = "acme";
    auto got = store_->List("task", o);
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_TRUE(got.error().Is(ErrorKind::kValidation));
    EXPECT_THAT(got.error().message(),
                HasSubstr("list task: validation failed: unusable reference "
                          "field"));
  }
}

TEST_F(ReadTest, EitherLinkMergesChildrenAndReferrersOnce) {
  model::Document parent = Made(Doc("client", "p"));
  // From here all writes share one time, and the hand-picked UUIDs end in a, c and b in order of
  // creation. The expected order both, ref, child is therefore by UUID, highest first; going by
  // insertion would put ref before both.
  store_->SetClock([] { return int64_t{9000}; });
  model::Document child = Doc("task", "child");
  child.parent_uuid = parent.uuid;
  child.uuid = "00000000-0000-4000-8000-00000000000a";
  Made(child);
  model::Document both =
      Doc("task", "both", R"({"client":")" + parent.uuid + R"("})");
  both.parent_uuid = parent.uuid;
  both.uuid = "00000000-0000-4000-8000-00000000000c";
  Made(both);
  model::Document ref =
      Doc("task", "ref", R"({"client":")" + parent.uuid + R"("})");
  ref.uuid = "00000000-0000-4000-8000-00000000000b";
  Made(ref);
  Made(Doc("task", "unrelated"));

  ListOptions o;
  o.either_link = true;
  o.parent_uuid = parent.uuid;
  o.ref_field = "client";
  o.ref_value = parent.uuid;
  EXPECT_THAT(ListTitles("task", o), ElementsAre("both", "ref", "child"));
  // Paging applies to the merged list: of both, ref, child, offset 1 and limit 1 give ref. If
  // `both` were counted once as a child and once as a referrer, this page would show it again.
  o.offset = 1;
  o.limit = 1;
  EXPECT_THAT(ListTitles("task", o), ElementsAre("ref"));
}

TEST_F(ReadTest, ListLinkedTo) {
  model::Document p1 = Made(Doc("client", "p1"));
  model::Document p2 = Made(Doc("client", "p2"));
  model::Document c1 = Doc("task", "child of p1");
  c1.parent_uuid = p1.uuid;
  Made(c1);
  Made(Doc("task", "refers p2", R"({"client":")" + p2.uuid + R"("})"));
  model::Document both =
      Doc("task", "both", R"({"client":")" + p1.uuid + R"("})");
  both.parent_uuid = p2.uuid;
  both = Made(both);
  model::Document gone =
      Made(Doc("task", "gone", R"({"client":")" + p1.uuid + R"("})"));
  ASSERT_TRUE(store_->Delete(gone.uuid, gone.revision_id).has_value());

  // `both` is reached twice, as a child of p2 and by its reference to p1, yet comes once. `gone`
  // also refers to p1 but is in the trash and stays out.
  auto got = store_->ListLinkedTo("task", {p1.uuid, p2.uuid}, "client", true);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_THAT(Titles(*got), ElementsAre("both", "child of p1", "refers p2"));

  // The last argument says whether children of the targets count. With false, "child of p1" drops
  // out and the reference field alone decides.
  auto by_field = store_->ListLinkedTo("task", {p1.uuid}, "client", false);
  EXPECT_THAT(Titles(*by_field), ElementsAre("both"));
  auto none = store_->ListLinkedTo("task", {p1.uuid}, "", false);
  ASSERT_TRUE(none.has_value());
  EXPECT_THAT(*none, IsEmpty());

  // Without a field and without children there is nothing to compare the target with, so its
  // length does not matter. With a field, 65 characters are refused here, although List accepts
  // such a value and scans for it.
  auto too_long =
      store_->ListLinkedTo("task", {std::string(65, 'a')}, "", false);
  EXPECT_TRUE(too_long.has_value()) << "nothing to look for: empty, no error";
  too_long =
      store_->ListLinkedTo("task", {std::string(65, 'a')}, "client", false);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_THAT(too_long.error().message(),
              HasSubstr("list task linked: validation failed: target"));
  auto bad_field = store_->ListLinkedTo("task", {p1.uuid}, "Client", true);
  ASSERT_FALSE(bad_field.has_value());
  EXPECT_THAT(bad_field.error().message(),
              HasSubstr("unusable reference field \"Client\""));
}

// Every accepted UUID form that comes in finds the record: reads, writes by
// UUID, parents and reference values in filters, the parent a record is given.
TEST_F(ReadTest, AnyAcceptedUuidFormFindsTheRecord) {
  constexpr char kCanonical[] = "0190a5e2-7b3c-7d4e-8f00-00000000abcd";
  const std::string forms[] = {
      "0190A5E2-7B3C-7D4E-8F00-00000000ABCD",
      "{0190a5e2-7b3c-7d4e-8f00-00000000abcd}",
      "urn:uuid:0190a5e2-7b3c-7d4e-8f00-00000000ABCD",
      "0190a5e27b3c7d4e8f0000000000abcd",
  };
  for (const std::string& form : forms) {
    SCOPED_TRACE(form);
    model::Document parent = Doc("client", "p");
    parent.uuid = form;
    ASSERT_TRUE(store_->Create(parent).has_value());
    EXPECT_EQ(parent.uuid, kCanonical);

    auto got = store_->Get(form);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // Get returned the canonical UUID; the other form is put back so that Update has to find the
    // record by it.
    got->uuid = form;
    got->title = "p2";
    ASSERT_TRUE(store_->Update(*got, got->revision_id).has_value());

    model::Document child = Doc("task", "child");
    child.parent_uuid = form;
    child = Made(child);
    EXPECT_EQ(store_->Get(child.uuid)->parent_uuid, kCanonical);
    // The payload holds the canonical text on purpose: what is tested is how a filter value is
    // understood, not how payloads are stored.
    model::Document referrer =
        Doc("task", "referrer",
            R"({"client":")" + std::string(kCanonical) + R"("})");
    referrer = Made(referrer);

    ListOptions by_parent;
    by_parent.parent_uuid = form;
    EXPECT_THAT(ListTitles("task", by_parent), ElementsAre("child"));
    ListOptions by_ref;
    by_ref.ref_field = "client";
    by_ref.ref_value = form;
    EXPECT_THAT(ListTitles("task", by_ref), ElementsAre("referrer"));
    auto linked = store_->ListLinkedTo("task", {form}, "client", true);
    ASSERT_TRUE(linked.has_value());
    EXPECT_THAT(Titles(*linked), ElementsAre("child", "referrer"));

    // Writes by UUID too; then clear the way for the next form.
    for (const model::Document* d : {&child, &referrer}) {
      ASSERT_TRUE(store_->Delete(d->uuid, d->revision_id).has_value());
    }
    auto head = store_->Get(kCanonical);
    ASSERT_TRUE(store_->Delete(form, head->revision_id).has_value());
    ASSERT_TRUE(store_->Restore(form).has_value());
    // Delete needs the head's current revision as its base, and Restore has just made a new one,
    // so the head is read again.
    head = store_->Get(kCanonical);
    ASSERT_TRUE(store_->Delete(form, head->revision_id).has_value());
    // A trashed record still occupies its UUID, so the rows are removed outright; otherwise Create
    // in the next round would be refused as a duplicate.
    ASSERT_TRUE(db_->Exec("DELETE FROM docs"));
  }
}

TEST_F(ReadTest, TrashListsReadableDataRecordsOnly) {
  for (const char* type : {"task", "design:form", "system:chat", "note"}) {
    model::Document d = Made(Doc(type, std::string("trashed ") + type));
    ASSERT_TRUE(store_->Delete(d.uuid, d.revision_id).has_value());
  }
  Made(Doc("task", "live"));
  model::Document hidden = Doc("task", "hidden");
  hidden.security.readers = std::vector<std::string>{"user:nobody-here"};
  hidden = Made(hidden);
  // The editor cannot read `hidden`, so its delete would be refused. An owner deletes it, and the
  // editor is put back before the trash is listed.
  security::Identity m = Editor();
  m.role = "owner";
  store_->SetIdentity(m);
  ASSERT_TRUE(store_->Delete(hidden.uuid, hidden.revision_id).has_value());
  store_->SetIdentity(Editor());

  auto got = store_->Trash();
  ASSERT_TRUE(got.has_value());
  EXPECT_THAT(Titles(*got), ElementsAre("trashed note", "trashed task"));
}

// One row that cannot be decoded fails the whole listing with an error naming the column; it is
// not skipped silently.
TEST_F(ReadTest, UndecodableStoredJsonFailsTheListing) {
  Made(Doc("task", "ok"));
  ASSERT_TRUE(db_->Exec("UPDATE docs SET readers = '{oops'").has_value());
  auto got = store_->List("task", {});
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().message(),
              HasSubstr("scan document: decode readers"));
}

}  // namespace
}  // namespace orvane::documents
