// The check of a definition against a design, as tables of definitions and
// what the check says of each.
#include "workflows/design_check.h"

#include <gtest/gtest.h>

#include "design/application.h"
#include "design/cache.h"
#include "workflows/test_support.h"

namespace orvane::workflows {
namespace {

using testing_util::J;
using testing_util::O;

// The design most tables run against. Its gaps are deliberate inputs to the rows: "archive" is
// declared but has no form, so no field of it can be missing; "visit" has no label, so sentences
// call it by its name; "either" links to two collections, so an update through it has no single
// target. "number" is the title field of Order, which is what makes a note on it a refusal.
// Changing a label, an option or a field here changes the expected sentences below.
design::BundlePtr Workshop() {
  auto b = std::make_shared<design::Bundle>();
  auto app =
      design::ApplicationFromJson(J(R"({"name":"Workshop","documentTypes":[
      {"name":"order","label":"Order","titleField":"number"},
      {"name":"customer","label":"Customer","titleField":"name"},
      {"name":"invoice","label":"Invoice"},{"name":"payment","label":"Payment"},
      {"name":"archive","label":"Archive"},{"name":"visit"}]})"));
  EXPECT_TRUE(app.has_value());
  b->app = *app;
  // Options come in two shapes on purpose: Order's status has value and label pairs, the other
  // lists are plain strings. "status" exists on Order and Invoice but not on Customer, and "email"
  // on Customer but not on Order, so a check that looked at the wrong collection would give
  // different sentences. "phone" and "last_payment" have no label.
  for (
      std::string_view text : {
          R"({"documentType":"order","fields":[
      {"name":"number","label":"Number","type":"text"},
      {"name":"status","label":"Status","type":"select","options":[
        {"value":"open","label":"Open"},{"value":"done","label":"Done"}]},
      {"name":"tags","label":"Tags","type":"multiselect","options":["a","b"]},
      {"name":"customer","label":"Customer","type":"reference","reference":{"targetType":"customer"}},
      {"name":"either","label":"Either","type":"reference","reference":{"targetType":"customer","targetTypes":["invoice"]}},
      {"name":"owner","label":"Owner","type":"person"},
      {"name":"team","label":"Team","type":"people"},
      {"name":"contact_email","label":"Contact email","type":"email"},
      {"name":"phone","type":"phone"},
      {"name":"notes","label":"Notes","type":"textarea"},
      {"name":"total","label":"Total","type":"currency"}]})",
          R"({"documentType":"customer","fields":[
      {"name":"name","label":"Name","type":"text"},
      {"name":"email","label":"Email","type":"email"},
      {"name":"tier","label":"Tier","type":"select","options":["gold","silver"]}]})",
          R"({"documentType":"invoice","fields":[
      {"name":"balance","label":"Balance","type":"currency"},
      {"name":"paid_total","label":"Paid so far","type":"currency"},
      {"name":"last_payment","type":"date"},
      {"name":"status","label":"Status","type":"select","options":["open","paid"]}]})",
          R"({"documentType":"payment","fields":[
      {"name":"invoice","label":"Invoice","type":"reference","reference":{"targetType":"invoice"}},
      {"name":"amount","label":"Amount","type":"currency"},
      {"name":"number","type":"text"}]})",
          R"({"documentType":"visit","fields":[{"name":"when","type":"date"}]})"}) {
    auto f = design::FormFromJson(J(text));
    EXPECT_TRUE(f.has_value()) << (f ? "" : f.error().message());
    // Keyed by the form's own document type, the same key from which the check learns its known
    // collections. A second form for one type would replace the first.
    b->forms[f->document_type] = *f;
  }
  return b;
}

// One row of a table. The last two members have defaults, so a row that needs neither the
// local-only setting nor other workflows stops after its expected sentences.
struct Case {
  std::string name;
  std::string definition;         // JSON
  // Compared as a whole list, so the order and the number of sentences matter as much as their
  // text. A refusal stands alone because the check returns no warnings beside it.
  std::vector<std::string> want;  // warnings, or {"refused: <text>"}
  bool standalone = false;
  // Listed as JSON text and parsed in Check; they stand for the other workflows that may correct
  // what the checked one leaves stale.
  std::vector<std::string> siblings{};  // JSON definitions
};

