// Running a definition's steps: skips, hosted-only steps, keys, fan-outs,
// language-model answers and the three record steps.
#include "workflows/execute.h"

#include <gtest/gtest.h>

#include "base/uuid.h"
#include "design/values.h"
#include "workflows/test_support.h"

namespace orvane::workflows {
namespace {

using testing_util::Def;
using testing_util::MemoryDocs;
using testing_util::MemoryPeople;
using testing_util::MemorySink;
using testing_util::Ptr;
using testing_util::Rec;

// Runs definitions against records, a sink and people held in memory, at a fixed time:
// 1,700,000,000,000 ms is 14 November 2023 in UTC, so deletion times and anniversaries come out
// the same on each run. env_ points at the fixture's own members, which is why a test can empty
// docs_ by assignment without wiring it up again. hosted stays false unless a test sets it.
class ExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.docs = &docs_;
    env_.actions = &sink_;
    env_.people = &people_;
    env_.owner = "owner-1";
    env_.now = [] { return int64_t{1'700'000'000'000}; };
    env_.location = *design::LocateZone("UTC");
  }

  // The default event has no record, no actor and no keys, so the run makes up its own uuid and
  // uses it as the key.
  RunOutcome Run(const Definition& d, RunEvent ev = {}) {
    return Execute(&d, env_, ev);
  }

  // Wraps an array of steps into a whole definition. It gives no uuid; the "wf-1" in the expected
  // messages comes from Def.
  static std::string Steps(std::string_view steps,
                           std::string_view trigger = R"({"kind":"manual"})") {
    return R"({"name":"w","trigger":)" + std::string(trigger) + R"(,"steps":)" +
           std::string(steps) + "}";
  }

  MemoryDocs docs_;
  MemorySink sink_;
  MemoryPeople people_;
  Env env_;
};

// One step per reason to skip, run without a record and not hosted. The run must go on past each
// skip and still succeed.
TEST_F(ExecuteTest, SkipsCarryTheirReasons) {
  Definition d = Def(Steps(R"([
      {"op":"notify_user","onlyIf":[{"field":"doc.payload.x","value":1}]},
      {"op":"query_documents","params":{"type":"invoice","as":"late"}},
      {"op":"update_document","params":{"doc":"{{query.late.first.uuid}}","set":{"a":1}}},
      {"op":"update_document","params":{"doc":"{{doc.uuid}}","set":{"a":1}}},
      {"op":"send_email","params":{"to":"a@b.c"}},
      {"op":"notify_user","params":{"to":"user:x"}},
      {"op":"notify_user","params":{"message":"hi"}}])"));
  // The event carries no record, so doc.payload.x has no value to equal 1 and {{doc.uuid}} stays
  // unresolved.
  RunEvent ev;
  ev.run_key = "key";
  RunOutcome out = Run(d, ev);
  ASSERT_TRUE(out.status.has_value()) << out.status.error().message();
  const Execution& e = *out.execution;
  EXPECT_EQ(e.status, "succeeded");
  std::vector<std::pair<std::string, std::string>> got;
  for (const StepResult& s : e.steps) got.push_back({s.status, s.note});
  EXPECT_EQ(got,
            (std::vector<std::pair<std::string, std::string>>{
                {"skipped", "its condition did not hold"},
                {"ok", "found 0 records"},
                {"skipped",
                 "\"late\" found no records, so there was nothing to act on"},
                {"skipped",
                 "the record it points at was not found, so there was "
                 "nothing to act on"},
                {"skipped", "hosted-only operation: runs once on the server"},
                {"skipped", "hosted-only operation: runs once on the server"},
                {"ok", "notification queued"}}));
  ASSERT_EQ(sink_.actions.size(), 1u);
  EXPECT_EQ(sink_.actions[0].kind, "notify_user");
  // The number is the step's place in the definition, counted from 0 with the skipped steps
  // included, not the count of queued actions.
  EXPECT_EQ(sink_.actions[0].idempotency_key, "key:6");
  EXPECT_TRUE(base::ValidUUID(sink_.actions[0].uuid));
}

