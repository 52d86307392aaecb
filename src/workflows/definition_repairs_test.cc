// Completion and repairs of definitions the assistant's model writes, and the
// helpers they share, as tables of definitions against a design.
#include "workflows/definition_repairs.h"

#include <gtest/gtest.h>

#include "design/application.h"
#include "design/cache.h"
#include "workflows/definition_helpers.h"
#include "workflows/test_support.h"

namespace orvane::workflows {
namespace {

using testing_util::J;
using testing_util::O;

// The asking person in each of the three contexts below. It is a string_view, so the tables wrap
// it in std::string before joining it to raw JSON with +.
constexpr std::string_view kAnn = "user:0190a1b2-0000-7000-8000-000000000001";

// Builds the design in memory, with forms shaped for the repairs: order has a link, a person and a
// customer_tier field that a sibling can fill from the customer; task lists a people field ahead
// of its two person fields; memo has people but no person. Some fields have no label. `workflows`
// are definitions as JSON text, the siblings that the copy repair looks through.
design::BundlePtr Office(std::vector<std::string> workflows = {}) {
  auto b = std::make_shared<design::Bundle>();
  auto app = design::ApplicationFromJson(J(R"({"name":"Office","documentTypes":[
      {"name":"order","label":"Order"},{"name":"customer","label":"Customer"},
      {"name":"task","label":"Task"},{"name":"memo","label":"Memo"}]})"));
  b->app = *app;
  for (std::string_view text : {
           R"({"documentType":"order","fields":[
      {"name":"customer","label":"Customer","type":"reference","reference":{"targetType":"customer"}},
      {"name":"owner","label":"Owner","type":"person"},
      {"name":"amount","label":"Amount","type":"number"},
      {"name":"customer_tier","label":"Customer tier","type":"text"},
      {"name":"dueDate","label":"Due by","type":"date"},
      {"name":"status","label":"Status","type":"select","options":["open","done"]},
      {"name":"price_usd","label":"Price $USD","type":"currency"}]})",
           R"({"documentType":"customer","fields":[
      {"name":"name","label":"Name","type":"text"},{"name":"tier","type":"text"}]})",
           R"({"documentType":"task","fields":[
      {"name":"what","type":"text"},
      {"name":"watchers","type":"people"},
      {"name":"assignee","type":"person","required":true},
      {"name":"reviewer","type":"person"}]})",
           R"({"documentType":"memo","fields":[
      {"name":"text","type":"text"},{"name":"readers","type":"people"}]})"}) {
    auto f = design::FormFromJson(J(text));
    EXPECT_TRUE(f.has_value());
    b->forms[f->document_type] = *f;
  }
  // Siblings are keyed by the name read from their own definition, so two with the same name would
  // leave just the later one in the bundle.
  for (const std::string& w : workflows) {
    design::Workflow item{O(w)};
    b->workflows[item.Name()] = item;
  }
  return b;
}

// One row of a table. Rows are filled by position, so the order of the members matters: a row can
// stop early and take the defaults, but one that sets `workflows` must also spell out wctx, edited
// and sentence. The default sentence is repeated as "prompt" in the expected definitions, so
// changing it here means changing it there.
struct Completion {
  std::string name;
  std::string model;  // the model's definition
  std::string want;   // the completed definition, or "error: ..."
  std::optional<WriterContext> wctx = std::nullopt;
  std::string edited = "";  // the definition being edited
  std::string sentence = "Tell the owner when an order is done";
  std::vector<std::string> workflows = {};  // the app's
};

