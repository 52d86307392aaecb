// The offline rule backend: each kind of sentence it knows, with and without
// an app context, and the help reply for everything else.
#include "assistant/rule.h"

#include <gtest/gtest.h>

#include "assistant/prompt.h"
#include "assistant/test_support.h"
#include "assistant/wire.h"

namespace orvane::assistant {
namespace {

using testing::JobsContext;

// Runs one sentence through a new backend and hands back the raw reply for comparison.
// with_context picks between the prompt built from the JobsContext fixture and the bare text
// "plain", which has no app-context block, so the rules must manage without stored types or forms.
// A conversation given in turns is used as it stands and message is then ignored.
std::string Answer(std::string_view message, bool with_context = true,
                   std::vector<Turn> turns = {}) {
  RuleBackend rule;
  const std::string system =
      with_context ? ProposeSystemPrompt(JobsContext()) : std::string("plain");
  if (turns.empty()) turns = {Turn{"user", std::string(message)}};
  auto got = rule.Complete(base::CancelToken(), system, turns);
  // EXPECT, not ASSERT: the ASSERT macros return without a value, so they don't compile in a
  // function that returns a string. A failed call is recorded here and then gives the empty
  // string.
  EXPECT_TRUE(got.has_value());
  return got ? *got : std::string();
}

TEST(RuleTest, WordHelpers) {
  EXPECT_EQ(rule::Slugify("  Due Date! "), "due_date");
  // Lowercasing reaches beyond ASCII (Ü becomes ü), the two spaces collapse into one underscore,
  // and the dashes at both ends leave none behind.
  EXPECT_EQ(rule::Slugify("--Ünïcode  words--"), "ünïcode_words");
  // "ies" turns into "y" and the capital survives, so the result can still serve as a label.
  EXPECT_EQ(rule::Singular("Companies"), "Company");
  EXPECT_EQ(rule::Singular("boxes"), "box");
  // Three words that must come back whole: "status" and "class" end in an s that is no plural, and
  // "staff" has none.
  EXPECT_EQ(rule::Singular("status"), "status");
  EXPECT_EQ(rule::Singular("class"), "class");
  EXPECT_EQ(rule::Singular("staff"), "staff");
  EXPECT_EQ(rule::TitleCase("due  date"), "Due Date");
  // Commas, "and" and "&" all separate items, and the spaces around each item are dropped.
  EXPECT_EQ(
      rule::SplitList("customers, contacts and tasks & notes"),
      (std::vector<std::string>{"customers", "contacts", "tasks", "notes"}));
  // "due" outranks "amount" here: words that could suggest two types need a fixed winner.
  EXPECT_EQ(rule::InferFieldType("due amount").first, "date");
  EXPECT_EQ(rule::InferFieldType("is paid").first, "checkbox");
  // Only a select brings options along; the Status case in KnownSentences writes three of them out
  // in full.
  EXPECT_EQ(rule::InferFieldType("order status").second.size(), 3u);
  // A word that suggests nothing falls back to plain text.
  EXPECT_EQ(rule::InferFieldType("colour").first, "text");
}

// Compares whole replies, so key order, labels and punctuation are all pinned; changing any
// wording in the backend means changing the matching string here.
TEST(RuleTest, KnownSentences) {
  struct Case {
    std::string name;
    std::string message;
    bool context;
    std::string expect;  // the compact JSON answer
  };
  // The pairs show what the context changes. Adding a field works without one: "Orders." is
  // reduced to "order" by the words alone. Requiring a field needs the stored form, so contacts
  // with a context reports a missing phone field, while contacts without one reports a missing
  // form. An added field takes its label from the sentence ("Due Date"), a required one keeps the
  // stored label ("Due date"). A grouping gives a board named task_by_status, a filter alone gives
  // a table named contact_view. The hide reply carries warnings but no operations, so there is
  // nothing to apply.
  const std::vector<Case> cases =
      {
          {"add a field", "add a due date field to tasks", true,
           R"j({"message":"I can add an optional Due Date field (date) to task documents.","proposal":{"summary":"Add Due Date field to task","bullets":["Add a Due Date field to the task form","Field type: date","Make it optional"],"operations":[{"op":"add_field","params":{"documentType":"task","field":{"name":"due_date","label":"Due Date","type":"date"}}}]}})j"},
          {"add a field without context",
           "please add a Status field on the Orders.", false,
           R"j({"message":"I can add an optional Status field (select) to order documents.","proposal":{"summary":"Add Status field to order","bullets":["Add a Status field to the order form","Field type: select","Make it optional"],"operations":[{"op":"add_field","params":{"documentType":"order","field":{"name":"status","label":"Status","type":"select","options":[{"value":"open","label":"Open"},{"value":"in_progress","label":"In Progress"},{"value":"done","label":"Done"}]}}}]}})j"},
          {"require a field", "require the due date on tasks", true,
           R"j({"message":"I can make the Due date field required on task documents.","proposal":{"summary":"Require Due date on task","bullets":["Make the Due date field required on the task form","New and edited documents must fill it in; existing documents are untouched"],"operations":[{"op":"update_field","params":{"documentType":"task","name":"due_date","field":{"name":"due_date","label":"Due date","type":"date","required":true}}}]}})j"},
          {"require a field the form lacks",
           "make the phone field required on contacts", true,
           R"j({"message":"The contact form has no \"phone\" field. Add it first (\"add a phone field to contacts\") or tell me which field to require."})j"},
          {"require without a form", "require the phone on contacts", false,
           R"j({"message":"I couldn't find a form for \"contact\", so I can't make \"phone\" required. Which document type did you mean?"})j"},
          {"a board grouped by status",
           "create a view of tasks grouped by status", true,
           R"j({"message":"I can create a board view of task documents.","proposal":{"summary":"Create board view \"task_by_status\"","bullets":["Create a board view named \"task_by_status\" for task documents","Group it by status"],"operations":[{"op":"add_view","params":{"view":{"name":"task_by_status","documentType":"task","displayMode":"board","groupBy":{"field":"status"},"columns":[{"field":"name","label":"Name"},{"field":"status","label":"Status"},{"field":"due_date","label":"Due date"},{"field":"amount","label":"Amount"}]}}}]}})j"},
          {"a filtered table", "create a view of contacts where name is Acme",
           true,
           R"j({"message":"I can create a table view of contact documents.","proposal":{"summary":"Create table view \"contact_view\"","bullets":["Create a table view named \"contact_view\" for contact documents","Show only documents where name is \"Acme\""],"operations":[{"op":"add_view","params":{"view":{"name":"contact_view","documentType":"contact","filter":{"kind":"condition","field":"name","op":"eq","value":"Acme"},"columns":[{"field":"name","label":"Name"},{"field":"email","label":"Email"}]}}}]}})j"},
          {"hide", "hide salaries from editors", true,
           R"j({"message":"Hiding salaries from editors changes document security (who can read them), which I don't change automatically. Set who can read records in this app's Settings — under Roles and Default document access — or share individual records. Nothing is changed until you do.","proposal":{"summary":"Restrict who can read salaries (change this in Settings)","bullets":["Would limit who can read salaries","Editors would lose read access"],"securityImpact":"Documents matching \"salaries\" would no longer be readable by editors.","warnings":["Security-sensitive: this changes who can see documents. Nothing is applied automatically — set it in the app's Settings."]}})j"},
          {"help",
           "what is the weather", true, R"j({"message":"I can add fields (\"add a due date field to tasks\"), require fields, create views (\"create a view of tasks grouped by status\"), restrict access when you ask explicitly, or create a whole app (\"create a CRM app with customers, contacts and tasks\"). What would you like to change?"})j"},
      };
  for (const Case& c : cases) {
    // EXPECT lets the loop go on after a mismatch, so one run reports every failing sentence by
    // its name.
    EXPECT_EQ(Answer(c.message, c.context), c.expect) << c.name;
  }
}

