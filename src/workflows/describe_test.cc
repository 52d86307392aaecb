// Plain-language descriptions: the phrase builders and whole read-backs, as
// tables.
#include "workflows/describe.h"

#include <gtest/gtest.h>

#include "design/application.h"
#include "workflows/test_support.h"

namespace orvane::workflows {
namespace {

using testing_util::Def;
using testing_util::J;

// Checks the wording of workflow read-backs against exact strings, from single labels up to whole
// definitions. ShopBundle builds a small app with its forms, ShopLabels wraps it with a few known
// people and a viewer, and the tests look words up through those labels. The parameterized suites
// then feed tables of tokens, values, conditions and full workflows through the phrase builders,
// Describe and Summary. Since the tables share this one app, a changed label or field here can
// alter the expected text of many rows.
design::BundlePtr ShopBundle(std::string_view customer_label = "Customer") {
  auto b = std::make_shared<design::Bundle>();
  // The customer label is spliced into the JSON unescaped, so it must not contain quotes or
  // backslashes. The purchase_order type has an empty label on purpose of the lookup tests: it
  // must fall back to its name in words.
  auto app = design::ApplicationFromJson(J(
      R"({"name":"Shop","documentTypes":[{"name":"order","label":"Order"},
      {"name":"task","label":"Task"},{"name":"invoice","label":"Invoice"},
      {"name":"customer","label":")" +
      std::string(customer_label) +
      R"("},{"name":"purchase_order","label":""}]})"));
  EXPECT_TRUE(app.has_value()) << app.error().message();
  b->app = *app;
  // Parses one form and files it under its own document type, so a second form for the same type
  // would replace the first.
  auto form = [&](std::string_view text) {
    auto f = design::FormFromJson(J(text));
    EXPECT_TRUE(f.has_value()) << (f ? "" : f.error().message());
    b->forms[f->document_type] = *f;
  };
  // Several fields exist for one kind of phrase each: "bare" is an option without a label,
  // follow_up is a field without one, "Is it ok?" is a label that reads as a question, and
  // customer and assignee lead to another record and to a person. Removing one breaks the rows
  // that rest on it.
  form(R"({"documentType":"order","fields":[
      {"name":"status","label":"Status","type":"select","options":[
        {"value":"open","label":"Open"},{"value":"done","label":"Done"},{"value":"bare"}]},
      {"name":"amount","label":"Amount","type":"number"},
      {"name":"due","label":"Due","type":"date"},
      {"name":"paid","label":"Paid","type":"checkbox"},
      {"name":"notes","label":"Notes","type":"textarea"},
      {"name":"customer","label":"Customer","type":"reference","reference":{"targetType":"customer"}},
      {"name":"assignee","label":"Assignee","type":"person"},
      {"name":"email","label":"Email","type":"email"},
      {"name":"ok","label":"Is it ok?","type":"text"},
      {"name":"decision","label":"Decision","type":"text"},
      {"name":"follow_up","type":"text"}]})");
  form(
      R"({"documentType":"customer","fields":[{"name":"name","label":"Name","type":"text"}]})");
  // The field "note" must stay unique to the task form. A lookup with no document type finds its
  // label because just one form has it; the order form's similar field is "notes", which is a
  // different name.
  form(
      R"({"documentType":"task","fields":[{"name":"due","label":"Due","type":"date"},
      {"name":"note","label":"Note","type":"text"}]})");
  // Invoice repeats status and due from the order form, so searches over invoices can be phrased
  // with the labels of the type searched rather than the trigger's type.
  form(R"({"documentType":"invoice","fields":[
      {"name":"status","label":"Status","type":"select","options":[{"value":"open","label":"Open"}]},
      {"name":"due","label":"Due","type":"date"}]})");
  return b;
}

