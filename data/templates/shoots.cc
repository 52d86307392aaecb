// A photographer's booked shoots: what is on this week, which galleries are
// due, who still owes, and two Monday emails.
#include "templates/builders.h"
#include "templates/kit.h"

namespace orvane::templates {
namespace {

using design::Field;
using design::View;
using kit::Cond;

// The lists are worked out from dates and two checkboxes, so a shoot can sit in several at once or
// only in "All shoots", which has no filter. "Galleries due" takes overdue dates as well as the
// coming week, and a late gallery stays listed until delivered is ticked. "Not paid yet" waits
// until the shoot date has passed, so an unpaid booking still ahead is not in it.
std::vector<View> ShootsViews() {
  // Shared by the four views so that they show the same columns. Email, notes and the two
  // checkboxes are left out of the tables, though "All shoots" still searches email and notes.
  auto columns = [] {
    return kit::Columns({{"client", "Client"},
                         {"shoot_date", "Shoot date"},
                         {"fee", "Fee"},
                         {"gallery_due", "Gallery due"},
                         {"phone", "Phone"}});
  };
  return {
      View{.name = "Shoots this week",
           .document_type = "shoot",
           .filter = Cond("shoot_date", "within", "next_7_days"),
           .columns = columns(),
           .sort = {{"shoot_date"}},
           .search_fields = {"client", "phone"},
           .display_mode = "table",
           .icon = "calendar"},
      View{.name = "Galleries due",
           .document_type = "shoot",
           .filter = kit::And(
               {kit::Or({Cond("gallery_due", "within", "before_today"),
                         Cond("gallery_due", "within", "next_7_days")}),
                Cond("delivered", "neq", true)}),
           .columns = columns(),
           .sort = {{"gallery_due"}},
           .search_fields = {"client"},
           .display_mode = "table",
           .icon = "check"},
      View{.name = "Not paid yet",
           .document_type = "shoot",
           .filter = kit::And({Cond("paid", "neq", true),
                               Cond("shoot_date", "within", "before_today")}),
           .columns = columns(),
           .sort = {{"shoot_date"}},
           .search_fields = {"client", "phone"},
           .display_mode = "table",
           .icon = "note"},
      View{.name = "All shoots",
           .document_type = "shoot",
           .columns = columns(),
           .sort = {{"shoot_date"}},
           .search_fields = {"client", "email", "phone", "notes"},
           .display_mode = "table",
           .icon = "table"},
  };
}

// Each workflow runs a query, stores the result under the name given in "as", and then mails it.
// The later step reads it back through that name, so "week" and "due" must agree between the two
// steps. The onlyIf test on count means a Monday with nothing to report sends no email, and
// keeping the workflows apart lets one send while the other stays quiet.
std::vector<json::Object> ShootsWorkflows() {
  // The galleries query has a single upper bound, which takes in overdue dates without a separate
  // condition. The bound is strict: on Monday the 1st, today+7d is the 8th, so galleries due up to
  // the 7th are listed and one due on the 8th waits for the next run. Both schedules name their
  // time zone, so 08:00 means New York time.
  return {
      kit::Json(R"json({
        "name": "Monday: this week's shoots",
        "scope": "hosted",
        "trigger": {"kind": "scheduled",
                    "repeat": {"every": "week", "on": "monday", "at": "08:00", "tz": "America/New_York"}},
        "steps": [
          {"op": "query_documents", "params": {"type": "shoot", "as": "week",
            "where": [{"field": "shoot_date", "op": "within", "value": "next_7_days"}],
            "sort": [{"field": "shoot_date"}]}},
          {"op": "send_email", "params": {
            "onlyIf": [{"field": "query.week.count", "op": "gt", "value": 0}],
            "to": "{{owner.email}}",
            "subject": "Shoots this week",
            "body": "Booked in the next 7 days:\n\n{{query.week.lines.shoot_date.fee.phone}}"}}
        ],
        "prompt": "Every Monday at 8am, email me the shoots booked in the next 7 days, with the fee and the client's phone."
      })json"),
      kit::Json(R"json({
        "name": "Monday: galleries due",
        "scope": "hosted",
        "trigger": {"kind": "scheduled",
                    "repeat": {"every": "week", "on": "monday", "at": "08:00", "tz": "America/New_York"}},
        "steps": [
          {"op": "query_documents", "params": {"type": "shoot", "as": "due",
            "where": [{"field": "gallery_due", "op": "lt", "value": "{{today+7d}}"},
                      {"field": "delivered", "op": "neq", "value": true}],
            "sort": [{"field": "gallery_due"}]}},
          {"op": "send_email", "params": {
            "onlyIf": [{"field": "query.due.count", "op": "gt", "value": 0}],
            "to": "{{owner.email}}",
            "subject": "Galleries due this week",
            "body": "These galleries are late or due this week, and not sent yet:\n\n{{query.due.lines.gallery_due.email}}"}}
        ],
        "prompt": "Every Monday at 8am, email me the galleries that are late or due in the next 7 days and that I have not sent yet."
      })json"),
  };
}

