// The project hub sample app: projects with to-do lists and to-dos, a message
// board, a schedule, docs and comments, 66 linked records whose dates slide
// forward by whole weeks so the schedule keeps its weekdays.
#include "templates/builders.h"
#include "templates/kit.h"
#include "templates/sample_tables.h"

namespace orvane::templates {
namespace {

using design::Field;
using design::View;
using design::Widget;
using kit::Cond;

// Midnight UTC on the Monday the sample rows were written for.
const int64_t kHubAnchor = kit::UtcMidnightMillis(2026, 7, 13);
// The slide's unit, 604,800,000 ms. It has to stay a multiple of seven days, and SlideHubDate's
// factor of 7 has to match it, or sample dates would land on other weekdays.
constexpr int64_t kProjectWeekMs = 7LL * 24 * 3600 * 1000;

// Describes the app's shell: its look, navigation, record types and searchable fields. Everything
// here refers to the other builders by plain strings: navigation entries to view and dashboard
// names, types and search entries to form field names. The compiler checks none of these, so a
// rename in HubForms, HubViews or HubDashboards has to be repeated here.
design::Application HubApp() {
  design::Application a;
  a.name = "Project Hub";
  a.description =
      "Run your projects with to-do lists, a message board, a schedule and "
      "shared docs, all in one place.";
  a.icon = "layout-dashboard-blue";
  a.display = kit::Display("#3E6DA6");
  a.navigation.push_back(kit::NavDashboard("Overview", "Overview"));
  // The eight names are those of the views in HubViews, in the same order. They are appended after
  // the dashboard entry, so Overview comes first. Moving out of the loop variable is fine because
  // the list is a temporary that nothing reads afterwards.
  for (auto& n : kit::NavViews({"Projects", "To-do Lists", "My To-dos",
                                "To-do Board", "Schedule", "Timeline",
                                "Message Board", "Docs & Files"})) {
    a.navigation.push_back(std::move(n));
  }
  // The field names given here point at fields of the form with the same document type. A to-do
  // counts as done when its status equals "done", so that value must remain one of the options of
  // the to-do form's status field. Comments have no title field of their own, so their body serves
  // as both title and text; Comments fills the record's title the same way.
  a.document_types = {
      {.name = "project",
       .label = "Project",
       .icon = "folder",
       .title_field = "name"},
      {.name = "todo_list",
       .label = "To-do list",
       .icon = "list",
       .title_field = "name"},
      {.name = "todo",
       .label = "To-do",
       .icon = "check",
       .title_field = "title",
       .kind = "task",
       .done_field = "status",
       .done_value = "done",
       .date_field = "due"},
      {.name = "message",
       .label = "Message",
       .icon = "message",
       .title_field = "title",
       .kind = "message",
       .body_field = "body",
       .author_field = "author"},
      {.name = "event",
       .label = "Event",
       .icon = "calendar",
       .title_field = "title",
       .kind = "event",
       .date_field = "starts"},
      {.name = "document",
       .label = "Doc",
       .icon = "note",
       .title_field = "title",
       .kind = "file"},
      {.name = "comment",
       .label = "Comment",
       .icon = "message",
       .title_field = "body",
       .kind = "comment",
       .body_field = "body",
       .author_field = "author"},
  };
  // One entry for each of the seven record types, each naming text fields that exist in that
  // type's form. A field added to a form is not listed for search until it is added here too.
  a.search = {{"project", {"name", "summary", "description"}},
              {"todo_list", {"name", "description"}},
              {"todo", {"title", "notes"}},
              {"message", {"title", "body"}},
              {"event", {"title", "location", "notes"}},
              {"document", {"title", "body"}},
              {"comment", {"body"}}};
  return a;
}

// Defines one form per record type. The option values, not their labels, are what records store
// and what filters, widgets and workflows compare against: the label "In progress" belongs to the
// value "doing". Changing a value therefore means changing the sample rows, HubViews,
// HubDashboards and HubWorkflows with it.
std::vector<design::Form> HubForms() {
  // Each field's section repeats one of the three section names exactly. Where neighbouring fields
  // carry widths they add up to 12: name 8 and status 4, lead 6 and team 6, start 3 with due 3 and
  // budget 6. The status options also supply the groups of the Projects view, so a new status
  // added here reaches that view through HubViews.
  design::Form project{
      .document_type = "project",
      .sections = {"Overview", "People & Timeline", "Links"},
      .fields = {
          Field{.name = "name",
                .label = "Project Name",
                .type = "text",
                .required = true,
                .section = "Overview",
                .width = 8},
          Field{.name = "status",
                .label = "Status",
                .type = "select",
                .required = true,
                .options = {{"planning", "Planning", "#B4791F"},
                            {"active", "Active", "#0C7A6B"},
                            {"on_hold", "On hold", "#9A968F"},
                            {"completed", "Completed", "#2F6F4F"}},
                .section = "Overview",
                .default_value = json::Value("planning"),
                .width = 4},
          Field{.name = "summary",
                .label = "Summary",
                .help = "One or two lines describing the goal of this project.",
                .type = "textarea",
                .section = "Overview"},
          Field{.name = "tags",
                .label = "Tags",
                .type = "multiselect",
                .options = {{"design", "Design", ""},
                            {"engineering", "Engineering", ""},
                            {"marketing", "Marketing", ""},
                            {"ops", "Ops", ""},
                            {"research", "Research", ""}},
                .section = "Overview"},
          Field{.name = "description",
                .label = "Description",
                .type = "richtext",
                .section = "Overview"},
          Field{.name = "lead",
                .label = "Project Lead",
                .type = "person",
                .section = "People & Timeline",
                .width = 6},
          Field{.name = "team",
                .label = "Team",
                .help = "Everyone working on this project.",
                .type = "people",
                .section = "People & Timeline",
                .width = 6},
          Field{.name = "start",
                .label = "Start Date",
                .type = "date",
                .section = "People & Timeline",
                .width = 3},
          Field{.name = "due",
                .label = "Due Date",
                .type = "date",
                .section = "People & Timeline",
                .width = 3},
          Field{.name = "budget",
                .label = "Budget",
                .type = "currency",
                .section = "People & Timeline",
                .width = 6},
          Field{.name = "website",
                .label = "Website",
                .type = "url",
                .section = "Links"},
      }};
  // The project reference is a stored field in its own right. For sample lists HubDocuments fills
  // it with the same uuid it passes as the record's parent, and the To-do Lists view groups on it.
  design::Form todo_list{
      .document_type = "todo_list",
      .fields = {
          Field{.name = "name",
                .label = "List Name",
                .type = "text",
                .required = true},
          Field{.name = "project",
                .label = "Project",
                .type = "reference",
                .reference = kit::Ref("project"),
                .width = 6},
          Field{.name = "description",
                .label = "Description",
                .help = "What this list is for \u2014 a phase, a workstream, "
                        "a checklist.",
                .type = "textarea"},
      }};
  design::Form todo{
      .document_type = "todo",
      .fields = {
          Field{.name = "title",
                .label = "Title",
                .type = "text",
                .required = true},
          Field{.name = "list",
                .label = "List",
                .type = "reference",
                .reference = kit::Ref("todo_list"),
                .width = 6},
          Field{.name = "project",
                .label = "Project",
                .type = "reference",
                .reference = kit::Ref("project", "All to-dos"),
                .width = 6},
          Field{.name = "status",
                .label = "Status",
                .type = "select",
                .required = true,
                .options = {{"todo", "To do", "#5A6B7B"},
                            {"doing", "In progress", "#0C7A6B"},
                            {"blocked", "Blocked", "#B4791F"},
                            {"done", "Done", "#2F6F4F"}},
                .default_value = json::Value("todo"),
                .width = 6},
          Field{.name = "blocked_reason",
                .label = "What's blocking it?",
                .help = "Name the thing you're waiting on, so the board "
                        "explains itself.",
                .type = "textarea",
                .condition = Cond("status", "eq", "blocked")},
          Field{.name = "assignees",
                .label = "Assignees",
                .help = "One or more people responsible for this to-do.",
                .type = "people",
                .width = 6},
          Field{.name = "due", .label = "Due Date", .type = "date", .width = 6},
          Field{.name = "priority",
                .label = "Priority",
                .type = "select",
                .options = {{"low", "Low", "#9A968F"},
                            {"normal", "Normal", "#5A6B7B"},
                            {"high", "High", "#B4791F"},
                            {"urgent", "Urgent", "#ED6A5E"}},
                .default_value = json::Value("normal"),
                .width = 6},
          Field{.name = "estimate",
                .label = "Estimate (hrs)",
                .type = "number",
                .width = 6},
          Field{.name = "notes", .label = "Notes", .type = "textarea"},
      }};
  // The defaults "@me" and "@now" are placeholders kept as plain strings at this point, not values
  // worked out when the form is built. The sample messages use the same "@me" for their author,
  // but take their posted time from the sample row.
  design::Form message{
      .document_type = "message",
      .fields = {
          Field{.name = "title",
                .label = "Subject",
                .type = "text",
                .required = true},
          Field{.name = "project",
                .label = "Project",
                .type = "reference",
                .reference = kit::Ref("project"),
                .width = 6},
          Field{.name = "category",
                .label = "Category",
                .type = "select",
                .options = {{"announcement", "Announcement", ""},
                            {"update", "Update", ""},
                            {"question", "Question", ""},
                            {"idea", "Idea", ""}},
                .default_value = json::Value("update"),
                .width = 6},
          Field{.name = "author",
                .label = "Posted By",
                .type = "person",
                .default_value = json::Value("@me"),
                .width = 6},
          Field{.name = "posted",
                .label = "Posted",
                .type = "datetime",
                .default_value = json::Value("@now"),
                .width = 6},
          Field{.name = "subscribers",
                .label = "Subscribers",
                .help = "People notified about replies to this message.",
                .type = "people",
                .width = 6},
          Field{.name = "pinned",
                .label = "Pinned",
                .type = "checkbox",
                .default_value = json::Value(false),
                .width = 6},
          Field{.name = "body", .label = "Message", .type = "richtext"},
      }};
  // Only the start is required. The end field is conditional on all_day not being true, and
  // all_day defaults to false, so a new event begins with the end field available. The Schedule
  // view maps starts, ends, all_day and kind onto its calendar by these names.
  design::Form event{
      .document_type = "event",
      .fields = {
          Field{.name = "title",
                .label = "Title",
                .type = "text",
                .required = true},
          Field{.name = "project",
                .label = "Project",
                .type = "reference",
                .reference = kit::Ref("project", "Schedule"),
                .width = 6},
          Field{.name = "kind",
                .label = "Type",
                .type = "select",
                .options = {{"milestone", "Milestone", "#3E6DA6"},
                            {"meeting", "Meeting", "#0C7A6B"},
                            {"deadline", "Deadline", "#ED6A5E"}},
                .default_value = json::Value("meeting"),
                .width = 6},
          Field{.name = "all_day",
                .label = "All day",
                .type = "checkbox",
                .default_value = json::Value(false)},
          Field{.name = "starts",
                .label = "Starts",
                .type = "datetime",
                .required = true,
                .width = 6},
          Field{.name = "ends",
                .label = "Ends",
                .type = "datetime",
                .width = 6,
                .condition = Cond("all_day", "neq", true)},
          Field{.name = "location",
                .label = "Location",
                .type = "text",
                .width = 6},
          Field{.name = "notes", .label = "Notes", .type = "textarea"},
      }};
  // The body and the attachment are separate optional fields, so a doc can be written text, a file
  // or both. The sample docs fill in only the body.
  design::Form document{
      .document_type = "document",
      .fields = {
          Field{.name = "title",
                .label = "Title",
                .type = "text",
                .required = true},
          Field{.name = "project",
                .label = "Project",
                .type = "reference",
                .reference = kit::Ref("project", "Docs & Files"),
                .width = 6},
          Field{.name = "category",
                .label = "Category",
                .type = "select",
                .options = {{"brief", "Brief", ""},
                            {"spec", "Spec", ""},
                            {"notes", "Notes", ""},
                            {"asset", "Asset", ""}},
                .default_value = json::Value("notes"),
                .width = 6},
          Field{.name = "author",
                .label = "Author",
                .type = "person",
                .default_value = json::Value("@me"),
                .width = 6},
          Field{.name = "body", .label = "Contents", .type = "richtext"},
          Field{.name = "file", .label = "Attachment", .type = "attachment"},
      }};
  // The types a comment may refer to are the ones for which HubDocuments calls Comments: to-dos,
  // messages and docs. Letting comments point at another type starts with this list, and sample
  // comments for it need a matching call there.
  design::Form comment{
      .document_type = "comment",
      .fields = {
          Field{.name = "on",
                .label = "On",
                .type = "reference",
                .reference =
                    kit::RefTypes({"todo", "message", "document"}, "Comments")},
          Field{.name = "author",
                .label = "Author",
                .type = "person",
                .default_value = json::Value("@me")},
          Field{.name = "body",
                .label = "Comment",
                .type = "textarea",
                .required = true},
      }};
  // The order is part of the contract with HubViews, which picks the project form at index 0 and
  // the to-do form at index 2. Append new forms at the end, or update those indexes together with
  // this list.
  return {project, todo_list, todo, message, event, document, comment};
}

// Takes the finished forms instead of repeating their options, so the status groups of the project
// cards and the to-do board come from the same lists the forms offer.
std::vector<View> HubViews(const std::vector<design::Form>& forms) {
  // Positions in the list HubForms returns, read without a bounds or type check. If the order
  // there changed, these would still compile but would take the status options from the wrong
  // form.
  const design::Form& project = forms[0];
  const design::Form& todo = forms[2];
  return {
      View{.name = "Projects",
           .document_type = "project",
           .columns = kit::Columns({{"name", "Project"},
                                    {"status", "Status"},
                                    {"lead", "Lead"},
                                    {"due", "Due"}}),
           .sort = {{"due"}},
           .group_by = kit::GroupByOptions(project, "status"),
           .search_fields = {"name", "summary"},
           .display_mode = "cards",
           .icon = "folder"},
      View{.name = "To-do Lists",
           .document_type = "todo_list",
           .columns = kit::Columns({{"name", "List"}, {"project", "Project"}}),
           .sort = {{"name"}},
           .group_by = design::GroupBy{.field = "project"},
           .search_fields = {"name", "description"},
           .display_mode = "table",
           .icon = "list"},
      View{.name = "My To-dos",
           .document_type = "todo",
           .filter = kit::And({Cond("assignees", "contains", "@me"),
                               Cond("status", "neq", "done")}),
           .columns = kit::Columns({{"title", "To-do"},
                                    {"list", "List"},
                                    {"status", "Status"},
                                    {"priority", "Priority"},
                                    {"due", "Due"}}),
           .sort = {{"due"}},
           .search_fields = {"title", "notes"},
           .display_mode = "table",
           .icon = "check"},
      View{.name = "To-do Board",
           .document_type = "todo",
           .columns = kit::Columns({{"title", "To-do"},
                                    {"assignees", "Assignees"},
                                    {"priority", "Priority"},
                                    {"due", "Due"}}),
           .sort = {{"due"}},
           .group_by = kit::GroupByOptions(todo, "status"),
           .search_fields = {"title"},
           .display_mode = "board",
           .icon = "board"},
      View{.name = "Schedule",
           .document_type = "event",
           .columns = kit::Columns(
               {{"title", "Event"}, {"kind", "Type"}, {"starts", "Starts"}}),
           .sort = {{"starts"}},
           .search_fields = {"title", "location"},
           .display_mode = "calendar",
           .calendar_layout = design::CalendarLayout{.start = "starts",
                                                     .end = "ends",
                                                     .all_day = "all_day",
                                                     .color = "kind"},
           .icon = "calendar"},
      View{.name = "Timeline",
           .document_type = "event",
           .columns = kit::Columns(
               {{"title", "Event"}, {"starts", "Starts"}, {"ends", "Ends"}}),
           .sort = {{"starts"}},
           .search_fields = {"title"},
           .display_mode = "timeline",
           .icon = "timeline"},
      View{.name = "Message Board",
           .document_type = "message",
           .columns = kit::Columns({{"title", "Subject"},
                                    {"category", "Category"},
                                    {"author", "By"},
                                    {"posted", "Posted"}}),
           .sort = {{"posted", true}},
           .search_fields = {"title", "body"},
           .display_mode = "cards",
           .icon = "message"},
      View{.name = "Docs & Files",
           .document_type = "document",
           .columns = kit::Columns({{"title", "Title"},
                                    {"category", "Category"},
                                    {"author", "Author"},
                                    {"project", "Project"}}),
           .sort = {{"updatedAt", true}},
           .search_fields = {"title", "body"},
           .display_mode = "table",
           .icon = "note"},
  };
}

// Returns a single dashboard whose name must stay "Overview", since the navigation entry in HubApp
// refers to it by that text.
std::vector<design::Dashboard> HubDashboards() {
  design::Dashboard d{.name = "Overview", .icon = "dashboard"};
  d.widgets = {
      Widget{.id = "active-projects",
             .type = "stat",
             .title = "Active projects",
             .document_type = "project",
             .agg = "count",
             .filter = Cond("status", "eq", "active"),
             .size = "small"},
      Widget{.id = "open-todos",
             .type = "stat",
             .title = "Open to-dos",
             .document_type = "todo",
             .agg = "count",
             .filter = Cond("status", "neq", "done"),
             .size = "small"},
      Widget{.id = "total-budget",
             .type = "stat",
             .title = "Total budget",
             .document_type = "project",
             .field = "budget",
             .agg = "sum",
             .size = "medium"},
      Widget{.id = "todos-by-status",
             .type = "bar",
             .title = "To-dos by status",
             .document_type = "todo",
             .field = "status",
             .size = "medium"},
      Widget{.id = "projects-by-status",
             .type = "pie",
             .title = "Projects by status",
             .document_type = "project",
             .field = "status",
             .size = "medium"},
      Widget{.id = "todos-over-time",
             .type = "line",
             .title = "To-dos by due date",
             .document_type = "todo",
             .field = "due",
             .agg = "count",
             .bucket = "month",
             .size = "large"},
      Widget{.id = "my-todos",
             .type = "table",
             .title = "My to-dos",
             .view = "My To-dos",
             .size = "medium"},
      Widget{.id = "recent-activity",
             .type = "activity",
             .title = "Recent activity",
             .limit = 8,
             .size = "medium"},
  };
  return {d};
}

// Five workflows have the scope "local" and one, the morning mail, is "hosted". Three react to a
// to-do being added or changed, one is started by hand and two run on a schedule. The prompt
// states the same behaviour in plain words, so it should be edited along with the trigger and
// steps.
std::vector<json::Object> HubWorkflows() {
  // The definitions are raw string literals, so the \n in the mail body reaches the JSON parser as
  // an escape and becomes a line break there. A query step stores its result under the name in
  // "as", and later steps read it by that name: "doing" becomes {{query.doing.count}}. The morning
  // query asks for due dates before tomorrow, which takes in today and anything late, and onlyIf
  // holds the mail back when nothing matched. The daily recap leaves out to-dos that are in
  // progress.
  return {
      kit::Json(R"json({
        "name": "Notify on new to-do",
        "scope": "local",
        "trigger": {"kind": "document_created", "documentType": "todo"},
        "steps": [{"op": "notify_user", "params": {"message": "New to-do added: {{doc.title}}"}}],
        "prompt": "When a to-do is added, notify me."
      })json"),
      kit::Json(R"json({
        "name": "Celebrate completed to-dos",
        "scope": "local",
        "trigger": {"kind": "document_updated", "documentType": "todo", "filter": {"status": "done"}},
        "steps": [{"op": "notify_user", "params": {"message": "✅ Completed: {{doc.title}}"}}],
        "prompt": "When a to-do is marked done, notify me."
      })json"),
      kit::Json(R"json({
        "name": "Surface blocked to-dos",
        "scope": "local",
        "trigger": {"kind": "document_updated", "documentType": "todo", "filter": {"status": "blocked"}},
        "steps": [{"op": "notify_user", "params": {"message": "🚧 Blocked: {{doc.title}} — {{doc.payload.blocked_reason}}"}}],
        "prompt": "When a to-do is marked blocked, notify me with the reason."
      })json"),
      kit::Json(R"json({
        "name": "In-progress summary",
        "scope": "local",
        "trigger": {"kind": "manual"},
        "steps": [
          {"op": "query_documents", "params": {"type": "todo", "filter": {"status": "doing"}, "as": "doing"}},
          {"op": "notify_user", "params": {"message": "You have {{query.doing.count}} to-do(s) in progress right now."}}
        ],
        "prompt": "When I press the button, tell me how many to-dos are in progress."
      })json"),
      kit::Json(R"json({
        "name": "Daily recap",
        "scope": "local",
        "trigger": {"kind": "scheduled", "schedule": "24h"},
        "steps": [
          {"op": "query_documents", "params": {"type": "todo", "filter": {"status": "todo"}, "as": "open"}},
          {"op": "query_documents", "params": {"type": "todo", "filter": {"status": "blocked"}, "as": "blocked"}},
          {"op": "notify_user", "params": {"message": "☀️ Daily recap: {{query.open.count}} to-do(s) still to start, {{query.blocked.count}} blocked."}}
        ],
        "prompt": "Once a day, tell me how many to-dos are still to start and how many are blocked."
      })json"),
      kit::Json(R"json({
        "name": "Morning: to-dos due today or late",
        "scope": "hosted",
        "trigger": {"kind": "scheduled",
                    "repeat": {"every": "day", "at": "08:00", "tz": "America/New_York"}},
        "steps": [
          {"op": "query_documents", "params": {"type": "todo", "as": "due",
            "where": [{"field": "due", "op": "lt", "value": "{{today+1d}}"},
                      {"field": "status", "op": "neq", "value": "done"}],
            "sort": [{"field": "due"}]}},
          {"op": "send_email", "params": {
            "onlyIf": [{"field": "query.due.count", "op": "gt", "value": 0}],
            "to": "{{owner.email}}",
            "subject": "To-dos due today",
            "body": "These to-dos are due today or late:\n\n{{query.due.lines.title.due}}"}}
        ],
        "prompt": "Every morning at 8am, email me the open to-dos that are due today or late, with their due date."
      })json"),
  };
}

