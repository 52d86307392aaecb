// Reading and checking workflow definitions.
#include "workflows/workflows.h"

#include <gtest/gtest.h>

#include "workflows/test_support.h"
#include "workflows/webhook_address.h"

namespace orvane::workflows {
namespace {

using testing_util::Def;
using testing_util::O;

// The name becomes the last part of the test's name through the lambda that closes the table, so
// it must be unique and hold only letters, digits and underscores, as GoogleTest requires.
struct ParseCase {
  const char* name;
  const char* json;
  // The whole error text, or its beginning when it ends in "…"; empty when
  // the definition is valid.
  const char* error;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the struct's namespace. Without it a failing row would be shown as the raw bytes of its three
// pointers.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

// Each row goes through ParseDefinitionJSON, which has no record title to fall back on; that is
// why the NoName row is an error here, while a titled record without a name parses further down.
TEST_P(ParseTest, AcceptsOrRefusesWithItsSentence) {
  const ParseCase& c = GetParam();
  auto d = ParseDefinitionJSON("wf", c.json);
  std::string want = c.error;
  // A valid row ends here, before the code below reads an error that a successful result does not
  // hold.
  if (want.empty()) {
    EXPECT_TRUE(d.has_value()) << d.error().message();
    return;
  }
  // ASSERT rather than EXPECT: if a bad definition were accepted, the error() calls that follow
  // would have nothing to read.
  ASSERT_FALSE(d.has_value());
  if (want.ends_with("…")) {
    // The ellipsis is one character but three bytes in UTF-8, so three bytes come off. "invalid
    // workflow definition: decode: …" leaves "invalid workflow definition: decode: ", and the
    // parser's own wording after it may change without breaking the row.
    want.resize(want.size() - 3);
    EXPECT_TRUE(d.error().message().starts_with(want)) << d.error().message();
  } else {
    EXPECT_EQ(d.error().message(), want);
  }
  // The text alone is not enough: callers tell errors apart with these predicates, so a refusal
  // must also carry one of the two kinds. OpInOtherCase is the row with the unknown operation
  // text; the other refusals speak of an invalid definition.
  EXPECT_TRUE(IsInvalidDefinition(d.error()) || IsUnknownOperation(d.error()));
}

// These are macros and not constants because the rows rely on the compiler joining adjacent string
// literals. Neither piece brings its own comma or outer brace, so the row supplies them:
// {"name":"a", then MANUAL, a comma, STEPS and a closing brace make the smallest valid definition.
#define STEPS R"("steps":[{"op":"notify_user"}])"
#define MANUAL R"("trigger":{"kind":"manual"})"

// Rows come in near pairs that mark a limit. An empty scope is accepted but "Local" is not, so
// case counts. Schedule "x" passes only because a repeat stands beside it. A query without "as"
// saves its result as "result", which a later forEach may name but an earlier one may not.
// CalcTooDeep nests five calcs, one more than the four allowed. Step and row numbers in the
// messages start at 0, and a trigger's where rows are named without a step.
INSTANTIATE_TEST_SUITE_P(
    Definitions, ParseTest,
    ::testing::Values(
        ParseCase{"Minimal", R"({"name":"a",)" MANUAL "," STEPS "}", ""},
        ParseCase{"NoName", "{" MANUAL "," STEPS "}",
                  "invalid workflow definition: missing name"},
        ParseCase{"NotJSON", "{nope", "invalid workflow definition: decode: …"},
        ParseCase{"NotAnObject", "[1]",
                  "invalid workflow definition: decode: …"},
        ParseCase{"CapitalScope",
                  R"({"name":"a","scope":"Local",)" MANUAL "," STEPS "}",
                  "invalid workflow definition: scope \"Local\" (want local "
                  "or hosted)"},
        ParseCase{"EmptyScopeIsLocal",
                  R"({"name":"a","scope":"",)" MANUAL "," STEPS "}", ""},
        ParseCase{"NoTrigger", R"({"name":"a",)" STEPS "}",
                  "invalid workflow definition: missing trigger"},
        ParseCase{"UnknownKind",
                  R"({"name":"a","trigger":{"kind":"saved"},)" STEPS "}",
                  "invalid workflow definition: trigger kind \"saved\""},
        ParseCase{"NoStepsKey", R"({"name":"a",)" MANUAL "}",
                  "invalid workflow definition: missing steps"},
        ParseCase{"EmptySteps", R"({"name":"a",)" MANUAL R"(,"steps":[]})",
                  "invalid workflow definition: no steps"},
        ParseCase{"NumberStep", R"({"name":"a",)" MANUAL R"(,"steps":[3]})",
                  "invalid workflow definition: step 0 is not an object"},
        ParseCase{"OpInOtherCase",
                  R"({"name":"a",)" MANUAL
                  R"(,"steps":[{"op":"Notify_User"}]})",
                  "step 0: unknown workflow operation: \"Notify_User\""},
        ParseCase{
            "BlankInSchedule",
            R"({"name":"a","trigger":{"kind":"scheduled","schedule":"5 m"},)" STEPS
            "}",
            "invalid workflow definition: schedule \"5 m\": …"},
        ParseCase{
            "ZeroSchedule",
            R"({"name":"a","trigger":{"kind":"scheduled","schedule":"0"},)" STEPS
            "}",
            ""},
        ParseCase{"BadScheduleBesideRepeat",
                  R"({"name":"a","trigger":{"kind":"scheduled","schedule":"x",
                  "repeat":{"every":"day","at":"9:05","tz":"UTC"}},)" STEPS "}",
                  ""},
        ParseCase{"ScheduledWithNeither",
                  R"({"name":"a","trigger":{"kind":"scheduled"},)" STEPS "}",
                  "invalid workflow definition: scheduled trigger needs a "
                  "schedule interval or a repeat"},
        ParseCase{"BadRepeat",
                  R"({"name":"a","trigger":{"kind":"scheduled","repeat":
                  {"every":"week","on":"someday","at":"9:00","tz":"UTC"}},)" STEPS
                  "}",
                  "invalid workflow definition: weekly repeat needs a weekday "
                  "in \"on\" (got \"someday\")"},
        ParseCase{"ChangedOnCreate",
                  R"({"name":"a","trigger":{"kind":"document_created","where":
                  [{"field":"status","op":"changed"}]},)" STEPS "}",
                  "invalid workflow definition: a \"changed\" condition only "
                  "applies to a document_updated trigger"},
        ParseCase{"ChangedWithoutFieldIsDropped",
                  R"({"name":"a","trigger":{"kind":"document_created","where":
                  [{"field":"","op":"changed"}]},)" STEPS "}",
                  ""},
        ParseCase{
            "WhereRowNotObject",
            R"({"name":"a","trigger":{"kind":"manual","where":["x"]},)" STEPS
            "}",
            "invalid workflow definition: where[0] is not an object"},
        ParseCase{"WhereRowUnknownOp",
                  R"({"name":"a","trigger":{"kind":"manual","where":
                  [{"field":"a","op":"like"}]},)" STEPS "}",
                  "invalid workflow definition: where[0]: filter: unknown "
                  "operator \"like\""},
        ParseCase{"ForEachAfterQuery",
                  R"({"name":"a",)" MANUAL R"(,"steps":[{"op":"query_documents",
                  "params":{"type":"t"}},{"op":"update_document","forEach":"result"}]})",
                  ""},
        ParseCase{"ForEachBeforeQuery",
                  R"({"name":"a",)" MANUAL R"(,"steps":[{"op":"update_document",
                  "params":{"forEach":"result"}},{"op":"query_documents","params":{"type":"t"}}]})",
                  "step 0: invalid workflow definition: no earlier step saves "
                  "its result as \"result\""},
        ParseCase{"ForEachOnNotify",
                  R"({"name":"a",)" MANUAL R"(,"steps":[{"op":"query_documents",
                  "params":{"type":"t"}},{"op":"notify_user","forEach":"result"}]})",
                  "step 1: invalid workflow definition: \"notify_user\" "
                  "cannot repeat over a query"},
        ParseCase{"OptionsNotAList",
                  R"({"name":"a",)" MANUAL R"(,"steps":[{"op":"ask_ai","params":
                  {"options":"yes"}}]})",
                  "step 0: invalid workflow definition: ask_ai options must "
                  "be a list of strings"},
        ParseCase{"BlankOption",
                  R"({"name":"a",)" MANUAL R"(,"steps":[{"op":"ask_ai","params":
                  {"options":["yes"," "]}}]})",
                  "step 0: invalid workflow definition: ask_ai options must "
                  "be non-empty strings"},
        ParseCase{"ChangedInOnlyIf",
                  R"({"name":"a",)" MANUAL R"(,"steps":[{"op":"notify_user",
                  "onlyIf":[{"field":"a"},{"field":"b","op":"changed"}]}]})",
                  "step 0: invalid workflow definition: onlyIf[1]: "
                  "\"changed\" belongs on the trigger, not a step"},
        ParseCase{"UnknownCalcOp",
                  R"({"name":"a",)" MANUAL R"(,"steps":[{"op":"create_document",
                  "params":{"payload":{"x":{"calc":{"op":"median","of":[1]}}}}}]})",
                  "step 0: invalid workflow definition: unknown calc op "
                  "\"median\""},
        ParseCase{"CalcTooDeep",
                  R"({"name":"a",)" MANUAL R"(,"steps":[{"op":"create_document",
                  "params":{"payload":{"x":{"calc":{"op":"add","of":[{"calc":{"op":"add",
                  "of":[{"calc":{"op":"add","of":[{"calc":{"op":"add","of":[
                  {"calc":{"op":"add","of":[1]}}]}}]}}]}}]}}}}}]})",
                  "step 0: invalid workflow definition: calc nested more than "
                  "4 deep; split it into two steps"},
        ParseCase{"CalcWithoutOf",
                  R"({"name":"a",)" MANUAL R"(,"steps":[{"op":"create_document",
                  "params":{"calcs":{"t":{"calc":{"op":"add"}}}}}]})",
                  "step 0: invalid workflow definition: calc \"add\" needs a "
                  "list in \"of\""},
        ParseCase{"QueryWhereOnAnyOp",
                  R"({"name":"a",)" MANUAL R"(,"steps":[{"op":"notify_user",
                  "params":{"where":[{"field":"x","op":"in","value":"a"}]}}]})",
                  "step 0: invalid workflow definition: where[0]: filter: "
                  "\"in\" needs a list of values"}),
    [](const ::testing::TestParamInfo<ParseCase>& i) { return i.param.name; });