// Labels for the shop app as seen by user:me. The argument lets a test give the customer type a
// label that differs from the label of the order field pointing at it, which changes how a
// reference is worded.
Labels ShopLabels(std::string_view customer_label = "Customer") {
  Labels l = BundleLabels(ShopBundle(customer_label),
                          [](std::string_view id) -> std::string {
                            // Stands for a directory that knows one person and one group. The
                            // empty string means an unknown id, which the labels turn into
                            // "someone", as user:zed and group:g2 show below.
                            if (id == "user:ann") return "Ann";
                            if (id == "group:g1") return "Sales";
                            return "";
                          });
  // The viewer is not in the lookup above, so "you" in an expected text can only come from this
  // setting.
  l.viewer = "user:me";
  return l;
}

// Walks the fallbacks from the best source to the weakest: a label from the app or form, then
// fixed words for built-in fields such as createdAt, then the raw name with its separators turned
// into spaces.
TEST(LabelsTest, LookupsFallBackToHumanizedNames) {
  Labels l = ShopLabels();
  EXPECT_EQ(l.Typ("purchase_order"), "purchase order");
  // Unlike purchase_order, which is listed with an empty label, stock_item is absent from the app
  // altogether. Both must end in the same kind of wording.
  EXPECT_EQ(l.Typ("stock_item"), "stock item");
  EXPECT_EQ(l.Typ("order"), "Order");
  EXPECT_EQ(l.Field("order", "title"), "the title");
  EXPECT_EQ(l.Field("order", "createdAt"), "Created");
  EXPECT_EQ(l.Field("order", "updatedAt"), "Last updated");
  EXPECT_EQ(l.Field("order", "follow_up"), "follow up");
  EXPECT_EQ(l.Field("", "note"), "Note");  // the one form that has it
  EXPECT_EQ(l.Option("order", "status", J(R"("done")")), "Done");
  // An option without a label reads as its value, and a field without options, such as amount,
  // reads as the value's own text.
  EXPECT_EQ(l.Option("order", "status", J(R"("bare")")), "bare");
  EXPECT_EQ(l.Option("order", "amount", J("3")), "3");
  // The viewer is recognised first and reads "you"; other ids go through the lookup, and an id it
  // does not know must not leak into the text.
  EXPECT_EQ(l.Option("order", "assignee", J(R"("user:me")")), "you");
  EXPECT_EQ(l.Option("order", "assignee", J(R"("user:ann")")), "Ann");
  EXPECT_EQ(l.Option("order", "assignee", J(R"("user:zed")")), "someone");
  EXPECT_EQ(l.Option("order", "assignee", J(R"("group:g2")")), "someone");
  // No bundle at all must still work: names are put into words, and people are still looked up.
  Labels bare = BundleLabels(
      nullptr, [](std::string_view) { return std::string("Ann"); });
  EXPECT_EQ(bare.Field("order", "due_date"), "due date");
  EXPECT_EQ(bare.Person("user:me"), "Ann");  // no viewer, nobody is "you"
  // Underscores and hyphens both become spaces, but capitals are left alone, so a camel case name
  // is not split.
  EXPECT_EQ(Humanize("follow-up_date"), "follow up date");
  EXPECT_EQ(Humanize("dueDate"), "dueDate");
}

// One table row for both phrase suites. In the token suite the input may carry a prefix that
// selects the set-up or the builder; in the condition suite it is a condition row in JSON.
struct PhraseCase {
  const char* name;
  const char* input;  // a token path, or a JSON value for "value:" cases
  const char* want;
};

// GoogleTest finds this overload through the argument's namespace and uses it to print the
// parameter. Without it a failing row would be shown as raw bytes instead of its name.
void PrintTo(const PhraseCase& c, std::ostream* os) { *os << c.name; }

class TokenPhrases : public ::testing::TestWithParam<PhraseCase> {};

