// The customer book sample app: customers, contacts, a deal pipeline,
// follow-up tasks and meeting notes, with 25 linked records whose dates keep
// their distance from today.
#include "templates/builders.h"
#include "templates/kit.h"
#include "templates/sample_tables.h"

namespace orvane::templates {
namespace {

using design::Field;
using design::View;
using design::Widget;
using kit::And;
using kit::Cond;

// Midnight UTC on the day the sample rows were written for.
const int64_t kCrmAnchor = kit::UtcMidnightMillis(2026, 7, 10);
// One day is 86,400,000 ms, the unit in which CrmDate measures how far now is from kCrmAnchor.
constexpr int64_t kDayMs = 24LL * 3600 * 1000;

// The type names set here (customer, contact, deal, task, note) are plain strings that the forms,
// views, widgets, workflows and records spell out again. Renaming one means changing it in all
// those places, and the compiler won't report a miss.
design::Application CrmApp() {
  design::Application a;
  a.name = "CRM";
  a.description =
      "Track customers and contacts, work a deal pipeline, and never drop a "
      "follow-up.";
  a.icon = "users-teal";
  a.display = kit::Display("#0C7A6B");
  // Pushed before the views so that the dashboard heads the navigation. The name has to stay in
  // step with the one set in CrmDashboards.
  a.navigation.push_back(kit::NavDashboard("Overview", "Overview"));
  // These strings are the view names from CrmViews, in the same order. The loop variable is a
  // non-const reference so that std::move can move each entry out of the list instead of copying
  // it.
  for (auto& n : kit::NavViews({"Customers by Status", "All Customers",
                                "My Accounts", "Contacts", "Pipeline",
                                "Closing Soon", "My Tasks", "Recent Notes"})) {
    a.navigation.push_back(std::move(n));
  }
  // Each title_field names the payload key whose text the record builders also hand to kit::Record
  // as the title: company for a customer, name for a contact or deal, title for a task or note.
  // The task type also points at done and due, the keys that CrmTasks fills.
  a.document_types = {
      {.name = "customer",
       .label = "Customer",
       .icon = "building",
       .title_field = "company"},
      {.name = "contact",
       .label = "Contact",
       .icon = "person",
       .title_field = "name"},
      {.name = "deal", .label = "Deal", .icon = "chart", .title_field = "name"},
      {.name = "task",
       .label = "Task",
       .icon = "check",
       .title_field = "title",
       .kind = "task",
       .done_field = "done",
       .date_field = "due"},
      {.name = "note",
       .label = "Note",
       .icon = "note",
       .title_field = "title",
       .kind = "note"},
  };
  a.search = {{"customer", {"company", "notes"}},
              {"contact", {"name", "email", "role"}},
              {"deal", {"name", "next_step", "notes"}},
              {"task", {"title", "notes"}},
              {"note", {"title", "body"}}};
  return a;
}

// The forms are tied together by reference fields: deal, task and note point to a customer through
// customer, a contact does so through company, and a task can also point to a deal. CrmDocuments
// stores the target's uuid under those same keys. Note that company is plain text on a customer
// but a reference on a contact.
std::vector<design::Form> CrmForms() {
  // The status options are used beyond this form: CrmViews passes the form to GroupByOptions for
  // the two customer views grouped by status. The stored values are also tested by name elsewhere:
  // churned in My Accounts, active in the active-customers widget and lead in the new-lead
  // workflow. Change a value here and those tests stop matching. primaryContact is free text, not
  // a link to a contact record.
  design::Form customer{
      .document_type = "customer",
      .sections = {"Company", "Relationship", "Notes"},
      .fields = {
          Field{.name = "company",
                .label = "Company Name",
                .type = "text",
                .required = true,
                .section = "Company",
                .width = 8},
          Field{.name = "status",
                .label = "Status",
                .type = "select",
                .required = true,
                .options = {{"lead", "Lead", "#B4791F"},
                            {"active", "Active", "#0C7A6B"},
                            {"churned", "Churned", "#9A968F"}},
                .section = "Company",
                .default_value = "lead",
                .width = 4},
          Field{.name = "industry",
                .label = "Industry",
                .type = "select",
                .options = {{"wholesale", "Wholesale", ""},
                            {"retail", "Retail", ""},
                            {"manufacturing", "Manufacturing", ""},
                            {"food_beverage", "Food & Beverage", ""},
                            {"logistics", "Logistics", ""},
                            {"technology", "Technology", ""},
                            {"services", "Services", ""},
                            {"other", "Other", ""}},
                .section = "Company",
                .width = 6},
          Field{.name = "website",
                .label = "Website",
                .type = "url",
                .section = "Company",
                .width = 6},
          Field{.name = "owner",
                .label = "Account Owner",
                .help = "Who owns this relationship. \"My Accounts\" lists "
                        "the ones assigned to you.",
                .type = "person",
                .section = "Relationship",
                .width = 6},
          Field{.name = "primaryContact",
                .label = "Primary Contact",
                .help = "Main person we talk to at this company.",
                .type = "text",
                .section = "Relationship",
                .width = 6},
          Field{.name = "tags",
                .label = "Tags",
                .type = "multiselect",
                .options = {{"key_account", "Key account", ""},
                            {"referral", "Referral", ""},
                            {"renewal_due", "Renewal due", ""},
                            {"at_risk", "At risk", ""}},
                .section = "Relationship"},
          Field{.name = "notes",
                .label = "Notes",
                .type = "textarea",
                .section = "Notes"},
      }};
  // Much hangs on the stage values: the groups of the Pipeline board, the won and lost tests in
  // Closing Soon and the dashboard, two of the workflows, and the condition on lost_reason, which
  // applies only when the stage is lost. The probability slider runs from 0 to 100 in steps of 5,
  // which gives 21 positions, and its default of 50 falls on one of them.
  design::Form deal{
      .document_type = "deal",
      .sections = {"Deal", "Forecast", "Detail"},
      .fields = {
          Field{.name = "name",
                .label = "Deal Name",
                .type = "text",
                .required = true,
                .section = "Deal",
                .width = 8},
          Field{.name = "stage",
                .label = "Stage",
                .type = "select",
                .required = true,
                .options = {{"qualifying", "Qualifying", "#5A6B7B"},
                            {"proposal", "Proposal", "#B4791F"},
                            {"negotiation", "Negotiation", "#0C7A6B"},
                            {"won", "Won", "#2F6F4F"},
                            {"lost", "Lost", "#ED6A5E"}},
                .section = "Deal",
                .default_value = "qualifying",
                .width = 4},
          Field{.name = "customer",
                .label = "Customer",
                .type = "reference",
                .section = "Deal",
                .reference = kit::Ref("customer")},
          Field{.name = "amount",
                .label = "Amount",
                .type = "currency",
                .section = "Forecast",
                .width = 6},
          Field{.name = "probability",
                .label = "Probability (%)",
                .help = "How likely this deal is to close. Won deals sit at "
                        "100%, lost at 0%.",
                .type = "slider",
                .section = "Forecast",
                .default_value = json::Value(50),
                .width = 6,
                .min = 0,
                .max = 100,
                .step = 5},
          Field{.name = "close_date",
                .label = "Expected Close",
                .type = "date",
                .section = "Forecast",
                .width = 6},
          Field{.name = "source",
                .label = "Source",
                .type = "select",
                .options = {{"inbound", "Inbound", ""},
                            {"outbound", "Outbound", ""},
                            {"referral", "Referral", ""},
                            {"event", "Event", ""}},
                .section = "Forecast",
                .width = 6},
          Field{.name = "owner",
                .label = "Deal Owner",
                .type = "person",
                .section = "Detail",
                .width = 6},
          Field{.name = "next_step",
                .label = "Next Step",
                .help = "The single thing that has to happen to move this "
                        "deal forward.",
                .type = "text",
                .section = "Detail"},
          Field{.name = "lost_reason",
                .label = "Why did we lose it?",
                .type = "textarea",
                .section = "Detail",
                .condition = Cond("stage", "eq", "lost")},
          Field{.name = "notes",
                .label = "Notes",
                .type = "textarea",
                .section = "Detail"},
      }};
  design::Form contact{
      .document_type = "contact",
      .fields = {
          Field{.name = "name",
                .label = "Name",
                .type = "text",
                .required = true,
                .width = 6},
          Field{
              .name = "role", .label = "Job Title", .type = "text", .width = 6},
          Field{.name = "email", .label = "Email", .type = "email", .width = 6},
          Field{.name = "phone", .label = "Phone", .type = "phone", .width = 6},
          Field{.name = "company",
                .label = "Company",
                .type = "reference",
                .reference = kit::Ref("customer")},
      }};
  // The defaults fit the My Tasks view, which looks for assignee "@me" and done false: a task
  // saved without touching either field carries just those values. Both links are optional, so a
  // task can stand alone, belong to a customer, or belong to a deal as well.
  design::Form task{
      .document_type = "task",
      .fields = {
          Field{.name = "title",
                .label = "Title",
                .type = "text",
                .required = true},
          Field{.name = "customer",
                .label = "Customer",
                .type = "reference",
                .reference = kit::Ref("customer")},
          Field{.name = "deal",
                .label = "Deal",
                .type = "reference",
                .reference = kit::Ref("deal")},
          Field{.name = "due", .label = "Due Date", .type = "date", .width = 6},
          Field{.name = "priority",
                .label = "Priority",
                .type = "select",
                .options = {{"low", "Low", ""},
                            {"normal", "Normal", ""},
                            {"high", "High", ""}},
                .default_value = "normal",
                .width = 6},
          Field{.name = "done",
                .label = "Done",
                .type = "checkbox",
                .default_value = false},
          Field{.name = "assignee",
                .label = "Assignee",
                .type = "person",
                .default_value = "@me"},
          Field{.name = "notes", .label = "Notes", .type = "textarea"},
      }};
  // The form has no date field. Recent Notes sorts on updatedAt, which is not one of the fields
  // defined here.
  design::Form note{
      .document_type = "note",
      .fields = {
          Field{.name = "title",
                .label = "Title",
                .type = "text",
                .required = true},
          Field{.name = "customer",
                .label = "Customer",
                .type = "reference",
                .reference = kit::Ref("customer"),
                .width = 6},
          Field{.name = "author",
                .label = "Author",
                .type = "person",
                .width = 6},
          Field{.name = "body", .label = "Body", .type = "richtext"},
      }};
  // The order matters: CrmViews takes the customer form from index 0 and the deal form from index
  // 1. Add new forms at the end, or change those indexes too.
  return {customer, deal, contact, task, note};
}

// Takes the forms so that the grouped views can draw on the options already defined there and not
// on a second list kept by hand. The argument must be the list from CrmForms, or at least hold the
// customer and deal forms in its first two places, since operator[] does no bounds check.
std::vector<View> CrmViews(const std::vector<design::Form>& forms) {
  const design::Form& customer = forms[0];
  const design::Form& deal = forms[1];
  // An open deal is defined by exclusion, as neither won nor lost, so qualifying, proposal and
  // negotiation pass. Closing Soon and the open-pipeline widget each spell out this pair of tests,
  // and a further closed stage would have to be added to both. Closing Soon filters on stage
  // alone; close_date only sorts the deals and places them on the calendar.
  return {
      View{.name = "Customers by Status",
           .document_type = "customer",
           .columns = kit::Columns({{"company", "Company"},
                                    {"status", "Status"},
                                    {"primaryContact", "Primary Contact"}}),
           .sort = {{"company"}},
           .group_by = kit::GroupByOptions(customer, "status"),
           .search_fields = {"company", "primaryContact"},
           .display_mode = "table",
           .icon = "table"},
      View{.name = "All Customers",
           .document_type = "customer",
           .columns = kit::Columns({{"company", "Company"},
                                    {"status", "Status"},
                                    {"industry", "Industry"}}),
           .sort = {{"company"}},
           .search_fields = {"company", "industry"},
           .display_mode = "table",
           .icon = "people"},
      View{.name = "My Accounts",
           .document_type = "customer",
           .filter = And(
               {Cond("owner", "eq", "@me"), Cond("status", "neq", "churned")}),
           .columns = kit::Columns({{"company", "Company"},
                                    {"status", "Status"},
                                    {"industry", "Industry"},
                                    {"primaryContact", "Primary Contact"}}),
           .sort = {{"company"}},
           .group_by = kit::GroupByOptions(customer, "status"),
           .search_fields = {"company", "notes"},
           .display_mode = "cards",
           .icon = "person"},
      View{.name = "Contacts",
           .document_type = "contact",
           .columns = kit::Columns({{"name", "Name"},
                                    {"role", "Job Title"},
                                    {"company", "Company"},
                                    {"email", "Email"},
                                    {"phone", "Phone"}}),
           .sort = {{"name"}},
           .search_fields = {"name", "email", "role"},
           .display_mode = "table",
           .icon = "people"},
      View{.name = "Pipeline",
           .document_type = "deal",
           .columns = kit::Columns({{"name", "Deal"},
                                    {"customer", "Customer"},
                                    {"amount", "Amount"},
                                    {"close_date", "Close"},
                                    {"owner", "Owner"}}),
           .sort = {{"close_date"}},
           .group_by = kit::GroupByOptions(deal, "stage"),
           .search_fields = {"name", "next_step"},
           .display_mode = "board",
           .icon = "board"},
      View{.name = "Closing Soon",
           .document_type = "deal",
           .filter =
               And({Cond("stage", "neq", "won"), Cond("stage", "neq", "lost")}),
           .columns = kit::Columns({{"name", "Deal"},
                                    {"close_date", "Close"},
                                    {"amount", "Amount"},
                                    {"stage", "Stage"}}),
           .sort = {{"close_date"}},
           .search_fields = {"name"},
           .display_mode = "calendar",
           .calendar_layout =
               design::CalendarLayout{.start = "close_date", .color = "stage"},
           .icon = "calendar"},
      View{.name = "My Tasks",
           .document_type = "task",
           .filter =
               And({Cond("assignee", "eq", "@me"), Cond("done", "eq", false)}),
           .columns = kit::Columns({{"title", "Task"},
                                    {"customer", "Customer"},
                                    {"due", "Due"},
                                    {"priority", "Priority"},
                                    {"assignee", "Assignee"}}),
           .sort = {{"due"}},
           .search_fields = {"title", "notes"},
           .display_mode = "table",
           .icon = "check"},
      View{.name = "Recent Notes",
           .document_type = "note",
           .columns = kit::Columns({{"title", "Title"}, {"body", "Body"}}),
           .sort = {{"updatedAt", true}},
           .display_mode = "cards",
           .icon = "note"},
  };
}

std::vector<design::Dashboard> CrmDashboards() {
  design::Dashboard d{.name = "Overview", .icon = "dashboard"};
  // The three amount figures cover different sets of deals. With deals of 1,000 in negotiation,
  // 500 won and 200 lost, the open pipeline is 1,000, the won total is 500, and the average is
  // 1,700 / 3, about 567, because avg-deal has no filter and counts closed deals too. The my-tasks
  // widget sets no document type or filter of its own; it names the My Tasks view, so that name
  // must stay in step with CrmViews.
  d.widgets = {
      Widget{.id = "open-pipeline",
             .type = "stat",
             .title = "Open pipeline",
             .document_type = "deal",
             .field = "amount",
             .agg = "sum",
             .filter = And(
                 {Cond("stage", "neq", "won"), Cond("stage", "neq", "lost")}),
             .size = "small"},
      Widget{.id = "won-value",
             .type = "stat",
             .title = "Won",
             .document_type = "deal",
             .field = "amount",
             .agg = "sum",
             .filter = Cond("stage", "eq", "won"),
             .size = "small"},
      Widget{.id = "avg-deal",
             .type = "stat",
             .title = "Average deal size",
             .document_type = "deal",
             .field = "amount",
             .agg = "avg",
             .size = "medium"},
      Widget{.id = "active-customers",
             .type = "stat",
             .title = "Active customers",
             .document_type = "customer",
             .agg = "count",
             .filter = Cond("status", "eq", "active"),
             .size = "medium"},
      Widget{.id = "open-tasks",
             .type = "stat",
             .title = "Open tasks",
             .document_type = "task",
             .agg = "count",
             .filter = Cond("done", "eq", false),
             .size = "medium"},
      Widget{.id = "pipeline-by-stage",
             .type = "bar",
             .title = "Deals by stage",
             .document_type = "deal",
             .field = "stage",
             .size = "medium"},
      Widget{.id = "customers-by-industry",
             .type = "pie",
             .title = "Customers by industry",
             .document_type = "customer",
             .field = "industry",
             .size = "medium"},
      Widget{.id = "closing-by-month",
             .type = "line",
             .title = "Deals closing by month",
             .document_type = "deal",
             .field = "close_date",
             .agg = "count",
             .bucket = "month",
             .size = "large"},
      Widget{.id = "my-tasks",
             .type = "table",
             .title = "My tasks",
             .view = "My Tasks",
             .size = "large"},
  };
  return {d};
}

std::vector<json::Object> CrmWorkflows() {
  // Each entry is parsed at run time, so a JSON mistake shows up only when the app is built from
  // this template. A query step stores its result under the name in "as", and later steps read it
  // as query.<name>, so the two must agree. In the pipeline summary, "negotiating" and "open" keep
  // two results apart. The morning query asks for due before today+1d: on July 10 that takes in
  // July 10 and anything earlier, but not July 11. Its email goes out only if the count is above
  // 0.
  return {
      kit::Json(R"json({
        "name": "Welcome a new lead",
        "scope": "local",
        "trigger": {"kind": "document_created", "documentType": "customer",
                    "filter": {"status": "lead"}},
        "steps": [{"op": "notify_user", "params": {
          "message": "New lead added: {{doc.payload.company}}. Set a first follow-up."}}],
        "prompt": "When a customer is added as a lead, notify me so I set a first follow-up."
      })json"),
      kit::Json(R"json({
        "name": "Celebrate a won deal",
        "scope": "local",
        "trigger": {"kind": "document_updated", "documentType": "deal",
                    "filter": {"stage": "won"}, "onlyOnEnter": true},
        "steps": [{"op": "notify_user", "params": {"message": "🎉 Won: {{doc.payload.name}}"}}],
        "prompt": "When a deal is marked won, notify me."
      })json"),
      kit::Json(R"json({
        "name": "Pipeline summary",
        "scope": "local",
        "trigger": {"kind": "manual"},
        "steps": [
          {"op": "query_documents", "params": {"type": "deal",
            "filter": {"stage": "negotiation"}, "as": "negotiating"}},
          {"op": "query_documents", "params": {"type": "task",
            "filter": {"done": false}, "as": "open"}},
          {"op": "notify_user", "params": {"message":
            "{{query.negotiating.count}} deal(s) in negotiation: {{query.negotiating.list}}. {{query.open.count}} open task(s)."}}
        ],
        "prompt": "When I press the button, tell me which deals are in negotiation and how many tasks are open."
      })json"),
      kit::Json(R"json({
        "name": "Morning: tasks due today or late",
        "scope": "hosted",
        "trigger": {"kind": "scheduled",
                    "repeat": {"every": "day", "at": "08:00", "tz": "America/New_York"}},
        "steps": [
          {"op": "query_documents", "params": {"type": "task", "as": "due",
            "where": [{"field": "due", "op": "lt", "value": "{{today+1d}}"},
                      {"field": "done", "op": "neq", "value": true}],
            "sort": [{"field": "due"}]}},
          {"op": "send_email", "params": {
            "onlyIf": [{"field": "query.due.count", "op": "gt", "value": 0}],
            "to": "{{owner.email}}",
            "subject": "Tasks due today",
            "body": "These tasks are due today or late:\n\n{{query.due.lines.title.due}}"}}
        ],
        "prompt": "Every morning at 8am, email me the open tasks that are due today or late, with their due date."
      })json"),
  };
}