// Runs the same definition twice under one run key. The second run has to arrive at the same uuid
// and be refused, not add a second task.
TEST_F(ExecuteTest, TheRunKeyMakesARepeatedRunCreateTheSameRecords) {
  Definition d = Def(Steps(
      R"([{"op":"create_document","params":{"type":"task","title":"T"}}])"));
  RunEvent ev;
  ev.run_key = "wf-1:rev-1";
  ASSERT_TRUE(Run(d, ev).status.has_value());
  ASSERT_EQ(docs_.created.size(), 1u);
  // The uuid follows from the run key, the word "step" and the step's index, and from nothing else
  // in the step.
  EXPECT_EQ(docs_.created[0].uuid,
            base::DeterministicUUID("wf-1:rev-1:step:0"));
  RunOutcome again = Run(d, ev);
  // docs_ still holds the first run's record, so this create meets a uuid that exists.
  ASSERT_FALSE(again.status.has_value());
  EXPECT_EQ(again.execution->status, "failed");
  // The status names workflow and step; the execution's own error below starts at the step,
  // because the execution already carries the workflow's uuid.
  EXPECT_TRUE(again.status.error().message().starts_with(
      "workflow wf-1 step 0 (create_document): create "))
      << again.status.error().message();
  EXPECT_TRUE(again.execution->error.starts_with("step 0 (create_document): "));
  EXPECT_EQ(docs_.created.size(), 1u);
}

// Covers rounds that run, a round whose condition fails and a list without records.
TEST_F(ExecuteTest, FanOutRoundsCountWhatRanAndWhatWasSkipped) {
  // b alone is not open. The condition's field "open" is read from the round's record, so a and c
  // give a reminder and b is skipped: 2 created, 1 skipped.
  for (const char* t : {"a", "b", "c"})
    docs_.Put(Rec(
        "invoice", t,
        std::string(R"({"open":)") + (t[0] == 'b' ? "false" : "true") + "}"));
  Definition d = Def(Steps(R"([
      {"op":"query_documents","params":{"type":"invoice"}},
      {"op":"create_document","forEach":"result","onlyIf":[{"field":"open","value":true}],
       "params":{"type":"reminder","title":"Remind {{doc.title}}"}},
      {"op":"query_documents","params":{"type":"nothing","as":"none"}},
      {"op":"update_document","forEach":"none","params":{"set":{"x":1}}}])"));
  RunEvent ev;
  ev.run_key = "k";
  RunOutcome out = Run(d, ev);
  ASSERT_TRUE(out.status.has_value()) << out.status.error().message();
  EXPECT_EQ(out.execution->steps[1].note,
            "created 2 records (1 skipped: condition did not hold)");
  // The query named "none" ran but found nothing, which is zero rounds and not an error.
  EXPECT_EQ(out.execution->steps[3].note, "updated 0 records");
  // Gathered in a set, so the test does not depend on the order in which the query lists the
  // invoices.
  std::set<std::string> titles;
  for (const model::Document& c : docs_.created) {
    titles.insert(c.title);
    // Each round's record takes the round's key.
    EXPECT_EQ(c.uuid, base::DeterministicUUID(
                          "k:1:" + Rec("invoice", c.title.substr(7)).uuid));
  }
  EXPECT_EQ(titles, (std::set<std::string>{"Remind a", "Remind c"}));
}