// The table above sees only whether parsing succeeds and with what error; here the fields of the
// parsed definition are checked, where a wrong reading would raise no error at all.
TEST(DefinitionTest, ReadsTheStoredFormTolerantly) {
  // The text "false" does not turn a workflow off; the boolean does, and the
  // definition still parses.
  EXPECT_FALSE(
      Def(R"({"name":"a","enabled":"false",)" MANUAL "," STEPS "}").disabled);
  EXPECT_TRUE(
      Def(R"({"name":"a","enabled":false,)" MANUAL "," STEPS "}").disabled);
  // An app event always runs on this device.
  EXPECT_EQ(
      Def(R"({"name":"a","scope":"hosted","trigger":{"kind":"app_opened"},)" STEPS
          "}")
          .scope,
      "local");
  // Step-level keys: null is not copied; the params' own value wins.
  Definition d = Def(R"({"name":"a",)" MANUAL R"(,"steps":[
      {"op":"query_documents","params":{"type":"t","as":"p"}},
      {"op":"notify_user","onlyIf":null},
      {"op":"update_document","forEach":"q","params":{"forEach":"p"}}]})");
  // Contains tells a missing key from a key that holds null, which is the difference at stake: the
  // step says "onlyIf":null and nothing may arrive in params.
  EXPECT_FALSE(d.steps[1].params.Contains("onlyIf"));
  // The step has "q" beside its op and "p" inside params. Only "p" is saved by an earlier step,
  // through "as", so letting the outer key win would also make the definition refer to a result
  // that does not exist.
  EXPECT_EQ(d.steps[2].params.Find("forEach")->as_string(), "p");
  // "changed" rows become the changed fields; the others the where tree.
  Definition u =
      Def(R"({"name":"a","trigger":{"kind":"document_updated","where":[
      {"field":"status","op":"changed"},{"field":"amount","op":"gt","value":5},
      {"field":"title","op":"changed"}]},)" STEPS "}");
  // The order of the rows is kept, although the "amount" row stands between the two.
  EXPECT_EQ(u.trigger.changed, (std::vector<std::string>{"status", "title"}));
  // The next check dereferences the pointer, so the test must stop here if no tree was built.
  ASSERT_NE(u.trigger.where, nullptr);
  // Three rows went in and two were "changed", so the "and" node holds just the "amount"
  // comparison.
  EXPECT_EQ(u.trigger.where->children.size(), 1u);
  // "changed" rows compare two versions of a record as well, yet they leave this flag alone: it
  // speaks of "prev." tokens in the params of steps.
  EXPECT_FALSE(u.uses_prev);
  // The blanks inside the braces do not hide the token from the search.
  EXPECT_TRUE(Def(R"({"name":"a",)" MANUAL R"(,"steps":[{"op":"notify_user",
      "params":{"message":"was {{ prev.payload.status }}"}}]})")
                  .uses_prev);
}