// Runs one row through the whole of CompleteDefinition, not a single repair, so an expected
// definition shows the combined effect of all repairs, the scope decision and the check. Success
// and refusal both come back as text, which lets one comparison serve both. Warnings are not part
// of that text, so a row cannot notice them.
std::string Complete(const Completion& c) {
  auto bundle = Office(c.workflows);
  // Lives outside the `if` because the call receives a pointer to it. An empty string in the row
  // becomes a null pointer, which means a new workflow, and not an edit of an empty definition.
  json::Object edited;
  if (!c.edited.empty()) edited = O(c.edited);
  auto got = CompleteDefinition(
      O(c.model), c.sentence, c.edited.empty() ? nullptr : &edited,
      c.wctx ? &*c.wctx : nullptr, {.bundle = bundle.get()});
  if (!got) return "error: " + got.error().message();
  return json::WriteCanonical(json::Value(got->definition));
}

// Expected definitions are parsed and written by the same canonical writer as the result, so
// spacing and line breaks in the raw strings don't count. A mismatch is reported under the row's
// name and the remaining rows still run.
void RunTable(const std::vector<Completion>& cases) {
  for (const Completion& c : cases) {
    std::string want = c.want;
    // A refusal is not JSON, so it skips the parse and is compared word for word, prefix included.
    if (!want.starts_with("error: ")) want = json::WriteCanonical(J(want));
    EXPECT_EQ(Complete(c), want) << c.name;
  }
}

// With `standalone` set, scope comes out local, and a notification addressed to this person loses
// its "to".
const WriterContext kStandalone{
    .tz = "Europe/Oslo", .self = std::string(kAnn), .standalone = true};
// With `prefer_hosted` set, even a record trigger comes out hosted, and notifications without an
// address get this person's id.
const WriterContext kHostedFirst{
    .tz = "UTC", .self = std::string(kAnn), .prefer_hosted = true};
// Neither flag is set, so the definition itself decides: in these tables a record trigger gives
// local and a schedule gives hosted.
const WriterContext kSynced{.tz = "UTC", .self = std::string(kAnn)};

