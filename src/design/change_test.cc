/*
 * Runs JSON-written changes against the CRM fixture design, or against an empty one, and compares
 * the outcome as exact strings. ChangeOf parses the text, ApplyChange yields a new bundle, a patch
 * list and an undo change, and PatchList flattens the patches into one line. Where a change has to
 * be exactly reversible, ExpectUndoRestores applies the undo to the changed bundle and compares
 * payloads with the start. Other tests look at error texts, patches or single views, forms and
 * dashboards. The expected ids such as a0, f2 or v1 come from the fixture, so editing the fixture
 * means editing these strings too.
 */
#include "design/change.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "design/change_fixture_test.h"
#include "design/test_json.h"

namespace orvane::design {
namespace {

using fixture::CrmBundle;
using fixture::Payloads;
using test_json::Obj;
using testing::HasSubstr;

// A parse failure is recorded without ending the test, and the empty Change returned then has no
// operations. The text is streamed so that a bad literal shows up in the failure message.
Change ChangeOf(std::string_view json) {
  auto c = ParseChange(Obj(json));
  EXPECT_TRUE(c.has_value()) << json;
  return c.value_or(Change{});
}

// Applies `change`, then its undo to the result, and checks that every
// payload is byte-identical to the start.
AppliedChange ExpectUndoRestores(const Bundle& start, const Change& change) {
  // The message after `<<` is evaluated only when the expectation fails, so error() is not asked
  // of a result that holds a value. The explicit return is still needed because EXPECT_TRUE does
  // not stop the function.
  auto done = ApplyChange(start, change);
  EXPECT_TRUE(done.has_value()) << done.error().message();
  if (!done) return {};
  // The undo has to run on the changed bundle, not on `start`, since it describes steps back from
  // there.
  auto undone = ApplyChange(done->bundle, done->undo);
  EXPECT_TRUE(undone.has_value()) << undone.error().message();
  if (!undone) return {};
  // Payloads are compared, not patches: an item that was removed and restored may come back under
  // a new record and still counts as restored.
  EXPECT_EQ(Payloads(undone->bundle), Payloads(start));
  // `*done` is not a local variable by name, so without std::move the whole bundle would be
  // copied.
  return std::move(*done);
}

// Writes the patches in the order given, each followed by a space, so a comparison also pins their
// order. An update of record a0 reads "application:a0 ", a new form "form:new " and a deletion
// "view:v1:delete ".
std::string PatchList(const std::vector<DocPatch>& patches) {
  std::string out;
  // substr(7) drops a seven-character prefix from the type and would throw on a shorter one. An
  // empty doc_uuid marks a record still to be created, and a patch without payload marks a
  // deletion.
  for (const DocPatch& p : patches)
    out += p.type.substr(7) + ":" + (p.doc_uuid.empty() ? "new" : p.doc_uuid) +
           (p.payload ? "" : ":delete") + " ";
  return out;
}

// Follows one removal through three stages: the removal itself, its undo as a separate change, and
// both within a single change. The payloads end up the same either way, but the patches differ
// because a record deleted by an earlier change cannot be updated again.
TEST(ApplyChangeTest, RemoveDocumentTypeTakesEverythingAndUndoPutsItBack) {
  Bundle start = CrmBundle();
  auto done = ExpectUndoRestores(
      start, ChangeOf(R"({"summary":"drop deals","operations":[
        {"op":"remove_document_type","params":{"name":"deal"}}]})"));
  // The form, both views, the dashboard left with only a heading, the
  // triggered workflow go; "sales" keeps its company cards.
  EXPECT_EQ(PatchList(done.patches),
            "application:a0 form:f2:delete view:v1:delete view:v2:delete "
            "dashboard:d1 dashboard:d2:delete workflow:w1:delete ");
  const Application& app = *done.bundle.app;
  ASSERT_EQ(app.document_types.size(), 2u);
  EXPECT_EQ(app.navigation.size(), 3u) << "only the removed dashboard's entry";
  EXPECT_EQ(app.search.size(), 1u);
  // The exact text also checks that a key the design does not model, `extraKey`, survives
  // rewriting the dashboard.
  EXPECT_EQ(
      json::WriteCompact(
          json::Value(DashboardPayload(done.bundle.dashboards.at("sales")))),
      R"({"extraKey":true,"name":"sales","widgets":[{"id":"h2","type":"heading","title":"Companies"},{"id":"s2","type":"stat","documentType":"company","agg":"count"},{"id":"a1","type":"activity","documentTypes":["company"]}]})");
  // However many items the removal took along, a single operation brings them all back. The code
  // below relies on this when it appends operations[0] alone.
  ASSERT_EQ(done.undo.operations.size(), 1u);
  EXPECT_EQ(done.undo.summary, "undo: drop deals");