// Runs one row and folds both outcomes into one list of strings, so a table can compare refusals
// and warnings the same way. The extra collections are passed by the empty-design test; table rows
// leave them out.
std::vector<std::string> Check(const Case& c, const design::Bundle* bundle,
                               std::vector<std::string> collections = {}) {
  auto def = ParseDefinitionJSON("t", c.definition);
  EXPECT_TRUE(def.has_value())
      << c.name << ": " << (def ? "" : def.error().message());
  // The failed expectation above is already recorded and does not stop the test, so this return
  // keeps the missing definition from being read. The empty list could match a row that expects no
  // warnings, but the row still fails through that expectation.
  if (!def) return {};
  CheckContext ctx{.bundle = bundle,
                   .collections = std::move(collections),
                   .standalone = c.standalone};
  for (const std::string& s : c.siblings) ctx.siblings.push_back(O(s));
  auto got = CheckAgainstDesign(*def, ctx);
  // The prefix keeps a refusal apart from a warning with the same words. Only the message is
  // compared, not the kind of the error.
  if (!got) return {"refused: " + got.error().message()};
  return *got;
}

// Builds the design once and shares it between the rows, which is possible because Check takes it
// as a pointer to const. EXPECT_EQ lets the remaining rows run after one fails, and the row's name
// in the failure message tells which it was.
void RunTable(const std::vector<Case>& cases) {
  auto bundle = Workshop();
  for (const Case& c : cases)
    EXPECT_EQ(Check(c, bundle.get()), c.want) << c.name;
}

// A definition on an order record being created, with the given steps.
std::string OnOrder(std::string_view steps,
                    std::string_view kind = "document_created") {
  // The steps are spliced in as raw JSON, so the caller writes the commas between them and must
  // not add the outer brackets. With the default kind the check for uncovered corrections could
  // speak up too; the rows that update through a link write only fixed values, which keeps that
  // sentence out of their expected lists.
  return R"({"name":"t","trigger":{"kind":")" + std::string(kind) +
         R"(","documentType":"order"},"steps":[)" + std::string(steps) + "]}";
}

