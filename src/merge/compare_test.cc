/*
 * Builds small records, runs Compare on them and checks which list each field lands in and with
 * which kind. Doc makes a record whose title and payload vary while its UUID and type stay fixed,
 * so only what a test sets can differ. Where flattens a Comparison through All and turns one path
 * into a "list/kind" text, which lets the table-driven tests state an expected outcome as one
 * string. The remaining tests look at the lists directly for order, sizes, JSON form and
 * independence from the input records.
 */
#include "merge/compare.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "model/document.h"

namespace orvane::merge {
namespace {

// The payload is given as JSON text, so a test can choose the exact spelling of a number, such as
// 5 against 5.0.
model::Document Doc(std::string title, std::string_view payload = "{}") {
  model::Document d;
  d.uuid = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
  d.type = "task";
  d.title = std::move(title);
  auto p = json::Parse(payload);
  // A failed EXPECT does not stop the function, so the next line checks again before it takes the
  // object. ASSERT cannot be used here because it needs a function that returns void.
  EXPECT_TRUE(p.has_value() && p->is_object()) << payload;
  if (p.has_value() && p->is_object()) d.payload = p->as_object();
  return d;
}

// Every outcome of a comparison with the list it was filed in.
struct Filed {
  std::string list;
  // Points into the Comparison handed to All, so it must not be used after that Comparison is gone
  // or its lists have changed.
  const FieldOutcome* outcome;
};

// The names are the JSON keys of the lists, not the C++ member names, and the expected texts in
// the tests use the same spelling.
std::vector<Filed> All(const Comparison& c) {
  std::vector<Filed> out;
  auto add = [&](const char* name, const std::vector<FieldOutcome>& list) {
    for (const FieldOutcome& o : list) out.push_back({name, &o});
  };
  add("unchanged", c.unchanged);
  add("bothSame", c.both_same);
  add("oneSideChanged", c.one_side_changed);
  add("changedDifferently", c.changed_differently);
  add("deletionConflicts", c.deletion_conflicts);
  add("securityConflicts", c.security_conflicts);
  return out;
}

// "<list>/<kind>" of the outcome with that path, or "absent".
std::string Where(const Comparison& c, std::string_view path) {
  // The first match wins, in the order in which All adds the lists.
  for (const Filed& f : All(c)) {
    if (f.outcome->path == path) {
      return f.list + "/" + std::string(OutcomeKindText(f.outcome->kind));
    }
  }
  return "absent";
}

TEST(Compare, IdenticalRecordsAreUnchanged) {
  model::Document d = Doc("A", R"({"n":1,"tags":["x"]})");
  d.parent_uuid = "p";
  d.security.readers = std::vector<std::string>{"user:1"};
  // One record stands for all three sides, so every path has to come out as unchanged, including
  // those with no value such as deletedAt.
  Comparison c = Compare(&d, &d, &d);
  std::vector<std::string> paths;
  for (const FieldOutcome& o : c.unchanged) paths.push_back(o.path);
  // Compares the whole vector, so a missing path, an extra one or a changed order fails. The
  // payload keys close the list in byte order, "n" before "tags".
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "title", "parentUuid", "deletedAt", "security.readers",
                       "security.authors", "payload.n", "payload.tags"}));
  EXPECT_TRUE(c.both_same.empty());
  EXPECT_TRUE(c.one_side_changed.empty());
  EXPECT_TRUE(c.changed_differently.empty());
  EXPECT_TRUE(c.deletion_conflicts.empty());
  EXPECT_TRUE(c.security_conflicts.empty());
}

TEST(Compare, MissingSideGivesNothing) {
  model::Document d = Doc("A");
  // Only the server or the client is left out here. A missing base is a different case with
  // results of its own, see WithoutBase.
  for (const Comparison& c :
       {Compare(&d, nullptr, &d), Compare(&d, &d, nullptr)}) {
    EXPECT_TRUE(All(c).empty());
  }
}

