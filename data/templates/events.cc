// Sign-ups to one or more events, where the sign-up form and the list of who
// is coming are the same records; each sign-up carries its event's date, kept
// current by the workflows.
#include "templates/builders.h"
#include "templates/kit.h"

namespace orvane::templates {
namespace {

using design::Field;
using design::View;
using kit::Cond;

// The field names here are the payload keys that the views, the workflows and the example
// documents spell out again as plain strings, so renaming one means changing it in each of those
// places too. The same goes for the option values of status: "cancelled" is matched literally by
// the filters and the workflow queries. The event field is not required, because a sign-up can
// arrive before anyone has said which event it belongs to; the first workflow has a separate email
// for that case. Nothing below computes with places, which is only displayed.
std::vector<design::Form> EventsForms() {
  return {
      design::Form{
          .document_type = "signupevent",
          .fields =
              {
                  Field{.name = "name",
                        .label = "Event",
                        .type = "text",
                        .required = true},
                  Field{.name = "starts",
                        .label = "Date",
                        .type = "date",
                        .required = true,
                        .width = 6},
                  Field{.name = "place",
                        .label = "Where",
                        .type = "text",
                        .width = 6},
                  Field{.name = "places",
                        .label = "Places",
                        .help = "Just so you can see it. Nobody is turned "
                                "away automatically.",
                        .type = "number",
                        .width = 6},
                  Field{.name = "notes", .label = "Notes", .type = "textarea"},
              }},
      design::Form{
          .document_type = "signup",
          .fields =
              {
                  Field{.name = "name",
                        .label = "Name",
                        .type = "text",
                        .required = true},
                  Field{.name = "event",
                        .label = "Event",
                        .help = "Set once the sign-ups come in, if you are "
                                "running more than one event.",
                        .type = "reference",
                        .reference = kit::RefTypes({"signupevent"})},
                  Field{.name = "event_date",
                        .label = "Event date",
                        .help = "Fills itself from the event.",
                        .type = "date",
                        .width = 6,
                        .condition = Cond("event", "not_empty")},
                  Field{.name = "email",
                        .label = "Email",
                        .type = "email",
                        .width = 6},
                  Field{.name = "status",
                        .label = "Coming?",
                        .type = "select",
                        .options = {{"coming", "Coming", "#0C7A6B"},
                                    {"waiting", "Waiting list", "#B4791F"},
                                    {"cancelled", "Cancelled", "#9A968F"}},
                        .width = 6},
                  Field{.name = "dietary",
                        .label = "Anything you cannot eat",
                        .help = "Leave blank if there is nothing.",
                        .type = "text"},
                  Field{.name = "arrived",
                        .label = "Turned up",
                        .type = "checkbox",
                        .width = 6},
                  Field{.name = "paid",
                        .label = "Paid",
                        .type = "checkbox",
                        .width = 6},
                  Field{.name = "notes", .label = "Notes", .type = "textarea"},
              }},
  };
}

// The first view tests event_date on the sign-up itself rather than following the reference to the
// event, which is why the workflows have to keep that copy current. Its status test is "not
// cancelled" rather than "coming", so people on the waiting list are listed as well. Of the
// example sign-ups, dated 21 days ahead, Hannah, Samir and Freya pass both tests, while Declan
// fails the status test and shows under Cancellations instead. The Monday workflow repeats the
// same two conditions, so a change to what counts as coming belongs in both places.
std::vector<View> EventsViews() {
  // The view names are also keys: BuildEvents lists them again, spelled the same, to build the
  // navigation. The Events view has no filter, so past events stay in it, sorted by their start
  // date.
  return {
      View{.name = "Who is coming",
           .document_type = "signup",
           .filter =
               kit::And({Cond("status", "neq", "cancelled"),
                         Cond("event_date", "not_within", "before_today")}),
           .columns = kit::Columns({{"name", "Name"},
                                    {"arrived", "Turned up"},
                                    {"event", "Event"},
                                    {"dietary", "Cannot eat"}}),
           .sort = {{"name"}},
           .search_fields = {"name", "email"},
           .display_mode = "table",
           .icon = "check"},
      View{.name = "Special meals",
           .document_type = "signup",
           .filter = Cond("dietary", "not_empty"),
           .columns = kit::Columns({{"dietary", "Cannot eat"},
                                    {"name", "Name"},
                                    {"event", "Event"}}),
           .sort = {{"dietary"}},
           .search_fields = {"dietary", "name"},
           .display_mode = "table",
           .icon = "note"},
      View{.name = "Cancellations",
           .document_type = "signup",
           .filter = Cond("status", "eq", "cancelled"),
           .columns = kit::Columns(
               {{"name", "Name"}, {"event", "Event"}, {"email", "Email"}}),
           .sort = {{"name"}},
           .search_fields = {"name", "email"},
           .display_mode = "table",
           .icon = "warn"},
      View{.name = "Events",
           .document_type = "signupevent",
           .columns = kit::Columns({{"name", "Event"},
                                    {"starts", "Date"},
                                    {"place", "Where"},
                                    {"places", "Places"}}),
           .sort = {{"starts"}},
           .search_fields = {"name", "place", "notes"},
           .display_mode = "table",
           .icon = "calendar"},
  };
}

// Three of these workflows maintain event_date, one for each way it can go stale: a sign-up is
// created with an event, a sign-up is pointed at another event, or the event itself moves. Their
// triggers do not set each other off. The copies write only event_date, while the update trigger
// on sign-ups waits for a change to event, and the trigger on events waits for a change to starts.
// A new step that writes event or starts would break that separation and could start a chain of
// updates.
std::vector<json::Object> EventsWorkflows() {
  // Each text is parsed when the bundle is built, and kit::Json aborts the process if it is not a
  // JSON object, so a misplaced comma shows up at once. Inside these raw strings \n is not a C++
  // escape; it reaches the JSON parser as written and becomes a line break there. Steps are listed
  // in the order their data is needed: a query names its result with "as", and later steps read
  // it, as in query.coming.count. The two emails of the first workflow carry opposite onlyIf tests
  // on event, so a sign-up gets the wording that fits it.
  return {
      kit::Json(R"json({
        "name": "Somebody signed up",
        "scope": "hosted",
        "trigger": {"kind": "document_created", "documentType": "signup"},
        "steps": [
          {"op": "query_documents", "params": {"type": "signup", "as": "coming",
            "where": [{"field": "event", "op": "eq", "value": "{{doc.payload.event}}"},
                      {"field": "status", "op": "neq", "value": "cancelled"}]}},
          {"op": "send_email", "params": {
            "onlyIf": [{"field": "event", "op": "not_empty"}],
            "to": "{{owner.email}}",
            "subject": "{{doc.payload.name}} signed up",
            "body": "{{doc.payload.name}} is coming to {{doc.payload.event.title}}.\n\nThat makes {{query.coming.count}} so far.\n\n{{doc.link}}"}},
          {"op": "send_email", "params": {
            "onlyIf": [{"field": "event", "op": "empty"}],
            "to": "{{owner.email}}",
            "subject": "{{doc.payload.name}} signed up",
            "body": "{{doc.payload.name}} signed up on the form. Open it to choose which event they are coming to.\n\n{{doc.link}}"}}
        ],
        "prompt": "Every time somebody signs up, email me their name and how many people are now coming to that event."
      })json"),
      kit::Json(R"json({
        "name": "Copy the event's date onto a sign-up",
        "scope": "hosted",
        "trigger": {"kind": "document_created", "documentType": "signup"},
        "steps": [
          {"op": "update_document", "params": {
            "onlyIf": [{"field": "event", "op": "not_empty"}],
            "set": {"event_date": "{{doc.payload.event.starts}}"}}}
        ],
        "prompt": "When somebody signs up, copy their event's date onto the sign-up."
      })json"),
      kit::Json(R"json({
        "name": "Copy the date when a sign-up's event changes",
        "scope": "hosted",
        "trigger": {"kind": "document_updated", "documentType": "signup",
                    "where": [{"field": "event", "op": "changed"}]},
        "steps": [
          {"op": "update_document", "params": {
            "set": {"event_date": "{{doc.payload.event.starts}}"}}}
        ],
        "prompt": "When the event on a sign-up changes, copy the new event's date onto it."
      })json"),
      kit::Json(R"json({
        "name": "Move the sign-ups when an event's date changes",
        "scope": "hosted",
        "trigger": {"kind": "document_updated", "documentType": "signupevent",
                    "where": [{"field": "starts", "op": "changed"}]},
        "steps": [
          {"op": "query_documents", "params": {"type": "signup", "as": "signed",
            "where": [{"field": "event", "op": "eq", "value": "{{doc.uuid}}"}]}},
          {"op": "update_document", "params": {
            "forEach": "signed",
            "set": {"event_date": "{{doc.payload.event.starts}}"}}}
        ],
        "prompt": "When an event's date changes, move the date on everyone signed up for it."
      })json"),
      kit::Json(R"json({
        "name": "Monday: who is coming",
        "scope": "hosted",
        "trigger": {"kind": "scheduled",
                    "repeat": {"every": "week", "on": "monday", "at": "08:00", "tz": "America/New_York"}},
        "steps": [
          {"op": "query_documents", "params": {"type": "signup", "as": "coming",
            "where": [{"field": "status", "op": "neq", "value": "cancelled"},
                      {"field": "event_date", "op": "not_within", "value": "before_today"}],
            "sort": [{"field": "name"}]}},
          {"op": "send_email", "params": {
            "onlyIf": [{"field": "query.coming.count", "op": "gt", "value": 0}],
            "to": "{{owner.email}}",
            "subject": "Who is coming",
            "body": "{{query.coming.count}} people:\n\n{{query.coming.lines.name.dietary}}"}}
        ],
        "prompt": "Every Monday at 8am, email me everyone who is coming, with what they cannot eat."
      })json"),
  };
}