// The refusal rows show that earlier warnings are lost. In the first, the local-only warning is
// added before the trigger's collection is looked up, yet only the refusal comes back. In the
// second, step one has a missing field "colour" and step two names "ghost"; again only the refusal
// remains. The clause row has a field but no type: the type reads as empty text, which is no known
// collection, so the quotes in the message are empty.
TEST(DesignCheck, CollectionsAndMissingFields) {
  // The long row with typed steps pins the order inside one step. The search gathers "zone" from
  // its filter and "area" from its rows, sorts them, and reports area before zone. The clause is
  // not sorted, so its field "cust" comes before its row's "age", although "age" sorts first. The
  // sort keys follow, where "rank" is missing and "name" exists. The second step then adds "room"
  // on visit. In the scheduled rows the trigger names no collection, so no trigger fields are
  // checked, and only the schedule with an e-mail step is warned about.
  RunTable({
      {"unknown trigger collection, refused without the warnings before it",
       R"({"name":"t","trigger":{"kind":"document_created","documentType":"ghost"},
           "steps":[{"op":"send_email","params":{"to":"a@b.test"}}]})",
       {"refused: there is no \u201cghost\u201d collection in this app"},
       true},
      {"unknown collection in a typed step",
       OnOrder(R"({"op":"update_document","params":{"set":{"colour":"red"}}},
                  {"op":"create_document","params":{"type":"ghost"}})"),
       {"refused: there is no \u201cghost\u201d collection in this app"}},
      {"unknown collection in a with clause",
       OnOrder(R"({"op":"query_documents","params":{"type":"customer",
                  "with":{"type":"ghost"}}},{"op":"notify_user","params":{}})"),
       {"refused: there is no \u201cghost\u201d collection in this app"}},
      {"a without clause with a field but no type",
       OnOrder(R"({"op":"query_documents","params":{"type":"customer",
                  "without":{"field":"customer"}}},{"op":"notify_user","params":{}})"),
       {"refused: there is no \u201c\u201d collection in this app"}},
      {"system names and paths are never missing; names match exactly",
       R"({"name":"t","trigger":{"kind":"document_updated","documentType":"order",
           "filter":{"title":"x","Status":"open"},
           "where":[{"field":"createdAt","op":"not_empty"},{"field":"_actor","op":"neq","value":"me"},
                    {"field":"customer.name","op":"eq","value":"x"},{"field":"attachments","op":"changed"},
                    {"field":"updatedAt","op":"changed"}]},
           "steps":[{"op":"notify_user","params":{"message":"{{doc.title}}"}}]})",
       {"This uses a field called \u201cStatus\u201d on Order, which the app "
        "doesn't have yet \u2014 add it, or the workflow will treat it as "
        "empty."}},
      {"a collection with records but no form has no missing fields",
       OnOrder(
           R"({"op":"query_documents","params":{"type":"archive","filter":{"anything":1},
                  "sort":[{"field":"whatever"}]}},{"op":"notify_user","params":{}})"),
       {}},
      {"one field missing in the trigger and in two steps is said once",
       R"({"name":"t","trigger":{"kind":"document_updated","documentType":"order",
           "where":[{"field":"colour","op":"eq","value":"red"}]},
           "steps":[{"op":"notify_user","params":{"message":"{{doc.payload.colour}}"}},
                    {"op":"notify_user","params":{"message":"{{ doc.payload.colour }} again"}}]})",
       {"This uses a field called \u201ccolour\u201d on Order, which the app "
        "doesn't have yet \u2014 add it, or the workflow will treat it as "
        "empty."}},
      {"typed steps: payload, filter and rows in byte order, clauses, sort",
       OnOrder(
           R"({"op":"query_documents","params":{"type":"customer","filter":{"zone":"x"},
                  "where":[{"field":"area","op":"eq","value":1}],
                  "without":{"type":"invoice","field":"cust",
                             "where":[{"field":"age","op":"gt","value":3}]},
                  "sort":[{"field":"rank"},{"field":"name","desc":true}]}},
                  {"op":"create_document","params":{"type":"visit","payload":{"when":"{{today}}","room":"2"}}},
                  {"op":"notify_user","params":{"message":"{{query.result.count}}"}})"),
       {"This uses a field called \u201carea\u201d on Customer, which the app "
        "doesn't have yet \u2014 add it, or the workflow will treat it as "
        "empty.",
        "This uses a field called \u201czone\u201d on Customer, which the app "
        "doesn't have yet \u2014 add it, or the workflow will treat it as "
        "empty.",
        "This uses a field called \u201ccust\u201d on Invoice, which the app "
        "doesn't have yet \u2014 add it, or the workflow will treat it as "
        "empty.",
        "This uses a field called \u201cage\u201d on Invoice, which the app "
        "doesn't have yet \u2014 add it, or the workflow will treat it as "
        "empty.",
        "This orders Customer by a field called \u201crank\u201d, which the "
        "app doesn't have yet \u2014 add it, or the records come back in no "
        "particular order.",
        "This uses a field called \u201croom\u201d on visit, which the app "
        "doesn't have yet \u2014 add it, or the workflow will treat it as "
        "empty."}},
      {"tokens of a repeated step read the searched collection",
       OnOrder(
           R"({"op":"query_documents","params":{"type":"customer","as":"vip"}},
                  {"op":"send_email","params":{"forEach":"vip","to":"{{doc.payload.email}}",
                   "subject":"{{doc.payload.nick}}"}})"),
       {"This app lives only on this computer, so the email will be skipped "
        "until it is shared to an account.",
        "This uses a field called \u201cnick\u201d on Customer, which the app "
        "doesn't have yet \u2014 add it, or the workflow will treat it as "
        "empty."},
       true},
      {"an update of a search's first record is not checked for written fields",
       OnOrder(
           R"({"op":"query_documents","params":{"type":"customer","as":"top"}},
                  {"op":"update_document","params":{"doc":"{{query.top.first.uuid}}",
                   "set":{"nickname":"x","tier":"bronze"}}})"),
       {"This sets \u201cTier\u201d to \u201cbronze\u201d, which is not one of "
        "its options on Customer \u2014 add that option to the field, or this "
        "step will fail every time it runs."}},
      {"an update through a link of one target is checked on that collection",
       OnOrder(
           R"({"op":"update_document","params":{"doc":"{{doc.payload.customer}}",
                   "set":{"nick_name":"x","tier":"bronze","status":"nope"}}})"),
       {"This writes to a field called \u201cnick name\u201d on Customer, "
        "which the app doesn't have yet \u2014 add that field to Customer, or "
        "what this step writes is kept where no screen shows it.",
        "This writes to a field called \u201cstatus\u201d on Customer, which "
        "the app doesn't have yet \u2014 add that field to Customer, or what "
        "this step writes is kept where no screen shows it.",
        "This sets \u201cTier\u201d to \u201cbronze\u201d, which is not one of "
        "its options on Customer \u2014 add that option to the field, or this "
        "step will fail every time it runs."}},
      {"an update through a link of two targets is not checked",
       OnOrder(
           R"({"op":"update_document","params":{"doc":"{{prev.payload.either}}",
                   "set":{"nick_name":"x"}}})"),
       {}},
      {"a scheduled e-mail in an app on this computer is warned about",
       R"({"name":"t","trigger":{"kind":"scheduled","schedule":"24h"},
           "steps":[{"op":"send_email","params":{"to":"a@b.test"}}]})",
       {"This app lives only on this computer, so the email will be skipped "
        "until it is shared to an account."},
       true},
      {"a schedule of record steps on this computer is not",
       R"({"name":"t","trigger":{"kind":"scheduled","schedule":"24h"},
           "steps":[{"op":"create_document","params":{"type":"visit"}}]})",
       {},
       true},
  });
}