// Follows one answer into the three places it goes: the step's note, the token of a later step and
// the record's field.
TEST_F(ExecuteTest, LanguageModelAnswersMustBeAnOption) {
  // Set so that the hosted-only check cannot skip the question.
  env_.hosted = true;
  // Captured by reference, so the test changes the model's reply between runs without replacing
  // the callback.
  std::string answer;
  env_.ask_ai = [&](std::string_view prompt,
                    const std::vector<std::string>& opts,
                    int64_t) -> base::Result<std::string> {
    // The token is already replaced by the record's title when the model is asked.
    EXPECT_EQ(prompt, "Is A urgent?");
    EXPECT_EQ(opts, (std::vector<std::string>{"yes", "no"}));
    return answer;
  };
  docs_.Put(Rec("order", "A", "{}", "0190aaaa-0000-7000-8000-0000000000a1"));
  Definition d = Def(
      Steps(R"([{"op":"ask_ai","params":{"prompt":"Is {{doc.title}} urgent?",
      "options":["yes","no"],"field":"urgent"}},
      {"op":"notify_user","params":{"message":"{{ai.answer}}"}}])"));
  RunEvent ev;
  ev.doc = Ptr(docs_.docs["0190aaaa-0000-7000-8000-0000000000a1"]);
  // Blanks and capitals are forgiven, but what is kept is the option as the definition spells it.
  answer = "  YES ";
  RunOutcome ok = Run(d, ev);
  ASSERT_TRUE(ok.status.has_value()) << ok.status.error().message();
  EXPECT_EQ(ok.execution->steps[0].note, "AI answered \"yes\"");
  // The question step gives no "as", so its answer is found under the default name.
  EXPECT_EQ(sink_.actions.back().payload.Find("message")->as_string(), "yes");
  ASSERT_EQ(docs_.updated.size(), 1u);
  EXPECT_EQ(docs_.updated[0].payload->Find("urgent")->as_string(), "yes");
  // The same event again, now with a reply outside the options. It must fail instead of being
  // taken as free text.
  answer = "maybe";
  RunOutcome bad = Run(d, ev);
  ASSERT_FALSE(bad.status.has_value());
  EXPECT_EQ(bad.execution->steps[0].error,
            "ask_ai: the answer \"maybe\" is not one of the allowed options");
  // "ask_ai" shows up twice: once in the label that Execute puts before a failure, once in the
  // failure's own text.
  EXPECT_EQ(bad.status.error().message(),
            "workflow wf-1 step 0 (ask_ai): ask_ai: the answer \"maybe\" is "
            "not one of the allowed options");
}

// The first step takes its address from a record field, the second names a group and sets
// toFromRecord by itself. Just the first may arrive with the flag.
TEST_F(ExecuteTest, EmailToARecordFieldCarriesTheAddress) {
  env_.hosted = true;
  people_.emails = {{"user:ann", "ann@example.com"}};
  // user:nobody has no address in emails and must drop out of the group's list without failing the
  // step.
  people_.members = {{"group:g", {"user:ann", "user:nobody"}}};
  Definition d =
      Def(Steps(R"([{"op":"send_email","params":{"to":"{{doc.payload.contact}}",
      "subject":"Hi"}},{"op":"send_email","params":{"to":"group:g","toFromRecord":true}}])"));
  RunEvent ev;
  ev.doc = Ptr(Rec("order", "A", R"({"contact":"user:ann"})"));
  ASSERT_TRUE(Run(d, ev).status.has_value());
  ASSERT_EQ(sink_.actions.size(), 2u);
  // The person became an address, and the flag stands last because it is added after the
  // substitution.
  EXPECT_EQ(json::WriteCompact(json::Value(sink_.actions[0].payload)),
            R"({"to":"ann@example.com","subject":"Hi","toFromRecord":true})");
  // A group gives an array even with one address in it, and the flag from the definition is gone.
  EXPECT_EQ(json::WriteCompact(json::Value(sink_.actions[1].payload)),
            R"({"to":["ann@example.com"]})");
}

// Shows number, date and choice as the form describes them: 1234.5 with two decimals and a unit
// becomes "1,234.50kg", and the stored choice "p" becomes its label "Paid".
TEST_F(ExecuteTest, PdfFieldsShowValuesAsPrinted) {
  env_.hosted = true;
  FormPtr form = testing_util::Form(R"({"documentType":"order","fields":[
      {"name":"weight","type":"number","decimals":2,"unit":"kg"},
      {"name":"due","type":"date"},
      {"name":"stage","type":"select","options":[{"value":"p","label":"Paid"}]}]})");
  // Just "order" has a form here; other types get none, as a lookup may answer.
  env_.form_for = [&](std::string_view t) {
    return t == "order" ? form : nullptr;
  };
  // Only a field written as one whole token is printed as its field shows it.
  Definition d = Def(Steps(R"([{"op":"generate_pdf","params":{"fields":{
      "Weight":"{{doc.payload.weight}}","Due":"{{doc.payload.due}}",
      "Stage":"{{doc.payload.stage}}","Note":"w {{doc.payload.weight}}"}}}])"));
  RunEvent ev;
  ev.doc = Ptr(
      Rec("order", "A", R"({"weight":1234.5,"due":"2024-03-05","stage":"p"})"));
  ASSERT_TRUE(Run(d, ev).status.has_value());
  ASSERT_EQ(sink_.actions.size(), 1u);
  // "Note" mixes text with its token, so it shows the bare 1234.5.
  EXPECT_EQ(json::WriteCompact(*sink_.actions[0].payload.Find("fields")),
            R"({"Weight":"1,234.50kg","Due":"Mar 5, 2024","Stage":"Paid",)"
            R"("Note":"w 1234.5"})");
}