  // Restored as a change of its own: the application is updated, the other
  // items come back as new records.
  auto restored = ApplyChange(done.bundle, done.undo);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(PatchList(restored->patches),
            "application:a0 form:new view:new view:new dashboard:new "
            "dashboard:d1 workflow:new ");

  // Removed and restored in one change: the old records are updated.
  Change both = ChangeOf(R"({"operations":[
        {"op":"remove_document_type","params":{"name":"deal"}}]})");
  // Operations run in order, so the appended undo finds the type already removed by the first
  // operation of the same change.
  both.operations.push_back(done.undo.operations[0]);
  auto same = ApplyChange(start, both);
  ASSERT_TRUE(same.has_value()) << same.error().message();
  // An item that was touched and put back still gets a patch: seven are listed here although the
  // payloads equal the start.
  EXPECT_EQ(PatchList(same->patches),
            "application:a0 form:f2 view:v1 view:v2 dashboard:d2 dashboard:d1 "
            "workflow:w1 ");
  EXPECT_EQ(Payloads(same->bundle), Payloads(start));
}

TEST(ApplyChangeTest,
     RemoveDocumentTypeRoundTripsOnEveryTypeAndSeveralDesigns) {
  // Three designs: the full one, one without dashboards and workflows, one
  // whose application declares the types in another order.
  Bundle full = CrmBundle();
  // Each item map has a companion map from name to record id, and both are cleared together so
  // that no id is left without its item.
  Bundle bare = CrmBundle();
  bare.dashboards.clear();
  bare.dashboard_docs.clear();
  bare.workflows.clear();
  bare.workflow_docs.clear();
  Bundle reordered = CrmBundle();
  // With the declarations reversed, an undo that merely appended the type at the end would fail
  // for a type that stood anywhere else. The declaration has to return to its old position.
  std::reverse(reordered.app->document_types.begin(),
               reordered.app->document_types.end());
  for (const Bundle* b : {&full, &bare, &reordered}) {
    for (const char* type : {"company", "deal", "contact"}) {
      SCOPED_TRACE(type);
      Change c;
      // The operation is built directly from its name and params, without going through
      // ParseChange.
      c.operations.push_back(
          {"remove_document_type", json::Object{{"name", type}}});
      ExpectUndoRestores(*b, c);
    }
  }
}

TEST(ApplyChangeTest, RemoveFieldStripsViewsAndUndoRestoresThem) {
  Bundle start = CrmBundle();
  // Each field is removed from a fresh copy of the same design, because ApplyChange leaves `start`
  // as it was. The fields are used by the views in different ways: "amount" is a column, a sort
  // key and a filter operand, while "notes" is among the search fields.
  for (const char* field : {"stage", "amount", "title", "notes"}) {
    SCOPED_TRACE(field);
    Change c;
    c.operations.push_back(
        {"remove_field",
         json::Object{{"documentType", "deal"}, {"name", field}}});
    ExpectUndoRestores(start, c);
  }
  // The round trip above proves only that undo works. This second run looks at what the removal of
  // "stage" leaves behind in the views.
  auto done = ApplyChange(start, ChangeOf(R"({"operations":[
      {"op":"remove_field","params":{"documentType":"deal","name":"stage"}}]})"));
  ASSERT_TRUE(done.has_value());
  // Column, group, colour and the filter condition on "stage" are gone; the
  // "and" group keeps its other child; the board loses its grouping.
  EXPECT_EQ(
      json::WriteCompact(
          json::Value(ViewPayload(done->bundle.views.at("all_deals")))),
      R"({"columns":[{"field":"title","label":"Title"},{"field":"amount","label":"Amount"}],"documentType":"deal","filter":{"kind":"and","children":[{"field":"amount","op":"gt","value":5}]},"mystery":[1,2],"name":"all_deals","searchFields":["title","notes"],"sort":[{"field":"amount","desc":true},{"field":"title"}]})");
  // A view whose grouping field is gone stays in the design without a grouping; it is not deleted.
  EXPECT_FALSE(done->bundle.views.at("deal_board").group_by.has_value());

  // The board's "or" group whose only condition was on the field disappears.
  auto amount = ApplyChange(start, ChangeOf(R"({"operations":[
      {"op":"remove_field","params":{"documentType":"deal","name":"amount"}}]})"));
  ASSERT_TRUE(amount.has_value());
  EXPECT_EQ(amount->bundle.views.at("deal_board").filter, nullptr);

  // A move (remove then add in one change) leaves the views alone.
  auto moved = ApplyChange(start, ChangeOf(R"({"operations":[
      {"op":"remove_field","params":{"documentType":"deal","name":"stage"}},
      {"op":"add_field","params":{"documentType":"deal","index":0,
        "field":{"name":"stage","type":"select","options":[{"value":"open"}]}}}]})"));
  ASSERT_TRUE(moved.has_value()) << moved.error().message();
  EXPECT_EQ(PatchList(moved->patches), "form:f2 ");
  // Undo operations run backwards: the newly added "stage" has to go first, then the old one can
  // come back under the same name.
  EXPECT_EQ(moved->undo.operations[0].op, "remove_field");
  EXPECT_EQ(moved->undo.operations[1].op, "add_field");
}

