// Things lent out and the loans of them: each loan stamps its item with who
// has it and when it is due back, the workflows clear or move the stamp as
// loans come back, get lost, are corrected or deleted, and a morning email
// names what is overdue.
#include "templates/builders.h"
#include "templates/kit.h"

namespace orvane::templates {
namespace {

using design::Field;
using design::View;
using kit::Cond;

// The field names here are the keys that the rest of the template spells out again as plain text:
// the view filters and columns, the workflow JSON, the search lists and the sample payloads. The
// compiler ties none of them together, so a renamed field must be changed in all of those places.
// On the item, with_whom, due_back and out_on_loan form one stamp, which the workflows set or
// clear together, so that an item does not show a borrower while counting as in.
std::vector<design::Form> LoansForms() {
  // The status values out, returned and lost are what filters and triggers compare against; the
  // labels beside them are display text and can be reworded freely. A loan saved without touching
  // the status starts as "out", which puts it in the "Out now" view at once. The item reference is
  // a required field because the workflows reach the item to stamp through doc.payload.item.
  return {
      design::Form{
          .document_type = "item",
          .fields =
              {
                  Field{.name = "name",
                        .label = "What it is",
                        .type = "text",
                        .required = true},
                  Field{.name = "asset_tag",
                        .label = "Tag or serial",
                        .help = "Whatever is written on it. Leave it blank if "
                                "nothing is.",
                        .type = "text",
                        .width = 6},
                  Field{.name = "with_whom",
                        .label = "Who has it",
                        .help = "Filled in when you log a loan, and cleared "
                                "when it comes back. Type over it if somebody "
                                "hands it straight to a colleague.",
                        .type = "text",
                        .width = 6},
                  Field{.name = "due_back",
                        .label = "Due back",
                        .help = "Set from the loan. Blank means it is here.",
                        .type = "date",
                        .width = 6},
                  Field{.name = "out_on_loan",
                        .label = "Out on loan",
                        .help = "Ticked for you while it is out.",
                        .type = "checkbox",
                        .width = 6},
                  Field{.name = "notes", .label = "Notes", .type = "textarea"},
              }},
      design::Form{
          .document_type = "loan",
          .fields =
              {
                  Field{.name = "borrower",
                        .label = "Who is taking it",
                        .type = "text",
                        .required = true},
                  Field{.name = "item",
                        .label = "What",
                        .type = "reference",
                        .required = true,
                        .reference = kit::RefTypes({"item"})},
                  Field{.name = "lent_on",
                        .label = "Taken on",
                        .type = "date",
                        .default_value = json::Value("@today"),
                        .width = 6},
                  Field{.name = "due_back",
                        .label = "Due back",
                        .help = "The date you want it returned. This is what "
                                "the overdue email watches.",
                        .type = "date",
                        .width = 6},
                  Field{.name = "status",
                        .label = "Status",
                        .help = "Set this to Returned when it comes back and "
                                "the item frees itself up. Set it to Lost if "
                                "it is not coming back, and the overdue email "
                                "stops asking about it.",
                        .type = "select",
                        .options = {{"out", "Out", ""},
                                    {"returned", "Returned", ""},
                                    {"lost", "Lost", ""}},
                        .default_value = json::Value("out"),
                        .width = 6},
                  Field{.name = "returned_on",
                        .label = "Came back on",
                        .type = "date",
                        .width = 6},
                  Field{.name = "notes", .label = "Notes", .type = "textarea"},
              }},
  };
}

// Three of the views split the loans by status and one lists the items themselves. "Overdue" is a
// subset of "Out now": a loan with status "out" that was due two days ago is in both, and one due
// in nine days is in "Out now" alone. Marking a loan returned or lost moves it out of both and
// into "Returned or lost", whatever its due date. The view names are repeated in the navigation of
// BuildLoans and must agree with it.
std::vector<View> LoansViews() {
  return {
      View{.name = "Out now",
           .document_type = "loan",
           .filter = Cond("status", "eq", "out"),
           .columns =
               kit::BareColumns({"item", "borrower", "due_back", "lent_on"}),
           .sort = {{"due_back"}},
           .display_mode = "table"},
      View{.name = "Overdue",
           .document_type = "loan",
           .filter = kit::And({Cond("status", "eq", "out"),
                               Cond("due_back", "within", "before_today")}),
           .columns = kit::BareColumns({"item", "borrower", "due_back"}),
           .sort = {{"due_back"}},
           .display_mode = "table"},
      View{.name = "All kit",
           .document_type = "item",
           .columns = kit::BareColumns(
               {"asset_tag", "with_whom", "due_back", "out_on_loan"}),
           .sort = {{"name"}},
           .display_mode = "table"},
      View{.name = "Returned or lost",
           .document_type = "loan",
           .filter = Cond("status", "in",
                          json::Value(json::Array{json::Value("returned"),
                                                  json::Value("lost")})),
           .columns =
               kit::BareColumns({"item", "borrower", "status", "returned_on"}),
           .sort = {{"returned_on", true}},
           .display_mode = "table"},
  };
}

// The texts are parsed again on each call, and kit::Json stops the process on one that does not
// parse, so a misplaced comma shows as soon as the template is built. The double-brace
// placeholders are ordinary string content at this point and nothing here checks the field names
// inside them. In these raw strings a backslash followed by n reaches the parser as two
// characters, and it is JSON, not C++, that turns them into a line break in the email body.
std::vector<json::Object> LoansWorkflows() {
  // Steps that clear an item or mark it lost first compare its with_whom with the loan's borrower,
  // so a stamp that now names somebody else is left alone. For a corrected loan the three steps
  // split into two cases. When the item changes from A to B, the first step frees A if it still
  // names the previous borrower, the second stamps B, and the third is skipped. When the item
  // stays and the borrower changes from X to Y, the first two are skipped and the third writes Y,
  // provided the item still says X.
  return {
      kit::Json(R"json({
        "name": "An item goes out",
        "scope": "hosted",
        "trigger": {"kind": "document_created", "documentType": "loan"},
        "steps": [
          {"op": "update_document", "params": {"doc": "{{doc.payload.item}}",
            "set": {"with_whom": "{{doc.payload.borrower}}", "due_back": "{{doc.payload.due_back}}", "out_on_loan": true}}}
        ],
        "prompt": "When I log a loan, put the borrower's name and the due date on the item and mark it out."
      })json"),
      kit::Json(R"json({
        "name": "An item comes back",
        "scope": "hosted",
        "trigger": {"kind": "document_updated", "documentType": "loan", "onlyOnEnter": true,
                    "where": [{"field": "status", "op": "eq", "value": "returned"}]},
        "steps": [
          {"op": "update_document", "params": {"set": {"returned_on": "{{today}}"}}},
          {"op": "update_document", "params": {"doc": "{{doc.payload.item}}",
            "onlyIf": [{"field": "doc.payload.item.with_whom", "op": "eq", "value": "{{doc.payload.borrower}}"}],
            "set": {"with_whom": "", "due_back": "", "out_on_loan": false}}}
        ],
        "prompt": "When a loan is marked returned, clear the borrower and the due date off the item and mark it back in, unless somebody else has it now."
      })json"),
      kit::Json(R"json({
        "name": "An item is lost",
        "scope": "hosted",
        "trigger": {"kind": "document_updated", "documentType": "loan", "onlyOnEnter": true,
                    "where": [{"field": "status", "op": "eq", "value": "lost"}]},
        "steps": [
          {"op": "update_document", "params": {"doc": "{{doc.payload.item}}",
            "onlyIf": [{"field": "doc.payload.item.with_whom", "op": "eq", "value": "{{doc.payload.borrower}}"}],
            "set": {"with_whom": "Lost - last with {{doc.payload.borrower}}", "due_back": "", "out_on_loan": false}}}
        ],
        "prompt": "When a loan is marked lost, mark the item as lost and say who had it last, unless somebody else has it now."
      })json"),
      kit::Json(R"json({
        "name": "A corrected loan fixes the item",
        "scope": "hosted",
        "trigger": {"kind": "document_updated", "documentType": "loan",
                    "where": [{"field": "status", "op": "eq", "value": "out"},
                              {"field": "item", "op": "changed"},
                              {"field": "borrower", "op": "changed"},
                              {"field": "due_back", "op": "changed"}]},
        "steps": [
          {"op": "update_document", "params": {"doc": "{{prev.payload.item}}",
            "onlyIf": [{"field": "prev.payload.item", "op": "neq", "value": "{{doc.payload.item}}"},
                       {"field": "prev.payload.item.with_whom", "op": "eq", "value": "{{prev.payload.borrower}}"}],
            "set": {"with_whom": "", "due_back": "", "out_on_loan": false}}},
          {"op": "update_document", "params": {"doc": "{{doc.payload.item}}",
            "onlyIf": [{"field": "prev.payload.item", "op": "neq", "value": "{{doc.payload.item}}"}],
            "set": {"with_whom": "{{doc.payload.borrower}}", "due_back": "{{doc.payload.due_back}}", "out_on_loan": true}}},
          {"op": "update_document", "params": {"doc": "{{doc.payload.item}}",
            "onlyIf": [{"field": "prev.payload.item", "op": "eq", "value": "{{doc.payload.item}}"},
                       {"field": "doc.payload.item.with_whom", "op": "eq", "value": "{{prev.payload.borrower}}"}],
            "set": {"with_whom": "{{doc.payload.borrower}}", "due_back": "{{doc.payload.due_back}}", "out_on_loan": true}}}
        ],
        "prompt": "When I correct a loan that is still out, fix the item: free the old one if I picked the wrong item, and put the right borrower and due date on the item it is really for."
      })json"),
      kit::Json(R"json({
        "name": "A reopened loan marks the item out",
        "scope": "hosted",
        "trigger": {"kind": "document_updated", "documentType": "loan", "onlyOnEnter": true,
                    "where": [{"field": "status", "op": "eq", "value": "out"}]},
        "steps": [
          {"op": "update_document", "params": {"doc": "{{doc.payload.item}}",
            "set": {"with_whom": "{{doc.payload.borrower}}", "due_back": "{{doc.payload.due_back}}", "out_on_loan": true}}}
        ],
        "prompt": "When a loan marked returned by mistake is set back to out, mark the item out again with the borrower and due date."
      })json"),
      kit::Json(R"json({
        "name": "A deleted loan frees the item",
        "scope": "hosted",
        "trigger": {"kind": "document_deleted", "documentType": "loan",
                    "where": [{"field": "status", "op": "eq", "value": "out"}]},
        "steps": [
          {"op": "update_document", "params": {"doc": "{{doc.payload.item}}",
            "onlyIf": [{"field": "doc.payload.item.with_whom", "op": "eq", "value": "{{doc.payload.borrower}}"}],
            "set": {"with_whom": "", "due_back": "", "out_on_loan": false}}}
        ],
        "prompt": "When I delete a loan that is still out, mark the item back in, unless somebody else has it now."
      })json"),
      kit::Json(R"json({
        "name": "Morning: what is overdue",
        "scope": "hosted",
        "trigger": {"kind": "scheduled",
                    "repeat": {"every": "day", "at": "08:00", "tz": "America/New_York"}},
        "steps": [
          {"op": "query_documents", "params": {"type": "loan", "as": "late",
            "where": [{"field": "status", "op": "eq", "value": "out"},
                      {"field": "due_back", "op": "within", "value": "before_today"}],
            "sort": [{"field": "due_back"}]}},
          {"op": "send_email", "params": {
            "onlyIf": [{"field": "query.late.count", "op": "gt", "value": 0}],
            "to": "{{owner.email}}",
            "subject": "Overdue: {{query.late.count}} out past its date",
            "body": "These are out and past the date you set:\n\n{{query.late.lines.borrower.due_back}}"}}
        ],
        "prompt": "Every morning at 8, email me anything that is out and past its due date, with who has it."
      })json"),
  };
}