// Checks what a new record gets beyond its parameters: the title copied into the title field, the
// form's defaults, and calcs worked out inside the payload.
TEST_F(ExecuteTest, CreateFillsTitleFieldAndDefaults) {
  FormPtr form = testing_util::Form(R"({"documentType":"task","fields":[
      {"name":"name","type":"text"},{"name":"owner","type":"person","default":"@me"},
      {"name":"priority","type":"select","default":"normal"}]})");
  env_.form_for = [&](std::string_view t) {
    return t == "task" ? form : nullptr;
  };
  env_.title_field_for = [](std::string_view t) {
    return t == "task" ? std::string("name") : std::string();
  };
  Definition d = Def(Steps(R"([
      {"op":"create_document","params":{"type":"task","title":"Call",
       "payload":{"n":{"calc":{"op":"add","of":[1,2]}}}}},
      {"op":"create_document","params":{"type":"task","title":"Call","payload":{"name":"Kept"}}},
      {"op":"create_document","params":{"title":"x"}}])"));
  // The third step has no type and fails the run. The two records made before it stay, so the test
  // looks at them and not at the status.
  RunOutcome out = Run(d);
  ASSERT_EQ(docs_.created.size(), 2u);
  // n is 1 + 2. name comes from the title, as the payload gave none. The run has no actor, so
  // "@me" falls back to the environment's owner.
  EXPECT_EQ(
      json::WriteCompact(json::Value(*docs_.created[0].payload)),
      R"({"n":3,"name":"Call","owner":"user:owner-1","priority":"normal"})");
  // A value the payload gives for the title field is not overwritten by the title "Call".
  EXPECT_EQ(docs_.created[1].payload->Find("name")->as_string(), "Kept");
  EXPECT_EQ(out.execution->steps[2].error,
            "create_document: params.type is required");
  // With an actor, "@me" is the actor.
  docs_ = {};
  RunEvent ev;
  // Given without a prefix; the run normalises it, which is why the field reads "user:ann".
  ev.actor = "ann";
  Definition one =
      Def(Steps(R"([{"op":"create_document","params":{"type":"task"}}])"));
  ASSERT_TRUE(Run(one, ev).status.has_value());
  EXPECT_EQ(docs_.created[0].payload->Find("owner")->as_string(), "user:ann");
}

