// A landlord's tenants with a tick box for this month's rent, the list of who
// has not paid, a monthly reset and a monthly reminder.
#include "templates/builders.h"
#include "templates/kit.h"

namespace orvane::templates {
namespace {

using design::Field;
using design::View;
using kit::Cond;

// The two views differ in their filter: the first keeps tenants who are neither paid nor moved
// out, the second has no filter, so people who left can still be found there. The example tenants
// are created without a moved_out field, so the unpaid one is listed only if "neq true" also holds
// for an absent field. Keep that in mind before turning it into "eq false".
std::vector<View> RentViews() {
  // Called once for each view, so both tables show the same columns and each view gets its own
  // copy.
  auto columns = [] {
    return kit::Columns({{"name", "Name"},
                         {"unit", "Unit"},
                         {"rent", "Rent"},
                         {"paid", "Paid this month"},
                         {"phone", "Phone"}});
  };
  return {
      View{.name = "Not paid yet",
           .document_type = "tenant",
           .filter = kit::And(
               {Cond("paid", "neq", true), Cond("moved_out", "neq", true)}),
           .columns = columns(),
           .sort = {{"unit"}},
           .search_fields = {"name", "unit"},
           .display_mode = "table",
           .icon = "check"},
      View{.name = "All tenants",
           .document_type = "tenant",
           .columns = columns(),
           .sort = {{"unit"}},
           .search_fields = {"name", "unit", "phone", "email", "notes"},
           .display_mode = "table",
           .icon = "people"},
  };
}

// The two schedules depend on their order within the month. The reset unticks everyone on the 1st
// at 00:05, moved-out tenants included, so what the email finds on the 5th at 09:00 was ticked
// since then. In each workflow the name under "as" is the handle later steps use: forEach "paid"
// means the query result, not the field. The email repeats the filter of the Not paid yet view, so
// change both together, and its onlyIf skips the send when the count is 0.
std::vector<json::Object> RentWorkflows() {
  return {
      kit::Json(R"json({
        "name": "New month: clear paid",
        "scope": "hosted",
        "trigger": {"kind": "scheduled",
                    "repeat": {"every": "month", "on": "1", "at": "00:05", "tz": "America/New_York"}},
        "steps": [
          {"op": "query_documents", "params": {"type": "tenant", "as": "paid",
            "where": [{"field": "paid", "op": "eq", "value": true}]}},
          {"op": "update_document", "params": {"forEach": "paid", "set": {"paid": false}}}
        ],
        "prompt": "On the 1st of every month, untick Paid this month for every tenant."
      })json"),
      kit::Json(R"json({
        "name": "Unpaid rent email",
        "scope": "hosted",
        "trigger": {"kind": "scheduled",
                    "repeat": {"every": "month", "on": "5", "at": "09:00", "tz": "America/New_York"}},
        "steps": [
          {"op": "query_documents", "params": {"type": "tenant", "as": "unpaid",
            "where": [{"field": "paid", "op": "neq", "value": true},
                      {"field": "moved_out", "op": "neq", "value": true}],
            "sort": [{"field": "unit"}]}},
          {"op": "send_email", "params": {
            "onlyIf": [{"field": "query.unpaid.count", "op": "gt", "value": 0}],
            "to": "{{owner.email}}",
            "subject": "Rent not paid yet",
            "body": "These tenants have not paid this month:\n\n{{query.unpaid.lines.unit.rent.phone}}"}}
        ],
        "prompt": "On the 5th of every month at 9am, email me the tenants who have not paid and have not moved out, with their unit, rent and phone."
      })json"),
  };
}

// Gives the app three example tenants, one of them unpaid, so a new app opens with one row under
// Not paid yet (Apt 2, 1150) and three under All tenants.
std::vector<model::Document> RentDocuments() {
  struct Row {
    const char* name;
    const char* unit;
    int rent;
    bool paid;
    const char* phone;
  };
  // The phone numbers come from the 555-01xx range set aside for fictional use, so an example
  // cannot reach a real person.
  static constexpr Row kRows[] = {
      {"Nadia Brennan (example)", "Apt 1", 1200, true, "(415) 555-0141"},
      {"Owen Castillo (example)", "Apt 2", 1150, false, "(415) 555-0172"},
      {"Greta Lindqvist (example)", "Apt 3", 1300, true, "(415) 555-0196"},
  };
  std::vector<model::Document> out;
  for (const Row& r : kRows) {
    // The name is passed twice, as the record's title and as the "name" field that title_field
    // points to in BuildRent, so the two start out equal.
    out.push_back(kit::Record(
        "tenant", r.name,
        json::Object{{"name", json::Value(r.name)},
                     {"unit", json::Value(r.unit)},
                     {"rent", json::Value(r.rent)},
                     {"paid", json::Value(r.paid)},
                     {"phone", json::Value(r.phone)},
                     {"notes", json::Value("An example. Delete it once your "
                                           "own tenants are in.")}}));
  }
  return out;
}

}  // namespace

// The build time is left unnamed because no record here holds a date; the monthly rhythm lives in
// the workflow schedules.
Bundle BuildRent(const BuildTime&) {
  Bundle b;
  b.app.name = "Rent Tracker";
  // The 5th is written out here and again in the email workflow's schedule and prompt, so a new
  // day has to be changed in all three.
  b.app.description =
      "Tick each tenant when their rent comes in. See who has not paid, and "
      "get an email on the 5th naming them.";
  b.app.icon = "home-blue";
  b.app.display = kit::Display("#3E6DA6");
  // These strings repeat the view names from RentViews, so rename a view in both places.
  b.app.navigation = kit::NavViews({"Not paid yet", "All tenants"});
  // "tenant" is the key that ties the app together: the views, search, form, workflow queries and
  // example records all use this same string.
  b.app.document_types = {{.name = "tenant",
                           .label = "Tenant",
                           .icon = "user",
                           .title_field = "name"}};
  b.app.search = {{"tenant", {"name", "unit", "phone", "email", "notes"}}};
  // The field names here are the ones the views, workflows and records read. Renaming "paid", for
  // example, would leave the reset clearing a field that the form no longer sets.
  b.forms = {design::Form{
      .document_type = "tenant",
      .fields = {
          Field{.name = "name",
                .label = "Name",
                .type = "text",
                .required = true},
          Field{.name = "unit", .label = "Unit", .type = "text"},
          Field{.name = "rent", .label = "Rent", .type = "currency"},
          Field{.name = "paid", .label = "Paid this month", .type = "checkbox"},
          Field{.name = "phone", .label = "Phone", .type = "phone"},
          Field{.name = "email", .label = "Email", .type = "email"},
          Field{.name = "notes", .label = "Notes", .type = "textarea"},
          Field{.name = "moved_out",
                .label = "Moved out",
                .help = "Tick it when they leave. They stay in All tenants "
                        "and stop showing as not paid.",
                .type = "checkbox"},
      }}};
  b.views = RentViews();
  b.workflows = RentWorkflows();
  b.docs = RentDocuments();
  return b;
}

}  // namespace orvane::templates