// The column on "title" carries the label "Title", the same as the field's own label, so it
// follows the field to "Deal name". The form and v1 are the only records patched, so the other
// views stay untouched.
TEST(ApplyChangeTest, UpdateFieldRelabelsMatchingColumnsOnly) {
  Bundle start = CrmBundle();
  auto done = ExpectUndoRestores(start, ChangeOf(R"({"operations":[
      {"op":"update_field","params":{"documentType":"deal","name":"title",
       "field":{"name":"title","type":"text","label":"Deal name"}}}]})"));
  EXPECT_EQ(done.bundle.views.at("all_deals").columns[0].label, "Deal name");
  EXPECT_EQ(PatchList(done.patches), "form:f2 view:v1 ");
}

// A link turned into another type keeps what it pointed at as its shelved
// reference, so the record identifiers it holds still read as their records,
// whoever sent the change; a shelved reference the change brings stays.
TEST(ApplyChangeTest, ALinkChangedToAnotherTypeShelvesItsReference) {
  struct Case {
    std::string name, field, shelved;  // the field sent; what it shelves
  };
  // The first two cases send no shelved reference, so the old target "company" is filled in. The
  // third sends its own with target "x", which wins over the old one. The last only moves the link
  // from "company" to "deal": the field is still a reference, so nothing is shelved and the old
  // target is not kept.
  const Case cases[] = {
      {"to text", R"({"name":"company","type":"text","label":"Company"})",
       R"({"targetType":"company"})"},
      {"to a number", R"({"name":"company","type":"number"})",
       R"({"targetType":"company"})"},
      {"shelving its own",
       R"({"name":"company","type":"text","shelvedReference":{"targetType":"x"}})",
       R"({"targetType":"x"})"},
      {"still a link",
       R"({"name":"company","type":"reference","reference":{"targetType":"deal"}})",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = ExpectUndoRestores(
        CrmBundle(), ChangeOf(R"({"operations":[{"op":"update_field","params":{
            "documentType":"deal","name":"company","field":)" +
                              c.field + "}}]}"));
    // The pointer leads into `done.bundle`, so `done` has to outlive the checks on it.
    const Field* f = done.bundle.forms.at("deal").FieldByName("company");
    ASSERT_NE(f, nullptr);
    // The shelved reference is found among the field's extra keys, not in its `reference` member.
    // A missing key is compared as the empty string, which is what "" in the last case stands for.
    const json::Value* shelved = f->extra.Find("shelvedReference");
    EXPECT_EQ(shelved ? json::WriteCanonical(*shelved) : "", c.shelved);
  }
}