// Some expectations rest on small details. The default sentence has eight words and the name made
// from it keeps seven, ending at "is". The zone appears only if the context or the model gives
// one, so the blank-name row has no "tz". An address is compared after trimming, and a "to" of one
// space counts as missing. A notification step without params gains them when an address has to be
// written. The edited definition supplies both the name and "enabled": false, over what the model
// wrote.
TEST(DefinitionCompletion, KeysNamesAndScope) {
  RunTable({
      {"keys the app owns go, the sentence and zone come in",
       R"({"uuid":"x","scope":"hosted","enabled":true,"name":"Done",
           "trigger":{"kind":"document_updated","documentType":"order"},
           "steps":[{"op":"notify_user","params":{"message":"m"}}]})",
       R"({"name":"Done","prompt":"Tell the owner when an order is done","tz":"Europe/Oslo",
           "scope":"local","trigger":{"kind":"document_updated","documentType":"order"},
           "steps":[{"op":"notify_user","params":{"message":"m"}}]})",
       kStandalone},
      {"editing a paused workflow keeps its name and stays paused",
       R"({"name":"Something else","tz":"UTC","trigger":{"kind":"manual"},
           "steps":[{"op":"notify_user","params":{}}]})",
       R"({"name":"Stored","prompt":"Tell the owner when an order is done","tz":"UTC",
           "enabled":false,"scope":"local","trigger":{"kind":"manual"},
           "steps":[{"op":"notify_user","params":{}}]})",
       std::nullopt, R"({"name":"Stored","enabled":false})"},
      {"a blank name on a new workflow comes from the sentence",
       R"({"name":"   ","trigger":{"kind":"manual"},"steps":[{"op":"notify_user","params":{}}]})",
       R"({"name":"Tell the owner when an order is","prompt":"Tell the owner when an order is done",
           "scope":"local","trigger":{"kind":"manual"},"steps":[{"op":"notify_user","params":{}}]})"},
      {"on this computer a notification to oneself goes to whoever looks",
       R"({"name":"n","trigger":{"kind":"document_created","documentType":"order"},
           "steps":[{"op":"notify_user","params":{"to":" )" +
           std::string(kAnn) + R"( ","message":"m"}}]})",
       R"({"name":"n","prompt":"Tell the owner when an order is done","tz":"Europe/Oslo",
           "scope":"local","trigger":{"kind":"document_created","documentType":"order"},
           "steps":[{"op":"notify_user","params":{"message":"m"}}]})",
       kStandalone},
      {"preferring the server, an unaddressed notification goes to the asker",
       R"({"name":"n","trigger":{"kind":"document_created","documentType":"order"},
           "steps":[{"op":"notify_user"},{"op":"notify_user","params":{"to":" "}}]})",
       R"({"name":"n","prompt":"Tell the owner when an order is done","tz":"UTC",
           "scope":"hosted","trigger":{"kind":"document_created","documentType":"order"},
           "steps":[{"op":"notify_user","params":{"to":")" +
           std::string(kAnn) + R"("}},{"op":"notify_user","params":{"to":")" +
           std::string(kAnn) + R"("}}]})",
       kHostedFirst},
      {"synced, record steps on a record trigger run here",
       R"({"name":"n","trigger":{"kind":"document_created","documentType":"order"},
           "steps":[{"op":"update_document","params":{"set":{"status":"open"}}},
                    {"op":"notify_user","params":{}}]})",
       R"({"name":"n","prompt":"Tell the owner when an order is done","tz":"UTC",
           "scope":"local","trigger":{"kind":"document_created","documentType":"order"},
           "steps":[{"op":"update_document","params":{"set":{"status":"open"}}},
                    {"op":"notify_user","params":{}}]})",
       kSynced},
      {"synced, the same on a schedule runs on the server",
       R"({"name":"n","trigger":{"kind":"scheduled","schedule":"24h"},
           "steps":[{"op":"notify_user","params":{}}]})",
       R"({"name":"n","prompt":"Tell the owner when an order is done","tz":"UTC",
           "scope":"hosted","trigger":{"kind":"scheduled","schedule":"24h"},
           "steps":[{"op":"notify_user","params":{}}]})",
       kSynced},
      {"a definition the engine refuses after the repairs",
       R"({"name":"n","trigger":{"kind":"sometimes"},"steps":[{"op":"notify_user"}]})",
       "error: invalid workflow definition: trigger kind \"sometimes\""},
      {"a definition the design check refuses",
       R"({"name":"n","trigger":{"kind":"document_created","documentType":"ghost"},
           "steps":[{"op":"notify_user"}]})",
       "error: there is no \u201cghost\u201d collection in this app"},
  });
}

// A schedule that makes records of `type` with the given payload.
std::string Scheduled(std::string_view type, std::string_view payload) {
  // `payload` is pasted in as JSON text, not as a string. The closing characters end, in turn, the
  // params, the step, the steps list and the definition.
  return R"({"name":"s","tz":"UTC","trigger":{"kind":"scheduled","schedule":"24h"},
      "steps":[{"op":"create_document","params":{"type":")" +
         std::string(type) + R"(","payload":)" + std::string(payload) + "}}]}";
}
// The completed twin of Scheduled, adding only the prompt and the scope. It holds the default
// sentence and "hosted", so it fits rows that keep that sentence and run under kSynced, or another
// context that puts a schedule on the server.
std::string ScheduledDone(std::string_view type, std::string_view payload) {
  return R"({"name":"s","tz":"UTC","prompt":"Tell the owner when an order is done",
      "scope":"hosted","trigger":{"kind":"scheduled","schedule":"24h"},
      "steps":[{"op":"create_document","params":{"type":")" +
         std::string(type) + R"(","payload":)" + std::string(payload) + "}}]}";
}

