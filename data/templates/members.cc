// A congregation's member list: who has not been seen for a while, the
// week's birthdays, and a Monday email of each.
#include "templates/builders.h"
#include "templates/kit.h"

namespace orvane::templates {
namespace {

using design::Field;
using design::View;
using kit::Cond;

// The first two views leave out inactive members and the last has no filter, so somebody ticked as
// inactive can still be found there, as the help text on that field promises. The two filters are
// repeated as JSON in MembersWorkflows; change one and the view and the Monday email stop listing
// the same people.
std::vector<View> MembersViews() {
  // A lambda so that the three views get equal but separate column lists. kit::Columns makes the
  // first entry the wide one, so the name has to stay first.
  auto columns = [] {
    return kit::Columns({{"name", "Name"},
                         {"last_visit", "Last seen"},
                         {"birthday", "Birthday"},
                         {"phone", "Phone"}});
  };
  // The inactive test is written as "not equal to true", not as "equal to false", because a member
  // may have no value there at all: the form gives the checkbox no default and the sample records
  // omit the key.
  return {
      View{.name = "Not seen in a while",
           .document_type = "member",
           .filter = kit::And({Cond("last_visit", "not_within", "last_30_days"),
                               Cond("inactive", "neq", true)}),
           .columns = columns(),
           .sort = {{"last_visit"}},
           .search_fields = {"name", "phone"},
           .display_mode = "table",
           .icon = "person"},
      View{.name = "Birthdays this week",
           .document_type = "member",
           .filter = kit::And({Cond("birthday", "anniversary", "this_week"),
                               Cond("inactive", "neq", true)}),
           .columns = columns(),
           .sort = {{"name"}},
           .search_fields = {"name"},
           .display_mode = "table",
           .icon = "calendar"},
      View{.name = "All members",
           .document_type = "member",
           .columns = columns(),
           .sort = {{"name"}},
           .search_fields = {"name", "email", "phone", "notes"},
           .display_mode = "table",
           .icon = "people"},
  };
}

// Two workflows with the same schedule, not one with two queries, so that each email has its own
// count condition: in a week without birthdays the other email is still sent. The name after "as"
// is how later steps reach the result, so "away" and "birthdays" must match the placeholders and
// conditions that begin with query.
std::vector<json::Object> MembersWorkflows() {
  return {
      kit::Json(R"json({
        "name": "Monday: who we have not seen",
        "scope": "hosted",
        "trigger": {"kind": "scheduled",
                    "repeat": {"every": "week", "on": "monday", "at": "09:00", "tz": "America/New_York"}},
        "steps": [
          {"op": "query_documents", "params": {"type": "member", "as": "away",
            "where": [{"field": "last_visit", "op": "not_within", "value": "last_30_days"},
                      {"field": "inactive", "op": "neq", "value": true}],
            "sort": [{"field": "last_visit"}]}},
          {"op": "send_email", "params": {
            "onlyIf": [{"field": "query.away.count", "op": "gt", "value": 0}],
            "to": "{{owner.email}}",
            "subject": "Members we have not seen",
            "body": "Nobody has marked these members seen in the last 30 days:\n\n{{query.away.lines.last_visit.phone.email}}"}}
        ],
        "prompt": "Every Monday at 9am, email me the active members nobody has seen in the last 30 days, with their phone and email."
      })json"),
      kit::Json(R"json({
        "name": "Monday: birthdays this week",
        "scope": "hosted",
        "trigger": {"kind": "scheduled",
                    "repeat": {"every": "week", "on": "monday", "at": "09:00", "tz": "America/New_York"}},
        "steps": [
          {"op": "query_documents", "params": {"type": "member", "as": "birthdays",
            "where": [{"field": "birthday", "op": "anniversary", "value": "this_week"},
                      {"field": "inactive", "op": "neq", "value": true}],
            "sort": [{"field": "birthday"}]}},
          {"op": "send_email", "params": {
            "onlyIf": [{"field": "query.birthdays.count", "op": "gt", "value": 0}],
            "to": "{{owner.email}}",
            "subject": "Birthdays this week",
            "body": "These members have a birthday this week:\n\n{{query.birthdays.lines.birthday.phone}}"}}
        ],
        "prompt": "Every Monday at 9am, email me the active members whose birthday is this week, with their phone."
      })json"),
  };
}