TEST(ApplyChangeTest, FailuresNameTheOperationAndLeaveNothing) {
  Bundle start = CrmBundle();
  // Taken before any change runs and compared once after the loop, so a failed change that altered
  // its input would be noticed whichever case did it.
  auto before = Payloads(start);
  // `want` is a part of the message, not all of it, so a case can leave out the prefix that names
  // the operation.
  struct Case {
    const char* change;
    const char* want;
  };
  // Operations are counted from zero: the unknown op "nope", third in its list, is operation 2. It
  // is reported ahead of operation 1, whose view parameter is missing, so op names are checked
  // across the whole change before any operation runs. A label of three blanks counts as sent but
  // empty, while "" counts as not sent, hence two different messages. An omitted `via` is looked
  // up as "", which does not match the list the company form keeps for deals. The last case fails
  // only when the finished design is validated.
  const Case cases[] = {
      {R"({"operations":[{"op":"add_view","params":{"view":{"name":"x","documentType":"deal"}}},
          {"op":"add_view","params":{}},{"op":"nope"}]})",
       R"(change: operation 2: unknown op "nope")"},
      {R"({"operations":[{"op":"rename_view","params":{"name":"companies","label":"C"}},
          {"op":"remove_field","params":{"documentType":"deal","name":"ghost"}}]})",
       R"(apply change: operation 1 (remove_field): form deal has no field "ghost")"},
      {R"({"operations":[{"op":"add_view","params":{"view":{"name":"companies","documentType":"company"}}}]})",
       R"(view "companies" already exists)"},
      {R"({"operations":[{"op":"update_view","params":{"name":"companies","view":{"name":"other","documentType":"company"}}}]})",
       R"(update_view cannot rename "companies" to "other" (remove and re-add instead))"},
      {R"({"operations":[{"op":"rename_view","params":{"name":"companies","label":"   "}}]})",
       "rename_view: label is required"},
      {R"({"operations":[{"op":"rename_view","params":{"name":"companies","label":""}}]})",
       R"(missing "label" parameter)"},
      {R"({"operations":[{"op":"add_dashboard","params":{"dashboard":{"name":"sales"}}}]})",
       R"(this app already has a dashboard called "Sales")"},
      {R"({"operations":[{"op":"add_field","params":{"documentType":"ticket","field":{"name":"a","type":"text"}}}]})",
       R"(document type "ticket" is not declared)"},
      {R"({"operations":[{"op":"add_field","params":{"documentType":"deal","field":{"name":"a","type":"blob"}}}]})",
       R"(field "a": unknown field type "blob")"},
      {R"({"operations":[{"op":"remove_document_type","params":{"name":"ticket"}}]})",
       R"(document type "ticket" is not declared)"},
      {R"({"operations":[{"op":"add_document_type","params":{"documentType":{"name":"deal"}}}]})",
       R"(document type "deal" already declared)"},
      {R"({"operations":[{"op":"remove_child_collection","params":{"documentType":"company","childType":"deal"}}]})",
       R"(form company does not list deal via "")"},
      // Validation of the result: a view of an undeclared type.
      {R"({"operations":[{"op":"add_view","params":{"view":{"name":"t","documentType":"ticket"}}}]})",
       "apply change: view t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // ChangeOf must succeed even for these changes. Parsing accepts an unknown op or missing
    // params, and the refusal has to come from ApplyChange.
    auto r = ApplyChange(start, ChangeOf(c.change));
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().message(), HasSubstr(c.want));
  }
  EXPECT_EQ(Payloads(start), before) << "the input bundle is never changed";
}

TEST(ApplyChangeTest, PatchesAndRecordsFollowAddsAndRemovesInOneChange) {
  Bundle start = CrmBundle();
  struct Case {
    const char* change;
    const char* patches;
  };
  // Patches describe the net effect per item, not the operations. In the fourth case the workflow
  // is added first, yet its patch comes last, because patches are ordered application, form, view,
  // dashboard, workflow. The same case shows that a search update is stored in the application
  // record and that a list of search fields with a number in it does not make the change fail.
  const Case cases[] = {
      {R"({"summary":"s","operations":[]})", ""},
      // Removed and re-added: one update of the old record.
      {R"({"operations":[{"op":"remove_view","params":{"name":"companies"}},
          {"op":"add_view","params":{"view":{"name":"companies","documentType":"company"}}}]})",
       "view:v3 "},
      // Added and removed: no patch at all.
      {R"({"operations":[{"op":"add_view","params":{"view":{"name":"tmp","documentType":"company"}}},
          {"op":"remove_view","params":{"name":"tmp"}}]})",
       ""},
      {R"({"operations":[{"op":"add_workflow","params":{"workflow":{"name":"b","trigger":{"type":"manual"}}}},
          {"op":"remove_dashboard","params":{"name":"overview"}},
          {"op":"update_search","params":{"documentType":"contact","fields":["name",3,"x"]}},
          {"op":"add_field","params":{"documentType":"contact","field":{"name":"z","type":"text"}}}]})",
       "application:a0 form:f3 dashboard:d2:delete workflow:new "},
      // Removing the field a child collection lists by drops the collection.
      {R"({"operations":[{"op":"remove_field","params":{"documentType":"contact","name":"company"}}]})",
       "form:f1 form:f3 "},
      // Removing the child type itself leaves the listing on the parent.
      {R"({"operations":[{"op":"remove_document_type","params":{"name":"contact"}}]})",
       "application:a0 form:f3:delete "},
      // Removing a dashboard leaves the navigation entries that name it.
      {R"({"operations":[{"op":"remove_dashboard","params":{"name":"sales"}}]})",
       "dashboard:d1:delete "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    auto r = ApplyChange(start, ChangeOf(c.change));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(PatchList(r->patches), c.patches);
  }
  // Dereferenced below without a check, because the first case of the loop has already applied
  // this same change and would have ended the test on failure.
  auto empty =
      ApplyChange(start, ChangeOf(R"({"summary":"s","operations":[]})"));
  EXPECT_EQ(empty->undo.summary, "undo: s");
  EXPECT_TRUE(empty->undo.operations.empty());
  EXPECT_EQ(Payloads(empty->bundle), Payloads(start));
}