// The row's name and its input prefix both steer the set-up, so renaming a row can change what it
// tests. A name starting with "Client" gives the customer type that label; every other name keeps
// "Customer".
TEST_P(TokenPhrases, ReadAsNouns) {
  Labels l = ShopLabels(std::string_view(GetParam().name).starts_with("Client")
                            ? "Client"
                            : "Customer");
  // Two known searches are the default, which forces a phrase to say which search it means. The
  // types let fields of the found records be looked up as order fields.
  l.search_names = {"open", "late_count"};
  l.search_types = {{"open", "order"}, {"late_count", "order"}};
  std::string_view in = GetParam().input;
  // Drops to a single search, where its name is no longer needed: query.open.count reads "how many
  // were found" here but "how many open were found" with two. The prefix is cut before the next
  // check, so "one:" could also stand in front of "value:".
  if (in.starts_with("one:")) {
    l.search_names = {"open"};
    in.remove_prefix(4);
  }
  std::string got;
  if (in.starts_with("value:")) {
    // The 6 skips "value:". The value is described as if it were meant for the order's status
    // field, which is why "done" comes out as the option label "Done".
    got = DescribeValue(J(in.substr(6)), "order", "status", l);
  } else {
    got = DescribeTokenPath(in, "order", l);
  }
  EXPECT_EQ(got, GetParam().want);
}

// Rows that look alike pin down a choice. doc.customer.title reads "the Customer's title" when
// type and field share a label, but "the title of the Client in Customer" when they differ. A lone
// {{doc.due}} says whose field it is, while with +1d it reads "1 day after Due". Both percent rows
// give "10% of (1 + 2)", since the plain number is taken as the rate whichever side it is on. A
// nested calculation keeps its brackets, and an unknown operation is read by its name.
INSTANTIATE_TEST_SUITE_P(
    Phrases, TokenPhrases,
    ::testing::Values(
        PhraseCase{"Field", "doc.status", "Status"},
        PhraseCase{"PayloadField", "doc.payload.status", "Status"},
        PhraseCase{"Previous", "prev.status", "the previous Status"},
        PhraseCase{"Link", "doc.link", "a link to the record"},
        PhraseCase{"Uuid", "doc.uuid", "this record"},
        PhraseCase{"Title", "doc.title", "the record's title"},
        PhraseCase{"DocAlone", "doc", "doc"},
        PhraseCase{"ActorEmail", "actor.email",
                   "the email address of whoever made the change"},
        PhraseCase{"Owner", "owner", "the app owner"},
        PhraseCase{"OwnerMembers", "owner.members",
                   "everyone in the app owner"},
        PhraseCase{"Today", "today", "today's date"},
        PhraseCase{"Seq", "seq.invoice.pad4", "the next number"},
        PhraseCase{"Ai", "ai.answer", "the AI's answer"},
        PhraseCase{"CountOfOnlySearch", "one:query.open.count",
                   "how many were found"},
        PhraseCase{"CountOfTwoSearches", "query.open.count",
                   "how many open were found"},
        PhraseCase{"SumOfTwoSearches", "query.open.sum.amount",
                   "the total open amount"},
        PhraseCase{"FirstPayload", "query.x.first.payload.amount",
                   "the Amount of the first one found"},
        PhraseCase{"FirstField", "query.x.first.amount",
                   "the Amount of the first one found"},
        PhraseCase{
            "FirstQuestion", "one:query.open.first.ok",
            "the answer to \u201cIs it ok?\u201d on the first one found"},
        PhraseCase{"LinesWith", "one:query.open.lines.due.amount",
                   "the ones found, with due, amount"},
        PhraseCase{"Emails", "one:query.open.emails.assignee",
                   "everyone in assignee across the ones found"},
        PhraseCase{"UnknownRoot", "foo_bar", "foo bar"},
        PhraseCase{"OffsetToday", "today+3d", "3 days after today's date"},
        PhraseCase{"OffsetNow", "now-1h", "1 hour before the time"},
        PhraseCase{"OffsetField", "doc.due+2mo", "2 months after Due"},
        PhraseCase{"OffsetLeadingZero", "today+01d",
                   "01 days after today's date"},
        PhraseCase{"ReferenceName", "doc.customer.name", "the Customer's Name"},
        PhraseCase{"ReferenceLink", "doc.customer.link",
                   "a link to the Customer record"},
        PhraseCase{"ReferenceTitleSameLabel", "doc.customer.title",
                   "the Customer's title"},
        PhraseCase{"ClientReferenceTitle", "doc.customer.title",
                   "the title of the Client in Customer"},
        PhraseCase{"PersonEmail", "doc.assignee.email",
                   "the person in Assignee"},
        PhraseCase{"PersonName", "doc.assignee.name",
                   "the name of the person in Assignee"},
        PhraseCase{"ValueOfField", R"(value:"{{doc.due}}")",
                   "\u2039this record\u2019s Due\u203a"},
        PhraseCase{"ValueWithOffset", R"(value:"{{doc.due+1d}}")",
                   "\u20391 day after Due\u203a"},
        PhraseCase{"ValueInText", R"(value:"Hello {{actor.name}}")",
                   "Hello \u2039the name of whoever made the change\u203a"},
        PhraseCase{"ValueOption", R"(value:"done")", "Done"},
        PhraseCase{"ValueViewer", R"(value:"user:me")", "you"},
        PhraseCase{"CalcAdd",
                   R"(value:{"calc":{"op":"add","of":["{{doc.amount}}",10]}})",
                   "\u2039Amount\u203a + 10"},
        PhraseCase{
            "CalcPercentFirst",
            R"(value:{"calc":{"op":"percent","of":[10,{"calc":{"op":"add","of":[1,2]}}]}})",
            "10% of (1 + 2)"},
        PhraseCase{
            "CalcPercentSwapped",
            R"(value:{"calc":{"op":"percent","of":[{"calc":{"op":"add","of":[1,2]}},10]}})",
            "10% of (1 + 2)"},
        PhraseCase{
            "CalcRound",
            R"(value:{"calc":{"op":"round","of":[{"calc":{"op":"divide","of":[1,3]}}],"decimals":2}})",
            "(1 \u00f7 3) rounded to 2 decimal places"},
        PhraseCase{"CalcMaxThree",
                   R"(value:{"calc":{"op":"max","of":[1,2,3]}})",
                   "the largest of 1, 2 and 3"},
        PhraseCase{"CalcMaxTwo", R"(value:{"calc":{"op":"max","of":[1,2]}})",
                   "the larger of 1 and 2"},
        PhraseCase{
            "CalcDays",
            R"(value:{"calc":{"op":"days_between","of":["{{today}}","{{doc.due}}"]}})",
            "the number of days between \u2039today's date\u203a and "
            "\u2039Due\u203a"},
        PhraseCase{"CalcUnknown",
                   R"(value:{"calc":{"op":"median","of":[1,2]}})",
                   "median of 1 and 2"}),
    [](const ::testing::TestParamInfo<PhraseCase>& i) { return i.param.name; });