TEST(RuleTest, BoardNamesAvoidExistingViews) {
  AssistantContext ctx = JobsContext();
  RuleBackend rule;
  // The fixture has no view named task_board yet; a board of tasks without a
  // grouping takes the first select field.
  auto got = rule.Complete(base::CancelToken(), ProposeSystemPrompt(ctx),
                           {Turn{"user", "create a board of tasks"}});
  // Must stop the test on failure, since the next check dereferences the result.
  ASSERT_TRUE(got.has_value());
  EXPECT_NE(got->find(R"j("name":"task_by_status")j"), std::string::npos)
      << *got;
  // A block holding views alone, with no document types or forms. "tasks" must therefore resolve
  // through its singular, and the default name task_view is already taken, which forces the
  // suffix: the new view becomes task_view_2.
  const std::string prompt =
      "<app-context>\n{\"views\":[{\"name\":\"task_view\",\"documentType\":"
      "\"task\"}]}\n</app-context>";
  got = rule.Complete(base::CancelToken(), prompt,
                      {Turn{"user", "create a view of tasks"}});
  EXPECT_NE(got->find(R"j("name":"task_view_2")j"), std::string::npos) << *got;
}

// Reads the replies back through ParseNewApp instead of comparing text, which also shows that what
// the rules write for a new app is accepted by the parser.
TEST(RuleTest, NewApps) {
  const std::string got =
      Answer("create a CRM app with customers, contacts and tasks", false);
  auto app = ParseNewApp(got);
  ASSERT_TRUE(app.has_value()) << got;
  EXPECT_EQ(app->message,
            "Here is a proposed CRM app with 3 document types: customers, "
            "contacts, tasks.");
  // The size is asserted because the lines below index up to element 2.
  ASSERT_EQ(app->app->document_types.size(), 3u);
  // Types follow the order of the sentence and are named in the singular, so the third item,
  // "tasks", gives "task".
  EXPECT_EQ(app->app->document_types[2].name, "task");
  EXPECT_EQ(app->app->forms[2].Find("fields")->as_array().size(), 3u);
  // Views keep the plural, in the same order as the types: index 1 belongs to contacts.
  EXPECT_EQ(app->app->views[1].Find("name")->as_string(), "contacts");

  // The same noun twice must give one type, and a sentence that names no app falls back to "New
  // App".
  auto staff =
      ParseNewApp(Answer("build a tracker to track staff and staff", false));
  ASSERT_TRUE(staff.has_value());
  EXPECT_EQ(staff->app->name, "New App");
  ASSERT_EQ(staff->app->document_types.size(), 1u);
  // "staff" is its own singular, yet the view name still gets an s, which keeps it different from
  // the type name.
  EXPECT_EQ(staff->app->views[0].Find("name")->as_string(), "staffs");
  // The count is of the types kept, 1, while the list after it repeats the words as they were
  // asked for.
  EXPECT_NE(staff->message.find("1 document types: staff, staff"),
            std::string::npos);
}

// The assistant's turn comes last and would itself match the new-app rule, so the check fails if
// the backend simply takes the final turn instead of the last one from the user.
TEST(RuleTest, LastUserTurnIsTheMessage) {
  const std::string got =
      Answer("", true,
             {Turn{"user", "add a notes2 field to tasks"},
              Turn{"assistant", "create a CRM app with customers"}});
  // "notes2" occurs in neither the help reply nor the assistant's turn, so finding it shows that
  // the user's sentence was answered.
  EXPECT_NE(got.find("notes2"), std::string::npos) << got;
  // An empty message, and a prompt whose block is not JSON, get help.
  RuleBackend rule;
  // Calls the backend directly because Answer would replace the empty list of turns with a single
  // user turn.
  auto help = rule.Complete(base::CancelToken(),
                            "<app-context>\nnot json\n</app-context>", {});
  ASSERT_TRUE(help.has_value());
  // The closing question of the help text serves as its marker; the other replies tested here
  // don't contain it.
  EXPECT_NE(help->find("What would you like to change?"), std::string::npos);
}

}  // namespace
}  // namespace orvane::assistant