// Shows how the `index` parameter is read, whatever JSON type it has. The contact form starts with
// three fields, so a new field found at position 3 was appended.
TEST(ApplyChangeTest, AddFieldIndexAndSections) {
  Bundle start = CrmBundle();
  struct Case {
    const char* index;
    size_t want;
  };
  // `index` is pasted into the change as raw JSON. The text "2" is read as a number and 1.9 is cut
  // down to 1. A negative index, one past the end, or a value that is no number, such as true,
  // appends the field. Index 3 equals the field count, so it appends as well.
  const Case cases[] = {{"0", 0}, {"\"2\"", 2}, {"1.9", 1}, {"-1", 3},
                        {"3", 3}, {"99", 3},    {"true", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    auto r = ApplyChange(
        start,
        ChangeOf(
            std::string(
                R"({"operations":[{"op":"add_field","params":{"documentType":"contact","index":)") +
            c.index +
            R"(,"field":{"name":"n","type":"text","section":"Extra"}}}]})"));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    const Form& f = r->bundle.forms.at("contact");
    // Guards the subscript on the next line: a field that was not added would leave position 3
    // outside the list.
    ASSERT_LT(c.want, f.fields.size());
    EXPECT_EQ(f.fields[c.want].name, "n");
    // Naming a section on the field also enters it in the form's own section list.
    EXPECT_EQ(f.sections, std::vector<std::string>{"Extra"});
  }
}

// Random sequences of operations that the design makes exactly invertible:
// after every applied change, its undo must give back the previous payloads.
TEST(ApplyChangeTest, RandomSequencesUndoExactly) {
  // An operation belongs here only if its undo restores the payloads byte for byte. add_field is
  // left out because its undo keeps the form and the section list, as
  // AddFieldUndoKeepsTheFormAndSections shows. Many entries exclude each other, for example
  // removing a type and then one of its fields, so a good share of the random changes is refused.
  const std::vector<std::string> pool = {
      R"({"op":"remove_document_type","params":{"name":"deal"}})",
      R"({"op":"remove_document_type","params":{"name":"company"}})",
      R"({"op":"remove_document_type","params":{"name":"contact"}})",
      R"({"op":"remove_field","params":{"documentType":"deal","name":"stage"}})",
      R"({"op":"remove_field","params":{"documentType":"deal","name":"amount"}})",
      R"({"op":"remove_field","params":{"documentType":"company","name":"city"}})",
      R"({"op":"update_field","params":{"documentType":"deal","name":"amount","field":{"name":"amount","type":"currency","label":"Value"}}})",
      R"({"op":"update_field","params":{"documentType":"company","name":"city","field":{"name":"town","type":"text","label":"Town"}}})",
      R"({"op":"remove_child_collection","params":{"documentType":"company","childType":"deal","via":"company"}})",
      R"({"op":"add_child_collection","params":{"documentType":"deal","childCollection":{"documentType":"contact","via":"deal","k":1}}})",
      R"({"op":"set_related_order","params":{"documentType":"company","order":["deal:company"]}})",
      R"({"op":"set_related_order","params":{"documentType":"deal"}})",
      R"({"op":"remove_view","params":{"name":"all_deals"}})",
      R"({"op":"update_view","params":{"name":"companies","view":{"name":"companies","documentType":"company","displayMode":"cards"}}})",
      R"({"op":"rename_view","params":{"name":"deal_board","label":" Board "}})",
      R"({"op":"remove_dashboard","params":{"name":"sales"}})",
      R"({"op":"update_dashboard","params":{"name":"overview","dashboard":{"name":"overview","widgets":[]}}})",
      R"({"op":"remove_workflow","params":{"name":"welcome"}})",
      R"({"op":"update_workflow","params":{"name":"notify_deal","workflow":{"name":"notify_deal","trigger":{"type":"manual"},"n":2.50}}})",
      R"({"op":"update_search","params":{"documentType":"deal","fields":"title"}})",
      R"({"op":"update_search","params":{"documentType":"company"}})",
      R"({"op":"update_application","params":{"application":{"name":"Other","documentTypes":[{"name":"company"},{"name":"deal"},{"name":"contact"}]}}})",
      R"({"op":"add_document_type","params":{"documentType":{"name":"ticket","label":"Ticket"}}})",
  };
  // The seed is fixed and the numbers are reduced with `%` instead of a standard distribution,
  // whose results may differ between libraries. A failing sequence therefore repeats on each
  // platform. Adding to or reordering the pool changes all the sequences.
  std::mt19937 rng(20261214);
  int applied = 0;
  for (int round = 0; round < 40; ++round) {
    // Each round starts from the full design again; otherwise the removals would soon leave
    // nothing for the operations to work on.
    Bundle current = CrmBundle();
    for (int step = 0; step < 6; ++step) {
      Change c;
      // One to three operations per change, so that undo lists with several entries, and their
      // order, are covered too.
      int n = 1 + static_cast<int>(rng() % 3);
      std::string trace;
      for (int i = 0; i < n; ++i) {
        const std::string& op = pool[rng() % pool.size()];
        auto parsed = ParseChange(Obj(R"({"operations":[)" + op + "]}"));
        ASSERT_TRUE(parsed.has_value());
        c.operations.push_back(parsed->operations[0]);
        trace += op + "\n";
      }
      SCOPED_TRACE(trace);
      auto done = ApplyChange(current, c);
      // One unfit operation refuses the whole change, including those before it. `current` is
      // still the last good design, and the next step carries on from there.
      if (!done) continue;  // an operation no longer fits: nothing happened
      auto undone = ApplyChange(done->bundle, done->undo);
      ASSERT_TRUE(undone.has_value()) << undone.error().message();
      ASSERT_EQ(Payloads(undone->bundle), Payloads(current));
      // Moved only after the undo has been applied and compared, since both needed the changed
      // bundle. The next step builds on the changed design, not on the undone one, so designs
      // drift further from the fixture within a round.
      current = std::move(done->bundle);
      ++applied;
    }
  }
  // Keeps the test from passing on nothing but refused changes: of at most 40 * 6 = 240 attempts,
  // more than 100 must have been applied.
  EXPECT_GT(applied, 100);
}

// The undo each operation leaves, for the cases where its shape matters.
TEST(ApplyChangeTest, UndoOperationsCarryTheOldState) {
  Bundle start = CrmBundle();
  Bundle bare;  // an app without any design
  // `undo` is the whole operations array in compact form, so the number of operations, their
  // params and the key order all have to match.
  struct Case {
    const Bundle* bundle;
    const char* op;
    const char* undo;
  };
  // A param missing from an undo says that there was nothing before: the deal form had no access
  // rules, and contact had no search fields. Renaming "title" to "headline" gives an undo that
  // looks the field up under its new name and carries the old field whole, with its extra key "x".
  // A removed child collection remembers its position, here index 1. For a bundle without an
  // application, the undo does not remove the new one but names it "Untitled application".
  const Case cases[] = {
      {&start,
       R"({"op":"update_form_access","params":{"documentType":"deal","access":{}}})",
       R"([{"op":"update_form_access","params":{"documentType":"deal"}}])"},
      {&start,
       R"({"op":"set_related_order","params":{"documentType":"deal","order":[]}})",
       R"([{"op":"set_related_order","params":{"documentType":"deal","order":["contact:deal"]}}])"},
      {&start,
       R"({"op":"update_search","params":{"documentType":"contact","fields":"name"}})",
       R"([{"op":"update_search","params":{"documentType":"contact"}}])"},
      {&start, R"({"op":"update_search","params":{"documentType":"deal"}})",
       R"([{"op":"update_search","params":{"documentType":"deal","fields":["title","notes"]}}])"},
      {&bare,
       R"({"op":"update_application","params":{"application":{"name":"New"}}})",
       R"([{"op":"update_application","params":{"application":{"name":"Untitled application"}}}])"},
      {&start,
       R"({"op":"update_field","params":{"documentType":"deal","name":"title","field":{"name":"headline","type":"text","label":"Headline"}}})",
       R"([{"op":"update_field","params":{"documentType":"deal","name":"headline","field":{"label":"Title","name":"title","section":"Main","type":"text","x":1}}}])"},
      {&start,
       R"({"op":"remove_child_collection","params":{"documentType":"company","childType":"contact","via":"company"}})",
       R"([{"op":"add_child_collection","params":{"documentType":"company","childCollection":{"documentType":"contact","via":"company"},"index":1}}])"},
      {&start,
       R"({"op":"add_document_type","params":{"documentType":{"name":"ticket"}}})",
       R"([{"op":"remove_document_type","params":{"name":"ticket"}}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    auto r = ApplyChange(
        *c.bundle, ChangeOf(std::string(R"({"operations":[)") + c.op + "]}"));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // The value is copied into `undo`, so nothing refers to the payloads built here once the
    // statement ends. A payload without operations turns into a null value and fails the
    // comparison instead of being dereferenced.
    json::Value undo = ChangePayload(r->undo).Find("operations") != nullptr
                           ? *ChangePayload(r->undo).Find("operations")
                           : json::Value();
    EXPECT_EQ(json::WriteCompact(undo), c.undo);
  }
}

TEST(ApplyChangeTest, AddFieldCreatesFormsOnlyWhereTypesAllowIt) {
  // Without an application there are no declared types to check against, so the unknown type
  // "thing" gets a form. In the CRM design the same operation on the undeclared type "ticket" is
  // refused.
  Bundle bare;
  auto r = ApplyChange(bare, ChangeOf(R"({"operations":[{"op":"add_field",
      "params":{"documentType":"thing","field":{"name":"n","type":"text"}}}]})"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(PatchList(r->patches), "form:new ") << "no application item made";
  EXPECT_FALSE(r->bundle.app.has_value());
}