// The people lists of the sample rows: the creating user, bound by Seed, or
// nobody. A fresh list for every record, so binding one never touches
// another or a later bundle.
json::Value MeOrNobody(const json::Value& row) {
  // Only a boolean true in the row gives the user. A missing key, false or a value of another type
  // all end in the empty list, and the type is tested before as_bool reads it.
  const json::Value* me = row.Find("me");
  if (me != nullptr && me->is_bool() && me->as_bool()) {
    return json::Value(json::Array{json::Value("@me")});
  }
  // Nobody is an empty list, not null, so people fields hold a list in either case and the
  // "contains" filter of My To-dos has one to look through.
  return json::Value(json::Array{});
}

// One comment per text, on the record `on`.
void Comments(const json::Value& row, const std::string& on,
              std::vector<model::Document>& out) {
  // The texts sit directly in the row as an array of strings. They are appended in row order, so
  // calling this right after pushing the commented record keeps the comments behind it in the
  // output.
  for (const json::Value& c : kit::Rows(row, "comments")) {
    // An entry that is not a string still produces a comment, with empty text, so the number of
    // records follows the number of entries.
    const std::string text = c.is_string() ? c.as_string() : std::string();
    // The text becomes both the record title and the body. No parent is passed, unlike for lists,
    // to-dos and messages: the "on" field is what ties a comment to its record.
    out.push_back(kit::Record("comment", text,
                              json::Object{{"on", json::Value(on)},
                                           {"author", json::Value("@me")},
                                           {"body", json::Value(text)}}));
  }
}