// One record per task row of a customer, or of one of its deals.
void CrmTasks(const json::Array& rows, const std::string& customer,
              const std::string& deal, int64_t now_ms,
              std::vector<model::Document>& out) {
  // Serves both kinds of task: those under a deal, and those listed on the customer itself, for
  // which deal is empty. Rows are appended to out, which already holds the customer and its
  // contacts, so it must not be cleared here. An empty rows array adds nothing.
  for (const json::Value& t : rows) {
    json::Object p{{"title", kit::Val(t, "title")},
                   {"customer", json::Value(customer)}};
    // With no deal the key is left out altogether, so the record doesn't carry an empty reference.
    if (!deal.empty()) p.Set("deal", json::Value(deal));
    // The due date is the one value that is recalculated; title, priority, done and notes are
    // carried over from the row.
    p.Set("due", json::Value(CrmDate(kit::Str(t, "due"), now_ms)));
    p.Set("priority", kit::Val(t, "priority"));
    p.Set("done", kit::Val(t, "done"));
    // Fixed here, not read from the row, and the same marker that the My Tasks filter compares
    // with.
    p.Set("assignee", json::Value("@me"));
    p.Set("notes", kit::Val(t, "notes"));
    // The title is read from the row again and not from p. The order in which arguments are
    // evaluated is not fixed, so reading p in the same call that moves it could find it already
    // emptied.
    out.push_back(kit::Record("task", kit::Str(t, "title"), std::move(p)));
  }
}