TEST(ApplyChangeTest, UpdateViewCompletesColumnsOnlyForAViewWithout) {
  Bundle start = CrmBundle();
  // The view is added without columns, which is the state the update below depends on.
  Change add = ChangeOf(
      R"({"operations":[{"op":"add_view","params":{"view":{"name":"plain","documentType":"deal"}}}]})");
  auto with_plain = ApplyChange(start, add);
  ASSERT_TRUE(with_plain.has_value());
  auto r = ApplyChange(with_plain->bundle,
                       ChangeOf(R"({"operations":[{"op":"update_view",
      "params":{"name":"plain","view":{"name":"plain","documentType":"deal","columns":[{"field":"stage"},{"field":"title"}]}}}]})"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  std::string cols;
  for (const Column& c : r->bundle.views.at("plain").columns)
    cols += c.field + " ";
  // "stage" and "title" were sent and keep their order; the deal fields that were not sent are
  // appended after them.
  EXPECT_EQ(cols, "stage title amount company notes ");
  // "companies" already has columns of its own, so the list sent is taken as complete and its
  // single column stays single.
  auto as_sent =
      ApplyChange(start, ChangeOf(R"({"operations":[{"op":"update_view",
      "params":{"name":"companies","view":{"name":"companies","documentType":"company","columns":[{"field":"city"}]}}}]})"));
  ASSERT_TRUE(as_sent.has_value());
  EXPECT_EQ(as_sent->bundle.views.at("companies").columns.size(), 1u);
}