// Returns one example event followed by four sign-ups that point to it. The dates are worked out
// from the build time, so the examples are upcoming whenever the template is built.
std::vector<model::Document> EventsDocuments(const BuildTime& now) {
  // This one string is used both for the event's starts and for event_date on each sign-up, so the
  // copies agree with their source from the beginning. Built on 2025-03-20, it is "2025-04-10".
  const std::string starts = kit::DaysFromToday(now, 21);
  model::Document event = kit::Record(
      "signupevent", "Autumn talk (example)",
      json::Object{
          {"name", json::Value("Autumn talk (example)")},
          {"starts", json::Value(starts)},
          {"place", json::Value("Village hall")},
          {"places", json::Value(60)},
          {"notes",
           json::Value("An example event - delete it once your own is in.")}});
  // Holds just what differs between the sign-ups; the event, its date and the notes are the same
  // for each and are filled in by the loop below. Plain char pointers and bools let the table be
  // constexpr.
  struct Row {
    const char* name;
    const char* email;
    const char* status;
    const char* dietary;
    bool arrived;
    bool paid;
  };
  // The rows cover all three status values and both settings of the arrived and paid boxes, so the
  // views have something to show and something to leave out. Samir and Freya have dietary text and
  // so appear under Special meals, whose filter looks at that field alone and not at status.
  static constexpr Row kRows[] = {
      {"Hannah Whitlock (example)", "hannah@example.com", "coming", "", true,
       true},
      {"Samir Okonjo (example)", "samir@example.com", "coming", "No nuts",
       false, true},
      {"Freya Lindgren (example)", "freya@example.com", "waiting", "Vegetarian",
       false, false},
      {"Declan Moyo (example)", "declan@example.com", "cancelled", "", false,
       false},
  };
  std::vector<model::Document> out;
  // Copied before the event is moved into the list, since its strings must not be relied on after
  // the move. The uuid already exists at this point because kit::Record assigns it on creation,
  // which lets the sign-ups refer to the event before anything is stored.
  const std::string event_uuid = event.uuid;
  out.push_back(std::move(event));
  // Each sign-up carries its event's date as the copy workflows would have
  // written it: seeding fires none of them.
  for (const Row& r : kRows) {
    // The name is passed twice on purpose: kit::Record does not derive the document's title from
    // the payload, and the app declares "name" as the title field of this type, so the two have to
    // match.
    out.push_back(kit::Record("signup", r.name,
                              json::Object{{"name", json::Value(r.name)},
                                           {"event", json::Value(event_uuid)},
                                           {"event_date", json::Value(starts)},
                                           {"email", json::Value(r.email)},
                                           {"status", json::Value(r.status)},
                                           {"dietary", json::Value(r.dietary)},
                                           {"arrived", json::Value(r.arrived)},
                                           {"paid", json::Value(r.paid)},
                                           {"notes", json::Value("")}}));
  }
  return out;
}

}  // namespace