// A record supplies its identity from outside the payload: uuid and app come from the document's
// own fields, and the title stands in when the payload has no name.
TEST(DefinitionTest, RecordsTakeTheirTitleAsNameAndMustBeWorkflows) {
  model::Document doc;
  doc.uuid = "wf-9";
  doc.app_uuid = "app-1";
  doc.type = "design:workflow";
  doc.title = "Welcome";
  // The payload leaves out the name on purpose; with one in place the title would not be consulted
  // and the check on "Welcome" would prove nothing.
  doc.payload = O("{" MANUAL "," STEPS "}");
  auto d = ParseDefinition(&doc);
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(d->name, "Welcome");
  EXPECT_EQ(d->app_uuid, "app-1");
  EXPECT_EQ(d->uuid, "wf-9");
  // Only the type changes between the two calls, so the refusal can have no other cause than the
  // type check.
  doc.type = "task";
  auto bad = ParseDefinition(&doc);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(),
            "invalid workflow definition: document type \"task\" is not "
            "design:workflow");
  // A null document must come back as an ordinary error and not be dereferenced.
  EXPECT_EQ(ParseDefinition(nullptr).error().message(),
            "invalid workflow definition: nil document");
}

// Tokens are compared as written, blanks included, so {{weird.x}} and {{ weird.x }} count as two
// entries, while a second {{weird.x}} adds nothing. The list follows the order of discovery, with
// the trigger's filter searched before the steps.
TEST(DefinitionTest, UnknownTokensAreListedOnceEachAsWritten) {
  Definition d = Def(R"({"name":"a","trigger":{"kind":"manual","filter":
      {"k":"{{ weird.x }}"}},"steps":[
      {"op":"notify_user","params":{"message":"{{weird.x}} {{weird.x}} {{ weird.x }} {{today+3d}} {{calc.total}} {{calc.total.x}} {{calc.other}} {{seq.n}}",
        "calcs":{"total":{"calc":{"op":"add","of":[1]}}}}},
      {"op":"notify_user","params":{"message":"{{query.q.count}} {{Doc.title}}"}}]})");
  // The spaced form comes first because the filter holds it, and its repeat in step 0 is dropped.
  // {{calc.total}} is known since that step defines "total" in calcs, but a further path part or
  // an undefined name is not. {{today+3d}} and {{seq.n}} pass by their roots, and
  // {{query.q.count}} passes although no step saves "q". Roots are case-sensitive, so "Doc" is
  // listed.
  EXPECT_EQ(d.UnknownTokens(),
            (std::vector<std::string>{"{{ weird.x }}", "{{weird.x}}",
                                      "{{calc.total.x}}", "{{calc.other}}",
                                      "{{Doc.title}}"}));
}