class ConditionPhrases : public ::testing::TestWithParam<PhraseCase> {};

// Each row goes through the real filter parser first, so the test covers the clause for a parsed
// condition on an order and not one put together by hand.
TEST_P(ConditionPhrases, ReadAsClauses) {
  Labels l = ShopLabels();
  // Names starting with "Two" get a second search. With one, a count above zero reads "the search
  // found something"; with two, late_count must be named, as in "the late search found nothing".
  if (std::string_view(GetParam().name).starts_with("Two")) {
    l.search_names = {"late_count", "open"};
  } else {
    l.search_names = {"late_count"};
  }
  const json::Value row = J(GetParam().input);
  auto f = design::FilterFromJson(row);
  // Must stop the test on failure, because the next line dereferences the result.
  ASSERT_TRUE(f.has_value());
  // A copy, since the value is replaced below and the parsed filter is left as it was.
  design::Filter c = **f;
  // Rows keep their numbers' exact text, as the engine reads them.
  if (const json::Value* v = row.Find("value")) c.value = *v;
  EXPECT_EQ(ConditionText("order", c, l), GetParam().want);
}

// The same operator is worded by the field's type: gte gives "on or after" for the date field due
// and "at least" for the number field amount. For a checkbox, neq true reads "is not ticked". A
// search count compares with zero whether it is written as 0 or "0". An operator without a rule,
// such as "like", is put between label and value as it stands.
INSTANTIATE_TEST_SUITE_P(
    Phrases, ConditionPhrases,
    ::testing::Values(
        PhraseCase{"Ticked", R"({"field":"paid","op":"eq","value":true})",
                   "Paid is ticked"},
        PhraseCase{"NotTicked", R"({"field":"paid","op":"neq","value":true})",
                   "Paid is not ticked"},
        PhraseCase{"DateOnOrAfter",
                   R"({"field":"due","op":"gte","value":"{{today}}"})",
                   "Due is on or after \u2039today's date\u203a"},
        PhraseCase{"NumberAtLeast",
                   R"({"field":"amount","op":"gte","value":5})",
                   "Amount is at least 5"},
        PhraseCase{"OneOf",
                   R"({"field":"status","op":"in","value":["open","done"]})",
                   "Status is one of Open or Done"},
        PhraseCase{"ActorOther",
                   R"({"field":"_actor","op":"neq","value":"user:me"})",
                   "the change was made by someone other than you"},
        PhraseCase{"SearchFoundSomething",
                   R"({"field":"query.late_count.count","op":"gt","value":0})",
                   "the search found something"},
        PhraseCase{
            "TwoSearchesFoundNothing",
            R"({"field":"query.late_count.count","op":"eq","value":"0"})",
            "the late search found nothing"},
        PhraseCase{"Within",
                   R"({"field":"due","op":"within","value":"last_7_days"})",
                   "Due is in the last 7 days"},
        PhraseCase{"Anniversary",
                   R"({"field":"due","op":"anniversary","value":"this_month"})",
                   "Due falls this month, any year"},
        PhraseCase{"Empty", R"({"field":"notes","op":"empty"})",
                   "Notes is empty"},
        PhraseCase{"FilledIn", R"({"field":"notes","op":"not_empty"})",
                   "Notes is filled in"},
        PhraseCase{"UnknownOp", R"({"field":"notes","op":"like","value":"x"})",
                   "Notes like x"},
        PhraseCase{
            "TokenField",
            R"({"field":"query.late_count.sum.amount","op":"gt","value":100})",
            "the total amount is more than 100"}),
    [](const ::testing::TestParamInfo<PhraseCase>& i) { return i.param.name; });