// Dates are offsets from the build day, so the samples keep their meaning whenever the template is
// used: one loan is overdue, one is out and on time, one is finished. Items are made before loans
// because a loan stores its item's identifier, which exists once kit::Record has run.
std::vector<model::Document> LoansDocuments(const BuildTime& now) {
  // Wraps the day text as a JSON string, the form in which date fields are stored here. Negative
  // offsets lie in the past: day(-2) is the day before yesterday.
  auto day = [&](int offset) {
    return json::Value(kit::DaysFromToday(now, offset));
  };
  // One constant feeds both the item's with_whom and the loan's borrower. The workflows compare
  // the two as text, so a difference in spelling would make a returned sample loan leave its item
  // marked as out.
  constexpr const char* kDrillBorrower = "Colm Farrelly";
  constexpr const char* kSchool = "Hollybrook Primary School";
  // The items already carry what their loans would have stamped on them:
  // seeding fires no workflow.
  std::vector<model::Document> out;
  // Due two days ago and still out, to match the overdue loan made from it further down. The
  // item's due_back must be the same offset as the loan's.
  out.push_back(kit::Record(
      "item", "Marlowe cordless drill",
      json::Object{{"name", json::Value("Marlowe cordless drill")},
                   {"asset_tag", json::Value("MK-2291")},
                   {"with_whom", json::Value(kDrillBorrower)},
                   {"due_back", day(-2)},
                   {"out_on_loan", json::Value(true)},
                   {"notes", json::Value("Second battery is in the case.")}}));
  // Out with nine days to go, so its loan shows in "Out now" but not in "Overdue".
  out.push_back(kit::Record("item", "Loan laptop 3",
                            json::Object{{"name", json::Value("Loan laptop 3")},
                                         {"asset_tag", json::Value("LT-0003")},
                                         {"with_whom", json::Value(kSchool)},
                                         {"due_back", day(9)},
                                         {"out_on_loan", json::Value(true)}}));
  // This one is back in, so with_whom and due_back are left out of the payload, while out_on_loan
  // is written as an explicit false.
  out.push_back(kit::Record(
      "item", "Epworth projector",
      json::Object{{"name", json::Value("Epworth projector")},
                   {"asset_tag", json::Value("EP-114")},
                   {"out_on_loan", json::Value(false)},
                   {"notes", json::Value("HDMI lead lives in the bag.")}}));
  // The identifiers are copied into strings, not held as references, because the push_back calls
  // below can reallocate the vector and leave references into it dangling. The indexes rely on the
  // three items being the first records pushed, in this order; an item inserted ahead of them
  // would shift every loan onto the wrong item.
  const std::string drill = out[0].uuid, laptop = out[1].uuid,
                    projector = out[2].uuid;
  // The overdue sample: lent for fourteen days, from day -16 to day -2, with its status still
  // "out".
  out.push_back(
      kit::Record("loan", kDrillBorrower,
                  json::Object{{"borrower", json::Value(kDrillBorrower)},
                               {"item", json::Value(drill)},
                               {"lent_on", day(-16)},
                               {"due_back", day(-2)},
                               {"status", json::Value("out")}}));
  // Also a fourteen-day loan, from day -5 to day 9, so the due date is still ahead.
  out.push_back(
      kit::Record("loan", kSchool,
                  json::Object{{"borrower", json::Value(kSchool)},
                               {"item", json::Value(laptop)},
                               {"lent_on", day(-5)},
                               {"due_back", day(9)},
                               {"status", json::Value("out")},
                               {"notes", json::Value("Summer term loan.")}}));
  // Due on day -21 and back on day -20, one day late. Its due date is past, yet the "returned"
  // status keeps it out of "Overdue" and out of the morning email, which both ask for status "out"
  // as well.
  out.push_back(
      kit::Record("loan", "Nadia Kowalczyk",
                  json::Object{{"borrower", json::Value("Nadia Kowalczyk")},
                               {"item", json::Value(projector)},
                               {"lent_on", day(-30)},
                               {"due_back", day(-21)},
                               {"returned_on", day(-20)},
                               {"status", json::Value("returned")}}));
  return out;
}

}  // namespace