TEST(ApplyChangeTest, RestoreKeepsADeclarationMadeInTheMeantime) {
  Bundle start = CrmBundle();
  auto removed = ApplyChange(
      start,
      ChangeOf(
          R"({"operations":[{"op":"remove_document_type","params":{"name":"contact"}}]})"));
  ASSERT_TRUE(removed.has_value());
  Change again = ChangeOf(
      R"({"operations":[{"op":"add_document_type","params":{"documentType":{"name":"contact","label":"Person"}}}]})");
  // The type is declared anew first and the restore follows, so the undo meets a declaration that
  // is already there.
  again.operations.push_back(removed->undo.operations[0]);
  auto r = ApplyChange(removed->bundle, again);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // The newer label "Person" wins over the declaration held in the undo, yet the restore does not
  // stop there: the form that was removed with the type still comes back.
  EXPECT_EQ(r->bundle.app->DocType("contact")->label, "Person");
  EXPECT_NE(r->bundle.FormFor("contact"), nullptr);
}

TEST(ApplyChangeTest, DashboardSectionsLoseTheirHeadingOnlyWhenEmptied) {
  Bundle start = CrmBundle();
  struct Case {
    const char* widgets;
    const char* kept;  // ids left; "-" when the dashboard goes
  };
  // A section runs from one heading to the next. In the first case "h" still heads "c" and stays;
  // in the second its only widget goes, so "h" goes too. In the third only headings would be left,
  // and the whole dashboard is removed. The table in the fourth goes because its view "deal_board"
  // is removed with the type, and the activity widget because "deal" was its only type. The last
  // has nothing to do with deals and must not be patched.
  const Case cases[] = {
      {R"([{"id":"h","type":"heading"},{"id":"d","type":"stat","documentType":"deal"},{"id":"c","type":"stat","documentType":"company"}])",
       "h c "},
      {R"([{"id":"h","type":"heading"},{"id":"d","type":"stat","documentType":"deal"},{"id":"h2","type":"heading"},{"id":"c","type":"stat","documentType":"company"}])",
       "h2 c "},
      {R"([{"id":"d","type":"stat","documentType":"deal"},{"id":"h","type":"heading"},{"id":"e","type":"heading"}])",
       "-"},
      {R"([{"id":"t","type":"table","view":"deal_board"},{"id":"a","type":"activity","documentTypes":["deal"]},{"id":"c","type":"stat","documentType":"company"}])",
       "c "},
      {R"([{"id":"x","type":"heading"},{"id":"c","type":"stat","documentType":"company"}])",
       "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.widgets);
    Bundle b = CrmBundle();
    b.dashboards.clear();
    b.dashboard_docs.clear();
    auto d = ParseDashboard(
        Obj(std::string(R"({"name":"x","widgets":)") + c.widgets + "}"));
    ASSERT_TRUE(d.has_value());
    // The dashboard is entered together with a record id, as a stored one would be, so its removal
    // shows up as a patch on an existing record.
    b.dashboards.emplace("x", *d);
    b.dashboard_docs.emplace("x", "dx");
    Change rm = ChangeOf(
        R"({"operations":[{"op":"remove_document_type","params":{"name":"deal"}}]})");
    // Checks the way back as well: the dropped headings and widgets, or the whole dashboard, must
    // return exactly as they were.
    auto r = ExpectUndoRestores(b, rm);
    auto it = r.bundle.dashboards.find("x");
    if (std::string(c.kept) == "-") {
      EXPECT_EQ(it, r.bundle.dashboards.end());
      continue;
    }
    ASSERT_NE(it, r.bundle.dashboards.end());
    if (std::string(c.kept) == "unchanged") {
      // The absence of a dashboard patch is the actual check here; comparing the ids alone would
      // not notice a needless rewrite.
      EXPECT_EQ(PatchList(r.patches).find("dashboard"), std::string::npos);
      continue;
    }
    std::string ids;
    for (const Widget& w : it->second.widgets) ids += w.id + " ";
    EXPECT_EQ(ids, c.kept);
  }
}

// Undo leaves some traces on purpose: the form add_field created and the
// section list it filled stay.
TEST(ApplyChangeTest, AddFieldUndoKeepsTheFormAndSections) {
  Bundle bare;
  auto r = ApplyChange(
      bare,
      ChangeOf(
          R"({"operations":[{"op":"add_field","params":{"documentType":"thing",
      "field":{"name":"n","type":"text","section":"Main"}}}]})"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // ExpectUndoRestores cannot be used here, since the result is meant to differ from the start,
  // which had no form at all.
  auto undone = ApplyChange(r->bundle, r->undo);
  ASSERT_TRUE(undone.has_value()) << undone.error().message();
  // The form is left with no fields, which the payload writes as null and not as an empty list.
  EXPECT_EQ(Payloads(undone->bundle).at("form/thing"),
            R"({"documentType":"thing","sections":["Main"],"fields":null})");
}