TEST(Compare, FieldOutcomes) {
  // The two lengths sit on either side of the limit for long text: 513 bytes makes a conflict rich
  // text, 512 bytes leaves it a plain one.
  const std::string long_text(513, 'x');
  const std::string max_text(512, 'x');
  struct Case {
    const char* name;
    model::Document base, server, client;
    const char* path;
    const char* want;
  };
  // Each row gives base, server and client in that order. "added by client" shows that a key
  // holding null differs from an absent key. In "RichText key any case" the client holds a number,
  // yet the key name alone decides the kind. In "object vs number" one object among the three
  // values is enough for an array conflict. 1e400 is beyond a 64-bit float, so there the spelling
  // counts and 1E400 is a change.
  const Case cases[] = {
      {"three titles", Doc("a"), Doc("b"), Doc("c"), "title",
       "changedDifferently/conflict_same_field"},
      {"server title", Doc("a"), Doc("b"), Doc("a"), "title",
       "oneSideChanged/take_server"},
      {"same new title", Doc("a"), Doc("b"), Doc("b"), "title",
       "bothSame/both_same"},
      {"removed on both", Doc("a", R"({"k":1})"), Doc("a"), Doc("a"),
       "payload.k", "bothSame/both_same"},
      {"added by server", Doc("a"), Doc("a", R"({"k":1})"), Doc("a"),
       "payload.k", "oneSideChanged/take_server"},
      {"added by client", Doc("a"), Doc("a"), Doc("a", R"({"k":null})"),
       "payload.k", "oneSideChanged/take_client"},
      {"rich key", Doc("a", R"({"notes_rich":"a"})"),
       Doc("a", R"({"notes_rich":"b"})"), Doc("a", R"({"notes_rich":"c"})"),
       "payload.notes_rich", "changedDifferently/conflict_richtext"},
      {"RichText key any case", Doc("a", R"({"BodyRICHTEXT":"a"})"),
       Doc("a", R"({"BodyRICHTEXT":"b"})"), Doc("a", R"({"BodyRICHTEXT":1})"),
       "payload.BodyRICHTEXT", "changedDifferently/conflict_richtext"},
      {"513 bytes", Doc("a", R"({"notes":"a"})"),
       Doc("a", R"({"notes":")" + long_text + R"("})"),
       Doc("a", R"({"notes":"c"})"), "payload.notes",
       "changedDifferently/conflict_richtext"},
      {"512 bytes", Doc("a", R"({"notes":"a"})"),
       Doc("a", R"({"notes":")" + max_text + R"("})"),
       Doc("a", R"({"notes":"c"})"), "payload.notes",
       "changedDifferently/conflict_same_field"},
      {"list", Doc("a", R"({"t":["a"]})"), Doc("a", R"({"t":["b"]})"),
       Doc("a", R"({"t":["c"]})"), "payload.t",
       "changedDifferently/conflict_array"},
      {"object vs number", Doc("a", R"({"t":1})"), Doc("a", R"({"t":{}})"),
       Doc("a", R"({"t":2})"), "payload.t",
       "changedDifferently/conflict_array"},
      {"5 and 5.0", Doc("a", R"({"n":1})"), Doc("a", R"({"n":5})"),
       Doc("a", R"({"n":5.0})"), "payload.n", "bothSame/both_same"},
      {"3 vs text 3", Doc("a", R"({"n":3})"), Doc("a", R"({"n":"3"})"),
       Doc("a", R"({"n":3})"), "payload.n", "oneSideChanged/take_server"},
      {"nested number", Doc("a", R"({"o":{"a":[1,{"b":2}]}})"),
       Doc("a", R"({"o":{"a":[1.0,{"b":2e0}]}})"),
       Doc("a", R"({"o":{"a":[1,{"b":2}]}})"), "payload.o",
       "unchanged/unchanged"},
      {"huge numbers by text", Doc("a", R"({"n":1e400})"),
       Doc("a", R"({"n":1e400})"), Doc("a", R"({"n":1E400})"), "payload.n",
       "oneSideChanged/take_client"},
  };
  for (const Case& c : cases) {
    // The Comparison is a temporary that lives until the end of this statement, and Where returns
    // its own string, so nothing dangles.
    EXPECT_EQ(Where(Compare(&c.base, &c.server, &c.client), c.path), c.want)
        << c.name;
  }
}

TEST(Compare, ParentAndSecurity) {
  model::Document base = Doc("a"), server = Doc("a"), client = Doc("a");
  base.parent_uuid = "p0";
  server.parent_uuid = "p1";
  client.parent_uuid = "p2";
  // The base has the same two readers in the other order, so neither side counts as having changed
  // them.
  base.security.readers = std::vector<std::string>{"user:u", "group:g"};
  server.security.readers = std::vector<std::string>{"group:g", "user:u"};
  client.security.readers = std::vector<std::string>{"group:g", "user:u"};
  // Two entries against one: the repeat counts, so the sides differ from each other as well as
  // from the base, which has no authors.
  server.security.authors = std::vector<std::string>{"user:u", "user:u"};
  client.security.authors = std::vector<std::string>{"user:u"};
  Comparison c = Compare(&base, &server, &client);
  EXPECT_EQ(Where(c, "parentUuid"), "changedDifferently/conflict_parent");
  EXPECT_EQ(Where(c, "security.readers"), "unchanged/unchanged");
  EXPECT_EQ(Where(c, "security.authors"),
            "securityConflicts/conflict_security");

  // No list and an empty list are the same.
  client.security.authors = std::vector<std::string>{};
  server.security.authors.reset();
  EXPECT_EQ(Where(Compare(&base, &server, &client), "security.authors"),
            "unchanged/unchanged");
}

