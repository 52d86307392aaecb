// Deciding whether an event fires a workflow, and the condition rows.
#include <gtest/gtest.h>

#include "workflows/conditions.h"
#include "workflows/template.h"
#include "workflows/test_support.h"
#include "workflows/workflows.h"

namespace orvane::workflows {
namespace {

using testing_util::Def;
using testing_util::J;
using testing_util::Rec;

// Builds the JSON of an order-update workflow by splicing text. trigger_extra lands directly after
// the documentType value, inside the trigger object that is still open, so it must be empty or
// start with a comma, as in ,"onlyOnEnter":true. steps must be a whole JSON array, because nothing
// is added around it.
std::string Updated(std::string_view trigger_extra,
                    std::string_view steps = R"([{"op":"notify_user"}])") {
  return R"({"name":"w","trigger":{"kind":"document_updated","documentType":"order")" +
         std::string(trigger_extra) + "},\"steps\":" + std::string(steps) + "}";
}

TEST(MatchTest, KindTypeAndDisabled) {
  model::Document order = Rec("order", "A");
  Definition any = Def(
      R"({"name":"w","trigger":{"kind":"manual"},"steps":[{"op":"notify_user"}]})");
  Definition typed = Def(Updated(""));
  // No previous record is passed here: a trigger without onlyOnEnter or changed rows can be
  // decided from the current record alone.
  EXPECT_TRUE(typed.MatchesChange("document_updated", &order, nullptr));
  EXPECT_FALSE(typed.MatchesChange("document_created", &order, nullptr));
  model::Document task = Rec("task", "T");
  EXPECT_FALSE(typed.MatchesChange("document_updated", &task, nullptr));
  // A typed trigger needs a record; an untyped one without conditions does
  // not.
  EXPECT_FALSE(typed.MatchesChange("document_updated", nullptr, nullptr));
  EXPECT_TRUE(any.MatchesChange("manual", nullptr, nullptr));
  Definition off = Def(
      R"({"name":"w","enabled":false,"trigger":{"kind":"manual"},"steps":[{"op":"notify_user"}]})");
  EXPECT_FALSE(off.MatchesChange("manual", nullptr, nullptr));
}

// The filter writes its wanted values as text while the record holds a number and a boolean, so
// "5" has to match 5 and "true" has to match true. The pairs are joined by "and": a missing or
// different status stops the match although count and paid still agree.
TEST(MatchTest, FilterPairsCompareLooselyAndNeedTheField) {
  Definition d =
      Def(Updated(R"(,"filter":{"status":"open","count":"5","paid":"true"})"));
  auto rec = [](std::string_view payload) {
    return Rec("order", "A", payload);
  };
  model::Document ok = rec(R"({"status":"open","count":5,"paid":true})");
  EXPECT_TRUE(d.MatchesChange("document_updated", &ok, nullptr));
  model::Document missing = rec(R"({"count":5,"paid":true})");
  EXPECT_FALSE(d.MatchesChange("document_updated", &missing, nullptr));
  model::Document other = rec(R"({"status":"closed","count":5,"paid":true})");
  EXPECT_FALSE(d.MatchesChange("document_updated", &other, nullptr));
  // A missing key fails even when the wanted value is empty.
  Definition empty = Def(Updated(R"(,"filter":{"note":""})"));
  model::Document none = rec("{}");
  EXPECT_FALSE(empty.MatchesChange("document_updated", &none, nullptr));
}

// The previous record decides here. Going from pending to open enters the condition and fires;
// going from open to open with an extra field does not, since the condition was already met before
// the edit.
TEST(MatchTest, OnlyOnEnterFiresWhenTheRecordNewlyMeetsTheConditions) {
  Definition d =
      Def(Updated(R"(,"onlyOnEnter":true,"filter":{"status":"open"})"));
  model::Document pending = Rec("order", "A", R"({"status":"pending"})");
  model::Document open = Rec("order", "A", R"({"status":"open"})");
  model::Document open_edited = Rec("order", "A", R"({"status":"open","x":1})");
  EXPECT_TRUE(d.MatchesChange("document_updated", &open, &pending));
  EXPECT_FALSE(d.MatchesChange("document_updated", &open_edited, &open));
  // With no previous record, nothing shows that the filter was met earlier, so a match counts as
  // entering.
  EXPECT_TRUE(d.MatchesChange("document_updated", &open, nullptr));
  EXPECT_TRUE(d.NeedsPrevious());
  // Without conditions every update fires.
  Definition bare = Def(Updated(R"(,"onlyOnEnter":true)"));
  EXPECT_TRUE(bare.MatchesChange("document_updated", &open_edited, &open));
  EXPECT_FALSE(bare.NeedsPrevious());
}

// Rows with the op changed compare the field's text before and after, and one differing field is
// enough: from b to c status moves while attachments stays as it was.
TEST(MatchTest, ChangedFieldsCompareRenderings) {
  Definition d = Def(Updated(R"(,"where":[{"field":"status","op":"changed"},
      {"field":"attachments","op":"changed"}])"));
  model::Document a = Rec("order", "A", R"({"status":"1"})");
  model::Document b = Rec("order", "A", R"({"status":1})");
  model::Document c = Rec("order", "A", R"({"status":2})");
  EXPECT_TRUE(d.MatchesChange("document_updated", &a, nullptr));
  // The text "1" and the number 1 render alike, so swapping one for the other is no change.
  EXPECT_FALSE(d.MatchesChange("document_updated", &b, &a));
  EXPECT_TRUE(d.MatchesChange("document_updated", &c, &b));
  // Attachments sit in meta rather than in the payload. This copy differs from b there alone, so
  // it fires only if the comparison looks at meta too.
  model::Document with_file = b;
  with_file.meta = testing_util::O(R"({"attachments":[{"uuid":"f1"}]})");
  EXPECT_TRUE(d.MatchesChange("document_updated", &with_file, &b));
  EXPECT_TRUE(d.NeedsPrevious());
  // A field missing on one side equals empty text on the other.
  model::Document blank = Rec("order", "A", R"({"status":""})");
  model::Document gone = Rec("order", "A", "{}");
  EXPECT_FALSE(AnyChanged({"status"}, blank, gone));
}

// A row value that is one token is filled in from the record under test, so shipped is compared
// with the same record's ordered date: 2024-03-05 is on or after 2024-03-01 but not on or after
// 2024-03-09.
TEST(MatchTest, WholeTokenValuesReadTheRecordItself) {
  Definition d = Def(Updated(
      R"(,"where":[{"field":"shipped","op":"gte","value":"{{doc.ordered}}"}])"));
  model::Document later =
      Rec("order", "A", R"({"ordered":"2024-03-01","shipped":"2024-03-05"})");
  model::Document earlier =
      Rec("order", "A", R"({"ordered":"2024-03-09","shipped":"2024-03-05"})");
  // Without ordered the token has nothing to give, and the row must fail rather than pass against
  // an empty value.
  model::Document lacking = Rec("order", "A", R"({"shipped":"2024-03-05"})");
  EXPECT_TRUE(d.MatchesChange("document_updated", &later, nullptr));
  EXPECT_FALSE(d.MatchesChange("document_updated", &earlier, nullptr));
  EXPECT_FALSE(d.MatchesChange("document_updated", &lacking, nullptr));
}

// A row on _actor is tested against the person passed to MatchesEvent, not against a stored field.
// The row's value carries the user: prefix while the event passes a bare id, so both have to be
// brought to one form before they are compared.
TEST(MatchTest, ActorRowsSeeWhoeverMadeTheChange) {
  const std::string owner = "0190aaaa-0000-7000-8000-000000000001";
  Definition d =
      Def(Updated(R"(,"where":[{"field":"_actor","op":"neq","value":"user:)" +
                  owner + "\"}]"));
  model::Document r = Rec("order", "A");
  // The owner's own change, arriving as a bare UUID, does not fire it.
  EXPECT_FALSE(d.MatchesEvent("document_updated", &r, nullptr, owner));
  EXPECT_TRUE(d.MatchesEvent("document_updated", &r, nullptr, "someone-else"));
  EXPECT_FALSE(r.payload->Contains("_actor"));  // the record is left alone
  // ShutsOut answers from the definition and a person, with no record, and takes the id with or
  // without its prefix.
  EXPECT_TRUE(d.ShutsOut(owner));
  EXPECT_TRUE(d.ShutsOut("user:" + owner));
  EXPECT_FALSE(d.ShutsOut("someone-else"));
  // Empty stays empty instead of becoming a bare "user:", an identity that already has a prefix is
  // kept, and a plain id gains user:.
  EXPECT_EQ(ActorIdentity(""), "");
  EXPECT_EQ(ActorIdentity("group:g1"), "group:g1");
  EXPECT_EQ(ActorIdentity("abc"), "user:abc");
}

// Each case pairs a definition with whether its own write would set it off again. Writing to the
// triggering record loops, and so does creating a record of the type the trigger names;
// onlyOnEnter, a changed row or an empty set ends the loop.
TEST(MatchTest, RetriggersItselfAndSelfPickingFanOut) {
  struct Case {
    std::string json;
    bool loops;
  } cases[] = {
      {Updated("", R"([{"op":"update_document","params":{"set":{"x":1}}}])"),
       true},
      // A where condition that would stop the second run does not count.
      {Updated(
           R"(,"where":[{"field":"x","op":"neq","value":1}])",
           R"([{"op":"update_document","params":{"doc":"{{doc.uuid}}","append":{"log":"a"}}}])"),
       true},
      {Updated(R"(,"onlyOnEnter":true)",
               R"([{"op":"update_document","params":{"set":{"x":1}}}])"),
       false},
      {Updated(R"(,"where":[{"field":"s","op":"changed"}])",
               R"([{"op":"update_document","params":{"set":{"x":1}}}])"),
       false},
      {Updated(
           "",
           R"([{"op":"update_document","params":{"doc":"{{ doc.uuid }}","set":{"x":1}}}])"),
       false},
      {Updated("", R"([{"op":"update_document","params":{"set":{}}}])"), false},
      {Updated("", R"([{"op":"update_document","params":{"set_field":{}}}])"),
       true},
      {R"({"name":"w","trigger":{"kind":"document_created","documentType":"task"},
          "steps":[{"op":"create_document","params":{"type":"task"}}]})",
       true},
      {R"({"name":"w","trigger":{"kind":"document_created"},
          "steps":[{"op":"create_document","params":{"type":"task"}}]})",
       false},
  };
  // The JSON is printed on failure because the cases carry no names.
  for (const Case& c : cases)
    EXPECT_EQ(Def(c.json).RetriggersItself(), c.loops) << c.json;

  // The query step gives no name, so its records are found under "result". The update loops over
  // them but aims at first.uuid, which is the same record in each round. That is the pattern to
  // report, with step as a zero-based index.
  Definition fan = Def(R"({"name":"w","trigger":{"kind":"manual"},"steps":[
      {"op":"query_documents","params":{"type":"t"}},
      {"op":"update_document","params":{"forEach":"result","doc":"{{query.result.first.uuid}}"}}]})");
  auto pick = fan.SelfPickingFanOut();
  ASSERT_TRUE(pick.has_value());
  EXPECT_EQ(pick->step, 1);
  EXPECT_EQ(pick->query, "result");
}