// Tests the small builders on their own, so that a fault in one shows here and not just as a long
// mismatch in a full read-back.
TEST(WordsTest, ArticlesListsAndSearchNames) {
  EXPECT_EQ(Article(""), "a record");
  EXPECT_EQ(Article("Invoice"), "an Invoice");
  EXPECT_EQ(Article("Task"), "a Task");
  EXPECT_EQ(Article("user"), "an user");
  // There is no comma before the conjunction, and an empty list gives an empty string, which
  // Describe relies on to leave out the condition line.
  EXPECT_EQ(JoinWords({"A", "B", "C"}, "and"), "A, B and C");
  EXPECT_EQ(JoinWords({"A", "B"}, "or"), "A or B");
  EXPECT_EQ(JoinWords({}, "and"), "");
  // The ending _count is dropped and _prev moves to the front as "previous". A name with neither
  // ending is kept.
  EXPECT_EQ(SearchNameWords("open_tasks_count"), "open tasks");
  EXPECT_EQ(SearchNameWords("orders_prev"), "previous orders");
  EXPECT_EQ(SearchNameWords("total"), "total");
  // A question is known by its question mark or by its opening word with more words after it; "Is"
  // alone is a plain label.
  EXPECT_TRUE(IsQuestionLabel("Is it ok"));
  EXPECT_TRUE(IsQuestionLabel("Ready?"));
  EXPECT_FALSE(IsQuestionLabel("Is"));
  // The word "every" is not part of the result; the trigger sentence adds it. 24h and 168h hit the
  // single units, 48h divides into days, 90m into minutes, and 90s into none of them, so it falls
  // through to the compact form.
  EXPECT_EQ(HumanDuration("24h"), "day");
  EXPECT_EQ(HumanDuration("168h"), "week");
  EXPECT_EQ(HumanDuration("48h"), "2 days");
  EXPECT_EQ(HumanDuration("90m"), "90 minutes");
  EXPECT_EQ(HumanDuration("90s"), "1m30s");
  EXPECT_EQ(HumanDuration("soon"), "soon");
}