TEST_F(ExecuteTest, AnUpdateKeepsTheTitleInStepWithItsFields) {
  // Tasks are titled by "name"; people by "first" then "last", as the design
  // derives them. Notes name no title field: their titles are their own.
  env_.title_field_for = [](std::string_view t) {
    // For a person this names "first" alone. That a change of "last" moves the title as well is up
    // to derive_title below.
    return std::string(t == "task" ? "name" : t == "person" ? "first" : "");
  };
  env_.derive_title = [](std::string_view t, const json::Object& p) {
    auto text = [&](const char* f) {
      const json::Value* v = p.Find(f);
      return v != nullptr && v->is_string() ? v->as_string() : std::string();
    };
    if (t == "person") {
      std::string first = text("first"), last = text("last");
      // A space goes between the parts only when both are there, so a person with one name gets no
      // stray blank.
      return first.empty() || last.empty() ? first + last : first + " " + last;
    }
    return t == "task" ? text("name") : std::string();
  };
  // title and payload describe the stored record, params the update step, and want the title the
  // record must have afterwards.
  struct Case {
    const char* name;
    const char* type;
    const char* title;
    const char* payload;
    const char* params;
    const char* want;
  };
  const Case cases[] = {
      {"set moves the title", "task", "Call Ann", R"({"name":"Call Ann"})",
       R"({"set":{"name":"Call Bob"}})", "Call Bob"},
      {"set_field moves it", "task", "Call Ann", R"({"name":"Call Ann"})",
       R"({"set_field":{"field":"name","value":"Call Cy"}})", "Call Cy"},
      {"append moves it", "task", "Call", R"({"name":"Call"})",
       R"({"append":{"name":"back"}})", "Call\n\nback"},
      {"a given title wins", "task", "Call Ann", R"({"name":"Call Ann"})",
       R"({"title":"Mine","set":{"name":"Call Bob"}})", "Mine"},
      {"another field leaves it", "task", "Call Ann", R"({"name":"Call Ann"})",
       R"({"set":{"done":true}})", "Call Ann"},
      {"the second part moves it", "person", "Ann Lee",
       R"({"first":"Ann","last":"Lee"})", R"({"set":{"last":"Ng"}})", "Ann Ng"},
      {"a trashed record is renamed too", "task", "Call Ann",
       R"({"name":"Call Ann"})", R"({"set":{"name":"Gone"},"delete":true})",
       "Gone"},
      {"no title field, no change", "note", "Kept", R"({"name":"Kept"})",
       R"({"set":{"name":"Other"}})", "Kept"},
  };
  // Each case starts with empty records, so no case sees what another one stored.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    docs_ = {};
    model::Document rec = Rec(c.type, c.title, c.payload);
    docs_.Put(rec);
    Definition d = Def(Steps(std::string(R"([{"op":"update_document",)") +
                             R"("params":)" + c.params + "}]"));
    RunEvent ev;
    // The steps name no "doc", so the update goes to the event's record.
    ev.doc = Ptr(rec);
    RunOutcome out = Run(d, ev);
    ASSERT_TRUE(out.status.has_value()) << out.status.error().message();
    // A skipped step would leave the run succeeded as well, so the step's own status is checked
    // before the title.
    ASSERT_EQ(out.execution->steps[0].status, "ok");
    EXPECT_EQ(docs_.docs[rec.uuid].title, c.want);
  }
}

// Takes one record through an append, the trash and back, and ends with a step that asks for both
// at once.
TEST_F(ExecuteTest, UpdatesAppendTrashAndRestore) {
  const std::string id = "0190aaaa-0000-7000-8000-0000000000b1";
  docs_.Put(Rec("call", "C", R"({"notes":"First call","empty":""})", id));
  // The appends cover three cases: a field with text, where a blank line goes in between; an empty
  // field, which takes the new text without a separator; and an absent field given empty text,
  // which becomes "".
  Definition d = Def(Steps(R"([
      {"op":"update_document","params":{"append":{"notes":"Called back","empty":"Called back","x":""}}},
      {"op":"update_document","params":{"delete":true}},
      {"op":"update_document","params":{"restore":true}},
      {"op":"update_document","params":{"delete":true,"restore":true}}])"));
  RunEvent ev;
  ev.doc = Ptr(docs_.docs[id]);
  RunOutcome out = Run(d, ev);
  // Three writes for four steps: delete together with restore is refused before anything is
  // stored.
  ASSERT_EQ(docs_.updated.size(), 3u);
  EXPECT_EQ(docs_.updated[0].payload->Find("notes")->as_string(),
            "First call\n\nCalled back");
  EXPECT_EQ(docs_.updated[0].payload->Find("empty")->as_string(),
            "Called back");
  EXPECT_EQ(docs_.updated[0].payload->Find("x")->as_string(), "");
  // The deletion time is the fixture's fixed clock; the restore after it clears the value.
  EXPECT_EQ(docs_.updated[1].deleted_at, 1'700'000'000'000);
  EXPECT_FALSE(docs_.updated[2].deleted_at.has_value());
  EXPECT_EQ(out.execution->steps[0].note, "updated a record");
  EXPECT_EQ(out.execution->steps[1].note, "moved a record to the trash");
  EXPECT_EQ(out.execution->steps[2].note, "restored a record");
  EXPECT_EQ(out.execution->steps[3].status, "failed");
}