// Project by project: the project, each list followed by its to-dos (each
// followed by its comments), the messages with their comments, the events,
// then the docs with their comments.
std::vector<model::Document> HubDocuments(int64_t now_ms) {
  // Every date in the bundle goes through here with the same now_ms, so all of them move by the
  // same number of weeks and the gaps between them stay as written. An empty text passes through
  // as an empty string value. The lambda holds now_ms by reference, so it must not outlive this
  // call.
  auto slid = [&](const json::Value& row, std::string_view key) {
    return json::Value(SlideHubDate(kit::Str(row, key), now_ms));
  };
  // Records are added parent first, so each uuid exists before anything refers to it. The ids are
  // carried along as separate strings, not as references into this vector, because a later
  // push_back may reallocate it.
  std::vector<model::Document> out;
  for (const json::Value& p :
       kit::Rows(SampleTable("projecthub"), "projects")) {
    const std::string name = kit::Str(p, "name");
    // The project is the top of the tree and gets no parent. Its lead and team are the "@me"
    // placeholder whatever the row says, while to-dos and messages decide through MeOrNobody.
    model::Document project = kit::Record(
        "project", name,
        json::Object{{"name", json::Value(name)},
                     {"summary", kit::Val(p, "summary")},
                     {"description", kit::Val(p, "description")},
                     {"status", kit::Val(p, "status")},
                     {"tags", kit::Val(p, "tags")},
                     {"lead", json::Value("@me")},
                     {"team", json::Value(json::Array{json::Value("@me")})},
                     {"start", slid(p, "start")},
                     {"due", slid(p, "due")},
                     {"budget", kit::Val(p, "budget")},
                     {"website", kit::Val(p, "website")}});
    // Copied before the move on the next line, because the moved-from record's uuid can no longer
    // be relied on. Lists, to-dos, messages and docs repeat this copy-then-move order below.
    const std::string pid = project.uuid;
    out.push_back(std::move(project));
    for (const json::Value& l : kit::Rows(p, "lists")) {
      // The project's uuid is written twice on purpose: in the payload for the form's reference
      // field, and as the last argument, the record's parent.
      model::Document list =
          kit::Record("todo_list", kit::Str(l, "name"),
                      json::Object{{"name", kit::Val(l, "name")},
                                   {"project", json::Value(pid)},
                                   {"description", kit::Val(l, "description")}},
                      pid);
      const std::string lid = list.uuid;
      out.push_back(std::move(list));
      for (const json::Value& t : kit::Rows(l, "todos")) {
        // The parent of a to-do is its list, passed to kit::Record below, while the payload names
        // both list and project. Both ids come from the enclosing loops, so a to-do cannot name a
        // project other than the one its list belongs to.
        json::Object payload{{"title", kit::Val(t, "title")},
                             {"list", json::Value(lid)},
                             {"project", json::Value(pid)},
                             {"status", kit::Val(t, "status")},
                             {"assignees", MeOrNobody(t)},
                             {"due", slid(t, "due")},
                             {"priority", kit::Val(t, "priority")},
                             {"estimate", kit::Val(t, "estimate")},
                             {"notes", json::Value(kit::Str(t, "notes"))}};
        // The key is written only when the row has a reason, so other to-dos lack it entirely
        // instead of carrying an empty string. This has to happen before the payload is moved into
        // the record.
        if (std::string reason = kit::Str(t, "blocked_reason");
            !reason.empty()) {
          payload.Set("blocked_reason", json::Value(reason));
        }
        model::Document todo =
            kit::Record("todo", kit::Str(t, "title"), std::move(payload), lid);
        const std::string tid = todo.uuid;
        out.push_back(std::move(todo));
        // Called inside the to-do loop, so a to-do's comments come before the next to-do.
        Comments(t, tid, out);
      }
    }
    // Messages hang directly under the project, beside its lists. The posted time slides like the
    // due dates, so the conversation keeps its place relative to the work it talks about.
    for (const json::Value& m : kit::Rows(p, "messages")) {
      model::Document message =
          kit::Record("message", kit::Str(m, "title"),
                      json::Object{{"title", kit::Val(m, "title")},
                                   {"project", json::Value(pid)},
                                   {"category", kit::Val(m, "category")},
                                   {"author", json::Value("@me")},
                                   {"posted", slid(m, "posted")},
                                   {"subscribers", MeOrNobody(m)},
                                   {"pinned", kit::Val(m, "pinned")},
                                   {"body", kit::Val(m, "body")}},
                      pid);
      const std::string mid = message.uuid;
      out.push_back(std::move(message));
      Comments(m, mid, out);
    }
    for (const json::Value& e : kit::Rows(p, "events")) {
      // Nothing refers to an event, so the record is pushed straight away without keeping its
      // uuid. Start and end move by the same whole weeks, so an event keeps its length, its
      // weekday and its time of day.
      out.push_back(
          kit::Record("event", kit::Str(e, "title"),
                      json::Object{{"title", kit::Val(e, "title")},
                                   {"project", json::Value(pid)},
                                   {"kind", kit::Val(e, "kind")},
                                   {"starts", slid(e, "starts")},
                                   {"ends", slid(e, "ends")},
                                   {"all_day", kit::Val(e, "all_day")},
                                   {"location", kit::Val(e, "location")},
                                   {"notes", kit::Val(e, "notes")}},
                      pid));
    }
    for (const json::Value& d : kit::Rows(p, "docs")) {
      // Docs have no date to slide; the Docs & Files view sorts on updatedAt, which is not set in
      // this payload.
      model::Document doc =
          kit::Record("document", kit::Str(d, "title"),
                      json::Object{{"title", kit::Val(d, "title")},
                                   {"project", json::Value(pid)},
                                   {"category", kit::Val(d, "category")},
                                   {"author", json::Value("@me")},
                                   {"body", kit::Val(d, "body")}},
                      pid);
      const std::string did = doc.uuid;
      out.push_back(std::move(doc));
      Comments(d, did, out);
    }
  }
  return out;
}

}  // namespace