// A full workflow in JSON and its whole expected read-back, so one row checks line order, kinds,
// details and the summary together.
struct DescribeCase {
  const char* name;
  const char* json;
  // The lines as "kind: text | sub", joined with line feeds, then the summary
  // after a blank line.
  const char* want;
};

void PrintTo(const DescribeCase& c, std::ostream* os) { *os << c.name; }

class Descriptions : public ::testing::TestWithParam<DescribeCase> {};

// Flattens the lines into one string, which makes a failure show the complete text and not just
// the first line that differs.
TEST_P(Descriptions, ReadBack) {
  Labels l = ShopLabels();
  // The name's ending switches the labels to a web browser. That changes the wording for
  // app_opened and for a workflow that is not hosted, so such rows need the ending "InBrowser".
  l.web_browser = std::string_view(GetParam().name).ends_with("InBrowser");
  Definition d = Def(GetParam().json);
  std::string got;
  for (const Line& line : Describe(&d, l)) {
    got += line.kind + ": " + line.text;
    // Mirrors the rule that an empty detail is left out, so a row without " | " also proves that
    // the detail was empty.
    if (!line.sub.empty()) got += " | " + line.sub;
    got += "\n";
  }
  // Every line already ends in a line feed, so this one makes the blank line before the summary.
  got += "\n" + Summary(&d, l);
  EXPECT_EQ(got, GetParam().want);
}

// Joins neighbouring string literals at compile time, so both arguments must be literals and not
// variables. It has no place for a scope, which is why the hosted row spells out its whole JSON.
#define W(trigger, steps) \
  R"({"name":"w","trigger":)" trigger R"(,"steps":)" steps "}"