// In the task form `watchers` comes first but is a people field, so the asker goes into
// `assignee`, the first field of type person. A blank `reviewer` does not count as an owner and
// stays blank. Once `watchers` names a group the record has someone, and nothing is added although
// `assignee` is required.
TEST(DefinitionCompletion, ScheduledRecordsGetAnOwner) {
  // Quoted here because it is spliced into a payload as a JSON string value.
  const std::string ann = std::string("\"") + std::string(kAnn) + "\"";
  RunTable({
      {"the first person field is the asker",
       Scheduled("task", R"({"what":"check","reviewer":""})"),
       ScheduledDone(
           "task", R"({"what":"check","reviewer":"","assignee":)" + ann + "}"),
       kSynced},
      {"a people field set instead leaves it",
       Scheduled("task", R"({"watchers":["group:x"]})"),
       ScheduledDone("task", R"({"watchers":["group:x"]})"), kSynced},
      {"a form with only people fields gets nothing",
       Scheduled("memo", R"({"text":"x"})"),
       ScheduledDone("memo", R"({"text":"x"})"), kSynced},
  });
}

// `body` is a JSON value with its own quotes and lands in the email's subject. `where` is a JSON
// list, and leaving it out means the trigger has no conditions.
std::string EmailOnOrder(std::string_view kind, std::string_view body,
                         std::string_view where = "[]") {
  return R"({"name":"e","tz":"UTC","trigger":{"kind":")" + std::string(kind) +
         R"(","documentType":"order","where":)" + std::string(where) +
         R"(},"steps":[{"op":"send_email","params":{"to":"a@b.test","subject":)" +
         std::string(body) + "}}]}";
}
// Takes the same arguments as EmailOnOrder, so a row differs between input and expectation just
// where a token is rewritten. "local" is what a record trigger gives when there is no writer
// context.
std::string EmailOnOrderDone(std::string_view kind, std::string_view body,
                             std::string_view where = "[]") {
  return R"({"name":"e","tz":"UTC","prompt":"Tell the owner when an order is done",
      "scope":"local","trigger":{"kind":")" +
         std::string(kind) + R"(","documentType":"order","where":)" +
         std::string(where) +
         R"(},"steps":[{"op":"send_email","params":{"to":"a@b.test","subject":)" +
         std::string(body) + "}}]}";
}

// A link gains `.title` and a person `.name`, while a number, or a path that already goes past the
// link, is left alone. A rewritten token loses its inner spaces. For copies, the sibling and the
// new workflow start on the same order update, so the message could read customer_tier before it
// is filled; reading customer.tier goes to the value the sibling copies from.
TEST(DefinitionCompletion, MessagesNameRecordsAndReadCopiesAtTheSource) {
  // The condition lists its keys as op, value, field, while the row that must match writes field,
  // op, value. The two triggers therefore have to be compared by meaning and not by their text.
  const std::string copy_tier =
      R"({"name":"Copy tier","trigger":{"kind":"document_updated","documentType":"order",
          "where":[{"op":"eq","value":"open","field":"status"}]},
          "steps":[{"op":"update_document","params":{"doc":"{{ doc.uuid }}",
          "set":{"customer_tier":"{{ doc.payload.customer.tier }}"}}}]})";
  // Has no conditions, so its trigger equals that of the row using it. Being paused is then the
  // only thing that keeps the token from being rewritten.
  const std::string paused = R"({"name":"Copy tier","enabled":false,
      "trigger":{"kind":"document_updated","documentType":"order"},
      "steps":[{"op":"update_document","params":{"set":{"customer_tier":"{{doc.payload.customer.tier}}"}}}]})";
  RunTable({
      {"links and people read as titles and names; other tokens stay",
       EmailOnOrder(
           "document_created",
           R"("{{doc.payload.customer}} {{ doc.payload.owner }} {{doc.payload.amount}} {{doc.payload.customer.name}}")"),
       EmailOnOrderDone(
           "document_created",
           R"("{{doc.payload.customer.title}} {{doc.payload.owner.name}} {{doc.payload.amount}} {{doc.payload.customer.name}}")")},
      {"a copy a sibling makes on the same event is read at its source",
       EmailOnOrder("document_updated",
                    R"("Tier {{doc.payload.customer_tier}}")",
                    R"([{"field":"status","op":"eq","value":"open"}])"),
       EmailOnOrderDone("document_updated",
                        R"("Tier {{doc.payload.customer.tier}}")",
                        R"([{"field":"status","op":"eq","value":"open"}])"),
       std::nullopt,
       "",
       "Tell the owner when an order is done",
       {copy_tier}},
      {"a sibling waiting for other rows copies at another time",
       EmailOnOrder("document_updated",
                    R"("Tier {{doc.payload.customer_tier}}")"),
       EmailOnOrderDone("document_updated",
                        R"("Tier {{doc.payload.customer_tier}}")"),
       std::nullopt,
       "",
       "Tell the owner when an order is done",
       {copy_tier}},
      {"a paused sibling copies nothing",
       EmailOnOrder("document_updated",
                    R"("Tier {{doc.payload.customer_tier}}")"),
       EmailOnOrderDone("document_updated",
                        R"("Tier {{doc.payload.customer_tier}}")"),
       std::nullopt,
       "",
       "Tell the owner when an order is done",
       {paused}},
  });
}