// Moves a sample date forward by the whole weeks between the anchor Monday and now_ms. Only the
// first ten characters are read as a day; whatever follows is put back untouched. With two whole
// weeks passed, "2026-07-15T09:00" becomes "2026-07-29T09:00", a Wednesday both times. Text that
// does not start with a day ParseDay accepts is returned unchanged, so the function never fails on
// odd sample data.
std::string SlideHubDate(std::string_view text, int64_t now_ms) {
  // Also protects the last line: substr(10) throws when the text is shorter than ten characters.
  // At exactly ten it yields an empty rest, which is right for a plain date.
  if (text.size() < 10) return std::string(text);
  auto day = kit::ParseDay(text.substr(0, 10));
  if (!day) return std::string(text);
  // Weeks are counted from a Monday at midnight UTC, so the sample dates all step forward together
  // at that moment and hold still in between.
  const int64_t weeks = kit::WholePeriods(now_ms, kHubAnchor, kProjectWeekMs);
  // Zero covers the anchor week itself. A negative count means a clock before the anchor, where
  // the dates stay as written instead of sliding into the past.
  if (weeks <= 0) return std::string(text);
  // Whole weeks keep the weekday; a time of day or zone behind the date
  // stays as written.
  return kit::DayText(*day + date::days(7 * weeks)) +
         std::string(text.substr(10));
}

// Puts the parts together. Only the instant in now is used, not its zone, so two users building at
// the same moment in different zones get the same sample dates. The app, forms, views, dashboards
// and workflows do not depend on the time at all.
Bundle BuildProjectHub(const BuildTime& now) {
  Bundle b;
  b.app = HubApp();
  b.forms = HubForms();
  // Must come after the forms are set: HubViews indexes into them, and with an empty list that
  // would be undefined behaviour.
  b.views = HubViews(b.forms);
  b.dashboards = HubDashboards();
  b.workflows = HubWorkflows();
  // The people fields in these records still hold "@me" at this point, so the bundle is not yet
  // tied to a user when it is returned.
  b.docs = HubDocuments(now.unix_ms);
  return b;
}

}  // namespace orvane::templates