// The day offsets put the samples on both sides of the thirty-day limit: 6 and 3 days ago fall
// inside it, 95 days ago falls well outside and gives the first view something to show.
std::vector<model::Document> MembersDocuments(const BuildTime& now) {
  struct Row {
    const char* first;
    int last_seen;  // days from today
    // An owned string, unlike its neighbours, because one row takes its value from kit::SameDayIn,
    // which returns a temporary; a char pointer into that would dangle once the array is built. If
    // today is 29 February, that row becomes 1977-03-01, since 1977 is not a leap year.
    std::string birthday;
    const char* phone;
  };
  // The third was seen lately and has today's birthday; the second has been
  // away long enough to be listed.
  const Row rows[] = {
      {"Ruth", -6, "1968-04-11", "(614) 555-0122"},
      {"Walter", -95, "1954-07-02", "(614) 555-0139"},
      {"Abigail", -3, kit::SameDayIn(now, 1977), "(614) 555-0175"},
  };
  std::vector<model::Document> out;
  for (const Row& r : rows) {
    // The suffix marks the record as a sample wherever the name is shown, and the same string
    // serves as record title and as the "name" field.
    const std::string name = std::string(r.first) + " Hartley (example)";
    std::string email = r.first;
    // The cast to unsigned char matters because tolower is undefined for negative values other
    // than EOF, which a plain char can hold for non-ASCII letters. The result is an int and is
    // narrowed back.
    for (char& c : email) c = char(std::tolower(static_cast<unsigned char>(c)));
    email += "@example.com";
    out.push_back(kit::Record(
        "member", name,
        json::Object{
            {"name", json::Value(name)},
            {"last_visit", json::Value(kit::DaysFromToday(now, r.last_seen))},
            {"birthday", json::Value(r.birthday)},
            {"phone", json::Value(r.phone)},
            {"email", json::Value(email)},
            {"notes", json::Value("An example. Delete it once your own "
                                  "members are in.")}}));
  }
  return out;
}

}  // namespace

// The sample records depend on the build time; the rest is fixed.
Bundle BuildMembers(const BuildTime& now) {
  Bundle b;
  b.app.name = "Church Members";
  b.app.description =
      "Keep your members in one place. See who has not been in a while and "
      "whose birthday is coming, and get both in an email every Monday.";
  b.app.icon = "users-teal";
  b.app.display = kit::Display("#0C7A6B");
  // The names repeat those in MembersViews and must stay equal to them.
  b.app.navigation = kit::NavViews(
      {"Not seen in a while", "Birthdays this week", "All members"});
  b.app.document_types = {{.name = "member",
                           .label = "Member",
                           .icon = "user",
                           .title_field = "name"}};
  b.app.search = {{"member", {"name", "email", "phone", "notes"}}};
  // The form's field names are the keys used by the filters, the search list, the workflow texts
  // and the sample payloads. The inactive checkbox is what takes a member out of the lists and
  // emails without deleting the record.
  b.forms = {design::Form{
      .document_type = "member",
      .fields = {
          Field{.name = "name",
                .label = "Name",
                .type = "text",
                .required = true},
          Field{.name = "last_visit", .label = "Last seen", .type = "date"},
          Field{.name = "birthday", .label = "Birthday", .type = "date"},
          Field{.name = "phone", .label = "Phone", .type = "phone"},
          Field{.name = "email", .label = "Email", .type = "email"},
          Field{.name = "notes", .label = "Notes", .type = "textarea"},
          Field{.name = "inactive",
                .label = "Inactive",
                .help = "Tick it if they moved away or passed away. They stay "
                        "in All members and stop showing in the lists and "
                        "Monday emails.",
                .type = "checkbox"},
      }}};
  b.views = MembersViews();
  b.workflows = MembersWorkflows();
  b.docs = MembersDocuments(now);
  return b;
}

}  // namespace orvane::templates