// No row sets a scope, so all of them run with the default "local", and the answer comes from the
// rest of the definition: a schedule, a recipient, a hosted-only operation or a "seq" token. A
// recipient made only of blanks counts as none.
TEST(DefinitionTest, NeedsServer) {
  struct Case {
    const char* json;
    bool needs;
  } cases[] = {
      {R"({"name":"a",)" MANUAL "," STEPS "}", false},
      {R"({"name":"a","trigger":{"kind":"scheduled","schedule":"1h"},)" STEPS
       "}",
       true},
      {R"({"name":"a",)" MANUAL
       R"(,"steps":[{"op":"notify_user","params":{"to":"user:x"}}]})",
       true},
      {R"({"name":"a",)" MANUAL
       R"(,"steps":[{"op":"notify_user","params":{"to":"  "}}]})",
       false},
      {R"({"name":"a",)" MANUAL R"(,"steps":[{"op":"call_webhook"}]})", true},
      {R"({"name":"a",)" MANUAL R"(,"steps":[{"op":"create_document","params":
          {"type":"t","title":"INV-{{seq.invoice.pad4}}"}}]})",
       true},
  };
  // The JSON text is printed on failure because the rows have no names.
  for (const Case& c : cases)
    EXPECT_EQ(Def(c.json).NeedsServer(), c.needs) << c.json;
}