// Leniency ends at the container: no value, or a value that is not an array, gives a null filter,
// while an array with a bad entry is an error that names the entry's index.
TEST(ConditionsTest, RowsParseLeniently) {
  EXPECT_EQ(*ParseConditions(nullptr), nullptr);
  json::Value obj = J(R"({"field":"a"})");
  EXPECT_EQ(*ParseConditions(&obj), nullptr);
  json::Value text = J(R"(["x"])");
  EXPECT_EQ(ParseConditions(&text).error().message(),
            "invalid workflow definition: where[0] is not an object");
  // The first key is fine, so the error has to name index 1; the second is refused for its missing
  // field, not for its odd desc.
  json::Value sort = J(R"([{"field":"due","desc":true},{"desc":"yes"}])");
  EXPECT_EQ(ParseSortKeys(&sort).error().message(),
            "invalid workflow definition: sort[1] needs a field");
  json::Value sort_ok = J(R"([{"field":"due","desc":"yes"}])");
  auto keys = ParseSortKeys(&sort_ok);
  ASSERT_TRUE(keys.has_value());
  // The text "yes" raises no error but does not count as true either.
  EXPECT_FALSE((*keys)[0].desc);
}

// Two late records are stored, so the count is 2: the row asking for more than 1 holds and the row
// asking for more than 2 fails. The last row would fail as well, but the earlier one is reported.
TEST(ConditionsTest, FirstUnmetReadsTokenFieldsThroughTheRun) {
  Env env;
  TemplateContext ctx;
  ctx.env = &env;
  ctx.doc = testing_util::Ptr(Rec("order", "A", R"({"status":"open"})"));
  ctx.tables->queries["late"] = {Rec("order", "B"), Rec("order", "C")};
  json::Value rows = J(R"([{"field":"status","value":"open"},
      {"field":"query.late.count","op":"gt","value":1},
      {"field":"query.late.count","op":"gt","value":2},
      {"field":"status","value":"closed"}])");
  auto unmet = FirstUnmet(&rows, ctx, ctx.Now());
  ASSERT_TRUE(unmet.has_value());
  // There are two layers to unwrap: the result says whether the rows could be checked, and the
  // pointer inside it is the unmet row.
  ASSERT_NE(*unmet, nullptr);
  EXPECT_EQ((*unmet)->field, "query.late.count");
  // Both count rows share a field, so the value is what tells the failing row from the one that
  // held.
  EXPECT_EQ(Stringify(*(*unmet)->value), "2");
  // Without a record, a row on a record field is unmet.
  ctx.doc = nullptr;
  json::Value one = J(R"([{"field":"status","value":"open"}])");
  EXPECT_NE(*FirstUnmet(&one, ctx, ctx.Now()), nullptr);
}

}  // namespace
}  // namespace orvane::workflows