// Customer by customer: the customer, its contacts, each deal followed by its
// tasks, the customer's own tasks, then its notes.
std::vector<model::Document> CrmDocuments(int64_t now_ms) {
  std::vector<model::Document> out;
  // Ids flow downwards: the customer's uuid goes into its contacts, deals, tasks and notes, and a
  // deal's uuid into its tasks. A parent's uuid is read from the document that kit::Record
  // returns, so each parent has to be built before its children.
  for (const json::Value& c : kit::Rows(SampleTable("crm"), "customers")) {
    const std::string company = kit::Str(c, "company");
    // The company text serves as both the record title and the payload's company value, in line
    // with the customer type's title_field. The owner is set to "@me", the value that My Accounts
    // filters on, so that view doesn't depend on a name in the sample table.
    model::Document customer = kit::Record(
        "customer", company,
        json::Object{{"company", json::Value(company)},
                     {"status", kit::Val(c, "status")},
                     {"industry", kit::Val(c, "industry")},
                     {"website", kit::Val(c, "website")},
                     {"owner", json::Value("@me")},
                     {"primaryContact", kit::Val(c, "primaryContact")},
                     {"tags", kit::Val(c, "tags")},
                     {"notes", kit::Val(c, "notes")}});
    // Copied before the move below, after which customer.uuid can't be relied on. A reference to
    // the element in out would not do instead, since later push_back calls may reallocate the
    // vector and leave it dangling.
    const std::string id = customer.uuid;
    out.push_back(std::move(customer));
    // The customer's id is used twice: in the payload under company, which is the contact form's
    // reference field, and as the last argument to kit::Record. Deals and notes pass it both ways
    // too, under customer. Tasks carry it in the payload only.
    for (const json::Value& k : kit::Rows(c, "contacts")) {
      out.push_back(kit::Record("contact", kit::Str(k, "name"),
                                json::Object{{"name", kit::Val(k, "name")},
                                             {"role", kit::Val(k, "role")},
                                             {"email", kit::Val(k, "email")},
                                             {"phone", kit::Val(k, "phone")},
                                             {"company", json::Value(id)}},
                                id));
    }
    // Everything before the first space: "North Wind" gives "North". With no space, find returns
    // npos and substr keeps the whole name, so a one-word company needs no special case.
    const std::string first_word = company.substr(0, company.find(' '));
    for (const json::Value& d : kit::Rows(c, "deals")) {
      // No space is added between the two parts, so the phrase has to bring its own. "North" and "
      // renewal" make "North renewal", while "renewal" would make "Northrenewal".
      const std::string name = first_word + kit::Str(d, "phrase");
      // The stage, amount and probability are carried over from the row, so they have to agree
      // with each other there; nothing here derives one from another. Only close_date is shifted,
      // to keep the deal as near to or far from today as it was written.
      json::Object p{{"name", json::Value(name)},
                     {"customer", json::Value(id)},
                     {"stage", kit::Val(d, "stage")},
                     {"amount", kit::Val(d, "amount")},
                     {"probability", kit::Val(d, "probability")},
                     {"close_date",
                      json::Value(CrmDate(kit::Str(d, "close_date"), now_ms))},
                     {"source", kit::Val(d, "source")},
                     {"owner", json::Value("@me")},
                     {"next_step", kit::Val(d, "next_step")},
                     {"notes", kit::Val(d, "notes")}};
      // Set only when the row gives a reason, so other deals have no lost_reason key at all. The
      // test is on the text and not on the stage; the form shows the field only for lost deals, so
      // a reason belongs on rows whose stage is lost.
      if (std::string lost = kit::Str(d, "lost_reason"); !lost.empty()) {
        p.Set("lost_reason", json::Value(lost));
      }
      // The title comes from name, a separate string, so moving p in the same call can't affect
      // it.
      model::Document deal = kit::Record("deal", name, std::move(p), id);
      // Copied for the same reason as the customer's id: deal is moved into out on the next line,
      // and CrmTasks then makes that vector grow while still using the id.
      const std::string deal_id = deal.uuid;
      out.push_back(std::move(deal));
      CrmTasks(kit::Rows(d, "tasks"), id, deal_id, now_ms, out);
    }
    // These are the tasks on the customer's own row, not the ones nested under its deals, which
    // have been added by now. The empty string tells CrmTasks to leave out the deal link.
    CrmTasks(kit::Rows(c, "tasks"), id, "", now_ms, out);
    // Notes have no date in their payload, so now_ms plays no part here.
    for (const json::Value& n : kit::Rows(c, "noteRecords")) {
      out.push_back(kit::Record("note", kit::Str(n, "title"),
                                json::Object{{"title", kit::Val(n, "title")},
                                             {"customer", json::Value(id)},
                                             {"author", json::Value("@me")},
                                             {"body", kit::Val(n, "body")}},
                                id));
    }
  }
  return out;
}

}  // namespace