// The build time reaches the sample records alone; the app, forms, views and workflows come out
// the same on each call. No dashboards are set.
Bundle BuildLoans(const BuildTime& now) {
  Bundle b;
  b.app.name = "Kit on Loan";
  b.app.description =
      "Things you lend out and want back. Every loan stamps the item with who "
      "has it and when it is due, so the list of your kit answers the "
      "question you actually ask: where is this one.";
  b.app.icon = "box";
  b.app.display = kit::Display("#3E6DA6");
  // These strings must equal the names given in LoansViews, letter for letter. The order here is
  // the one handed to the navigation and need not follow the order of the views.
  b.app.navigation =
      kit::NavViews({"Out now", "Overdue", "All kit", "Returned or lost"});
  // The title fields agree with the sample records, which pass the same text as the record title
  // and as the "name" or "borrower" value.
  b.app.document_types = {
      {.name = "item", .label = "Item", .icon = "box", .title_field = "name"},
      {.name = "loan",
       .label = "Loan",
       .icon = "clock",
       .title_field = "borrower"}};
  // Listed by record type, with field names from LoansForms. Because with_whom is among the item's
  // fields, a search for a borrower can find the thing as well as the loan.
  b.app.search = {{"item", {"name", "asset_tag", "with_whom", "notes"}},
                  {"loan", {"borrower", "notes"}}};
  b.forms = LoansForms();
  b.views = LoansViews();
  b.workflows = LoansWorkflows();
  b.docs = LoansDocuments(now);
  return b;
}

}  // namespace orvane::templates