// Walks through the three states of the known collections while the design itself stays empty:
// none known, another one known, and the trigger's own known. Only the middle state is a refusal.
TEST(DesignCheck, EmptyDesignSaysNothing) {
  design::Bundle empty;
  // The expected list is left empty and not read here, since each call below states its own
  // expectation for the same definition with different collections.
  Case c{
      "ghost",
      R"({"name":"t","trigger":{"kind":"document_created","documentType":"ghost"},
           "steps":[{"op":"notify_user","params":{}}]})",
      {}};
  // With no forms, no app and no extra collections the check returns before it looks at the
  // trigger, so even an unknown name passes.
  EXPECT_EQ(Check(c, &empty), std::vector<std::string>{});
  // A collection known only for its records is known.
  EXPECT_EQ(
      Check(c, &empty, {"other"}),
      std::vector<std::string>{
          "refused: there is no \u201cghost\u201d collection in this app"});
  // The name is now known but has no form, so no field of it could be called missing and nothing
  // is left to report.
  EXPECT_EQ(Check(c, &empty, {"ghost"}), std::vector<std::string>{});
}

// These rows pin the checks of single steps: option values, notes, recipients, attachments,
// webhooks and AI answers. The expected texts are whole sentences, so a changed word in the check
// must be changed here too. Where a row has several steps, the warnings follow the steps, and a
// step that passes simply leaves no sentence. The title note row has a bad option as well, but the
// refusal is the one thing returned.
TEST(DesignCheck, StepContents) {
  // Shared by two rows. "Open" is the label of the option whose stored value is "open", so this
  // also shows that values are compared with the stored value, case included, and not with what a
  // screen would show.
  const std::string open_option =
      "This sets \u201cStatus\u201d to \u201cOpen\u201d, which is not one of "
      "its options on Order \u2014 add that option to the field, or this step "
      "will fail every time it runs.";
  RunTable({
      {"options: tokens, numbers and calculations pass, case counts",
       OnOrder(
           R"({"op":"update_document","params":{"set":{"status":"{{doc.payload.status}}",
                   "total":{"calc":{"op":"add","of":[1,2]}}}}},
                  {"op":"update_document","params":{"set":{"status":7}}},
                  {"op":"update_document","params":{"set":{"status":"Open"}}})"),
       {open_option}},
      {"a multi-select list names only its unknown value",
       OnOrder(
           R"({"op":"create_document","params":{"type":"order","payload":{"tags":["a","c","b"]}}})"),
       {"This sets \u201cTags\u201d to \u201cc\u201d, which is not one of its "
        "options on Order \u2014 add that option to the field, or this step "
        "will fail every time it runs."}},
      {"set_field with a field is checked, without one it is not",
       OnOrder(
           R"({"op":"update_document","params":{"set_field":{"field":"","value":"zz"}}},
                  {"op":"update_document","params":{"set_field":{"field":7,"value":"zz"}}},
                  {"op":"update_document","params":{"set_field":{"field":"status","value":"Open"}}})"),
       {open_option}},
      {"a note on the title field is refused, bad options and all",
       OnOrder(R"({"op":"update_document","params":{"set":{"status":"Open"},
                   "append":{"number":"late"}}})"),
       {"refused: adding a note to \u201cnumber\u201d would rename the record: "
        "it is the title field for Order, so the note needs a different "
        "field"}},
      {"a note on a field with options",
       OnOrder(
           R"({"op":"update_document","params":{"append":{"status":"late","notes":"ok"}}})"),
       {"Adding text to \u201cStatus\u201d on Order can never work: it holds "
        "one of its listed options, so anything added to it stops being one. "
        "Set it to an option instead, or add the note to a text field."}},
      {"recipients: inner spaces name no field, outer ones do",
       OnOrder(R"({"op":"send_email","params":{"to":["{{ doc.payload.owner }}",
                   " {{doc.payload.team}} ","{{doc.payload.customer}}","{{doc.payload.phone}}",
                   "{{doc.payload.contact_email}}","{{doc.payload.notes}}","{{doc.payload.owner.email}}"]}})"),
       {"This emails \u201cTeam\u201d on Order, which names a person rather "
        "than an address \u2014 ask for their email address instead, or this "
        "step will fail every time it runs.",
        "This emails \u201cCustomer\u201d on Order, which links to another "
        "record rather than holding an address \u2014 point it at an email "
        "field, or this step will fail every time it runs.",
        "This emails \u201cphone\u201d on Order, which cannot hold an email "
        "address \u2014 point it at one, or this step will fail every time it "
        "runs."}},
      {"a recipient field the form lacks gives only the missing field",
       OnOrder(R"({"op":"send_email","params":{"to":"{{doc.payload.boss}}"}})"),
       {"This uses a field called \u201cboss\u201d on Order, which the app "
        "doesn't have yet \u2014 add it, or the workflow will treat it as "
        "empty."}},
      {"attachments: the string true is no attachment",
       OnOrder(
           R"({"op":"send_email","params":{"to":"a@b.test","attachPdf":"true"}})"),
       {}},
      {"attachments: no record, then a PDF made only after the e-mail",
       OnOrder(
           R"({"op":"send_email","params":{"to":"a@b.test","attachPdf":true,"doc":"  "}},
                  {"op":"send_email","params":{"to":"a@b.test","attachPdf":true,"doc":"{{doc.uuid}}"}},
                  {"op":"generate_pdf","params":{"doc":"{{doc.uuid}}"}},
                  {"op":"send_email","params":{"to":"a@b.test","attachPdf":true,"doc":"{{doc.uuid}}"}})"),
       {"This attaches a PDF but does not say which record's \u2014 without "
        "that, the email is never sent, so this step will fail every time it "
        "runs.",
        "This attaches the record's newest PDF, and no earlier step here makes "
        "one \u2014 for a record that has no PDF yet, the email is not sent at "
        "all rather than sent without it."}},
      {"webhooks: the placeholder and private hosts",
       OnOrder(
           R"({"op":"call_webhook","params":{"url":" HTTPS://WEBHOOK.EXAMPLE.COM// "}},
                  {"op":"call_webhook","params":{"url":"http://LocalHost:8080/x"}},
                  {"op":"call_webhook","params":{"url":"http://10.1.2.3/x"}},
                  {"op":"call_webhook","params":{"url":"http://[::1]:9/x"}},
                  {"op":"call_webhook","params":{"url":"https://100.64.0.9/x"}},
                  {"op":"call_webhook","params":{"url":"https://8.8.8.8/x"}},
                  {"op":"call_webhook","params":{"url":"https://hooks.example.org/x"}})"),
       {"This posts to the placeholder address the app filled in because no "
        "webhook URL was given \u2014 put your own in the sentence and build "
        "it again, or this step will fail every time it runs.",
        "This posts to localhost, which is a private address \u2014 webhooks "
        "can only reach public internet addresses, so this step will fail "
        "every time it runs. Use the public web address of the service "
        "instead.",
        "This posts to 10.1.2.3, which is a private address \u2014 webhooks "
        "can only reach public internet addresses, so this step will fail "
        "every time it runs. Use the public web address of the service "
        "instead.",
        "This posts to ::1, which is a private address \u2014 webhooks can "
        "only reach public internet addresses, so this step will fail every "
        "time it runs. Use the public web address of the service instead.",
        "This posts to 100.64.0.9, which is a private address \u2014 webhooks "
        "can only reach public internet addresses, so this step will fail "
        "every time it runs. Use the public web address of the service "
        "instead."}},
      {"AI answers against the options of the field they fill",
       OnOrder(R"({"op":"ask_ai","params":{"prompt":"p","field":"status",
                   "options":["open","urgent","soon"]}},
                  {"op":"ask_ai","params":{"prompt":"p","field":"status","options":["x","y"]}},
                  {"op":"ask_ai","params":{"prompt":"p","field":"status"}},
                  {"op":"ask_ai","params":{"prompt":"p","field":"notes"}})"),
       {"The AI may answer \u201curgent\u201d or \u201csoon\u201d, which "
        "\u201cStatus\u201d on Order does not offer \u2014 add them as "
        "options, or this step will fail whenever the AI gives one of those "
        "answers.",
        "The AI can only answer \u201cx\u201d or \u201cy\u201d, and "
        "\u201cStatus\u201d on Order offers none of those \u2014 add them as "
        "options, or this step will fail every time it runs.",
        "\u201cStatus\u201d on Order only accepts its own listed options, and "
        "the AI here is free to answer anything \u2014 give it an "
        "\u201coptions\u201d list matching them, or this step will fail "
        "unless the answer happens to match one exactly."}},
      {"parts skipped on this computer, each named once",
       OnOrder(R"({"op":"send_email","params":{"to":"a@b.test"}},
                  {"op":"notify_user","params":{"to":"  "}},
                  {"op":"generate_pdf","params":{"doc":"{{doc.uuid}}"}},
                  {"op":"send_email","params":{"to":"a@b.test","subject":"No {{seq.order}}"}})"),
       {"This app lives only on this computer, so the email, the PDF and the "
        "counter will be skipped until it is shared to an account."},
       true},
  });
}