// The decision rests on the text of the address alone. That is why "intranet" is reported as not
// private, whatever it might resolve to, and why the test needs no network. An IPv4 address
// wrapped in IPv6 form is judged by the IPv4 address inside it.
TEST(WebhookAddressTest, PrivateHostsAreFoundWithoutLookingNamesUp) {
  struct Case {
    const char* url;
    // The expected host is in lower case, without port or brackets, and is filled only for a
    // private address. For the rest, including text that is not a URL, it is empty.
    const char* host;
    bool priv;
  } cases[] = {
      {"https://LOCALHOST:8080/hook", "localhost", true},
      {"http://api.localhost/x", "api.localhost", true},
      {"http://10.1.2.3/x", "10.1.2.3", true},
      {"http://100.64.1.1/", "100.64.1.1", true},
      {"http://[::ffff:192.168.0.1]:9/", "::ffff:192.168.0.1", true},
      {"http://[fe80::1]/", "fe80::1", true},
      {"http://169.254.1.1/", "169.254.1.1", true},
      {"http://intranet/x", "", false},
      {"https://8.8.8.8/x", "", false},
      {"https://example.com/hook", "", false},
      {"::not a url", "", false},
  };
  for (const Case& c : cases) {
    auto [host, priv] = PrivateWebhookHost(c.url);
    EXPECT_EQ(priv, c.priv) << c.url;
    EXPECT_EQ(host, c.host) << c.url;
  }
  EXPECT_TRUE(PublicWebhookIP("240.0.0.1"));  // reserved, but not private
  // The limited broadcast address is refused even though it lies in the same reserved block as the
  // address accepted above.
  EXPECT_FALSE(PublicWebhookIP("255.255.255.255"));
  EXPECT_FALSE(PublicWebhookIP("::"));
  // fd00::1 is a unique local address, the IPv6 counterpart of the private IPv4 ranges.
  EXPECT_FALSE(PublicWebhookIP("fd00::1"));
  // A zone suffix such as %eth0 does not stop the address from being read.
  EXPECT_TRUE(PublicWebhookIP("2001:db8::1%eth0"));
  // A name is not an IP address, so the answer is false, although the same host is not private in
  // the table above. The two functions are therefore not opposites of each other.
  EXPECT_FALSE(PublicWebhookIP("example.com"));
}

}  // namespace
}  // namespace orvane::workflows
