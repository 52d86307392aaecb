// A rota that several people fill in at once: one record per shift, so two
// people adding at the same moment never overwrite each other.
#include "templates/builders.h"
#include "templates/kit.h"

namespace orvane::templates {
namespace {

using design::Field;
using design::View;
using kit::Cond;

// Three table views over the same shift records, split by day. "The rota" and "Past shifts" use
// opposite tests on before_today, so a shift leaves one for the other as its day passes without
// the record being edited. "Not confirmed" is the rota's filter with a second condition, so it
// narrows that list and old unconfirmed shifts drop out of it.
std::vector<View> ShiftsViews() {
  // One column list for the three views: a column added or renamed here changes them all. The keys
  // have to match the payload keys written in ShiftsDocuments.
  auto columns = [] {
    return kit::Columns({{"person", "Who"},
                         {"day", "Day"},
                         {"hours", "Hours"},
                         {"job", "Doing what"},
                         {"confirmed", "Confirmed"}});
  };
  return {
      View{.name = "The rota",
           .document_type = "shift",
           .filter = Cond("day", "not_within", "before_today"),
           .columns = columns(),
           .sort = {{"day"}},
           .display_mode = "table"},
      View{.name = "Not confirmed",
           .document_type = "shift",
           .filter = kit::And({Cond("confirmed", "neq", true),
                               Cond("day", "not_within", "before_today")}),
           .columns = columns(),
           .sort = {{"day"}},
           .display_mode = "table"},
      View{.name = "Past shifts",
           .document_type = "shift",
           .filter = Cond("day", "within", "before_today"),
           .columns = columns(),
           .sort = {{"day", true}},
           .display_mode = "table"},
  };
}

std::vector<json::Object> ShiftsWorkflows() {
  // The raw string keeps each \n as two characters, so it is the JSON parser that turns them into
  // line breaks in the email. The doc.payload names are the form's field names, and renaming
  // person or day there means renaming it in this text too.
  return {kit::Json(R"json({
    "name": "Somebody added a shift",
    "scope": "hosted",
    "trigger": {"kind": "document_created", "documentType": "shift"},
    "steps": [
      {"op": "send_email", "params": {
        "to": "{{owner.email}}",
        "subject": "{{doc.payload.person}} added a shift",
        "body": "{{doc.payload.person}} put themselves down for {{doc.payload.day}}.\n\n{{doc.link}}"}}
    ],
    "prompt": "Every time somebody adds a shift, email me who it was and which day."
  })json")};
}

// Sample shifts are dated by offset from now, so they lie ahead whenever the bundle is built. With
// offsets 1, 1, 2 and 3 the rota opens with four rows, the two false ones also show under "Not
// confirmed", and "Past shifts" starts empty.
std::vector<model::Document> ShiftsDocuments(const BuildTime& now) {
  struct Row {
    const char* person;
    int in_days;
    int hours;
    const char* job;
    bool confirmed;
  };
  static constexpr Row kRows[] = {
      {"Priya (example)", 1, 6, "Front counter", true},
      {"Jonah (example)", 1, 8, "Deliveries", true},
      {"Elena (example)", 2, 4, "Front counter", false},
      {"Marcus (example)", 3, 5, "Stock check", false},
  };
  std::vector<model::Document> out;
  for (const Row& r : kRows) {
    // The person is passed twice, once on its own and once in the payload, where title_field looks
    // for it.
    out.push_back(kit::Record(
        "shift", r.person,
        json::Object{{"person", json::Value(r.person)},
                     {"day", json::Value(kit::DaysFromToday(now, r.in_days))},
                     {"hours", json::Value(r.hours)},
                     {"job", json::Value(r.job)},
                     {"confirmed", json::Value(r.confirmed)},
                     {"notes", json::Value("")}}));
  }
  return out;
}

}  // namespace

Bundle BuildShifts(const BuildTime& now) {
  Bundle b;
  b.app.name = "Shift Sheet";
  b.app.description =
      "The rota everybody adds to. Each line is its own record carrying the "
      "name of whoever wrote it and the time they did it, so two people "
      "adding at once cannot overwrite each other.";
  b.app.icon = "calendar";
  b.app.display = kit::Display("#0C7A6B");
  // These repeat the View names in ShiftsViews letter for letter, so a view renamed there has to
  // be renamed here.
  b.app.navigation =
      kit::NavViews({"The rota", "Not confirmed", "Past shifts"});
  // The name "shift" ties the parts together: the form, views, search entry, workflow trigger and
  // sample records all refer to it by this string. Its title field, person, is required on the
  // form.
  b.app.document_types = {{.name = "shift",
                           .label = "Shift",
                           .icon = "calendar",
                           .title_field = "person"}};
  b.app.search = {{"shift", {"person", "job", "notes"}}};
  b.forms = {design::Form{
      .document_type = "shift",
      .fields = {
          Field{.name = "person",
                .label = "Who",
                .type = "text",
                .required = true},
          Field{.name = "day",
                .label = "Day",
                .type = "date",
                .required = true,
                .width = 6},
          Field{.name = "hours",
                .label = "Hours",
                .help = "Hours for this shift, e.g. 6 or 7.5.",
                .type = "number",
                .width = 6},
          Field{.name = "job", .label = "Doing what", .type = "text"},
          Field{.name = "confirmed",
                .label = "Confirmed",
                .type = "checkbox",
                .width = 6},
          Field{.name = "notes", .label = "Notes", .type = "textarea"},
      }}};
  b.views = ShiftsViews();
  b.workflows = ShiftsWorkflows();
  b.docs = ShiftsDocuments(now);
  return b;
}

}  // namespace orvane::templates