// Puts the template together from the pieces above. Only the example documents depend on the build
// time; the forms, views and workflows come out the same on each call, while the documents get
// fresh uuids.
Bundle BuildEvents(const BuildTime& now) {
  Bundle b;
  b.app.name = "Event Sign-ups";
  b.app.description =
      "The registration form and the list of who is coming are the same "
      "thing, so there is nothing to export and nothing to keep in step.";
  b.app.icon = "calendar";
  b.app.display = kit::Display("#3E6DA6");
  // These strings must equal the View names in EventsViews, as they are how a navigation item
  // refers to its view. Their order here is the order of the items.
  b.app.navigation = kit::NavViews(
      {"Who is coming", "Special meals", "Cancellations", "Events"});
  // The type names must match the document_type of the forms and views, the documentType and type
  // entries in the workflows, and the types given to kit::Record.
  b.app.document_types = {{.name = "signupevent",
                           .label = "Event",
                           .icon = "calendar",
                           .title_field = "name"},
                          {.name = "signup",
                           .label = "Sign-up",
                           .icon = "person",
                           .title_field = "name"}};
  // Search fields are set per document type here, separately from each view's own search_fields,
  // so a new searchable field may need adding in both.
  b.app.search = {{"signupevent", {"name", "place", "notes"}},
                  {"signup", {"name", "email", "dietary", "notes"}}};
  b.forms = EventsForms();
  b.views = EventsViews();
  b.workflows = EventsWorkflows();
  b.docs = EventsDocuments(now);
  return b;
}

}  // namespace orvane::templates