// The cap holds for the text a field ends up with, not just for the parameter that is added to it.
TEST_F(ExecuteTest, TextsOverTheLimitFailTheStep) {
  const std::string id = "0190aaaa-0000-7000-8000-0000000000b2";
  // Half the cap plus 10 is 524,298 bytes. One copy passes as a parameter, but the stored text and
  // the appended copy together make at least 1,048,596, over 1,048,576, so the append has to fail.
  std::string big(kMaxStepTextBytes / 2 + 10, 'x');
  docs_.Put(Rec("call", "C", R"({"notes":")" + big + "\"}", id));
  Definition d = Def(Steps(
      R"([{"op":"update_document","params":{"append":{"notes":"{{doc.payload.notes}}"}}},
      {"op":"update_document","params":{"set":{"n":"{{doc.payload.notes}}{{doc.payload.notes}}"}}}])"));
  RunEvent ev;
  ev.doc = Ptr(docs_.docs[id]);
  RunOutcome out = Run(d, ev);
  ASSERT_FALSE(out.status.has_value());
  EXPECT_NE(out.execution->steps[0].error.find("over the 1048576-byte limit"),
            std::string::npos)
      << out.execution->steps[0].error;
  // The failing step must not leave a partly written record behind.
  EXPECT_TRUE(docs_.updated.empty());
}

// Three queries over the same three customers, read back through one message that lists the titles
// each of them found.
TEST_F(ExecuteTest, QueriesFilterByRelatedRecordsAndOrderByAnniversary) {
  docs_.Put(Rec("customer", "Ann", R"({"birthday":"1990-02-10"})",
                "0190aaaa-0000-7000-8000-0000000000c1"));
  docs_.Put(Rec("customer", "Bob", R"({"birthday":"1985-02-03"})",
                "0190aaaa-0000-7000-8000-0000000000c2"));
  docs_.Put(
      Rec("customer", "Cy", R"({})", "0190aaaa-0000-7000-8000-0000000000c3"));
  // Only Bob has an order, so "with" finds Bob and "without" leaves the other two.
  docs_.Put(Rec("order", "O1",
                R"({"customer":"0190aaaa-0000-7000-8000-0000000000c2"})"));
  // 2023-11-14 is the run's day: February comes round within the year.
  Definition d = Def(Steps(R"([
      {"op":"query_documents","params":{"type":"customer","as":"buyers",
       "with":{"type":"order","field":"customer"}}},
      {"op":"query_documents","params":{"type":"customer","as":"others",
       "without":{"type":"order","field":"customer"},"with":{"type":"x","field":"y"}}},
      {"op":"query_documents","params":{"type":"customer","as":"soon","limit":2,
       "where":[{"field":"birthday","op":"anniversary","value":"this_year"}],
       "sort":[{"field":"birthday"}]}},
      {"op":"notify_user","params":{"message":"{{query.buyers.list}}|{{query.others.list}}|{{query.soon.list}}"}}])"));
  RunOutcome out = Run(d);
  ASSERT_TRUE(out.status.has_value()) << out.status.error().message();
  // "others" gives both keys and follows "without": there is no record of type x, yet Cy and Ann
  // are found. In "soon", Bob's 3 February comes before Ann's 10 February, and Cy, who has no
  // birthday, is not listed.
  EXPECT_EQ(sink_.actions.back().payload.Find("message")->as_string(),
            "Bob|Cy and Ann|Bob and Ann");
  // A bare type name in place of the object is refused with a message that shows the shape, not
  // read as a query without a condition.
  Definition bad = Def(Steps(
      R"([{"op":"query_documents","params":{"type":"customer","with":"order"}}])"));
  EXPECT_EQ(Run(bad).execution->steps[0].error,
            "query_documents: \"without\"/\"with\" must be {\"type\", "
            "\"field\", \"where\"}");
}

// A missing definition or record access stops Execute before the first step, so the message sits
// in the status and no step is named.
TEST_F(ExecuteTest, MissingPiecesAreErrors) {
  Definition d = Def(Steps(R"([{"op":"notify_user"}])"));
  EXPECT_EQ(Execute(nullptr, env_, {}).status.error().message(),
            "execute: nil definition");
  Env bare;
  EXPECT_EQ(Execute(&d, bare, {}).status.error().message(),
            "execute: env.Docs is required");
  // A missing sink is noticed by the step that needs it. The environment is accepted without one,
  // and the error belongs to that step.
  env_.actions = nullptr;
  EXPECT_EQ(Run(d).execution->steps[0].error,
            "notify_user: no action sink configured");
}

}  // namespace
}  // namespace orvane::workflows