TEST(ChangeFormatTest, ParseRefusesBadShapesAndRoundTrips) {
  // The three shapes refused are operations that are no list, an operation that is no object, and
  // params that are no object.
  const char* bad[] = {R"({"operations":{}})", R"({"operations":[1]})",
                       R"({"operations":[{"op":"add_view","params":[]}]})"};
  for (const char* b : bad) {
    auto r = ParseChange(Obj(b));
    ASSERT_FALSE(r.has_value()) << b;
    EXPECT_THAT(r.error().message(), HasSubstr("parse change: "));
  }
  // The second operation has an unknown name and no params. Parsing keeps it as it is, and writing
  // it back does not add an empty params object.
  Change c = ChangeOf(
      R"({"operations":[{"op":"remove_view","params":{"name":"a"}},{"op":"x"}]})");
  EXPECT_EQ(
      json::WriteCompact(json::Value(ChangePayload(c))),
      R"({"operations":[{"op":"remove_view","params":{"name":"a"}},{"op":"x"}]})");
  // Op names are checked here and not by ParseChange, so the change that just made the round trip
  // is still invalid.
  EXPECT_FALSE(ValidateChange(&c).has_value());
  EXPECT_EQ(ValidateChange(nullptr).error().message(), "change: nil");
}

}  // namespace
}  // namespace orvane::design