// BecomesDone has one eq condition, so it is folded into the trigger and no only_if line follows;
// NotDoneCondition uses neq, which cannot be folded, and gets both the general sentence and the
// line. In ChangedFields the two "changed" rows become the named fields, leaving just the amount
// for only_if. HostedScheduledTwoAI turns 48h into "2 days" and counts two AI steps, while its
// summary takes the first one without its detail. Rows with nothing but searches are summed up by
// the trigger.
INSTANTIATE_TEST_SUITE_P(
    Workflows, Descriptions,
    ::testing::Values(
        DescribeCase{
            "NotifyOnCreate",
            W(R"({"kind":"document_created","documentType":"order"})",
              R"([{"op":"notify_user","params":{"message":"New {{doc.title}}"}}])"),
            "when: an Order is created\n"
            "then: show a notification to whoever is in the app | New "
            "\u2039the record's title\u203a\n"
            "runs_on: this device | No AI is used on each run.\n"
            "\nAn Order is created, show a notification to whoever is in the "
            "app"},
        DescribeCase{
            "NotifyOnCreateInBrowser",
            W(R"({"kind":"app_opened"})", R"([{"op":"notify_user"}])"),
            "when: the desktop app is opened\n"
            "then: show a notification to whoever is in the app\n"
            "runs_on: the desktop app only \u2014 not this web browser | No AI "
            "is used on each run.\n"
            "\nThe desktop app is opened, show a notification to whoever is in "
            "the app"},
        DescribeCase{
            "HostedScheduledTwoAI",
            R"({"name":"w","scope":"hosted","trigger":{"kind":"scheduled","schedule":"48h"},
            "steps":[{"op":"ask_ai","params":{"prompt":"first line\nsecond","options":["yes","no"],
            "field":"decision"}},{"op":"ask_ai","params":{"prompt":"x"}}]})",
            "when: every 2 days\n"
            "uses_ai: ask AI: first line \u2026 | it must answer one of yes or "
            "no \u00b7 the answer is saved in Decision\n"
            "uses_ai: ask AI: x\n"
            "runs_on: the server \u2014 it runs even when your computer is off "
            "| Uses AI 2 times on each run.\n"
            "\nEvery 2 days, ask AI: first line \u2026"},
        DescribeCase{
            "BecomesDone",
            W(R"({"kind":"document_updated","documentType":"order","onlyOnEnter":true,
              "filter":{"status":"done"}})",
              R"([{"op":"update_document","params":{"set":{"paid":true,"notes":""}}}])"),
            "when: an Order's Status becomes Done\n"
            "then: on this record, clear Notes and tick Paid\n"
            "runs_on: this device | No AI is used on each run.\n"
            "\nAn Order's Status becomes Done, on this record, clear Notes and "
            "tick Paid"},
        DescribeCase{
            "NotDoneCondition",
            W(R"({"kind":"document_updated","documentType":"order","onlyOnEnter":true,
              "where":[{"field":"status","op":"neq","value":"done"}]})",
              R"([{"op":"update_document","params":{}}])"),
            "when: an Order is changed and the condition has just become true\n"
            "only_if: Status is not Done\n"
            "then: on this record, change nothing\n"
            "runs_on: this device | No AI is used on each run.\n"
            "\nAn Order is changed and the condition has just become true, on "
            "this record, change nothing"},
        DescribeCase{
            "ChangedFields",
            W(R"({"kind":"document_updated","documentType":"order","where":[
              {"field":"status","op":"changed"},{"field":"amount","op":"changed"},
              {"field":"amount","op":"gt","value":100}]})",
              R"([{"op":"query_documents","params":{"type":"invoice","filter":{"status":"open"},
              "sort":[{"field":"due"}],"limit":1}}])"),
            "when: an Order's Status or Amount changes\n"
            "only_if: Amount is more than 100\n"
            "find: Invoices where Status is Open (the earliest one by Due)\n"
            "runs_on: this device | No AI is used on each run.\n"
            "\nAn Order's Status or Amount changes"},
        DescribeCase{
            "ScheduledTrashAndSearches",
            W(R"({"kind":"scheduled","repeat":{"every":"week","on":"monday","at":"17:30",
              "tz":"Europe/Paris"}})",
              R"([{"op":"query_documents","params":{"type":"invoice","limit":3,
              "without":{"type":"payment"}}},
              {"op":"update_document","params":{"delete":true}}])"),
            "when: every Monday at 5:30 pm (Europe/Paris)\n"
            "find: Invoices with no payment (the 3 most recently updated)\n"
            "then: move each record to the trash\n"
            "runs_on: this device | No AI is used on each run.\n"
            "\nEvery Monday at 5:30 pm (Europe/Paris), move each record to the "
            "trash"},
        DescribeCase{
            "CreateTaskWithFields",
            W(R"({"kind":"manual","documentType":"order"})",
              R"([{"op":"create_document","params":{"type":"task","title":"Call {{doc.payload.customer}}",
              "payload":{"due":"{{today+2d}}","note":"Ring back","status":"open"}}}])"),
            "when: someone presses its button on an Order\n"
            "then: create a Task | Title: Call \u2039Customer\u203a \u00b7 "
            "Due: "
            "\u20392 days after today's date\u203a \u00b7 Note: Ring back "
            "\u00b7 status: Open\n"
            "runs_on: this device | No AI is used on each run.\n"
            "\nSomeone presses its button on an Order, create a Task"},
        DescribeCase{
            "FanOutWithCondition",
            W(R"({"kind":"manual"})",
              R"([{"op":"query_documents","params":{"type":"invoice","as":"late"}},
              {"op":"update_document","forEach":"late","onlyIf":[{"field":"status","value":"open"}],
              "params":{"doc":"{{doc.uuid}}","set":{"status":"open"}}}])"),
            "when: someone runs it\n"
            "find: Invoices\n"
            "then: only if Status is Open, for each one found, set Status to "
            "Open\n"
            "runs_on: this device | No AI is used on each run.\n"
            "\nSomeone runs it, only if Status is Open, for each one found, "
            "set "
            "Status to Open"},
        DescribeCase{
            "Emails",
            W(R"({"kind":"document_created","documentType":"order"})",
              R"([{"op":"query_documents","params":{"type":"invoice","as":"late"}},
              {"op":"send_email","params":{"to":"{{actor.email}}","subject":"Late {{doc.title}}",
              "body":"Hi Ann,\nPlease look at these:\n{{query.late.lines.due}} are late\n{{doc.link}}"}},
              {"op":"send_email","params":{"to":"{{doc.payload.email}}","body":"Here is the list:\n{{query.late.lines.due}}"}},
              {"op":"send_email","params":{"to":"  "}},
              {"op":"notify_user","params":{"to":"group:g1"}},
              {"op":"notify_user","params":{"to":"user:me"}},
              {"op":"call_webhook","params":{"url":"https://hooks.example.com:8443/x/y"}},
              {"op":"call_webhook","params":{"url":"{{doc.payload.url}}"}}])"),
            "when: an Order is created\n"
            "find: Invoices\n"
            "then: send an email to whoever made the change | Subject: Late "
            "\u2039the record's title\u203a \u00b7 Body: \u2039the ones found, "
            "with due\u203a are late \u2026 \u00b7 with a link to the record\n"
            "then: send an email to the address in Email | Body: Here is the "
            "list: \u2026\n"
            "then: send an email to nobody (no address)\n"
            "then: show a notification to everyone in Sales\n"
            "then: show a notification to you\n"
            "then: send the details to hooks.example.com:8443\n"
            "then: send the details to {{doc.payload.url}}\n"
            "runs_on: this device | No AI is used on each run.\n"
            "\nAn Order is created, send an email to whoever made the change"},
        DescribeCase{
            "OnlySearches",
            W(R"({"kind":"document_created"})",
              R"([{"op":"query_documents","params":{"type":"task","sort":[{"field":"due","desc":true}],"limit":5}}])"),
            "when: a record is created\n"
            "find: Tasks (the 5 latest by Due)\n"
            "runs_on: this device | No AI is used on each run.\n"
            "\nA record is created"}),
    [](const ::testing::TestParamInfo<DescribeCase>& i) {
      // GoogleTest builds the test's name from this, so row names must be unique and hold just
      // letters, digits and underscores.
      return i.param.name;
    });

// Covers the two ends that no table row reaches: a step whose operation has no wording rule, and
// no definition at all.
TEST(DescribeTest, UnknownOpsAndNoDefinition) {
  auto d = ParsePayload(
      "x",
      testing_util::O(
          R"({"name":"w","trigger":{"kind":"manual"},"steps":[{"op":"archive"}]})"));
  ASSERT_TRUE(d.has_value());
  // Called directly with empty parameters and no trigger type. An unknown operation still counts
  // as an action, so its kind is "then" and Summary would pick it up.
  Line line = DescribeStep(*d, "archive", {}, "", ShopLabels());
  EXPECT_EQ(line.kind, "then");
  EXPECT_EQ(line.text, "archive");
  EXPECT_EQ(line.sub, "");
  // A null definition gives no lines, not even the closing one on where it runs, and the summary
  // built from them is therefore empty.
  EXPECT_TRUE(Describe(nullptr, {}).empty());
  EXPECT_EQ(Summary(nullptr, {}), "");
}

}  // namespace
}  // namespace orvane::workflows