// A payment keeps its invoice's figures right.
std::string PaymentAdded(std::string_view set) {
  // The argument must be a complete JSON object, since it is placed unquoted after "set". The
  // update goes through the payment's link to its invoice, so the invoice is what gets written,
  // and creation is the only event that runs it.
  return R"({"name":"Apply payment","trigger":{"kind":"document_created","documentType":"payment"},
      "steps":[{"op":"update_document","params":{"doc":"{{doc.payload.invoice}}","set":)" +
         std::string(set) + "}}]}";
}
std::string Fix(std::string_view kind, std::string_view doc,
                std::string_view set) {
  // The kind is used twice, in the name and in the trigger. The doc argument lands inside quotes
  // and is a bare token, while the set argument is unquoted JSON. Whether the token starts with
  // "doc" or "prev" is what separates the rows that cover an edit from those that do not.
  return R"({"name":"Fix )" + std::string(kind) + R"(","trigger":{"kind":")" +
         std::string(kind) +
         R"(","documentType":"payment"},"steps":[{"op":"update_document",
         "params":{"doc":")" +
         std::string(doc) + R"(","set":)" + std::string(set) + "}}]}";
}

// A figure kept on a linked record goes stale when the record that fed it later changes. The rows
// vary two things: what the checked workflow writes, and which sibling workflows exist to put it
// right. The sentence disappears only where both editing and deleting are handled, or where the
// workflow keeps no such figure in the first place.
TEST(DesignCheck, CorrectionsNotCovered) {
  // A running balance: with an invoice at 100 and a payment of 30 it writes 70. If the payment is
  // later edited to 50, the balance stays at 70 unless another workflow corrects it, which is the
  // situation the warning describes.
  const std::string balance =
      R"({"balance":{"calc":{"op":"subtract","of":["{{doc.payload.invoice.balance}}","{{doc.payload.amount}}"]}}})";
  // Expected whenever the balance is left uncovered, whether there are no siblings or ones that
  // cover only part. The field appears by its label in the statement and in lower case in the
  // suggested request.
  const std::string one =
      "This only runs when a Payment is added. If someone moves one to "
      "another Invoice, changes it or deletes it, Balance on that Invoice "
      "keeps the old value. To keep it right, also ask: \u201cwhen a payment "
      "is changed or deleted, fix the invoice's balance too.\u201d";
  // In the row with two figures, the fixed "paid" and the {{today}} date are not counted, which
  // leaves balance and paid_total in byte order. With three, x_total is also missing from the
  // Invoice form, and that warning comes first because steps are read before corrections. Among
  // the siblings, an edit fix through "doc" reaches only the invoice the payment now points to. A
  // payment moved from one invoice to another leaves the old one wrong, and that one is reached
  // through "prev", so only the row whose edit fix uses "prev" counts as covered.
  RunTable({
      {"a running balance with nothing correcting it",
       PaymentAdded(balance),
       {one}},
      {"two figures, in byte order, by their labels or in words",
       PaymentAdded(
           R"({"paid_total":"{{doc.payload.amount}}","balance":{"calc":{"op":"add","of":[1,2]}},"status":"paid","last_payment":"{{today}}"})"),
       {"This only runs when a Payment is added. If someone moves one to "
        "another Invoice, changes it or deletes it, Balance and Paid so far "
        "on that Invoice keep the old value. To keep it right, also ask: "
        "\u201cwhen a payment is changed or deleted, fix the invoice's balance "
        "and paid so far too.\u201d"}},
      {"three figures",
       PaymentAdded(
           R"({"x_total":"{{query.sum.total}}","balance":{},"paid_total":"{{doc.payload.amount}}"})"),
       {"This writes to a field called \u201cx total\u201d on Invoice, which "
        "the app doesn't have yet \u2014 add that field to Invoice, or what "
        "this step writes is kept where no screen shows it.",
        "This only runs when a Payment is added. If someone moves one to "
        "another Invoice, changes it or deletes it, Balance, Paid so far and "
        "x total on that Invoice keep the old value. To keep it right, also "
        "ask: \u201cwhen a payment is changed or deleted, fix the invoice's "
        "balance, paid so far and x total too.\u201d"}},
      {"fixed values keep nothing", PaymentAdded(R"({"status":"paid"})"), {}},
      {"covered on deletion only is still named",
       PaymentAdded(balance),
       {one},
       false,
       {Fix("document_deleted", "{{doc.payload.invoice}}", balance)}},
      {"an edit fix of the new parent only does not cover edits",
       PaymentAdded(balance),
       {one},
       false,
       {Fix("document_deleted", "{{prev.payload.invoice}}", balance),
        Fix("document_updated", "{{doc.payload.invoice}}", balance)}},
      {"covered on edit and deletion",
       PaymentAdded(balance),
       {},
       false,
       {Fix("document_deleted", "{{prev.payload.invoice}}", balance),
        Fix("document_updated", "{{prev.payload.invoice}}", balance)}},
      {"an edit workflow is never warned about",
       Fix("document_updated", "{{doc.payload.invoice}}", balance),
       {}},
      {"writing the new record itself is never warned about",
       R"({"name":"t","trigger":{"kind":"document_created","documentType":"payment"},
           "steps":[{"op":"update_document","params":{"doc":"{{doc.uuid}}","set":{"amount":"{{doc.payload.amount}}"}}}]})",
       {}},
      {"a link that is no reference field",
       R"({"name":"t","trigger":{"kind":"document_created","documentType":"payment"},
           "steps":[{"op":"update_document","params":{"doc":"{{doc.payload.number}}",
           "set":{"balance":"{{doc.payload.amount}}"}}}]})",
       {}},
  });
}

TEST(DesignCheck, WarningSentence) {
  // Shows the three changes together: blanks trimmed at both ends, first letter raised, full stop
  // added.
  EXPECT_EQ(WarningSentence("  there is no ghost "), "There is no ghost.");
  EXPECT_EQ(WarningSentence("why?"), "Why?");
  // The first letter takes two bytes in UTF-8, so this fails if only the first byte is
  // upper-cased. The same letter at the end must stay in lower case and still be followed by a
  // full stop.
  EXPECT_EQ(WarningSentence("\u00e9t\u00e9"), "\u00c9t\u00e9.");
  // Blank text trims to nothing and must stay empty, so that no lone full stop is shown.
  EXPECT_EQ(WarningSentence(" "), "");
}

}  // namespace
}  // namespace orvane::workflows