// Builds the sample shoots with dates counted from now, so each filter has something to show on
// the day of building. The first has its gallery 17 days off and so misses "Galleries due". The
// third's gallery date is 31 days past, but delivered keeps it out of that list, while the fourth,
// paid and delivered, appears only in "All shoots".
std::vector<model::Document> ShootsDocuments(const BuildTime& now) {
  struct Row {
    const char* first;
    // Dates are held as ready strings from DaysFromToday, which depend on now, so this table is
    // built on each call and cannot be a static constexpr one.
    std::string shoot_date;
    std::string gallery_due;
    const char* phone;
    int fee;
    bool paid;
    bool delivered;
  };
  // One of each list: the first is this week's shoot, the second's gallery
  // is due, the third is past and unpaid; the fourth is settled and sent.
  const Row rows[] = {
      {"Amara", kit::DaysFromToday(now, 3), kit::DaysFromToday(now, 17),
       "(720) 555-0126", 450, false, false},
      {"Callum", kit::DaysFromToday(now, -12), kit::DaysFromToday(now, 2),
       "(720) 555-0149", 900, true, false},
      {"Noor", kit::DaysFromToday(now, -45), kit::DaysFromToday(now, -31),
       "(720) 555-0163", 300, false, true},
      {"Tobias", kit::DaysFromToday(now, -20), kit::DaysFromToday(now, 3),
       "(720) 555-0190", 600, true, true},
  };
  std::vector<model::Document> out;
  for (const Row& r : rows) {
    const std::string client = std::string(r.first) + " Sample (example)";
    // Starts again from the bare first name, not from client, whose spaces and brackets would not
    // suit an email address.
    std::string email = r.first;
    // The cast matters because std::tolower is undefined for negative values other than EOF, which
    // a plain char can hold. "Amara" becomes "amara" here, and client, already built, keeps its
    // capital.
    for (char& c : email) c = char(std::tolower(static_cast<unsigned char>(c)));
    email += "@example.com";
    out.push_back(kit::Record(
        "shoot", client,
        json::Object{{"client", json::Value(client)},
                     {"shoot_date", json::Value(r.shoot_date)},
                     {"gallery_due", json::Value(r.gallery_due)},
                     {"fee", json::Value(r.fee)},
                     {"paid", json::Value(r.paid)},
                     {"delivered", json::Value(r.delivered)},
                     {"phone", json::Value(r.phone)},
                     {"email", json::Value(email)},
                     {"notes", json::Value("An example. Delete it once your "
                                           "own shoots are in.")}}));
  }
  return out;
}

}  // namespace

Bundle BuildShoots(const BuildTime& now) {
  Bundle b;
  b.app.name = "Shoot Tracker";
  b.app.description =
      "Every booked shoot in one place: what is on this week, which galleries "
      "are due, and who still owes you.";
  b.app.icon = "camera-purple";
  b.app.display = kit::Display("#3E6DA6");
  // Must stay in step with the View names in ShootsViews, since the views are referred to here by
  // name alone.
  b.app.navigation = kit::NavViews(
      {"Shoots this week", "Galleries due", "Not paid yet", "All shoots"});
  // The title comes from client, the one field the form requires.
  b.app.document_types = {{.name = "shoot",
                           .label = "Shoot",
                           .icon = "note",
                           .title_field = "client"}};
  b.app.search = {{"shoot", {"client", "email", "phone", "notes"}}};
  // Filters, queries and sample records use the field names and not the labels: "Gallery sent" is
  // delivered and "Paid in full" is paid. A label can be reworded freely, but a new name has to be
  // carried through ShootsViews, ShootsWorkflows and ShootsDocuments.
  b.forms = {design::Form{
      .document_type = "shoot",
      .fields = {
          Field{.name = "client",
                .label = "Client",
                .type = "text",
                .required = true},
          Field{.name = "shoot_date", .label = "Shoot date", .type = "date"},
          Field{.name = "fee", .label = "Fee", .type = "currency"},
          Field{.name = "paid", .label = "Paid in full", .type = "checkbox"},
          Field{.name = "gallery_due", .label = "Gallery due", .type = "date"},
          Field{
              .name = "delivered", .label = "Gallery sent", .type = "checkbox"},
          Field{.name = "phone", .label = "Phone", .type = "phone"},
          Field{.name = "email", .label = "Email", .type = "email"},
          Field{.name = "notes", .label = "Notes", .type = "textarea"},
      }}};
  b.views = ShootsViews();
  b.workflows = ShootsWorkflows();
  b.docs = ShootsDocuments(now);
  return b;
}

}  // namespace orvane::templates