TEST(Compare, Deletion) {
  struct Case {
    const char* name;
    bool base_deleted, server_deleted, client_deleted;
    // The client's flag comes before the server's, the reverse of the deletion flags above. The
    // rows are positional, so a new row must keep this order.
    bool client_edits, server_edits;
    const char* want;
  };
  // A deletion conflicts only when the other side edited the record; edits by the deleting side do
  // not matter, as in "server deleted, client idle", where the server also changes its title.
  // Restoring on one side gives no conflict even though the other side edits.
  const Case cases[] = {
      {"none", false, false, false, false, false, "unchanged/unchanged"},
      {"both deleted", false, true, true, false, false, "bothSame/both_same"},
      {"both restored", true, false, false, false, false, "bothSame/both_same"},
      {"server deleted, client edited", false, true, false, true, false,
       "deletionConflicts/conflict_delete_edit"},
      {"server deleted, client idle", false, true, false, false, true,
       "oneSideChanged/take_server"},
      {"client restored", true, true, false, false, true,
       "oneSideChanged/take_client"},
      {"client deleted, server edited", false, false, true, false, true,
       "deletionConflicts/conflict_delete_edit"},
      {"client deleted, server idle", false, false, true, true, false,
       "oneSideChanged/take_client"},
      {"server restored", true, false, true, true, false,
       "oneSideChanged/take_server"},
  };
  for (const Case& c : cases) {
    model::Document base = Doc("a", R"({"x":1})");
    // The copies are taken before any deletion time is set. Otherwise the base's time would pass
    // to both sides and "both restored" would test nothing.
    model::Document server = base, client = base;
    if (c.base_deleted) base.deleted_at = 10;
    // The three times differ on purpose to the result: with 20 and 30 "both deleted" is still
    // both_same, so it matters whether a record is deleted, not when.
    if (c.server_deleted) server.deleted_at = 20;
    if (c.client_deleted) client.deleted_at = 30;
    // The client's edit is in the payload and the server's is in the title, so both sorts of field
    // are seen to count as an edit.
    if (c.client_edits) client.payload->Set("x", 2);
    if (c.server_edits) server.title = "b";
    Comparison cmp = Compare(&base, &server, &client);
    EXPECT_EQ(Where(cmp, "deletedAt"), c.want) << c.name;
  }
  // The deletion comes right after title and parent, and carries the times.
  model::Document base = Doc("a"), server = Doc("a"), client = Doc("a");
  server.deleted_at = 20;
  Comparison cmp = Compare(&base, &server, &client);
  // Five fixed fields less deletedAt leave four, and the empty payloads add none. The size is
  // asserted first because the lines below index into the list.
  ASSERT_EQ(cmp.unchanged.size(), 4u);
  EXPECT_EQ(cmp.unchanged[1].path, "parentUuid");
  EXPECT_EQ(cmp.unchanged[2].path, "security.readers");
  ASSERT_EQ(cmp.one_side_changed.size(), 1u);
  EXPECT_EQ(json::WriteCompact(ToJson(cmp.one_side_changed[0])),
            R"({"path":"deletedAt","kind":"take_server","base":null,)"
            R"("server":20,"mine":null})");
}

// With no base, a value present on both sides counts as changed by both. Equal titles, and even
// two unset parents, are therefore both_same, and 1 against 2 is a conflict. The client's deletion
// meets a server record whose fields all count as edits, which makes it a delete-edit conflict.
TEST(Compare, WithoutBase) {
  model::Document server = Doc("same", R"({"a":1})");
  model::Document client = Doc("same", R"({"a":2})");
  client.deleted_at = 5;
  Comparison c = Compare(nullptr, &server, &client);
  EXPECT_EQ(Where(c, "title"), "bothSame/both_same");
  EXPECT_EQ(Where(c, "deletedAt"), "deletionConflicts/conflict_delete_edit");
  EXPECT_EQ(Where(c, "payload.a"), "changedDifferently/conflict_same_field");
  EXPECT_EQ(Where(c, "parentUuid"), "bothSame/both_same");
}

TEST(Compare, OutcomesAreIndependentCopies) {
  model::Document base = Doc("a", R"({"o":{"list":[1,2]}})");
  model::Document server = Doc("a", R"({"o":{"list":[1,3]}})");
  model::Document client = base;
  // The text is taken before the outcome is changed, so it can show a change that reached the
  // record through a shared value.
  const std::string before = json::WriteCompact(json::Value(*server.payload));
  Comparison c = Compare(&base, &server, &client);
  ASSERT_EQ(c.one_side_changed.size(), 1u);
  // Clears a list nested inside the object, because a copy of the outer object alone would still
  // share this inner list with the server record.
  c.one_side_changed[0].server.as_object().Find("list")->as_array().clear();
  c.one_side_changed[0].base = nullptr;
  EXPECT_EQ(json::WriteCompact(json::Value(*server.payload)), before);
  EXPECT_TRUE(base.payload->Find("o") != nullptr);
}

}  // namespace
}  // namespace orvane::merge