// `step_extra` goes between "op" and "params" of the email step, so it must end with a comma when
// given. This is how a row puts "onlyIf" on the step itself.
std::string Digest(std::string_view body, std::string_view step_extra = "") {
  return R"({"name":"d","tz":"UTC","trigger":{"kind":"scheduled","schedule":"24h"},
      "steps":[{"op":"query_documents","params":{"type":"order","as":"late"}},
               {"op":"send_email",)" +
         std::string(step_extra) + R"("params":{"to":"a@b.test","body":)" +
         std::string(body) + "}}]}";
}
// "onlyIf" is expected inside params, even where the model wrote it beside them. An empty
// `only_if` leaves the key out altogether instead of writing an empty list. The prompt is the
// placeholder "S", which the loop over sentences further down replaces by searching for that exact
// text.
std::string DigestDone(std::string_view body, std::string_view only_if) {
  return R"({"name":"d","tz":"UTC","prompt":"S","scope":"local",
      "trigger":{"kind":"scheduled","schedule":"24h"},
      "steps":[{"op":"query_documents","params":{"type":"order","as":"late"}},
               {"op":"send_email","params":{"to":"a@b.test","body":)" +
         std::string(body) +
         (only_if.empty() ? "" : R"(,"onlyIf":)" + std::string(only_if)) +
         "}}]}";
}

// Each list named in the message adds one condition, in order of first appearance: late, soon,
// late gives late and then soon. `soon` gets its condition though no step queries it.
// `query.late.listing` is not taken for `list`, so the name must match whole. A condition the
// model wrote itself, count at least 2, is kept and no "more than 0" is added.
TEST(DefinitionCompletion, ListsAreSentOnlyWhenSomethingIsFound) {
  const std::string late =
      R"({"field":"query.late.count","op":"gt","value":0})";
  // One string serves as the row's name and as its sentence, so a failure shows the wording that
  // caused it.
  auto sentence = [](std::string s, std::string model, std::string want) {
    return Completion{s, std::move(model), std::move(want), std::nullopt, "",
                      s};
  };
  std::vector<Completion> cases = {
      sentence(
          "S", Digest(R"("Late:\n{{ query.late.lines }}")"),
          DigestDone(R"("Late:\n{{ query.late.lines }}")", "[" + late + "]")),
      sentence(
          "S",
          Digest(
              R"("{{query.late.list}} {{query.soon.lines}} {{query.late.lines}}")"),
          DigestDone(
              R"("{{query.late.list}} {{query.soon.lines}} {{query.late.lines}}")",
              "[" + late +
                  R"(,{"field":"query.soon.count","op":"gt","value":0}])")),
      sentence("S", Digest(R"("{{query.late.listing}}")"),
               DigestDone(R"("{{query.late.listing}}")", "")),
      sentence(
          "S",
          Digest(
              R"("{{query.late.lines}}")",
              R"("onlyIf":[{"field":"query.late.count","op":"gte","value":2}],)"),
          DigestDone(R"("{{query.late.lines}}")",
                     R"([{"field":"query.late.count","op":"gte","value":2}])")),
  };
  // Sentences that ask for the message even when nothing is found, so no condition may be added.
  // The capital in "Either way" shows that letter case is ignored.
  for (std::string_view even : {"S even if there are none", "S, Either way.",
                                "S if nothing", "S if there's none"}) {
    std::string model = Digest(R"("{{query.late.lines}}")");
    std::string want = DigestDone(R"("{{query.late.lines}}")", "");
    size_t at = want.find("\"prompt\":\"S\"");
    // Twelve is the length of "prompt":"S" with its quotes and colon: nine characters up to the
    // colon, three for the value. The new sentence goes through the JSON writer to be quoted. If
    // DigestDone spelled the prompt differently, find would return npos and replace would throw.
    want.replace(at, 12, "\"prompt\":" + json::WriteCompact(json::Value(even)));
    cases.push_back(sentence(std::string(even), model, want));
  }
  RunTable(cases);
}

// A field's own label wins over capitalising, so customer_tier reads "Customer tier" and not
// "Customer Tier". The dollar sign in "Price $USD" has to come through as plain text. `amount` and
// `status` are fields too, but stay because they are also ordinary words. Only whole names match,
// so dueDates stays, and so do words with a trailing or doubled underscore or a leading digit.
TEST(DefinitionCompletion, FieldNamesInWords) {
  auto bundle = Office();
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"Set price_usd and dueDate, not amount or status.",
       "Set Price $USD and Due by, not amount or status."},
      {"notify_user on purchase_order_2 (customer_tier)",
       "Notify User on Purchase Order 2 (Customer tier)"},
      {"dueDates x_ 2nd_place a__b", "dueDates x_ 2nd_place a__b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FieldNamesInWords(c.in, bundle.get()), c.want) << c.in;
}

TEST(DefinitionHelpers, NamesListsAndLiterals) {
  // Outer spaces and closing punctuation go before the first letter is raised.
  EXPECT_EQ(NameFromPrompt("  remind the team?! "), "Remind the team");
  // Nothing is left once spaces and punctuation are stripped, so a fixed name stands in for the
  // empty one.
  EXPECT_EQ(NameFromPrompt(" .?! ."), "Workflow");
  EXPECT_EQ(NameFromPrompt("one two three four five six seven eight nine ten"),
            "One two three four five six seven");
  // The first letter takes two bytes in UTF-8, so raising only the first byte would not give the
  // capital.
  EXPECT_EQ(NameFromPrompt("\u00e9crire au client"), "\u00c9crire au client");
  EXPECT_EQ(NonEmptyStrings({" ", "", "\t"}), std::vector<std::string>{});
  EXPECT_EQ(NonEmptyStrings({" a ", "", "b"}),
            (std::vector<std::string>{"a", "b"}));
  // Of the four entries, the template token, the number and the empty string are dropped; only
  // text known before the workflow runs is kept.
  json::Value mixed = J(R"(["plain","{{doc.title}}",3,""])");
  EXPECT_EQ(LiteralStrings(&mixed), std::vector<std::string>{"plain"});
  // A lone string is treated as a list of one.
  json::Value one = J(R"("x")");
  EXPECT_EQ(LiteralStrings(&one), std::vector<std::string>{"x"});
  // The given word joins just the last two items; earlier ones are joined by commas, so a list of
  // two has none.
  EXPECT_EQ(JoinWith({"a", "b", "c"}, " or "), "a, b or c");
  EXPECT_EQ(JoinWith({"a", "b"}, " and "), "a and b");
  // Underscores and hyphens both turn into spaces and the ends are trimmed, but unlike
  // FieldNamesInWords nothing is capitalised.
  EXPECT_EQ(FieldWords(" due_date-time_ "), "due date time");
}

}  // namespace
}  // namespace orvane::workflows