// Shifts a sample date by the number of days between kCrmAnchor and now, so the gaps between
// records stay as they were written. Three days after the anchor, a date written as July 15 comes
// out as July 18, still five days ahead. It is defined outside the unnamed namespace, so it can be
// called from other source files as well as from the record builders above.
std::string CrmDate(std::string_view text, int64_t now_ms) {
  auto day = kit::ParseDay(text);
  // Text that doesn't parse as a day is handed back unchanged instead of raising an error, so a
  // typing slip in the sample table ends up in the record as it stands.
  if (!day) return std::string(text);
  // Whole days only: the time of day in now_ms doesn't move a date by part of a day. Because the
  // anchor is midnight UTC, the shift changes at midnight UTC and not at the user's local
  // midnight.
  const int64_t days = kit::WholePeriods(now_ms, kCrmAnchor, kDayMs);
  return kit::DayText(*day + date::days(days));
}

// The forms must be assigned before the views, because CrmViews reads b.forms by index; on an
// empty list that would be undefined behaviour. The other parts don't read each other and could be
// built in any order.
Bundle BuildCRM(const BuildTime& now) {
  Bundle b;
  b.app = CrmApp();
  b.forms = CrmForms();
  b.views = CrmViews(b.forms);
  b.dashboards = CrmDashboards();
  b.workflows = CrmWorkflows();
  // The one part that depends on the build time, and it needs just the millisecond count. The app,
  // forms, views, dashboard and workflows take nothing from now.
  b.docs = CrmDocuments(now.unix_ms);
  return b;
}

}  // namespace orvane::templates
