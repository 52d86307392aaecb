// A club's membership list: whose renewal is late or coming up, and a Monday
// email of the same.
#include "templates/builders.h"
#include "templates/kit.h"

namespace orvane::templates {
namespace {

using design::Field;
using design::View;
using kit::Cond;

// Both views read the same member records, with the same columns and the same sort on renewal_due.
// Their names are repeated as plain strings in the navigation list in BuildClub, so a rename has
// to be made in both places.
std::vector<View> ClubViews() {
  // A lambda, not one shared list: each call builds a fresh set of columns, so either view can be
  // changed without touching the other.
  auto columns = [] {
    return kit::Columns({{"name", "Name"},
                         {"membership_no", "Membership no."},
                         {"renewal_due", "Renewal due"},
                         {"email", "Email"}});
  };
  // The first filter reads as (late or within 30 days) and not left. A renewal 20 days ago passes
  // through before_today, one 12 days ahead through next_30_days, and one eight months away
  // through neither. The second view has no filter, which keeps members who have left within
  // reach.
  return {
      View{.name = "Renewals due soon",
           .document_type = "member",
           .filter = kit::And(
               {kit::Or({Cond("renewal_due", "within", "before_today"),
                         Cond("renewal_due", "within", "next_30_days")}),
                Cond("left", "neq", true)}),
           .columns = columns(),
           .sort = {{"renewal_due"}},
           .search_fields = {"name", "membership_no"},
           .display_mode = "table",
           .icon = "calendar"},
      View{
          .name = "All members",
          .document_type = "member",
          .columns = columns(),
          .sort = {{"renewal_due"}},
          .search_fields = {"name", "membership_no", "email", "phone", "notes"},
          .display_mode = "table",
          .icon = "people"},
  };
}

std::vector<json::Object> ClubWorkflows() {
  // Parsed at run time, so the compiler won't catch a slip in the JSON. The query stores its
  // result as "due", and the email step uses that name twice: the count must be above 0 for the
  // mail to go, and the lines fill the body. The lt test has no lower bound, which is how late
  // renewals get in. In a raw string \n stays two characters, left for the JSON parser to turn
  // into a line break.
  return {kit::Json(R"json({
    "name": "Monday: renewals coming up",
    "scope": "hosted",
    "trigger": {"kind": "scheduled",
                "repeat": {"every": "week", "on": "monday", "at": "09:00", "tz": "America/New_York"}},
    "steps": [
      {"op": "query_documents", "params": {"type": "member", "as": "due",
        "where": [{"field": "renewal_due", "op": "lt", "value": "{{today+30d}}"},
                  {"field": "left", "op": "neq", "value": true}],
        "sort": [{"field": "renewal_due"}]}},
      {"op": "send_email", "params": {
        "onlyIf": [{"field": "query.due.count", "op": "gt", "value": 0}],
        "to": "{{owner.email}}",
        "subject": "Renewals coming up",
        "body": "These members' renewals are late or due in the next 30 days:\n\n{{query.due.lines.renewal_due.membership_no.email}}"}}
    ],
    "prompt": "Every Monday at 9am, email me the members whose renewal is late or due in the next 30 days and who have not left the club, with their membership number and email."
  })json")};
}

std::vector<model::Document> ClubDocuments(const BuildTime& now) {
  // Taken once, so that every offset in the rows counts from the same day.
  const date::local_days today = kit::Today(now);
  auto at = [&](int years, int months, int days) {
    return kit::DayText(kit::AddDate(today, years, months, days));
  };
  struct Row {
    const char* first;
    const char* number;
    // The two dates are owned strings because at() builds them at run time; the const char*
    // members point at literals.
    std::string renewal_due;
    std::string joined;
    const char* phone;
  };
  // The second is late and the first due within the month, so both show in
  // the renewals list; the third renews well after it.
  const Row rows[] = {
      {"Harriet", "M-1001", at(0, 0, 12), at(-3, 0, 0), "(503) 555-0114"},
      {"Desmond", "M-1002", at(0, 0, -20), at(-5, 0, 0), "(503) 555-0158"},
      {"Linnea", "M-1003", at(0, 8, 0), at(-1, 0, 0), "(503) 555-0181"},
  };
  std::vector<model::Document> out;
  for (const Row& r : rows) {
    const std::string name = std::string(r.first) + " Sample (example)";
    std::string email = r.first;
    for (char& c : email) c = char(std::tolower(static_cast<unsigned char>(c)));
    email += "@example.com";
    out.push_back(kit::Record(
        "member", name,
        json::Object{{"name", json::Value(name)},
                     {"membership_no", json::Value(r.number)},
                     {"renewal_due", json::Value(r.renewal_due)},
                     {"joined", json::Value(r.joined)},
                     {"email", json::Value(email)},
                     {"phone", json::Value(r.phone)},
                     {"notes", json::Value("An example. Delete it once your "
                                           "own members are in.")}}));
  }
  return out;
}

}  // namespace

Bundle BuildClub(const BuildTime& now) {
  Bundle b;
  b.app.name = "Club Members";
  b.app.description =
      "Keep your members and their renewals in one place. See whose renewal "
      "is coming up, and get it in an email every Monday.";
  b.app.icon = "users-teal";
  b.app.display = kit::Display("#0C7A6B");
  b.app.navigation = kit::NavViews({"Renewals due soon", "All members"});
  b.app.document_types = {{.name = "member",
                           .label = "Member",
                           .icon = "user",
                           .title_field = "name"}};
  b.app.search = {
      {"member", {"name", "membership_no", "email", "phone", "notes"}}};
  // These names are the payload keys that the views, the workflow and ClubDocuments spell out
  // again. The left checkbox is what both the renewals view and the Monday query test.
  b.forms = {design::Form{
      .document_type = "member",
      .fields = {
          Field{.name = "name",
                .label = "Name",
                .type = "text",
                .required = true},
          Field{.name = "membership_no",
                .label = "Membership number",
                .type = "text"},
          Field{.name = "renewal_due", .label = "Renewal due", .type = "date"},
          Field{.name = "joined", .label = "Joined", .type = "date"},
          Field{.name = "email", .label = "Email", .type = "email"},
          Field{.name = "phone", .label = "Phone", .type = "phone"},
          Field{.name = "notes", .label = "Notes", .type = "textarea"},
          Field{.name = "left",
                .label = "Left the club",
                .help = "Tick it if they have left. They stay in All members "
                        "and stop showing in Renewals due soon and the Monday "
                        "email.",
                .type = "checkbox"},
      }}};
  b.views = ClubViews();
  b.workflows = ClubWorkflows();
  b.docs = ClubDocuments(now);
  return b;
}

}  // namespace orvane::templates
